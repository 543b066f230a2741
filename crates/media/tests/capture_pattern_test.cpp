#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "kestrovane/media/capture/capture.hpp"
#include "kestrovane/media/capture/pattern.hpp"

namespace kestrovane::media {
namespace {

using namespace std::chrono_literals;

// One drawn frame with a padded stride, its padding pre-filled so writes past a row show.
struct Drawn {
    std::uint32_t w, h;
    std::size_t stride;
    std::vector<std::uint8_t> bytes;

    Drawn(std::uint32_t width, std::uint32_t height, float t)
        : w(width), h(height), stride(std::size_t{width} * 4 + 64), bytes(stride * height, 0xAB) {
        std::vector<std::uint8_t> row;
        draw_test_pattern(bytes.data(), stride, w, h, t, row);
    }
    std::array<int, 4> bgra(std::uint32_t x, std::uint32_t y) const {
        const std::uint8_t* p = bytes.data() + y * stride + std::size_t{x} * 4;
        return {p[0], p[1], p[2], p[3]};
    }
};

std::array<int, 4> rgb(int r, int g, int b) { return {b, g, r, 255}; }

TEST(TestPattern, BarsRampAndBandAt720p) {
    const Drawn f(1280, 720, 0.0f);
    struct Probe {
        std::uint32_t x, y;
        std::array<int, 4> want;
    };
    const Probe probes[] = {
        // Band at the left edge at t = 0: columns 0..15 white in bar and ramp rows alike.
        {0, 0, rgb(255, 255, 255)},
        {15, 100, rgb(255, 255, 255)},
        {15, 719, rgb(255, 255, 255)},
        {16, 0, rgb(235, 235, 235)},
        // Bars 183 wide; the last one 182.
        {182, 0, rgb(235, 235, 235)},
        {183, 0, rgb(235, 235, 16)},
        {366, 200, rgb(16, 235, 235)},
        {549, 300, rgb(16, 235, 16)},
        {732, 400, rgb(235, 16, 235)},
        {915, 479, rgb(235, 16, 16)},
        {1097, 479, rgb(235, 16, 16)},
        {1098, 0, rgb(16, 16, 235)},
        {1279, 479, rgb(16, 16, 235)},
        // Ramp from row 480: floor(x / 1280 × 255), never 255 inside the frame.
        {640, 480, rgb(127, 127, 127)},
        {1279, 480, rgb(254, 254, 254)},
        {1000, 719, rgb(199, 199, 199)},
        {16, 600, rgb(3, 3, 3)},
    };
    for (const Probe& p : probes) {
        SCOPED_TRACE("x=" + std::to_string(p.x) + " y=" + std::to_string(p.y));
        EXPECT_EQ(f.bgra(p.x, p.y), p.want);
    }
    // Every row is written W·4 bytes wide, padding untouched.
    for (std::uint32_t y = 0; y < f.h; ++y) {
        for (std::size_t i = std::size_t{f.w} * 4; i < f.stride; ++i)
            ASSERT_EQ(f.bytes[y * f.stride + i], 0xAB);
    }
}

TEST(TestPattern, BandMovesAcrossInFourSeconds) {
    struct Case {
        float t;
        std::uint32_t first, last;  // white columns in a bar row
    };
    // p = floor(fract(t/4)·W), white where |x − p| < 16 at width 1280.
    const Case cases[] = {{2.0f, 625, 655}, {1.0f, 305, 335}, {4.0f, 0, 15}, {6.0f, 625, 655}};
    for (const Case& c : cases) {
        SCOPED_TRACE("t=" + std::to_string(c.t));
        const Drawn f(1280, 720, c.t);
        if (c.first > 0) {
            EXPECT_NE(f.bgra(c.first - 1, 10), rgb(255, 255, 255)) << "left of band";
        }
        EXPECT_EQ(f.bgra(c.first, 10), rgb(255, 255, 255));
        EXPECT_EQ(f.bgra(c.last, 10), rgb(255, 255, 255));
        EXPECT_EQ(f.bgra(c.last, 700), rgb(255, 255, 255));
        EXPECT_NE(f.bgra(c.last + 1, 10), rgb(255, 255, 255)) << "right of band";
    }
}

TEST(TestPattern, NarrowAndTinyFrames) {
    // Under 80 columns there is no band; the bar/ramp split follows floor(6y/H) < 4.
    const Drawn f(79, 3, 0.0f);
    EXPECT_EQ(f.bgra(0, 0), rgb(235, 235, 235));  // not white: no band
    EXPECT_EQ(f.bgra(0, 1), rgb(235, 235, 235));  // 6·1/3 = 2 → bars
    EXPECT_EQ(f.bgra(0, 2), rgb(0, 0, 0));        // 6·2/3 = 4 → ramp, level 0
    const Drawn one(1, 1, 0.5f);
    EXPECT_EQ(one.bgra(0, 0), rgb(235, 235, 235));
}

TEST(TestPattern, PeriodRoundsToNanoseconds) {
    EXPECT_EQ(pattern_period(30), std::chrono::nanoseconds(33'333'333));
    EXPECT_EQ(pattern_period(60), std::chrono::nanoseconds(16'666'667));
}

TEST(TestPattern, ScheduleNeverBursts) {
    const core::Instant t0{};
    const auto period = pattern_period(30);
    struct Case {
        const char* what;
        core::Duration now_after_deadline;
        core::Instant want_deadline;
        bool want_sleep;
    };
    const Case cases[] = {
        {"keeping up", 5ms, t0 + period, true},
        {"just in time", period - 1ns, t0 + period, true},
        {"exactly due", period, t0 + period, false},
        {"100 ms behind", 100ms, t0 + 100ms, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto step = detail::pattern_next_step(t0, period, t0 + c.now_after_deadline);
        EXPECT_EQ(step.deadline, c.want_deadline);
        EXPECT_EQ(step.sleep, c.want_sleep);
    }
    // After falling behind, the schedule restarts from the late moment: one period later next.
    const auto late = detail::pattern_next_step(t0, period, t0 + 100ms);
    const auto next = detail::pattern_next_step(late.deadline, period, late.deadline + 1ms);
    EXPECT_EQ(next.deadline, t0 + 100ms + period);
    EXPECT_TRUE(next.sleep);
}

TEST(PatternCaptureRun, DeliversFramesOnePeriodApartAndStopsOnDrop) {
    auto [sink, rx] = FrameSink::create(8);
    CaptureConfig config{1280, 720, 30, true};
    constexpr int kFrames = 22;
    std::vector<core::Instant> stamps;
    {
        const auto before = core::Clock::now();
        auto capture = Capture::start(core::SourceId::test_pattern(), config, sink);
        ASSERT_TRUE(capture) << capture.error().full_text();
        EXPECT_TRUE(capture->is_pattern());
        for (int i = 0; i < kFrames; ++i) {
            auto frame = rx.recv_for(10s);
            ASSERT_TRUE(frame) << "frame " << i;
            EXPECT_EQ(frame->buffer.width(), 1280u);
            EXPECT_EQ(frame->buffer.height(), 720u);
            EXPECT_EQ(frame->buffer.format(), PixelFormat::BGRA);
            EXPECT_GE(frame->captured_at, before);
            // Bars in the top-right corner: bar 6, blue.
            const std::uint8_t* px = frame->buffer.plane_data(0) + 1279 * 4;
            EXPECT_EQ((std::array<int, 4>{px[0], px[1], px[2], px[3]}), rgb(16, 16, 235));
            stamps.push_back(frame->captured_at);
        }
    }
    // One period apart, measured from the second frame (the first one's drawing touches fresh
    // memory). A generator that bursts, or runs at half or double the period, falls outside. The
    // middle gap is taken, not the mean: a busy machine makes some frames late, and a late frame
    // moves the schedule on by its lateness, which the mean would add up.
    const auto period = pattern_period(30);
    std::vector<core::Duration> gaps;
    for (std::size_t i = 2; i < stamps.size(); ++i) gaps.push_back(stamps[i] - stamps[i - 1]);
    std::ranges::nth_element(gaps, gaps.begin() + gaps.size() / 2);
    const auto middle = gaps[gaps.size() / 2];
    EXPECT_GE(middle, period * 3 / 4);
    EXPECT_LE(middle, period * 8 / 5);
    // Dropped: the thread has ended; nothing arrives any more.
    while (rx.try_recv()) {}
    EXPECT_FALSE(rx.recv_for(200ms));
}

TEST(PatternCaptureRun, StopTwiceAndPoolFailure) {
    auto [sink, rx] = FrameSink::create(2);
    auto pattern = PatternCapture::start(CaptureConfig{64, 32, 30, true}, sink);
    ASSERT_TRUE(pattern);
    ASSERT_TRUE(rx.recv_for(10s));
    pattern->stop();
    pattern->stop();
    while (rx.try_recv()) {}
    EXPECT_FALSE(rx.recv_for(100ms));

    auto bad = PatternCapture::start(CaptureConfig{100000, 10, 30, true}, sink);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().full_text(), "Testbild-Pool");
}

}  // namespace
}  // namespace kestrovane::media
