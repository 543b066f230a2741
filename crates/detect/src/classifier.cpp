#include "kestrovane/detect/classifier.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "kestrovane/core/log.hpp"

namespace kestrovane::detect {

namespace {
constexpr const char* kFile = "nsfw-vit224.onnx";
}

float class1_probability(float l0, float l1) {
    const float m = std::max(l0, l1);
    const float e0 = std::exp(l0 - m);
    const float e1 = std::exp(l1 - m);
    return e1 / (e0 + e1);
}

Result<Classifier> Classifier::load(std::size_t batch) {
    const auto path = find_model(kFile);
    if (!path) return core::fail(missing_file_error(kFile));
    const DimOverride overrides[] = {{"batch_size", static_cast<std::int64_t>(batch)},
                                     {"num_channels", 3},
                                     {"height", static_cast<std::int64_t>(kCropSide)},
                                     {"width", static_cast<std::int64_t>(kCropSide)}};
    auto session = build_session(*path, overrides);
    if (!session) return core::fail(std::move(session.error()));
    auto input = first_input(*session);
    if (!input) return core::fail(std::move(input.error()));
    Classifier classifier;
    classifier.session_ = std::move(*session);
    classifier.input_ = std::move(*input);
    classifier.batch_ = batch;
    KV_INFO("kestrovane_detect", "Szenen-Modell geladen: {} ({}×{})", path->string(), batch,
            kCropSide);
    // Warm-up on zeros; the result does not matter.
    (void)classifier.run(std::vector<float>(batch * kCropValues, 0.0f));
    return classifier;
}

Result<ClassifierRun> Classifier::run(std::vector<float> crops) {
    const std::size_t k = crops.size() / kCropValues;
    if (k > batch_) return core::fail("zu viele Ausschnitte");
    crops.resize(batch_ * kCropValues, 0.0f);
    for (float& v : crops) v = 2.0f * v - 1.0f;

    const core::Instant start = core::Clock::now();
    const std::int64_t shape[] = {static_cast<std::int64_t>(batch_), 3,
                                  static_cast<std::int64_t>(kCropSide),
                                  static_cast<std::int64_t>(kCropSide)};
    auto tensor = float_tensor(crops, shape);
    if (!tensor) return core::fail(std::move(tensor.error()));
    auto output = session_.run(input_, *tensor);
    if (!output) return core::fail(std::move(output.error()));
    const std::size_t pairs = output->data.size() / 2;
    ClassifierRun run;
    const std::size_t n = std::min(k, pairs);
    run.probabilities.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        run.probabilities.push_back(
            class1_probability(output->data[2 * i], output->data[2 * i + 1]));
    }
    const core::Instant end = core::Clock::now();
    run.elapsed = end > start ? end - start : core::Duration::zero();
    return run;
}

}  // namespace kestrovane::detect
