// Recording a hotkey with real key presses into the shown main window on a private X server with
// a window manager; afterwards the recorded combination works as a global hotkey and the old one
// is given back to the server.
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <QApplication>
#include <QTest>

#include "hotkeys/registry.hpp"
#include "hotkeys/service.hpp"
#include "kestrovane/core/i18n.hpp"
#include "unit/view_fixture.hpp"
#include "x11/hotkeys_input.hpp"

namespace kestrovane::view::testing {
namespace {

class HotkeyRecorderX11Test : public ViewTest {
protected:
    void SetUp() override {
        core::i18n::set_language(core::Language::English);
        input_ = hotkeys::testing::FakeInput::open();
        ASSERT_TRUE(input_);
        while (hotkeys::try_receive_hotkey_event()) {}
        hotkeys::MOUSE_QUEUE.take();
    }
    std::unique_ptr<hotkeys::testing::FakeInput> input_;
};

TEST_F(HotkeyRecorderX11Test, ACombinationPressedIntoTheWindowBecomesTheGlobalHotkey) {
    auto settings = pattern_settings();
    settings.accepted_terms = 1;
    store(settings);
    auto view = make_view();
    view->resize(1200, 800);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    view->activateWindow();
    ASSERT_TRUE(wait_until([&] { return view->isActiveWindow(); }, 10s)) << "window manager";

    // What a click on the black-out key cap does; the keys then reach the view.
    view->hotkey_button_clicked(0);
    ASSERT_TRUE(wait_until([&] { return QApplication::focusWidget() == view.get(); }, 10s));

    // Shift alone records nothing; the prompt stays.
    input_->tap({XK_Shift_L, XK_k});
    QTest::qWait(200);
    EXPECT_EQ(view->recording_slot(), 0);

    input_->tap({XK_Control_L, XK_k});
    ASSERT_TRUE(wait_until([&] { return view->recording_slot() == kNone; }));
    EXPECT_EQ(view->settings().hotkeys.blackout, "Control+KeyK");
    EXPECT_EQ(core::Settings::load().hotkeys.blackout, "Control+KeyK");
    EXPECT_FALSE(view->blackout());

    // The new combination now goes to the hotkey service wherever the focus is.
    input_->tap({XK_Control_L, XK_k});
    ASSERT_TRUE(wait_until([&] { return view->blackout(); }));
    // The old one is free for other programs again.
    EXPECT_TRUE(hotkeys::testing::ForeignGrab::take(
        XK_b, hotkeys::testing::kXMod1 | hotkeys::testing::kXShift));
}

}  // namespace
}  // namespace kestrovane::view::testing
