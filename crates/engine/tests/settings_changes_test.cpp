/*
 * Two Settings values are compared and the resulting flags say which parts of the engine have to
 * be redone. The first test applies one change at a time to a common base and checks all four
 * flags, so redoing too much fails just like redoing too little. The second covers switching the
 * nudity guard back on and the very first application, where equal settings still start things.
 */
#include "kestrovane/engine/settings_changes.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace kestrovane::engine {
namespace {

TEST(SettingsChanges, RedoesOnlyWhatTheChangedSettingsNeed) {
    struct Case {
        const char* name;
        std::function<void(core::Settings&)> change;
        // Flags not named in a case are false, so {} means that nothing is redone.
        SettingsChanges expected;
    };
    // In the window title case the id 7 and the app stay the same, and the title alone is enough
    // to restart the capture.
    const Case cases[] = {
        {"strength only", [](core::Settings& s) { s.strength = 0.2f; }, {}},
        {"threshold, labels, style",
         [](core::Settings& s) {
             s.threshold = 0.5f;
             s.labels.clear();
             s.style = core::CensorStyle::Color;
         },
         {}},
        {"another model",
         [](core::Settings& s) { s.model = core::DetectorModel::Fast; },
         {.reload_detector = true}},
        {"nudity off", [](core::Settings& s) { s.nudity_guard = false; }, {}},
        {"frame rate",
         [](core::Settings& s) { s.frame_rate = core::FrameRate::Fps30; },
         {.restart_capture = true}},
        {"resolution",
         [](core::Settings& s) { s.resolution = core::Resolution::P720; },
         {.restart_capture = true}},
        {"source removed", [](core::Settings& s) { s.source.reset(); }, {.restart_capture = true}},
        {"another window title",
         [](core::Settings& s) { s.source = core::SourceId::window(7, "app", "other"); },
         {.restart_capture = true}},
        {"censor image",
         [](core::Settings& s) { s.censor_image = "/tmp/b.png"; },
         {.reload_image = true}},
        {"delay length",
         [](core::Settings& s) { s.stream_delay_ms = 10000; },
         {.reset_delay = true}},
    };
    // Source, image and delay are set so that the cases have something to differ from; removing
    // the source, for instance, is only a change if there was one.
    core::Settings base;
    base.source = core::SourceId::window(7, "app", "title");
    base.censor_image = "/tmp/a.png";
    base.stream_delay_ms = 5000;
    for (const Case& c : cases) {
        // A fresh copy for each case keeps one change from leaking into the next.
        core::Settings next = base;
        c.change(next);
        const SettingsChanges got = settings_changes(base, next, false);
        EXPECT_EQ(got.reload_detector, c.expected.reload_detector) << c.name;
        EXPECT_EQ(got.restart_capture, c.expected.restart_capture) << c.name;
        EXPECT_EQ(got.reload_image, c.expected.reload_image) << c.name;
        EXPECT_EQ(got.reset_delay, c.expected.reset_delay) << c.name;
    }
}

TEST(SettingsChanges, NudityBackOnReloadsAndTheFirstApplicationStartsEverything) {
    core::Settings off;
    off.nudity_guard = false;
    core::Settings on;
    // Both sides have the same model, so the reload comes from the guard alone.
    EXPECT_TRUE(settings_changes(off, on, false).reload_detector);
    EXPECT_FALSE(settings_changes(on, on, false).reload_detector);

    const SettingsChanges first = settings_changes(on, on, true);
    EXPECT_TRUE(first.reload_detector);
    EXPECT_TRUE(first.restart_capture);
    EXPECT_TRUE(first.reload_image);
    EXPECT_FALSE(first.reset_delay);
    // With the guard off not even the first application loads the detector.
    EXPECT_FALSE(settings_changes(off, off, true).reload_detector);
}

}  // namespace
}  // namespace kestrovane::engine
