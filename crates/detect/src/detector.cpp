/*
 * Finds labelled boxes in one image with a detection model. load_from() builds the session and
 * warms it up; run_mapped() feeds one planar image, checks the output's shape, then passes the raw
 * values through decode() and nms(). decode() picks the best class per anchor and maps its box
 * into the caller's coordinates, and nms() thins out overlapping boxes of the same label.
 */
#include "kestrovane/detect/detector.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "kestrovane/core/log.hpp"

namespace kestrovane::detect {

namespace {

constexpr float kNmsIou = 0.45f;

// Key that orders floats like the IEEE total order.
std::int32_t total_order_key(float v) {
    const auto bits = std::bit_cast<std::int32_t>(v);
    // For a negative value the shift yields 0x7FFFFFFF, which flips every bit but the sign; a
    // positive value is left as it is. So -1 (0xBF800000) becomes 0xC07FFFFF and -2 becomes
    // 0xBFFFFFFF, which now compares lower as an integer.
    return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}

std::string shape_text(std::span<const std::int64_t> shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (i > 0) text += ", ";
        text += std::to_string(shape[i]);
    }
    return text + "]";
}

}  // namespace

Result<Detector> Detector::load_from(core::DetectorModel model, std::uint32_t width,
                                     std::uint32_t height, const std::filesystem::path& path) {
    Detector detector;
    detector.session_ = KV_TRY(build_session(path, {}));
    detector.input_ = KV_TRY(first_input(detector.session_));
    // The size must be stored before the warm-up below, because run_mapped() builds its tensor
    // shape from it.
    detector.model_ = model;
    detector.width_ = width;
    detector.height_ = height;
    KV_INFO("kestrovane_detect", "NSFW-Modell geladen: {} ({})", path.string(), detector.input_);
    // Warm-up: the first real frame does not pay for the first run.
    (void)detector.run_mapped(std::vector<float>(std::size_t{3} * width * height, 0.0f), {},
                              Mapping{}, 1.0f);
    return detector;
}

Result<DetectorRun> Detector::run_mapped(std::span<const float> input,
                                         std::span<const core::Label> wanted, Mapping map,
                                         float threshold) {
    const core::Instant start = core::Clock::now();
    const std::int64_t shape[] = {1, 3, static_cast<std::int64_t>(height_),
                                  static_cast<std::int64_t>(width_)};
    const Tensor tensor = KV_TRY(float_tensor(input, shape));
    const FloatOutput output = KV_TRY(session_.run(input_, tensor));
    const core::Instant end = core::Clock::now();

    const auto& dims = output.shape;
    // The second dimension holds four box values plus the class scores, so fewer than five leaves
    // no class.
    if (dims.size() != 3 || dims[1] < 5)
        return core::fail("Unerwartete Modell-Ausgabe " + shape_text(dims));
    KV_TRACE("kestrovane_detect", "Modell-Ausgabe {}", shape_text(dims));
    const auto classes = static_cast<std::size_t>(dims[1] - 4);
    const auto anchors = static_cast<std::size_t>(std::max<std::int64_t>(dims[2], 0));
    // decode() indexes the data without checks and relies on this one. A shape of [1, 22, 2100]
    // means 18 classes and needs 46200 values.
    if (output.data.size() < (classes + 4) * anchors)
        return core::fail("Unerwartete Modell-Ausgabe " + shape_text(dims));

    DetectorRun run;
    // Covers tensor creation and inference, not the decoding and suppression that follow.
    run.elapsed = end > start ? end - start : core::Duration::zero();
    run.detections = nms(decode(output.data, classes, anchors, wanted, map, threshold));
    return run;
}

std::vector<core::Detection> decode(std::span<const float> data, std::size_t classes,
                                    std::size_t anchors, std::span<const core::Label> wanted,
                                    Mapping map, float threshold) {
    std::vector<core::Detection> out;
    if (wanted.empty()) return out;
    const float* cx = data.data();
    const float* cy = cx + anchors;
    const float* bw = cy + anchors;
    const float* bh = bw + anchors;
    const float* scores = bh + anchors;
    for (std::size_t j = 0; j < anchors; ++j) {
        float best = 0.0f;
        std::size_t best_class = 0;
        for (std::size_t k = 0; k < classes; ++k) {
            // Values are stored row by row, one row of anchors per class: with 2100 anchors, class
            // 2 of anchor 7 is at index 4207.
            const float s = scores[k * anchors + j];
            if (s > best) {
                best = s;
                best_class = k;
            }
        }
        // Written as a negation so that a threshold that is not a number rejects the anchor too.
        if (!(best >= threshold)) continue;
        const auto label = core::label_from_index(best_class);
        // The best class is chosen among all classes before this filter, so an anchor whose top
        // class is unwanted is dropped even if a wanted class also passed the threshold.
        if (!label || std::find(wanted.begin(), wanted.end(), *label) == wanted.end()) continue;
        const float x0 = cx[j] - bw[j] / 2.0f;
        const float y0 = cy[j] - bh[j] / 2.0f;
        const float x1 = cx[j] + bw[j] / 2.0f;
        const float y1 = cy[j] + bh[j] / 2.0f;
        out.push_back(core::Detection::from_corners(best, map.sx * x0 + map.ox,
                                                    map.sy * y0 + map.oy, map.sx * x1 + map.ox,
                                                    map.sy * y1 + map.oy, *label));
    }
    return out;
}

float iou(const core::Detection& a, const core::Detection& b) {
    const float iw = std::max(0.0f, std::min(a.x + a.w, b.x + b.w) - std::max(a.x, b.x));
    const float ih = std::max(0.0f, std::min(a.y + a.h, b.y + b.h) - std::max(a.y, b.y));
    const float inter = iw * ih;
    const float uni = a.w * a.h + b.w * b.h - inter;
    // Two boxes without area have no union to divide by and count as not overlapping.
    if (!(uni > 0.0f)) return 0.0f;
    return inter / uni;
}

std::vector<core::Detection> nms(std::vector<core::Detection> candidates) {
    // The strongest box comes first and so survives. The integer key keeps the order well defined
    // even for scores that are not numbers, and the stable sort leaves equal scores in anchor
    // order.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const core::Detection& a, const core::Detection& b) {
                         return total_order_key(a.score) > total_order_key(b.score);
                     });
    std::vector<core::Detection> kept;
    for (const core::Detection& c : candidates) {
        // Only kept boxes suppress others. Two 10×10 boxes shifted by 5 share 50 of 150 (0.33) and
        // both stay; shifted by 3 they share 70 of 130 (0.54) and the weaker one goes.
        const bool suppressed = std::any_of(
            kept.begin(), kept.end(),
            [&](const core::Detection& k) { return k.label == c.label && iou(k, c) >= kNmsIou; });
        if (!suppressed) kept.push_back(c);
    }
    return kept;
}

}  // namespace kestrovane::detect
