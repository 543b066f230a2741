// The hotkey recorder on a real main view: arming and disarming through the key caps, keys and
// mouse buttons recorded into the settings through the settings-change pipeline, and what never
// records.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "hotkeys/registry.hpp"
#include "kestrovane/core/i18n.hpp"
#include "kestrovane/core/testing/log_capture.hpp"
#include "service_sections_fixture.hpp"
#include "ui/blocks/key_cap.hpp"
#include "ui/color.hpp"
#include "view/panels/hotkey_button.hpp"
#include "view_fixture.hpp"

namespace kestrovane::view::testing {
namespace {

// Drives the recorder through a real MainView: a click on a key cap or a call of
// hotkey_button_clicked() arms a slot, and a key or mouse press then reaches the view. The tests
// read back recording_slot(), the settings in memory, the settings file and the hotkey registry.
// Slots 0, 1 and 2 belong to the blackout, protection and dump strings. The caps live in a
// separate ServiceCards object built on the view, so after a change it is refreshed before a row's
// labels are read.
const char* const kPrompt = "Press keys or mouse button…";

class HotkeyRecorderTest : public ViewTest {
protected:
    void SetUp() override {
        // The language is shared by the whole process and the labels are compared in English. One
        // test switches to German, so TearDown() sets English again for whatever runs next.
        core::i18n::set_language(core::Language::English);
        auto settings = pattern_settings();
        settings.accepted_terms = 1;
        settings.hotkeys.blackout = "Alt+Shift+KeyB";
        settings.hotkeys.protection = "Alt+Shift+KeyP";
        settings.hotkeys.dump = "Alt+Shift+KeyD";
        // The settings have to be on disk before make_view(), because the view starts from them.
        // The cards come last since they are built on the finished view.
        store(settings);
        view_ = make_view();
        cards_ = std::make_unique<ServiceCards>(*view_);
    }
    void TearDown() override {
        core::i18n::set_language(core::Language::English);
        // The cards were built on *view_, so they go before it.
        cards_.reset();
        view_.reset();
    }

    // Finds the cap by its name, "hk-0" to "hk-2", and steps up to the HotkeyButton that holds it.
    // The result is nullptr when there is no such cap or its parent is of another type, so a test
    // checks it once before relying on it.
    panels::HotkeyButton* row(int slot) const {
        auto* button = cards_->find(("hk-" + std::to_string(slot)).c_str());
        return button ? qobject_cast<panels::HotkeyButton*>(button->parentWidget()) : nullptr;
    }
    // Sends press and release straight to the view, whichever widget has the focus, and refreshes
    // the cards so that the caller can read a row's labels at once.
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(view_.get(), key, modifiers);
        cards_->refresh();
    }
    // The three strings as the settings file holds them now.
    static core::Hotkeys stored() { return core::Settings::load().hotkeys; }

