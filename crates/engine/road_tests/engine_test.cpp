/*
 * Runs the real engine on the test pattern and checks what it publishes from start to teardown:
 * capture, detection, covering, blackout, source removal and shutdown. The engine works
 * asynchronously, so a test changes settings, flags or commands and then polls the shared status,
 * stats or last frame with wait_until before it asserts. Tests that look at pixels switch
 * preview_on or output_on first, because probe() returns none while no frame is kept.
 */
#include "kestrovane/engine/engine.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "engine_fixture.hpp"

namespace kestrovane::engine::testing {
namespace {

TEST_F(EngineTest, StartsCapturingLoadsTheModelAndHidesTheMagentaBar) {
    core::Settings settings = pattern_settings();
    settings.censor_area = 0;  // rectangles where the detector's cells are
    start(settings);
    engine_->shared()->preview_on = true;
    ASSERT_TRUE(wait_until([&] { return status().capturing && status().detector_ready; }))
        << status().capture_error.value_or("") << status().detector_error.value_or("");
    // A ready detector has not necessarily reported a box yet, so the regions get a wait of their
    // own.
    ASSERT_TRUE(wait_until([&] { return stats().active_regions > 0; }));
    EXPECT_GT(notified_.load(), 0);
    const Stats s = stats();
    EXPECT_EQ(s.output_size, (std::pair<std::uint32_t, std::uint32_t>{1280, 720}));
    EXPECT_TRUE(s.nsfw_active);
    EXPECT_FALSE(s.gpu.empty());
    EXPECT_TRUE(engine_->shared()->frame()->has_value());

    // Every rectangle lies over the magenta bar (x from 4/7 to 5/7, top two thirds).
    const auto rects = *engine_->shared()->rects();
    // Without this check an empty list would pass the loop below without testing anything.
    ASSERT_FALSE(rects.empty());
    for (const core::CensorRect& r : rects) {
        // With the tolerance, x may run from about 0.52 (0.571 - 0.05) to 0.76 (0.714 + 0.05).
        EXPECT_GE(r.x, 4.0f / 7 - 0.05f);
        EXPECT_LE(r.x + r.w, 5.0f / 7 + 0.05f);
        EXPECT_LE(r.y + r.h, 2.0f / 3 + 0.1f);  // whole 32-pixel cells, squared
    }
}

}  // namespace
}  // namespace kestrovane::engine::testing

namespace kestrovane::engine::testing {
namespace {

TEST_F(EngineTest, ProtectionOffShowsTheBarAndOnHidesItAgain) {
    core::Settings settings = pattern_settings();
    settings.protection_enabled = false;
    start(settings);
    engine_->shared()->preview_on = true;
    ASSERT_TRUE(wait_until([&] {
        auto p = probe();
        return p && p->magenta_bar;
    })) << "the probe should see the bar uncovered";
    EXPECT_FALSE(stats().nsfw_active);
    EXPECT_EQ(stats().active_regions, 0u);

    settings.protection_enabled = true;
    engine_->configure(settings);
    ASSERT_TRUE(wait_until([&] {
        auto p = probe();
        // A missing bar alone would also fit a black picture; the region count ties it to a
        // detection.
        return p && !p->magenta_bar && stats().active_regions > 0;
    }));
}

TEST_F(EngineTest, AMissingModelCoversEveryFrameAndCountsThemAsFailsafe) {
    // Set before start(), so that the engine comes up with this folder in place of the one the
    // fixture's models_ names.
    const EnvGuard empty("KESTROVANE_MODELS", "/nonexistent-models");
    start(pattern_settings());
    engine_->shared()->preview_on = true;
    ASSERT_TRUE(wait_until([&] { return status().detector_error.has_value(); }));
    EXPECT_EQ(*status().detector_error,
              "Modell 320n.onnx nicht gefunden (scripts/fetch-models.sh ausführen)");
    EXPECT_FALSE(status().detector_ready);
    ASSERT_TRUE(wait_until([&] { return stats().failsafe_frames > 10; }));
    // Twenty samples at least 10 ms apart span some 200 ms, about six frames at 30 fps, so the
    // cover has to last and not just appear once.
    for (int i = 0; i < 20; ++i) {
        auto p = probe();
        ASSERT_TRUE(p);
        EXPECT_FALSE(p->magenta_bar);
        // The corner lies outside the bar, so a dark value here shows that the whole frame is
        // covered.
        EXPECT_LT(p->corner_luma, 40);  // the grey cover colour, not the white bar
        EXPECT_TRUE(stats().nsfw_active);
        std::this_thread::sleep_for(10ms);
    }
}

TEST_F(EngineTest, BlackoutBlacksTheOutputUntilSwitchedOff) {
    start(pattern_settings());
    engine_->shared()->preview_on = true;
    ASSERT_TRUE(wait_until([&] { return status().detector_ready && probe(); }));
    engine_->send(Command{Command::Blackout{true}});
    ASSERT_TRUE(wait_until([&] {
        auto p = probe();
        return p && p->corner_luma < 5 && p->bar_luma < 5;
    }));
    // Blackout is a state, neither a toggle nor a counter: after being switched on twice, a single
    // off must end it.
    engine_->send(Command{Command::Blackout{true}});
    engine_->send(Command{Command::Blackout{false}});
    ASSERT_TRUE(wait_until([&] {
        auto p = probe();
        return p && p->corner_luma > 150;  // the white bar is back
    }));
}

TEST_F(EngineTest, RemovingTheSourceStopsCaptureAndClearsTheFrame) {
    start(pattern_settings());
    engine_->shared()->preview_on = true;
    ASSERT_TRUE(wait_until([&] { return status().capturing && probe(); }));
    core::Settings settings = pattern_settings();
    settings.source.reset();
    engine_->configure(settings);
    // The kept frame must go too, or the last picture would still be on show after its source was
    // removed.
    ASSERT_TRUE(wait_until([&] { return !status().capturing && !probe(); }));
    EXPECT_FALSE(status().capture_error);
}

TEST_F(EngineTest, FramesAreNotKeptWhileNeitherPreviewNorOutputWindowIsShown) {
    start(pattern_settings());
    // Output is running by now, so the empty probe below means frames are not kept, not that none
    // were made.
    ASSERT_TRUE(wait_until([&] { return stats().output_fps > 0; }));
    EXPECT_FALSE(probe());
    EXPECT_EQ(notified_.load(), 0);
    engine_->shared()->output_on = true;
    ASSERT_TRUE(wait_until([&] { return probe().has_value() && notified_.load() > 0; }));
}

TEST_F(EngineTest, DroppingTheHandleAppliesQueuedSettingsAndReturns) {
    start(pattern_settings());
    core::Settings settings = pattern_settings();
    settings.source.reset();
    engine_->configure(settings);
    // Holds the shared state beyond engine_.reset(), after which status() would dereference an
    // empty optional.
    auto shared = engine_->shared();
    // No wait follows, so the queued removal of the source must have taken effect by the time the
    // destructor returns.
    engine_.reset();
    EXPECT_FALSE(shared->status()->capturing);
    EXPECT_FALSE(shared->status()->capture_error);
}

}  // namespace
}  // namespace kestrovane::engine::testing
