#pragma once

// The arithmetic of taking in a captured frame: output size and frame period from the settings,
// the letterbox of a frame into the output, and the half-second rate windows of the live numbers.
// Pure; engine thread only.

#include <array>
#include <cstdint>

#include "kestrovane/core/clock.hpp"
#include "kestrovane/core/types.hpp"

namespace kestrovane::engine {

struct OutputSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const OutputSize&) const = default;
};

// core::output_size in whole pixels.
[[nodiscard]] OutputSize output_pixels(core::Resolution resolution);

// 33,333,335 ns at 30 fps, 16,666,668 ns at 60 fps: the loop waits at most two of them.
[[nodiscard]] core::Duration frame_period(core::FrameRate rate);

// Where a w × h frame lands inside the output: scaled by `scale` to (width, height) at (x, y),
// output pixels. The content rectangle is what the scene check covers; the bars stay visible.
struct Letterbox {
    float scale = 0;
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;
};

// A side of 0 counts as 1, so a degenerate frame never divides by zero.
[[nodiscard]] Letterbox letterbox(std::uint32_t w, std::uint32_t h, OutputSize out);

// Events per second over windows of at least half a second; the value stays until the next
// window closes.
class RateWindow {
public:
    explicit RateWindow(core::Instant start) : start_(start) {}
    void count(core::Instant now);
    [[nodiscard]] float value() const { return value_; }

private:
    std::uint32_t count_ = 0;
    core::Instant start_;
    float value_ = 0;
};

// A duration as f32 seconds the way the live numbers count it: whole seconds plus nanoseconds.
[[nodiscard]] float seconds_f32(core::Duration d);
[[nodiscard]] float millis_f32(core::Duration d);

}  // namespace kestrovane::engine
