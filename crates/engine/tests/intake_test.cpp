/*
 * Checks the intake arithmetic against values worked out by hand: output sizes and frame periods
 * per setting, the scaling and centring of a picture inside an output, and a frame rate measured
 * over half-second windows. The rate test passes in its own instants, so it does not wait.
 */
#include "kestrovane/engine/intake.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace kestrovane::engine {
namespace {

using namespace std::chrono_literals;

TEST(Intake, OutputSizesAndFramePeriods) {
    EXPECT_EQ(output_pixels(core::Resolution::P720), (OutputSize{1280, 720}));
    EXPECT_EQ(output_pixels(core::Resolution::P1080), (OutputSize{1920, 1080}));
    EXPECT_EQ(output_pixels(core::Resolution::P1440), (OutputSize{2560, 1440}));
    EXPECT_EQ(output_pixels(core::Resolution::P2160), (OutputSize{3840, 2160}));
    EXPECT_EQ(frame_period(core::FrameRate::Fps30), std::chrono::nanoseconds(33'333'335));
    EXPECT_EQ(frame_period(core::FrameRate::Fps60), std::chrono::nanoseconds(16'666'668));
}

TEST(Intake, LetterboxCentresTheContent) {
    struct Case {
        const char* name;
        std::uint32_t w, h;
        OutputSize out;
        float scale, x, y, width, height;
    };
    // The smaller of the two axis ratios becomes the scale, and the unused space is split evenly.
    // For 1280x1024 that is min(1.5, 1.0546875), so the picture is 1350 wide and starts at (1920 -
    // 1350) / 2 = 285. A width of 0 counts as 1 for the scale only; the box stays 0 wide.
    const Case cases[] = {
        {"5:4 into 1080p", 1280, 1024, {1920, 1080}, 1.0546875f, 285, 0, 1350, 1080},
        {"same size", 1920, 1080, {1920, 1080}, 1, 0, 0, 1920, 1080},
        {"wide into 720p", 2560, 720, {1280, 720}, 0.5f, 0, 180, 1280, 360},
        {"width 0 counts as 1", 0, 1080, {1920, 1080}, 1, 960, 0, 0, 1080},
    };
    for (const Case& c : cases) {
        const Letterbox box = letterbox(c.w, c.h, c.out);
        EXPECT_FLOAT_EQ(box.scale, c.scale) << c.name;
        EXPECT_FLOAT_EQ(box.x, c.x) << c.name;
        EXPECT_FLOAT_EQ(box.y, c.y) << c.name;
        EXPECT_FLOAT_EQ(box.width, c.width) << c.name;
        EXPECT_FLOAT_EQ(box.height, c.height) << c.name;
    }
}

TEST(Intake, RateWindowUpdatesOnlyAfterHalfASecond) {
    const core::Instant start = core::Instant{} + 1h;
    RateWindow rate(start);
    for (int i = 1; i <= 14; ++i) rate.count(start + i * 33ms);  // 462 ms
    EXPECT_EQ(rate.value(), 0.0f);
    // The fifteenth count lands exactly on the half second and is included: 15 / 0.5 s = 30.
    rate.count(start + 500ms);
    EXPECT_FLOAT_EQ(rate.value(), 30.0f);
    rate.count(start + 600ms);  // a new window has begun
    EXPECT_FLOAT_EQ(rate.value(), 30.0f);
}

}  // namespace
}  // namespace kestrovane::engine
