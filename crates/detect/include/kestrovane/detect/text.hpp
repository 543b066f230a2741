#pragma once

// Text models: the detector's input tensor, its probability map and the boxes grown from it, and
// the reader that gives per-step class scores for line images.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestrovane/core/clock.hpp"
#include "kestrovane/detect/session.hpp"
#include "kestrovane/detect/spot.hpp"

namespace kestrovane::detect::text {

// The recogniser's character dictionary, embedded at build time: one character per line, line n
// being the model's class n.
std::string_view rec_dict();

// Names of the text models' free dimensions (they also name the compilation caches), and the
// spelling the shipped files declare the same dimensions under. The loaders fix both, so a model
// exported either way runs with static shapes.
inline constexpr const char* kDim0 = "DynamicDimension.0";
inline constexpr const char* kDim1 = "DynamicDimension.1";
inline constexpr const char* kDim2 = "DynamicDimension.2";
inline constexpr const char* kShippedDim0 = "p2o.DynamicDimension.0";
inline constexpr const char* kShippedDim1 = "p2o.DynamicDimension.1";
inline constexpr const char* kShippedDim2 = "p2o.DynamicDimension.2";

inline constexpr std::size_t kLineHeight = 48;

// A text box in probability-map pixels: top-left (x0, y0) and bottom-right (x1, y1).
struct Box {
    float x0 = 0.0f;
    float y0 = 0.0f;
    float x1 = 0.0f;
    float y1 = 0.0f;
    bool operator==(const Box&) const = default;
};

// Packed RGBx bytes (width × height × 4) to the detector's normalised planar BGR tensor.
std::vector<float> det_tensor(std::span<const std::uint8_t> picture, std::uint32_t width,
                              std::uint32_t height);

// Connected regions (4-neighbourhood) of the map above `bin_threshold`, kept when at least 2 × 2
// and their mean reaches `box_threshold`, grown by area × 1.5 / perimeter; in raster order.
std::vector<Box> boxes(std::span<const float> map, std::uint32_t width, std::uint32_t height,
                       float bin_threshold, float box_threshold);

struct DetectorOutput {
    std::vector<float> probabilities;  // one per input pixel, row by row
    core::Duration elapsed{};
};

// Owned by one thread at a time (the engine's text thread), which alone calls `run`; it may be
// moved to another thread between runs.
class TextDetector {
public:
    static Result<TextDetector> load(std::uint32_t width, std::uint32_t height);

    // `tensor`: exactly 3 × height × width values (`det_tensor`); read in place, not copied.
    Result<DetectorOutput> run(std::span<const float> tensor);

    [[nodiscard]] std::uint32_t width() const { return width_; }
    [[nodiscard]] std::uint32_t height() const { return height_; }
    [[nodiscard]] const Session& session() const { return session_; }

private:
    Session session_;
    std::string input_;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
};

struct ReaderOutput {
    std::vector<std::vector<float>> lines;  // T × C scores per line, in line order
    core::Duration elapsed{};
};

// Owned by one thread at a time (the engine's reading thread), which alone calls `run`; it may be
// moved to another thread between runs. The character set is immutable and may be shared freely.
class TextReader {
public:
    // With `full_batch`, the graph is fixed to the full batch and every run padded even on the
    // CPU, as for an accelerator; only a measurement of what the padding costs asks for that.
    static Result<TextReader> load(std::size_t batch, std::uint32_t width, bool full_batch = false);

    // `lines`: k ≤ batch line images of 3 × 48 × width values (planar BGR in -1..1), one after
    // the other. On the CPU provider the model runs on exactly the k lines, read in place (none:
    // no run). On an accelerator the graph is compiled for the full batch: a full batch is read
    // in place, a shorter one is padded in a buffer the reader keeps.
    Result<ReaderOutput> run(std::span<const float> lines);

    [[nodiscard]] const std::shared_ptr<const spot::Charset>& charset() const { return charset_; }
    [[nodiscard]] std::size_t batch() const { return batch_; }
    [[nodiscard]] std::uint32_t width() const { return width_; }
    // True when every run is padded to the full batch (an accelerator's fixed graph).
    [[nodiscard]] bool padded_batch() const { return padded_batch_; }
    [[nodiscard]] const Session& session() const { return session_; }

private:
    Session session_;
    std::string input_;
    std::shared_ptr<const spot::Charset> charset_;
    std::size_t batch_ = 0;
    std::uint32_t width_ = 0;
    bool padded_batch_ = false;  // the graph takes only full batches
    std::vector<float> padded_;  // the last short batch, padded with zero lines
};

}  // namespace kestrovane::detect::text
