/*
 * Scores image crops with a two-class scene model and returns the probability of class 1 for each
 * whole crop. load() picks a model file, builds a session with a fixed batch size and warms it up.
 * run() then rescales the crops into the shared buffer batch_values_, pads it to the full batch
 * and turns each output pair into a probability. Because run() rewrites that buffer, two runs on
 * one Classifier must not overlap.
 */
#include "kestrovane/detect/classifier.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

#include "kestrovane/core/log.hpp"

namespace kestrovane::detect {

float class1_probability(float l0, float l1) {
    // Subtracting the larger logit makes the biggest exponent 0, so exp cannot overflow. Logits 0
    // and 2 give exp(-2) = 0.135 and 1, hence 1 / 1.135 = 0.88.
    const float m = std::max(l0, l1);
    const float e0 = std::exp(l0 - m);
    const float e1 = std::exp(l1 - m);
    return e1 / (e0 + e1);
}

Result<std::filesystem::path> choose_scene_model(std::optional<std::filesystem::path> preferred,
                                                 std::optional<std::filesystem::path> fallback) {
    if (preferred) return std::move(*preferred);
    if (fallback) return std::move(*fallback);
    return core::fail(missing_file_error(std::string(kSceneModelFile) + " oder " +
                                         std::string(kSceneFallbackModelFile)));
}

Result<Classifier> Classifier::load(std::size_t batch) {
    const auto path = KV_TRY(
        choose_scene_model(find_model(kSceneModelFile), find_model(kSceneFallbackModelFile)));
    // These fix the model's named free dimensions to the sizes that run() puts in its tensor
    // shape, so both must change together.
    const DimOverride overrides[] = {{"batch_size", static_cast<std::int64_t>(batch)},
                                     {"num_channels", 3},
                                     {"height", static_cast<std::int64_t>(kCropSide)},
                                     {"width", static_cast<std::int64_t>(kCropSide)}};
    Classifier classifier;
    classifier.session_ = KV_TRY(build_session(path, overrides));
    classifier.input_ = KV_TRY(first_input(classifier.session_));
    classifier.batch_ = batch;
    classifier.batch_values_.resize(batch * kCropValues);
    KV_INFO("kestrovane_detect", "Szenen-Modell geladen: {} ({}×{})", path.string(), batch,
            kCropSide);
    // Warm-up on zeros; the result does not matter.
    (void)classifier.run(std::vector<float>(batch * kCropValues, 0.0f));
    return classifier;
}

Result<ClassifierRun> Classifier::run(std::span<const float> crops) {
    // A trailing partial crop is not counted: 2.5 crops of input give k = 2, and the half crop
    // gets no probability.
    const std::size_t k = crops.size() / kCropValues;
    if (k > batch_) return core::fail("zu viele Ausschnitte");
    // One pass maps the crops to -1..1 straight into the batch buffer; the padding is -1, what a
    // crop of zeros maps to. A partial crop beyond the batch is cut off.
    const std::size_t taken = std::min(crops.size(), batch_values_.size());
    std::transform(crops.begin(), crops.begin() + static_cast<std::ptrdiff_t>(taken),
                   batch_values_.begin(), [](float v) { return 2.0f * v - 1.0f; });
    std::fill(batch_values_.begin() + static_cast<std::ptrdiff_t>(taken), batch_values_.end(),
              -1.0f);

    const core::Instant start = core::Clock::now();
    const std::int64_t shape[] = {static_cast<std::int64_t>(batch_), 3,
                                  static_cast<std::int64_t>(kCropSide),
                                  static_cast<std::int64_t>(kCropSide)};
    // The tensor refers to batch_values_ without copying it, so the buffer must stay unchanged
    // until the session has run.
    const Tensor tensor = KV_TRY(float_tensor(batch_values_, shape));
    const FloatOutput output = KV_TRY(session_.run(input_, tensor));
    const std::size_t pairs = output.data.size() / 2;
    ClassifierRun run;
    // Leaves out the results of the padding rows, and stops early if the model returned fewer
    // pairs than there are crops.
    const std::size_t n = std::min(k, pairs);
    run.probabilities.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        run.probabilities.push_back(class1_probability(output.data[2 * i], output.data[2 * i + 1]));
    }
    const core::Instant end = core::Clock::now();
    run.elapsed = end > start ? end - start : core::Duration::zero();
    return run;
}

}  // namespace kestrovane::detect
