#pragma once

// The body-part detector: one planar RGB picture in, a short list of labelled boxes out.

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "kestrovane/core/clock.hpp"
#include "kestrovane/core/types.hpp"
#include "kestrovane/detect/session.hpp"

namespace kestrovane::detect {

// Scale and offset that take detector-input pixels into the caller's space: (sx·px + ox, sy·py +
// oy).
struct Mapping {
    float sx = 1.0f;
    float sy = 1.0f;
    float ox = 0.0f;
    float oy = 0.0f;
};

struct DetectorRun {
    std::vector<core::Detection> detections;  // highest score first
    core::Duration elapsed{};                 // tensor, run and read-out
};

// Owned by one thread at a time (the engine's detector thread), which alone calls `run_mapped`; it
// may be moved to another thread between runs.
class Detector {
public:
    static Result<Detector> load_from(core::DetectorModel model, std::uint32_t width,
                                      std::uint32_t height, const std::filesystem::path& path);

    // `input` holds 3 × height × width values, planar RGB in 0..1; read in place, not copied.
    Result<DetectorRun> run_mapped(std::span<const float> input,
                                   std::span<const core::Label> wanted, Mapping map,
                                   float threshold);

    [[nodiscard]] core::DetectorModel model() const { return model_; }
    [[nodiscard]] std::uint32_t width() const { return width_; }
    [[nodiscard]] std::uint32_t height() const { return height_; }
    [[nodiscard]] const std::string& input_name() const { return input_; }

private:
    Session session_;
    std::string input_;
    core::DetectorModel model_ = core::DetectorModel::Fast;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
};

// Decodes a raw output of shape [1, 4 + C, N] (row-major) into candidates: one winning class per
// anchor, threshold, wanted labels, mapping and clamping. Exposed for the benchmarks.
std::vector<core::Detection> decode(std::span<const float> data, std::size_t classes,
                                    std::size_t anchors, std::span<const core::Label> wanted,
                                    Mapping map, float threshold);

// Intersection over union of two boxes; 0 when the union is empty.
float iou(const core::Detection& a, const core::Detection& b);

// Non-maximum suppression per label at IoU 0.45: highest score first (stable, equal scores keep
// their order), a candidate is dropped when a kept one of its label overlaps it that much.
std::vector<core::Detection> nms(std::vector<core::Detection> candidates);

}  // namespace kestrovane::detect
