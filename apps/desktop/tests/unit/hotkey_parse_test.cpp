// The hotkey strings: the keyboard parser, the mouse strings, the mouse queue's bound.
#include <gtest/gtest.h>

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <optional>
#include <string>
#include <vector>

#include "hotkeys/mouse.hpp"
#include "hotkeys/parse.hpp"
#include "hotkeys/registry.hpp"

namespace kestrovane::hotkeys {
namespace {

TEST(HotkeyParseTest, ValidStrings) {
    struct Case {
        const char* text;
        Hotkey expected;
    };
    const std::vector<Case> cases{
        {"Alt+Shift+KeyB", {kModAlt | kModShift, XK_b}},
        {"alt+shift+keyb", {kModAlt | kModShift, XK_b}},
        {"Shift+Alt+KeyB", {kModAlt | kModShift, XK_b}},
        {"Option+KeyZ", {kModAlt, XK_z}},
        {"Control+Digit1", {kModControl, XK_1}},
        {"CTRL+Digit0", {kModControl, XK_0}},
        {"Super+Space", {kModSuper, XK_space}},
        {"Command+F5", {kModSuper, XK_F5}},
        {"Cmd+F24", {kModSuper, XK_F24}},
        {"Meta+F1", {kModSuper, XK_F1}},
        {"CmdOrCtrl+Home", {kModSuper, XK_Home}},
        {"CmdOrControl+End", {kModSuper, XK_End}},
        {"CommandOrCtrl+PageUp", {kModSuper, XK_Prior}},
        {"CommandOrControl+PageDown", {kModSuper, XK_Next}},
        {"Control+Alt+Shift+Super+KeyA", {kModControl | kModAlt | kModShift | kModSuper, XK_a}},
        {"Alt+Alt+KeyQ", {kModAlt, XK_q}},
        {"F12", {0, XK_F12}},
        {"ArrowLeft", {0, XK_Left}},
        {"Shift+Numpad7", {kModShift, XK_KP_7}},
        {"AudioVolumeMute", {0, XF86XK_AudioMute}},
        {"Control+Backquote", {kModControl, XK_grave}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = parse_hotkey(c.text);
        ASSERT_TRUE(parsed) << parsed.error().full_text();
        EXPECT_EQ(*parsed, c.expected);
    }
}

TEST(HotkeyParseTest, InvalidStringsNameTheirFault) {
    struct Case {
        const char* text;
        const char* error;
    };
    const std::vector<Case> cases{
        {"", "leeres Element in \"\""},
        {"Alt++KeyB", "leeres Element in \"Alt++KeyB\""},
        {"Alt+KeyB+", "leeres Element in \"Alt+KeyB+\""},
        {"mouse4", "unbekannte Taste: \"mouse4\""},
        {"Mouse6", "unbekannte Taste: \"Mouse6\""},
        {"Alt+B", "unbekannte Taste: \"B\""},
        {"Alt+Key", "unbekannte Taste: \"Key\""},
        {"Alt+KeyAB", "unbekannte Taste: \"KeyAB\""},
        {"Digit10", "unbekannte Taste: \"Digit10\""},
        {"F0", "unbekannte Taste: \"F0\""},
        {"F25", "unbekannte Taste: \"F25\""},
        {"F05", "unbekannte Taste: \"F05\""},
        {"Hyper+KeyA", "unbekannte Taste: \"Hyper\""},
        {"Alt+ KeyA", "unbekannte Taste: \" KeyA\""},
        {"KeyA+KeyB", "zweite Taste: \"KeyB\""},
        {"KeyA+Shift", "Modifikator nach der Taste: \"Shift\""},
        {"Alt+Shift", "keine Taste in \"Alt+Shift\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = parse_hotkey(c.text);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error().full_text(), c.error);
    }
}

TEST(HotkeyParseTest, OnlyTheThreeExactMouseStringsAreMouseButtons) {
    struct Case {
        const char* text;
        std::optional<std::uint8_t> button;
    };
    for (const Case c :
         {Case{"Mouse3", 3}, Case{"Mouse4", 4}, Case{"Mouse5", 5}, Case{"mouse4", std::nullopt},
          Case{"MOUSE5", std::nullopt}, Case{"Mouse2", std::nullopt}, Case{"Mouse4 ", std::nullopt},
          Case{"", std::nullopt}}) {
        EXPECT_EQ(mouse_button(c.text), c.button) << c.text;
    }
}

TEST(HotkeyParseTest, OnlyMiddleBackAndForwardAreQueued) {
    for (unsigned x = 0; x < 16; ++x) {
        const std::optional<std::uint8_t> expected = x == 2   ? std::optional<std::uint8_t>(3)
                                                     : x == 8 ? std::optional<std::uint8_t>(4)
                                                     : x == 9 ? std::optional<std::uint8_t>(5)
                                                              : std::nullopt;
        EXPECT_EQ(queued_button(x), expected) << "X button " << x;
    }
}

TEST(HotkeyParseTest, TheMouseQueueKeepsAtMost64Presses) {
    MOUSE_QUEUE.take();
    for (int i = 0; i < 65; ++i) MOUSE_QUEUE.push(static_cast<std::uint8_t>(3 + i % 3));
    const auto taken = MOUSE_QUEUE.take();
    ASSERT_EQ(taken.size(), 64U);
    EXPECT_EQ(taken.front(), 3);
    EXPECT_EQ(taken.back(), 3 + 63 % 3);
    EXPECT_TRUE(MOUSE_QUEUE.take().empty());
}

}  // namespace
}  // namespace kestrovane::hotkeys
