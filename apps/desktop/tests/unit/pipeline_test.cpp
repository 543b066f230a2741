// The settings-change tail: every change reaches the engine, the settings file and the preview;
// a failed save is only a warning; the sliders' positions become settings.
#include <cmath>
#include <limits>

#include "kestrovane/core/testing/log_capture.hpp"
#include "preview/preview.hpp"
#include "view_fixture.hpp"

namespace kestrovane::view::testing {
namespace {

// The tests make a change in three steps: take a note of the hotkeys, edit the settings, pass the
// note to settings_changed. The note has to come before the edit, since it carries the old strings
// that the new ones are compared with.
class PipelineTest : public ViewTest {};

TEST_F(PipelineTest, AChangeReachesTheEngineTheFileAndThePreview) {
    store(pattern_settings());
    auto view = make_view();
    // The window counts as active, because the second half expects a live preview and not a paused
    // one.
    view->on_window_activation(true);
    const auto shared = view->shared();
    // The engine takes up settings in its own time. Waiting for the starting size first makes sure
    // that the 1920×1080 seen later comes from the change.
    ASSERT_TRUE(wait_still([&] {
        return shared->stats()->output_size == std::pair<std::uint32_t, std::uint32_t>{1280, 720};
    }));

    auto noted = view->note_hotkeys();
    view->edit_settings().resolution = core::Resolution::P1080;
    view->edit_settings().show_preview = false;
    view->settings_changed(noted);

    // No wait is needed for the file and the preview: both are up to date when settings_changed
    // returns. Only the engine's output size is waited for.
    EXPECT_EQ(core::Settings::load(), view->settings());
    EXPECT_EQ(view->preview()->look().mode, preview::kModeOff);
    EXPECT_FLOAT_EQ(view->preview()->look().aspect, 1920.0f / 1080.0f);
    EXPECT_FALSE(shared->preview_on.load());
    EXPECT_TRUE(wait_still([&] {
        return shared->stats()->output_size == std::pair<std::uint32_t, std::uint32_t>{1920, 1080};
    }));

    // A new note for the second change; the first one describes the hotkeys before the first
    // change.
    noted = view->note_hotkeys();
    view->edit_settings().show_preview = true;
    view->edit_settings().show_detections = true;
    view->settings_changed(noted);
    EXPECT_EQ(core::Settings::load(), view->settings());
    EXPECT_EQ(view->preview()->look().mode, preview::kModeLive);
    EXPECT_TRUE(view->preview()->look().show_detections);
    EXPECT_TRUE(shared->preview_on.load());
}

TEST_F(PipelineTest, AFailedSaveIsLoggedAndTheChangeStays) {
    store(pattern_settings());
    auto view = make_view();
    const auto shared = view->shared();
    // A file where the settings folder should be: nothing can be written.
    std::filesystem::remove_all(core::Settings::dir());
    // The temporary stream closes at the end of the statement, so the file is in the way before
    // the change below tries to save.
    std::ofstream(core::Settings::dir()) << "not a folder";

    // Starts after the view was made, so only lines logged from here on are counted.
    core::testing::LogCapture log;
    const auto noted = view->note_hotkeys();
    view->edit_settings().resolution = core::Resolution::P1080;
    view->settings_changed(noted);

    // Saves once more by hand to get the error text that the warning must contain. The count of
    // exactly 1 also shows that this direct call logs no such line: the warning comes from
    // settings_changed.
    const auto failure = view->settings().save();
    ASSERT_FALSE(failure.has_value());
    EXPECT_EQ(log.count("warning", "kestrovane::view",
                        "Einstellungen nicht gespeichert: " + failure.error().full_text()),
              1)
        << log.text();
    // The failed save does not undo the edit, and the engine still receives it.
    EXPECT_EQ(view->settings().resolution, core::Resolution::P1080);
    EXPECT_TRUE(wait_still([&] {
        return shared->stats()->output_size == std::pair<std::uint32_t, std::uint32_t>{1920, 1080};
    }));
}

TEST_F(PipelineTest, HotkeysAreRegisteredAgainOnlyWhenTheirStringsChanged) {
    store(pattern_settings());
    auto view = make_view();
    // The checks compare with this starting value, as the view may have registered hotkeys any
    // number of times while it was made.
    const auto first = view->hotkey_registry().generation;

    auto noted = view->note_hotkeys();
    view->edit_settings().hotkeys.dump = "Alt+Shift+KeyD";  // recorded again, unchanged
    view->settings_changed(noted);
    EXPECT_EQ(view->hotkey_registry().generation, first);

    noted = view->note_hotkeys();
    view->edit_settings().hotkeys.protection = "Mouse4";
    view->settings_changed(noted);
    EXPECT_EQ(view->hotkey_registry().generation, first + 1);
    using Binding = std::pair<std::uint8_t, hotkeys::HotkeyAction>;
    // "Mouse4" ends up as button number 4 in the list of mouse bindings.
    EXPECT_EQ(view->hotkey_registry().mouse_bindings,
              (std::vector<Binding>{{4, hotkeys::HotkeyAction::Protection}}));

    noted = view->note_hotkeys();
    view->edit_settings().hotkeys.protection = "Alt+Shift+KeyP";
    view->settings_changed(noted);
    EXPECT_EQ(view->hotkey_registry().generation, first + 2);
    // The list is built anew with each registration; a mouse binding that stayed after the return
    // to a key would still trigger the action.
    EXPECT_TRUE(view->hotkey_registry().mouse_bindings.empty());
}

TEST_F(PipelineTest, SliderPositionsBecomeSettings) {
    store(pattern_settings());
    auto view = make_view();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        SliderKind kind;
        float p;
        // Reads every setting as a double, so one comparison serves all kinds. A double also holds
        // 4294967295 exactly, which a float cannot.
        std::function<double(const core::Settings&)> field;
        double expected;
    };
    const auto threshold = [](const core::Settings& s) { return double(s.threshold); };
    const auto strength = [](const core::Settings& s) { return double(s.strength); };
    const auto hold = [](const core::Settings& s) { return double(s.hold_ms); };
    const auto padding = [](const core::Settings& s) { return double(s.censor_area); };
    const auto delay = [](const core::Settings& s) { return double(s.stream_delay_ms); };
    // The order matters: a "keeps" case expects the value that the case before it left. Hold is
    // 100 + p × 1900, so 0.5 gives 1050 and 0.5 / 1900 gives 100.5, rounded to 101. It is bounded
    // only by its integer type: -1 gives -1800 and ends at 0, 1e30 ends at the largest 32-bit
    // value. Delay picks one of the steps 0 to 13: 0.5 × 13 = 6.5 rounds to step 7.
    const Case cases[] = {
        {"threshold 0", SliderKind::Threshold, 0.0f, threshold, 0.15},
        {"threshold 1", SliderKind::Threshold, 1.0f, threshold, 0.85},
        {"threshold NaN keeps 0.85", SliderKind::Threshold, nan, threshold, 0.85},
        {"strength 0.25", SliderKind::Strength, 0.25f, strength, 0.25},
        {"strength infinite keeps 0.25", SliderKind::Strength, inf, strength, 0.25},
        {"hold 0.5", SliderKind::Hold, 0.5f, hold, 1050},
        {"hold 0", SliderKind::Hold, 0.0f, hold, 100},
        {"hold 1", SliderKind::Hold, 1.0f, hold, 2000},
        {"hold below zero", SliderKind::Hold, -1.0f, hold, 0},
        {"hold half rounds away", SliderKind::Hold, 0.5f / 1900.0f, hold, 101},
        {"hold NaN keeps 101", SliderKind::Hold, nan, hold, 101},
        {"hold huge saturates", SliderKind::Hold, 1e30f, hold, 4294967295.0},
        {"padding 0.5", SliderKind::Padding, 0.5f, padding, 2.5},
        {"padding NaN keeps 2.5", SliderKind::Padding, nan, padding, 2.5},
        {"delay 0.5 is step 7", SliderKind::Delay, 0.5f, delay, 20000},
        {"delay 1.2 clamps", SliderKind::Delay, 1.2f, delay, 120000},
        {"delay -0.3 clamps", SliderKind::Delay, -0.3f, delay, 0},
        {"delay 1/13 is step 1", SliderKind::Delay, 1.0f / 13.0f, delay, 1000},
        {"delay NaN keeps 1000", SliderKind::Delay, nan, delay, 1000},
        {"delay infinite keeps 1000", SliderKind::Delay, inf, delay, 1000},
    };
    for (const Case& c : cases) {
        view->set_slider(c.kind, c.p);
        // The tolerance is for the float settings: 0.85 stored as a float is not exactly the
        // double 0.85.
        EXPECT_NEAR(c.field(view->settings()), c.expected, 1e-5) << c.name;
        // Through the tail: the file holds it too.
        EXPECT_EQ(core::Settings::load(), view->settings()) << c.name;
    }
}

TEST(RoundHalfAway, HalvesGoAwayFromZero) {
    // Rounding halves to the even neighbour would give 2 for 2.5 and 6 for 6.5. The 6.5 is the
    // middle of the delay slider, which has to land on step 7.
    const std::pair<double, double> cases[] = {{0.5, 1},   {1.5, 2},  {2.5, 3}, {-0.5, -1},
                                               {-2.5, -3}, {0.49, 0}, {6.5, 7}, {0, 0}};
    for (const auto& [value, rounded] : cases) EXPECT_EQ(round_half_away(value), rounded) << value;
}

}  // namespace
}  // namespace kestrovane::view::testing
