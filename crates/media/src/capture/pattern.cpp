/*
 * Produces a moving test picture on its own thread and pushes it to a frame sink at a fixed rate.
 * start() creates the buffer pool and hands it with the sink to the generator loop, which draws
 * each frame from the time elapsed since it began, then asks pattern_next_step() when the next one
 * is due. The stop token is what ends the loop; stop(), the destructor and move assignment all
 * request it and join the thread.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <utility>

#include "common/stop_sleep.hpp"
#include "kestrovane/media/capture/pattern.hpp"

namespace kestrovane::media {

namespace {

struct Rgb {
    std::uint8_t r, g, b;
};

constexpr Rgb kBars[7] = {
    {235, 235, 235}, {235, 235, 16}, {16, 235, 235}, {16, 235, 16},
    {235, 16, 235},  {235, 16, 16},  {16, 16, 235},
};

// Memory order is blue, green, red, alpha, the reverse of the colour order in Rgb.
inline void put(std::uint8_t* px, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    px[0] = b;
    px[1] = g;
    px[2] = r;
    px[3] = 255;
}

// Whites out the band [p - b + 1, p + b - 1] of a prepared row.
void draw_band(std::uint8_t* row, std::uint32_t width, std::uint32_t p, std::uint32_t b) {
    // Happens for widths below 80, where width / 80 is zero; those pictures have no band.
    if (b == 0) return;
    // Signed 64-bit arithmetic keeps p - b + 1 from wrapping near the left edge: p = 10 and b = 24
    // give -13, clamped to 0, and the band then covers pixels 0 to 33.
    const std::int64_t lo = std::max<std::int64_t>(0, std::int64_t{p} - b + 1);
    const std::int64_t hi =
        std::min<std::int64_t>(std::int64_t{width} - 1, std::int64_t{p} + b - 1);
    for (std::int64_t x = lo; x <= hi; ++x) put(row + x * 4, 255, 255, 255);
}

void generator(const std::stop_token& stop, FrameSink sink, PixelBufferPool pool,
               std::uint32_t width, std::uint32_t height, std::chrono::nanoseconds period) {
    const core::Instant start = core::Clock::now();
    core::Instant deadline = start;
    if (stop.stop_requested()) return;
    std::vector<std::uint8_t> row;
    for (;;) {
        const auto since =
            std::chrono::duration_cast<std::chrono::nanoseconds>(core::Clock::now() - start);
        const auto whole = std::chrono::duration_cast<std::chrono::seconds>(since);
        const float t =
            static_cast<float>(whole.count()) + static_cast<float>((since - whole).count()) / 1e9f;
        // Without a free buffer this frame is skipped, but the schedule below still advances.
        if (auto buffer = pool.acquire()) {
            draw_test_pattern(buffer->plane_data(0), buffer->bytes_per_row(0), width, height, t,
                              row);
            sink.push(CapturedFrame{std::move(*buffer), core::Clock::now()});
        }
        const auto step = detail::pattern_next_step(deadline, period, core::Clock::now());
        // A stop wakes the sleep: the thread ends at once instead of sleeping out its period.
        if (step.sleep) sleep_until(stop, step.deadline);
        deadline = step.deadline;
        if (stop.stop_requested()) break;
    }
}

}  // namespace

std::chrono::nanoseconds pattern_period(std::uint32_t fps) {
    const std::int64_t f = std::max<std::uint32_t>(fps, 1);
    // Adding f / 2 rounds to the nearest nanosecond: 60 fps gives 16666667. A rate of 0 counts as
    // 1 fps, which also avoids dividing by zero.
    return std::chrono::nanoseconds((std::int64_t{1'000'000'000} + f / 2) / f);
}

void draw_test_pattern(std::uint8_t* base, std::size_t bytes_per_row, std::uint32_t width,
                       std::uint32_t height, float t, std::vector<std::uint8_t>& row) {
    if (width == 0 || height == 0) return;
    const std::size_t row_bytes = std::size_t{width} * 4;
    row.resize(row_bytes);

    // The band crosses the picture once every 4 seconds. At t = 5 this is 1.25 turns, the fraction
    // is 0.25, and a width of 1920 puts the centre at pixel 480.
    const float turns = t * 0.25f;
    const float fraction = turns - std::floor(turns);
    const auto p = static_cast<std::uint32_t>(std::floor(fraction * static_cast<float>(width)));
    const std::uint32_t b = width / 80;
    // Rounded up so that seven bars cover the full width and the divisor is never zero, even below
    // 7 pixels. For 1920 it is 275, leaving 270 pixels for the last bar.
    const std::uint32_t bar_width = (width + 6) / 7;

    // All bar rows of a frame are identical and so are all ramp rows: each kind of row is built
    // once, then copied into every row of its area.
    int built = -1;  // 0 bars, 1 ramp
    for (std::uint32_t y = 0; y < height; ++y) {
        // Bars fill the top two thirds: with a height of 1080, row 719 gives 3 and row 720 gives
        // 4. The product is 64-bit so that large heights cannot overflow it.
        const bool bar_row = (std::uint64_t{6} * y) / height < 4;
        const int kind = bar_row ? 0 : 1;
        if (kind != built) {
            std::uint8_t* out = row.data();
            if (bar_row) {
                for (std::uint32_t x = 0; x < width; ++x) {
                    const Rgb& c = kBars[std::min<std::uint32_t>(x / bar_width, 6)];
                    put(out + std::size_t{x} * 4, c.r, c.g, c.b);
                }
            } else {
                const float w = static_cast<float>(width);
                for (std::uint32_t x = 0; x < width; ++x) {
                    // Black at the left, rising towards white: x = 960 of 1920 gives 127, and the
                    // last pixel gives 254.
                    const float g = std::floor(static_cast<float>(x) / w * 255.0f);
                    const auto level = static_cast<std::uint8_t>(std::min(g, 255.0f));
                    put(out + std::size_t{x} * 4, level, level, level);
                }
            }
            // Drawn into the prepared row, so the copies below carry the band through every row of
            // the area.
            draw_band(out, width, p, b);
            built = kind;
        }
        // Only the pixels are written; padding up to bytes_per_row keeps its old content.
        std::memcpy(base + std::size_t{y} * bytes_per_row, row.data(), row_bytes);
    }
}

namespace detail {
PatternStep pattern_next_step(core::Instant deadline, std::chrono::nanoseconds period,
                              core::Instant now) {
    const core::Instant next = deadline + std::chrono::duration_cast<core::Duration>(period);
    // A late frame restarts the schedule from now instead of catching up in a burst. With a
    // deadline of 100 ms and a period of 40 ms, now = 125 sleeps until 140, while now = 150 draws
    // at once and makes 190 the next due time.
    if (now >= next) return {now, false};
    return {next, true};
}
}  // namespace detail

core::Result<PatternCapture> PatternCapture::start(const CaptureConfig& config, FrameSink sink) {
    auto pool = PixelBufferPool::create(PixelFormat::BGRA, config.width, config.height);
    if (!pool) return core::fail("Testbild-Pool");
    const auto period = pattern_period(config.fps);
    PatternCapture capture;
    capture.thread_ = KV_TRY(core::spawn_named(
        "kestrovane-pattern",
        std::function<void(std::stop_token)>([sink = std::move(sink), pool = std::move(*pool),
                                              w = config.width, h = config.height,
                                              period](std::stop_token stop) mutable {
            generator(stop, std::move(sink), std::move(pool), w, h, period);
        })));
    return capture;
}

PatternCapture& PatternCapture::operator=(PatternCapture&& other) noexcept {
    if (this != &other) {
        // The current thread must finish before its handle is replaced. The self-check above keeps
        // an object assigned to itself from stopping its own capture.
        stop();
        thread_ = std::move(other.thread_);
    }
    return *this;
}

PatternCapture::~PatternCapture() { stop(); }

void PatternCapture::stop() {
    // The request has to come before the join, because the generator loops until it sees it.
    thread_.request_stop();
    thread_.join();
}

}  // namespace kestrovane::media
