// The registry against a private X server: which strings end up bound, what is logged for the
// others, and the mouse watcher's queue fed by XInput2's raw button events.
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "hotkeys/mouse.hpp"
#include "hotkeys/registry.hpp"
#include "hotkeys/service.hpp"
#include "kestrovane/core/testing/env_guard.hpp"
#include "kestrovane/core/testing/log_capture.hpp"
#include "unit/view_fixture.hpp"
#include "x11/hotkeys_input.hpp"

namespace kestrovane::hotkeys {
namespace {

using namespace std::chrono_literals;
using Strings = std::array<std::string_view, 3>;
using MouseBinding = std::pair<std::uint8_t, HotkeyAction>;

// An upper bound only: the waiting loops leave as soon as they have their result, so the full time
// passes only in a failing test.
constexpr auto kWaitLimit = 20s;
// The position decides the action: black-out first, then protection, then dump.
constexpr Strings kDefaults{"Alt+Shift+KeyB", "Alt+Shift+KeyP", "Alt+Shift+KeyD"};

// Gives entries such as "Alt+Shift+KeyB=Blackout" in the registry's own order, so comparing the
// list checks texts, actions and order at once.
std::vector<std::string> bound_texts(const HotkeyRegistry& registry) {
    std::vector<std::string> texts;
    for (const auto& [hotkey, action] : registry.bindings)
        texts.push_back(hotkey.text + "=" + std::string(action_name(action)));
    return texts;
}

// The action bound to the next pressed event of the stream (released events skipped).
std::optional<HotkeyAction> next_pressed_action(const HotkeyRegistry& registry) {
    const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        while (const auto event = try_receive_hotkey_event()) {
            // A tap leaves a press and a release in the stream. The release of the previous tap is
            // therefore still ahead of the next press and has to be passed over.
            if (event->state != HotkeyState::Pressed) continue;
            for (const auto& [hotkey, action] : registry.bindings)
                if (hotkey.id == event->id) return action;
            // A press whose identifier is not among the bindings ends the search at once, so an
            // unexpected hotkey fails the test and is not silently skipped.
            return std::nullopt;
        }
        std::this_thread::sleep_for(2ms);
    }
    return std::nullopt;
}

// The stream is shared by the whole process, so events left by an earlier test would be read as
// this one's. Call it before the first tap whose event counts.
void drain() {
    while (try_receive_hotkey_event()) {}
}

TEST(HotkeyRegistryTest, TheDefaultsBindThreeCombinationsAndNoMouseWatcher) {
    // The capture has to exist before the registry, since binding and its warnings happen in the
    // constructor.
    core::testing::LogCapture log;
    const HotkeyRegistry registry(kDefaults);
    ASSERT_TRUE(registry.manager);
    EXPECT_EQ(bound_texts(registry),
              (std::vector<std::string>{"Alt+Shift+KeyB=Blackout", "Alt+Shift+KeyP=Protection",
                                        "Alt+Shift+KeyD=Dump"}));
    EXPECT_TRUE(registry.mouse_bindings.empty());
    EXPECT_FALSE(registry.mouse);
    EXPECT_EQ(log.lines_of("kestrovane::hotkeys"), 0) << log.text();
}

TEST(HotkeyRegistryTest, StringsThatCannotBeBoundAreLoggedAndTheOthersStillWork) {
    struct Case {
        const char* what;
        Strings strings;
        std::vector<std::string> bound;
        std::vector<std::string> warnings;
    };
    // Mouse names are matched with their exact case, so "mouse4" ends up as an unknown key. Key
    // combinations ignore case, so "alt+shift+keyb" equals the first string and is refused, while
    // the first keeps its binding.
    const std::vector<Case> cases{
        {"lower-case mouse string",
         {"mouse4", "Alt+Shift+KeyP", "Alt+Shift+KeyD"},
         {"Alt+Shift+KeyP=Protection", "Alt+Shift+KeyD=Dump"},
         {"Hotkey mouse4 ungültig: unbekannte Taste: \"mouse4\""}},
        {"empty string",
         {"", "Alt+Shift+KeyP", "Alt+Shift+KeyD"},
         {"Alt+Shift+KeyP=Protection", "Alt+Shift+KeyD=Dump"},
         {"Hotkey  ungültig: leeres Element in \"\""}},
        {"one combination for two actions",
         {"Alt+Shift+KeyB", "alt+shift+keyb", "Alt+Shift+KeyD"},
         {"Alt+Shift+KeyB=Blackout", "Alt+Shift+KeyD=Dump"},
         {"Hotkey alt+shift+keyb belegt: bereits registriert"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        core::testing::LogCapture log;
        const HotkeyRegistry registry(c.strings);
        EXPECT_EQ(bound_texts(registry), c.bound);
        for (const auto& warning : c.warnings)
            EXPECT_EQ(log.count("warning", "kestrovane::hotkeys", warning), 1) << log.text();
        // The total is compared as well, so an additional line about a string that was bound would
        // fail the case.
        EXPECT_EQ(log.lines_of("kestrovane::hotkeys"), static_cast<int>(c.warnings.size()));
    }
}

TEST(HotkeyRegistryTest, ACombinationAnotherProgramHoldsIsLoggedAndTheOthersStillFire) {
    auto input = testing::FakeInput::open();
    ASSERT_TRUE(input);
    // The other client must hold the combination before the registry is built, otherwise the
    // registry would get it and this grab would be the one refused.
    auto foreign = testing::ForeignGrab::take(XK_b, testing::kXMod1 | testing::kXShift);
    ASSERT_TRUE(foreign);
    drain();
    core::testing::LogCapture log;
    const HotkeyRegistry registry(kDefaults);
    EXPECT_EQ(log.count("warning", "kestrovane::hotkeys",
                        "Hotkey Alt+Shift+KeyB belegt: von einem anderen Programm belegt "
                        "(BadAccess)"),
              1)
        << log.text();
    EXPECT_EQ(bound_texts(registry),
              (std::vector<std::string>{"Alt+Shift+KeyP=Protection", "Alt+Shift+KeyD=Dump"}));
    // The events are read after each tap, which shows that the refused first string did not shift
    // the actions of the other two.
    input->tap({XK_Alt_L, XK_Shift_L, XK_p});
    EXPECT_EQ(next_pressed_action(registry), HotkeyAction::Protection);
    input->tap({XK_Alt_L, XK_Shift_L, XK_d});
    EXPECT_EQ(next_pressed_action(registry), HotkeyAction::Dump);
}

TEST(HotkeyRegistryTest, ReRegisteringReplacesTheOldCombinations) {
    auto input = testing::FakeInput::open();
    ASSERT_TRUE(input);
    drain();
    HotkeyRegistry registry(kDefaults);
    register_hotkeys(registry, {"Control+KeyK", "Alt+Shift+KeyP", "Alt+Shift+KeyD"});
    EXPECT_EQ(bound_texts(registry),
              (std::vector<std::string>{"Control+KeyK=Blackout", "Alt+Shift+KeyP=Protection",
                                        "Alt+Shift+KeyD=Dump"}));
    // The old black-out combination is free again; the unchanged ones were taken anew.
    EXPECT_TRUE(testing::ForeignGrab::take(XK_b, testing::kXMod1 | testing::kXShift));
    // Refused because the registry holds this combination again. The successful grab in the
    // statement before was a temporary and ended with that statement, so it does not swallow the
    // Alt+Shift+B tapped next.
    EXPECT_FALSE(testing::ForeignGrab::take(XK_p, testing::kXMod1 | testing::kXShift));
    // The old combination is tapped first on purpose: a grab that outlived the change would put
    // its press at the front of the stream, where next_pressed_action() finds no binding for an
    // identifier the registry no longer lists.
    input->tap({XK_Alt_L, XK_Shift_L, XK_b});
    input->tap({XK_Control_L, XK_k});
    EXPECT_EQ(next_pressed_action(registry), HotkeyAction::Blackout);
}

TEST(HotkeyRegistryTest, WithoutADisplayKeyboardStringsAreSkippedAndMouseStringsBound) {
    // Unsets the variable for this test; the guard has to come before the registry, which opens
    // the display while it is built.
    core::testing::EnvGuard display{"DISPLAY", std::nullopt};
    core::testing::LogCapture log;
    const HotkeyRegistry registry({"Alt+Shift+KeyB", "Mouse4", "Mouse4"});
    EXPECT_FALSE(registry.manager);
    EXPECT_TRUE(registry.bindings.empty());
    // Two actions may share one mouse button and both are bound, whereas a repeated key
    // combination is refused. The numbers are those of the strings, so "Mouse4" is stored as 4.
    EXPECT_EQ(registry.mouse_bindings,
              (std::vector<MouseBinding>{{4, HotkeyAction::Protection}, {4, HotkeyAction::Dump}}));
    EXPECT_EQ(log.count("warning", "kestrovane::hotkeys",
                        "Globale Hotkeys nicht verfügbar: X-Display lässt sich nicht öffnen: "
                        "DISPLAY nicht gesetzt"),
              1)
        << log.text();
    // The missing display accounts for the only line, so the two mouse strings were bound without
    // a message.
    EXPECT_EQ(log.lines_of("kestrovane::hotkeys"), 1) << log.text();
}

// Clicks `button` until the watcher has queued something: its selection of raw events is made on
// its own thread, after it started.
bool watcher_ready(testing::FakeInput& input) {
    const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        // X button 2 is the middle one. Clicks made before the watcher listens are lost, which is
        // why each round sends a new one.
        input.click(2);
        std::this_thread::sleep_for(20ms);
        // take() also removes what it returns, so the probing clicks found here do not mix with
        // the buttons a test counts.
        if (!MOUSE_QUEUE.take().empty()) return true;
    }
    return false;
}

TEST(MouseWatcherTest, MiddleBackAndForwardAreQueuedOthersNot) {
    auto input = testing::FakeInput::open();
    ASSERT_TRUE(input);
    // One mouse string among the three is enough to start the watcher.
    HotkeyRegistry registry({"Mouse3", "Alt+Shift+KeyP", "Alt+Shift+KeyD"});
    ASSERT_TRUE(registry.mouse);
    ASSERT_TRUE(
        view::testing::wait_still([] { return view::testing::thread_running("kv-mouse"); }));
    ASSERT_TRUE(watcher_ready(*input));

    // X counts differently from the strings: 2 is queued as 3 (middle), 8 as 4 (back) and 9 as 5
    // (forward). Left, right, the wheel's 4 to 7, and 10 and 11 must not appear. Button 9 comes
    // last, so a wrongly queued button would stand before it and spoil the first three entries.
    for (const unsigned button : {1U, 3U, 4U, 5U, 6U, 7U, 2U, 10U, 8U, 11U, 9U})
        input->click(button);
    std::vector<std::uint8_t> queued;
    const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    // One take() may return only some of the clicks, so the batches are appended in order until
    // three have arrived.
    while (queued.size() < 3 && std::chrono::steady_clock::now() < deadline) {
        const auto taken = MOUSE_QUEUE.take();
        queued.insert(queued.end(), taken.begin(), taken.end());
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(queued, (std::vector<std::uint8_t>{3, 4, 5}));
}

TEST(MouseWatcherTest, OneWatcherRunsWhileARegistryKeepsItAndStopsWithTheLast) {
    HotkeyRegistry first({"Mouse4", "Alt+Shift+KeyP", "Alt+Shift+KeyD"});
    ASSERT_TRUE(first.mouse);
    HotkeyRegistry second({"Mouse5", "Mouse3", "Alt+Shift+KeyD"});
    // Both registries hold the same watcher object, although they bind different buttons.
    EXPECT_EQ(first.mouse, second.mouse);
    // Back to a keyboard string: the watcher keeps running.
    register_hotkeys(first, {"Alt+Shift+KeyB", "Alt+Shift+KeyP", "Alt+Shift+KeyD"});
    EXPECT_TRUE(first.mouse_bindings.empty());
    EXPECT_TRUE(first.mouse);
    // Assigning an empty registry gives up the first share; the second registry alone must now
    // keep the thread alive.
    first = HotkeyRegistry{};
    EXPECT_TRUE(
        view::testing::wait_still([] { return view::testing::thread_running("kv-mouse"); }));
    second = HotkeyRegistry{};
    // Checked without waiting: the thread has to be gone by the time the assignment that drops the
    // last share returns.
    EXPECT_FALSE(view::testing::thread_running("kv-mouse"));
}

}  // namespace
}  // namespace kestrovane::hotkeys
