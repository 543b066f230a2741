// The stream delay's take-out, run once per pass of the loop after the release of pending frames.

#include "worker.hpp"

namespace kestrovane::engine {

void Worker::delayed_output(core::Instant now) {
    const delay::TakeOutParams params{delay::delay_for(settings_.stream_delay_ms),
                                      frame_period(settings_.frame_rate),
                                      output_pixels(settings_.resolution), blackout_};
    delay_.take_out(now, params, delay_clock_,
                    [this](const media::PixelBuffer& buffer) { send_output(buffer); });
    // Read before the stats lock is taken, so the buffer's lock never nests inside it.
    const delay::Figures figures = delay_.figures(now);
    auto stats = shared_->stats();
    stats->delay_buffered_s = figures.buffered_s;
    stats->delay_mb = figures.mb;
}

}  // namespace kestrovane::engine
