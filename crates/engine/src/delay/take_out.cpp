// The delayed-output step: due frames out of the buffer, in intake order, and black while the
// delayed stream has not started or has run dry.

#include <optional>

#include "kestrovane/core/log.hpp"
#include "kestrovane/engine/delay_line.hpp"

namespace kestrovane::engine {
namespace {

constexpr const char* kTarget = "kestrovane_engine::delay";
constexpr const char* kEngineTarget = "kestrovane_engine";

core::Duration age_at(core::Instant now, core::Instant time) {
    return std::max(now - time, core::Duration::zero());
}

}  // namespace

void DelayLine::take_out(core::Instant now, const delay::TakeOutParams& params,
                         core::Instant& clock, const Send& send) {
    const core::Duration grace = params.delay + delay::kGrace;
    bool waiting = false;  // a slot is left that will come due
    for (;;) {
        std::optional<delay::Planes> due;
        {
            std::lock_guard lock(buffer_->mutex);
            delay::Shared& state = buffer_->state;
            while (!state.slots.empty()) {
                const delay::Slot& front = state.slots.front();
                const core::Duration age = age_at(now, front.time);
                if (age < params.delay) break;
                if (front.planes) {
                    due = state.pop_front();
                    break;
                }
                // Its encoder is late: the frames behind it wait for it up to the grace, so the
                // order holds; past that it is given up.
                if (age < grace) break;
                state.pop_front();
            }
            waiting = !state.slots.empty();
        }
        if (!due) break;

        std::vector<std::uint8_t> nv12;
        if (params.blackout) {
            // Nothing of the frame is shown, so it need not be decoded.
            nv12 = delay::black_nv12(due->width, due->height);
        } else {
            auto decoded = delay::decode_frame(*due);
            if (!decoded) {
                KV_WARN(kTarget, "Verzögerung (Dekodieren): {}", decoded.error().full_text());
                break;
            }
            nv12 = std::move(*decoded);
        }
        auto buffer = media::PixelBuffer::from_nv12(due->width, due->height, nv12);
        if (buffer) {
            send(*buffer);
        } else {
            KV_WARN(kEngineTarget, "Verzögerung: {}", buffer.error().full_text());
        }
        // Also after a failed frame: its moment passed, and black in its place would flicker.
        clock = now;
        streaming_ = true;
    }

    // Black only while the delayed stream has not begun (the build-up after a clear or at the
    // start) or has run dry, never in the source's own gaps between frames of a running one: a
    // camera slower than the frame-rate setting, or a thinned buffer, leaves gaps longer than
    // two frame periods, and black in them would flicker.
    const core::Duration quiet = now - clock;
    const bool running = streaming_ && waiting && quiet < delay::kStreamGap;
    if (quiet <= 2 * params.frame_period || running) return;
    if (auto black = media::PixelBuffer::from_nv12(
            params.output.width, params.output.height,
            delay::black_nv12(params.output.width, params.output.height))) {
        send(*black);
    }
    clock = now;
    streaming_ = false;
}

}  // namespace kestrovane::engine
