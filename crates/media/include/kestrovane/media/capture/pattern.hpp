#pragma once
// The built-in test pattern: colour bars over the top two thirds, a grey ramp below, and a white
// band that crosses the frame from left to right every 4 seconds. Needs no permission or device.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kestrovane/core/clock.hpp"
#include "kestrovane/core/error.hpp"
#include "kestrovane/core/thread.hpp"
#include "kestrovane/media/capture/capture_config.hpp"
#include "kestrovane/media/frame.hpp"

namespace kestrovane::media {

/// Runs the thread "kestrovane-pattern", which draws a frame at the configured size once per
/// period and pushes it into the sink. Dropping it (or `stop`) ends and joins the thread; no
/// frame is pushed after that.
class PatternCapture {
public:
    /// Error "Testbild-Pool" when no pixel-buffer pool can be made for the size; the system's
    /// error text when the thread cannot be started. `config.fps` must not be 0.
    static core::Result<PatternCapture> start(const CaptureConfig& config, FrameSink sink);

    PatternCapture(PatternCapture&&) noexcept = default;
    PatternCapture& operator=(PatternCapture&& other) noexcept;
    PatternCapture(const PatternCapture&) = delete;
    PatternCapture& operator=(const PatternCapture&) = delete;
    ~PatternCapture();

    /// Asks the thread to stop (its stop token is the run flag; a sleeping thread wakes at once)
    /// and waits for it to end. A second call does nothing.
    void stop();

private:
    PatternCapture() = default;
    core::NamedThread thread_;
};

/// 1/fps seconds rounded to the nearest nanosecond (33,333,333 ns at 30, 16,666,667 ns at 60).
std::chrono::nanoseconds pattern_period(std::uint32_t fps);

/// Draws one W×H BGRA frame at `t` seconds after the start into `base` (rows `bytes_per_row`
/// apart; bytes past W·4 in a row are left alone). `row` is scratch space reused between calls.
void draw_test_pattern(std::uint8_t* base, std::size_t bytes_per_row, std::uint32_t width,
                       std::uint32_t height, float t, std::vector<std::uint8_t>& row);

namespace detail {
/// One step of the generator's schedule: given the last deadline, the period and the current
/// time, the next deadline and whether to sleep until it. While the generator keeps up it moves
/// in fixed steps; once late it restarts from now and never catches up with a burst.
struct PatternStep {
    core::Instant deadline;
    bool sleep;
};
PatternStep pattern_next_step(core::Instant deadline, std::chrono::nanoseconds period,
                              core::Instant now);
}  // namespace detail

}  // namespace kestrovane::media