    // Declared before cards_, so that members destroyed in reverse order would also end the cards
    // first.
    std::unique_ptr<MainView> view_;
    std::unique_ptr<ServiceCards> cards_;
};

TEST_F(HotkeyRecorderTest, ClicksArmMoveAndDisarmThePrompt) {
    for (int slot = 0; slot < 3; ++slot) {
        ASSERT_NE(row(slot), nullptr);
        EXPECT_FALSE(row(slot)->prompting());
    }
    // The cap shows a display form of the stored string: "Alt+Shift+KeyB" appears without the
    // "Key" of its token.
    EXPECT_EQ(row(0)->cap()->text(), "Alt+Shift+B");
    EXPECT_EQ(row(1)->name()->text(), "Toggle protection");

    cards_->click("hk-0");
    cards_->refresh();
    EXPECT_EQ(view_->recording_slot(), 0);
    EXPECT_TRUE(row(0)->prompting());
    EXPECT_EQ(row(0)->cap()->text(), kPrompt);
    EXPECT_EQ(row(0)->cap()->background(), ui::color("#8B6CFF2E"));
    EXPECT_EQ(row(0)->cap()->text_colour(), ui::color("#A58DFF"));
    // An idle row keeps its plain background, so the armed colours are tied to the slot and not to
    // recording in general.
    EXPECT_EQ(row(1)->cap()->background(), ui::color("#2A2A2A"));

    // Another button takes the prompt; the first shows its hotkey again.
    cards_->click("hk-1");
    cards_->refresh();
    EXPECT_EQ(view_->recording_slot(), 1);
    EXPECT_FALSE(row(0)->prompting());
    EXPECT_EQ(row(0)->cap()->text(), "Alt+Shift+B");
    EXPECT_TRUE(row(1)->prompting());
    EXPECT_EQ(row(0)->cap()->background(), ui::color("#2A2A2A"));
    EXPECT_EQ(row(0)->cap()->text_colour(), ui::color("#B3B3B3"));

    // A second click on the armed button disarms it.
    cards_->click("hk-1");
    cards_->refresh();
    EXPECT_EQ(view_->recording_slot(), kNone);
    EXPECT_FALSE(row(1)->prompting());
    EXPECT_EQ(row(1)->cap()->text(), "Alt+Shift+P");
    // Arming and disarming alone leave the stored string as it was; it takes a recording to
    // replace it.
    EXPECT_EQ(view_->settings().hotkeys.protection, "Alt+Shift+KeyP");
}

TEST_F(HotkeyRecorderTest, EscapeDisarmsAndKeepsTheString) {
    // The generation rises by one when the hotkeys are registered anew, so an equal value
    // afterwards shows that Escape left the registrations alone.
    const auto generation = view_->hotkey_registry().generation;
    cards_->click("hk-2");
    key(Qt::Key_Escape);
    EXPECT_EQ(view_->recording_slot(), kNone);
    EXPECT_EQ(view_->settings().hotkeys.dump, "Alt+Shift+KeyD");
    EXPECT_EQ(view_->hotkey_registry().generation, generation);
    EXPECT_EQ(row(2)->cap()->text(), "Alt+Shift+D");
}

TEST_F(HotkeyRecorderTest, KeysThatDoNotRecordKeepThePrompt) {
    cards_->click("hk-0");
    // All entries go to the same armed slot without arming it again. A press that wrongly disarmed
    // it would fail its own entry and the ones after it.
    const std::pair<Qt::Key, Qt::KeyboardModifiers> ignored[] = {
        {Qt::Key_B, Qt::ShiftModifier},
        {Qt::Key_B, Qt::NoModifier},
        {Qt::Key_Return, Qt::MetaModifier},
        {Qt::Key_Left, Qt::MetaModifier},
        // Recorded as Control+F25, which the hotkey parser refuses.
        {Qt::Key_F25, Qt::ControlModifier},
    };
    for (const auto& [k, modifiers] : ignored) {
        key(k, modifiers);
        EXPECT_EQ(view_->recording_slot(), 0) << k;
        EXPECT_TRUE(row(0)->prompting()) << k;
    }
    EXPECT_EQ(view_->settings().hotkeys.blackout, "Alt+Shift+KeyB");
    // Checked in the file as well as in memory, since the refused F25 combination must not get as
    // far as either.
    EXPECT_EQ(stored().blackout, "Alt+Shift+KeyB");
}

TEST_F(HotkeyRecorderTest, ARecordedCombinationIsStoredSavedAndRegistered) {
    const auto generation = view_->hotkey_registry().generation;
    cards_->click("hk-1");
    key(Qt::Key_K, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(view_->recording_slot(), kNone);
    EXPECT_EQ(view_->settings().hotkeys.protection, "Control+Alt+KeyK");
    EXPECT_EQ(stored().protection, "Control+Alt+KeyK");
    // Recording into one slot saves the whole settings, so the neighbouring string has to come
    // through unchanged.
    EXPECT_EQ(stored().blackout, "Alt+Shift+KeyB");
    // One recording leads to exactly one new registration, not one for each of the three strings.
    EXPECT_EQ(view_->hotkey_registry().generation, generation + 1);
    EXPECT_FALSE(row(1)->prompting());
    EXPECT_EQ(row(1)->cap()->text(), "Ctrl+Alt+K");

    // The same combination again: saved again, but nothing is registered anew.
    std::filesystem::remove(settings_file());
    cards_->click("hk-1");
    key(Qt::Key_K, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(view_->recording_slot(), kNone);
    // The file was removed before this recording, so the string can be read back only because the
    // second save wrote it.
    EXPECT_EQ(stored().protection, "Control+Alt+KeyK");
    EXPECT_EQ(view_->hotkey_registry().generation, generation + 1);
}

TEST_F(HotkeyRecorderTest, AFailedSaveIsAWarningAndTheNewStringStaysInEffect) {
    // A file where the settings folder should be: nothing can be written.
    std::filesystem::remove_all(core::Settings::dir());
    std::ofstream(core::Settings::dir()) << "not a folder";
    // The capture has to exist before the key press, because the warning is logged while the
    // recording is being stored.
    core::testing::LogCapture log;
    cards_->click("hk-0");
    key(Qt::Key_F5, Qt::ControlModifier);
    EXPECT_EQ(view_->recording_slot(), kNone);
    EXPECT_EQ(view_->settings().hotkeys.blackout, "Control+F5");
    // A second save fails for the same reason and supplies the error text that the expected
    // warning ends with. It returns the error without logging, so the count below stays at one.
    const auto failure = view_->settings().save();
    ASSERT_FALSE(failure.has_value());
    EXPECT_EQ(log.count("warning", "kestrovane::view",
                        "Einstellungen nicht gespeichert: " + failure.error().full_text()),
              1)
        << log.text();
    EXPECT_EQ(row(0)->cap()->text(), "Ctrl+F5");
}

TEST_F(HotkeyRecorderTest, MiddleBackAndForwardOverTheWindowRecordTheirButtons) {
    view_->resize(1200, 800);
    view_->show();
    // The clicks below go through windowHandle(), which needs a native window, so the view must be
    // shown and exposed first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
    const QPoint inside(view_->width() / 2, view_->height() / 2);
    const struct {
        int slot;
        Qt::MouseButton button;
        const char* recorded;
    } cases[] = {
        {0, Qt::MiddleButton, "Mouse3"},
        {1, Qt::BackButton, "Mouse4"},
        {2, Qt::ForwardButton, "Mouse5"},
    };
    for (const auto& c : cases) {
        // Arms through the handler instead of a click on a cap, so the only mouse events in this
        // loop are the ones under test.
        view_->hotkey_button_clicked(static_cast<std::uint8_t>(c.slot));
        // Left and right presses over the window never record.
        QTest::mousePress(view_->windowHandle(), Qt::LeftButton, {}, inside);
        QTest::mouseRelease(view_->windowHandle(), Qt::LeftButton, {}, inside);
        QTest::mouseClick(view_->windowHandle(), Qt::RightButton, {}, inside);
        // Lets events that are still pending run before the slot is read; otherwise an unchanged
        // slot could merely mean that nothing had arrived yet.
        QApplication::processEvents();
        EXPECT_EQ(view_->recording_slot(), c.slot);

        QTest::mouseClick(view_->windowHandle(), c.button, {}, inside);
        QApplication::processEvents();
        EXPECT_EQ(view_->recording_slot(), kNone) << c.recorded;
    }
    const core::Hotkeys now = view_->settings().hotkeys;
    EXPECT_EQ(now.blackout, "Mouse3");
    EXPECT_EQ(now.protection, "Mouse4");
    EXPECT_EQ(now.dump, "Mouse5");
    EXPECT_EQ(stored().dump, "Mouse5");
    // All three strings name mouse buttons by now, so each of them has an entry here.
    EXPECT_EQ(view_->hotkey_registry().mouse_bindings.size(), 3U);
    cards_->refresh();
    // "Mouse3" has a display name of its own, while "Mouse5" is merely written with a space.
    EXPECT_EQ(row(0)->cap()->text(), "Middle click");
    EXPECT_EQ(row(2)->cap()->text(), "Mouse 5");
}

// The press that records a button reaches the mouse watcher too (when it runs for another
// binding); it must not also run the action it has just been bound to, whether the watcher queued
// it before or after the window saw it. A later press runs the action.
TEST_F(HotkeyRecorderTest, TheRecordingPressDoesNotRunTheNewlyBoundAction) {
    using namespace std::chrono_literals;
    // The view is built a second time with a clock that the test controls. The cards go first, as
    // they refer to the old view.
    cards_.reset();
    view_.reset();
    auto now = std::make_shared<core::Instant>(core::Clock::now());
    MainView::Options options;
    // The lambda holds the same shared value as the test, so advancing *now later also moves the
    // view's clock, even after the options have been moved away.
    options.now = [now] { return *now; };
    view_ = make_view(std::move(options));
    (void)hotkeys::MOUSE_QUEUE.take();

    // Both orders run at one and the same clock reading. Pushing 5 stands in for the watcher
    // seeing the button of "Mouse5". In the second round the slot already holds "Mouse5", so
    // recording the same button again must hold back the action as well.
    for (const bool queued_first : {true, false}) {
        view_->hotkey_button_clicked(0);
        if (queued_first) hotkeys::MOUSE_QUEUE.push(5);
        view_->record_mouse_button(Qt::ForwardButton);
        if (!queued_first) hotkeys::MOUSE_QUEUE.push(5);
        ASSERT_EQ(view_->settings().hotkeys.blackout, "Mouse5");
        // The queued button is acted on in this pass, so blackout would switch on here if the
        // recording press were not dropped.
        view_->tick_pass();
        EXPECT_FALSE(view_->blackout()) << (queued_first ? "queued first" : "queued after");
    }

    *now += 1s;
    // One second later on the injected clock the same button counts as a new press. This also
    // proves that the binding works; without it, the checks above would pass even if the button
    // never did anything.
    hotkeys::MOUSE_QUEUE.push(5);
    view_->tick_pass();
    EXPECT_TRUE(view_->blackout());
}

TEST_F(HotkeyRecorderTest, ButtonsOutsideTheWindowOrWhileDisarmedRecordNothing) {
    view_->resize(1200, 800);
    view_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
    const QPoint inside(view_->width() / 2, view_->height() / 2);

    // Armed, but the press lands on another window (the cards' own panel here).
    view_->hotkey_button_clicked(0);
    QTest::mouseClick(cards_->panel().windowHandle(), Qt::MiddleButton, {}, QPoint(10, 10));
    QApplication::processEvents();
    // The slot is still armed, so a press elsewhere neither records nor cancels.
    EXPECT_EQ(view_->recording_slot(), 0);
    // A second click on the armed slot disarms it, which sets up the next case.
    view_->hotkey_button_clicked(0);

    // Disarmed: a middle press over the window changes nothing.
    QTest::mouseClick(view_->windowHandle(), Qt::MiddleButton, {}, inside);
    QApplication::processEvents();
    EXPECT_EQ(view_->settings().hotkeys.blackout, "Alt+Shift+KeyB");
}

TEST_F(HotkeyRecorderTest, TheOpenOwnWordsEditorTakesTheKeys) {
    view_->term_input_clicked();
    if (!view_->term_input()) GTEST_SKIP() << "the own-words editor does not open on this build";
    // Arming while the editor is open: the keys still belong to the editor.
    view_->hotkey_button_clicked(0);
    // Control+K would record if it reached the recorder, so a slot that stays armed and an
    // unchanged string show that the editor took the key.
    key(Qt::Key_K, Qt::ControlModifier);
    EXPECT_EQ(view_->recording_slot(), 0);
    EXPECT_EQ(view_->settings().hotkeys.blackout, "Alt+Shift+KeyB");
}

TEST_F(HotkeyRecorderTest, ThePromptReadsInTheLanguageInEffect) {
    cards_->click("hk-2");
    // The language changes while the prompt is already up, so the refresh has to look the text up
    // again and cannot keep the one from the moment of arming.
    core::i18n::set_language(core::Language::German);
    cards_->refresh();
    EXPECT_EQ(row(2)->cap()->text(), "Tasten oder Maustaste drücken…");
    EXPECT_EQ(row(2)->name()->text(), "Verzögerung verwerfen / aufbauen");
    EXPECT_EQ(row(0)->name()->text(), "Blackout");
}

}  // namespace
}  // namespace kestrovane::view::testing
