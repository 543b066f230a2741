// The main view's tick turning global key presses and mouse buttons into its actions, on a
// private X server with a real engine.
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <chrono>
#include <functional>
#include <thread>

#include "hotkeys/registry.hpp"
#include "hotkeys/service.hpp"
#include "kestrovane/core/testing/log_capture.hpp"
#include "unit/view_fixture.hpp"
#include "x11/hotkeys_input.hpp"

namespace kestrovane::view::testing {
namespace {

// Runs the tick by hand (Qt's events stay still, so the view's own timer does not run it too)
// until `done`.
bool tick_until(MainView& view, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        view.tick_pass();
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// Clicks the middle button until the watcher has queued it (its selection of raw events is made on
// its own thread, after it started), then empties the queue.
bool watcher_ready(hotkeys::testing::FakeInput& input) {
    const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        input.click(2);
        std::this_thread::sleep_for(20ms);
        if (!hotkeys::MOUSE_QUEUE.take().empty()) return true;
    }
    return false;
}

class HotkeyViewTest : public ViewTest {
protected:
    void SetUp() override {
        input_ = hotkeys::testing::FakeInput::open();
        ASSERT_TRUE(input_);
        while (hotkeys::try_receive_hotkey_event()) {}
        hotkeys::MOUSE_QUEUE.take();
    }
    std::unique_ptr<hotkeys::testing::FakeInput> input_;
};

TEST_F(HotkeyViewTest, KeysAndButtonsRunTheirActionsOncePerPress) {
    auto settings = pattern_settings();
    settings.hotkeys.blackout = "Alt+Shift+KeyB";
    settings.hotkeys.protection = "Mouse4";
    settings.hotkeys.dump = "Mouse4";
    store(settings);
    auto view = make_view();
    ASSERT_EQ(view->hotkey_registry().bindings.size(), 1U);
    core::testing::LogCapture log;

    // Held with repeats, then released: one black-out.
    input_->key_down(XK_Alt_L);
    input_->key_down(XK_Shift_L);
    for (int i = 0; i < 4; ++i) input_->key_down(XK_b);
    input_->key_up(XK_b);
    input_->key_up(XK_Shift_L);
    input_->key_up(XK_Alt_L);
    ASSERT_TRUE(tick_until(*view, [&] { return view->blackout(); }));

    // The back button (X button 8) runs both actions bound to it. By then the key's events were
    // sent long ago: a repeat that slipped through would show as a second black-out.
    const bool protection = view->settings().protection_enabled;
    ASSERT_TRUE(watcher_ready(*input_));
    input_->click(8);
    ASSERT_TRUE(tick_until(*view, [&] {
        return log.has("info", "kestrovane::view", "Hotkey: Dump");
    })) << log.text();
    EXPECT_TRUE(view->blackout());
    EXPECT_EQ(log.count("info", "kestrovane::view", "Hotkey: Blackout"), 1) << log.text();
    EXPECT_EQ(log.count("info", "kestrovane::view", "Hotkey: Protection"), 1) << log.text();
    EXPECT_EQ(log.count("info", "kestrovane::view", "Hotkey: Dump"), 1) << log.text();
    EXPECT_NE(view->settings().protection_enabled, protection);

    // A second press of the key ends the black-out.
    input_->tap({XK_Alt_L, XK_Shift_L, XK_b});
    ASSERT_TRUE(tick_until(*view, [&] { return !view->blackout(); }));
    EXPECT_EQ(log.count("info", "kestrovane::view", "Hotkey: Blackout"), 2) << log.text();
}

TEST_F(HotkeyViewTest, AChangedStringIsRegisteredAgainAndTheOldOneNoLongerActs) {
    store(pattern_settings());
    auto view = make_view();
    core::testing::LogCapture log;

    const auto noted = view->note_hotkeys();
    view->edit_settings().hotkeys.blackout = "Control+KeyK";
    view->settings_changed(noted);

    input_->tap({XK_Alt_L, XK_Shift_L, XK_b});  // the old string: nothing
    input_->tap({XK_Control_L, XK_k});
    ASSERT_TRUE(tick_until(*view, [&] { return view->blackout(); }));
    // The dump hotkey, still bound, follows: after it the old combination has had its chance.
    input_->tap({XK_Alt_L, XK_Shift_L, XK_d});
    ASSERT_TRUE(
        tick_until(*view, [&] { return log.has("info", "kestrovane::view", "Hotkey: Dump"); }));
    EXPECT_TRUE(view->blackout());
    EXPECT_EQ(log.count("info", "kestrovane::view", "Hotkey: Blackout"), 1) << log.text();
}

TEST_F(HotkeyViewTest, ReleasingTheViewStopsTheHotkeyThreadsAndFreesTheCombinations) {
    auto settings = pattern_settings();
    settings.hotkeys.protection = "Mouse5";
    store(settings);
    auto view = make_view();
    EXPECT_TRUE(wait_still([] { return thread_running("kv-hotkeys"); }));
    EXPECT_TRUE(wait_still([] { return thread_running("kv-mouse"); }));
    EXPECT_FALSE(hotkeys::testing::ForeignGrab::take(
        XK_b, hotkeys::testing::kXMod1 | hotkeys::testing::kXShift));
    view.reset();
    EXPECT_FALSE(thread_running("kv-hotkeys"));
    EXPECT_FALSE(thread_running("kv-mouse"));
    EXPECT_TRUE(hotkeys::testing::ForeignGrab::take(
        XK_b, hotkeys::testing::kXMod1 | hotkeys::testing::kXShift));
}

}  // namespace
}  // namespace kestrovane::view::testing
