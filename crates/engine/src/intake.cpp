/*
 * Holds the arithmetic around frames: output size in whole pixels, frame period, fitting a picture
 * into the output, durations as floats and a rate counter. The free functions keep no state;
 * RateWindow keeps its count and window start between calls.
 */
#include "kestrovane/engine/intake.hpp"

#include <algorithm>
#include <cmath>

namespace kestrovane::engine {

OutputSize output_pixels(core::Resolution resolution) {
    const core::Size2f size = core::output_size(resolution);
    return {static_cast<std::uint32_t>(size.width), static_cast<std::uint32_t>(size.height)};
}

core::Duration frame_period(core::FrameRate rate) {
    // Both values lie just above the exact 1/30 s and 1/60 s; a rate other than Fps30 gets the
    // shorter one.
    return std::chrono::nanoseconds(rate == core::FrameRate::Fps30 ? 33'333'335 : 16'666'668);
}

// The smaller ratio decides, so the whole picture fits and is centred. 1024 × 768 in 1920 × 1080
// gives scale 1.40625, a box of 1440 × 1080, x 240 and y 0. A zero side is raised to 1 only for
// the division, so the box keeps a zero side.
Letterbox letterbox(std::uint32_t w, std::uint32_t h, OutputSize out) {
    const float fw = static_cast<float>(std::max<std::uint32_t>(w, 1));
    const float fh = static_cast<float>(std::max<std::uint32_t>(h, 1));
    const float s =
        std::min(static_cast<float>(out.width) / fw, static_cast<float>(out.height) / fh);
    Letterbox box;
    box.scale = s;
    box.width = s * static_cast<float>(w);
    box.height = s * static_cast<float>(h);
    // std::round rounds half away from zero.
    box.x = std::round((static_cast<float>(out.width) - box.width) * 0.5f);
    box.y = std::round((static_cast<float>(out.height) - box.height) * 0.5f);
    return box;
}

float seconds_f32(core::Duration d) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
    return static_cast<float>(ns / 1'000'000'000) + static_cast<float>(ns % 1'000'000'000) / 1e9f;
}

float millis_f32(core::Duration d) { return seconds_f32(d) * 1000.0f; }

void RateWindow::count(core::Instant now) {
    ++count_;
    const float elapsed = seconds_f32(now - start_);
    // Until half a second has passed, value_ keeps the previous rate. 30 calls over 0.5 s give 60.
    if (elapsed >= 0.5f) {
        value_ = static_cast<float>(count_) / elapsed;
        count_ = 0;
        start_ = now;
    }
}

}  // namespace kestrovane::engine
