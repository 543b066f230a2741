// What a key press or a mouse button records: the modifier rules, the key-token table and the
// mouse-button names, as pure functions of Qt's codes.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "hotkeys/parse.hpp"
#include "view/hotkey_recorder.hpp"

namespace kestrovane::view {
namespace {

// Checks how Qt key codes, modifier flags and mouse buttons turn into the strings the recorder
// stores, without opening a window. Tables of inputs and expected results drive recorded_hotkey()
// and recorded_mouse_button(), and loops sweep hotkey_key_token() over Qt's consecutive key
// ranges. Recorded strings then go through hotkeys::parse_hotkey(), so that a change on one side
// that the other does not follow shows up here.
constexpr Qt::KeyboardModifiers kCtrl = Qt::ControlModifier;
constexpr Qt::KeyboardModifiers kAlt = Qt::AltModifier;
constexpr Qt::KeyboardModifiers kShift = Qt::ShiftModifier;
constexpr Qt::KeyboardModifiers kSuper = Qt::MetaModifier;

struct KeyCase {
    int key;
    Qt::KeyboardModifiers modifiers;
    std::optional<std::string> expected;
};

TEST(HotkeyRecorderKeys, CombinationsRecordTheirStringsAndOthersNothing) {
    // The flags form a bit set, so kSuper | kShift and kShift | kSuper are the same value. The
    // order in the string therefore has to come from recorded_hotkey() and cannot depend on the
    // caller.
    const KeyCase cases[] = {
        // The modifiers always come in the order Control, Alt, Shift, Super.
        {Qt::Key_K, kSuper | kShift, "Shift+Super+KeyK"},
        {Qt::Key_B, kShift | kSuper, "Shift+Super+KeyB"},
        {Qt::Key_1, kAlt | kSuper, "Alt+Super+Digit1"},
        {Qt::Key_F1, kCtrl, "Control+F1"},
        {Qt::Key_F5, kSuper | kShift | kAlt | kCtrl, "Control+Alt+Shift+Super+F5"},
        {Qt::Key_F12, kAlt, "Alt+F12"},
        {Qt::Key_F35, kCtrl, "Control+F35"},
        {Qt::Key_A, kCtrl, "Control+KeyA"},
        {Qt::Key_Z, kCtrl | kAlt, "Control+Alt+KeyZ"},
        {Qt::Key_0, kSuper, "Super+Digit0"},
        {Qt::Key_9, kCtrl | kShift, "Control+Shift+Digit9"},
        {Qt::Key_Space, kAlt, "Alt+Space"},
        {Qt::Key_Home, kCtrl, "Control+Home"},
        {Qt::Key_End, kCtrl, "Control+End"},
        {Qt::Key_PageUp, kAlt | kShift, "Alt+Shift+PageUp"},
        {Qt::Key_PageDown, kSuper, "Super+PageDown"},
        // Shift alone or no modifier never records.
        {Qt::Key_B, kShift, std::nullopt},
        {Qt::Key_B, Qt::NoModifier, std::nullopt},
        {Qt::Key_F5, kShift, std::nullopt},
        {Qt::Key_F5, Qt::NoModifier, std::nullopt},
        // Keys without a token keep the recorder waiting.
        {Qt::Key_Return, kSuper, std::nullopt},
        {Qt::Key_Left, kSuper, std::nullopt},
        {Qt::Key_Up, kCtrl | kAlt, std::nullopt},
        {Qt::Key_Tab, kCtrl, std::nullopt},
        {Qt::Key_Delete, kCtrl, std::nullopt},
        {Qt::Key_Comma, kCtrl, std::nullopt},
        {Qt::Key_Adiaeresis, kCtrl, std::nullopt},
        {Qt::Key_Escape, kCtrl, std::nullopt},
        {Qt::Key_Control, kCtrl, std::nullopt},
        {Qt::Key_Meta, kSuper, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(recorded_hotkey(c.key, c.modifiers), c.expected)
            << "key 0x" << std::hex << c.key << " modifiers 0x" << c.modifiers.toInt();
    }
}

TEST(HotkeyRecorderKeys, EveryLetterDigitAndFunctionKeyHasItsToken) {
    // Qt's letter codes are consecutive, so Key_A + 2 is Key_C and must give "KeyC". The digits
    // below work the same way.
    for (int i = 0; i < 26; ++i) {
        EXPECT_EQ(hotkey_key_token(Qt::Key_A + i), "Key" + std::string(1, char('A' + i)));
    }
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(hotkey_key_token(Qt::Key_0 + i), "Digit" + std::string(1, char('0' + i)));
    }
    // Key_F1 to Key_F35 are consecutive too, hence the - 1: n = 12 gives Key_F1 + 11, which is
    // Key_F12, and must read "F12".
    for (int n = 1; n <= 35; ++n) {
        EXPECT_EQ(hotkey_key_token(Qt::Key_F1 + n - 1), "F" + std::to_string(n));
    }
}

// The recorder only offers what the hotkey parser can take, except the function keys above F24,
// which the parser refuses (the recorder then keeps waiting).
TEST(HotkeyRecorderKeys, RecordedStringsParseUpToF24) {
    for (int key = Qt::Key_A; key <= Qt::Key_Z; ++key) {
        // All four modifiers give the longest prefix, as in "Control+Alt+Shift+Super+KeyA", so the
        // parser has to accept every modifier name in the recorder's order.
        const auto text = recorded_hotkey(key, kCtrl | kAlt | kShift | kSuper);
        ASSERT_TRUE(text);
        EXPECT_TRUE(hotkeys::parse_hotkey(*text)) << *text;
    }
    for (int key : {Qt::Key_0, Qt::Key_9, Qt::Key_Space, Qt::Key_Home, Qt::Key_End, Qt::Key_PageUp,
                    Qt::Key_PageDown, Qt::Key_F1, Qt::Key_F24}) {
        const auto text = recorded_hotkey(key, kSuper);
        // Stops the test before an empty optional is dereferenced in the next line.
        ASSERT_TRUE(text);
        EXPECT_TRUE(hotkeys::parse_hotkey(*text)) << *text;
    }
    // The recorder does return "Control+F25"; the refusal comes from the parser. A caller must
    // therefore parse the string before it takes the recording as done.
    EXPECT_FALSE(hotkeys::parse_hotkey(*recorded_hotkey(Qt::Key_F25, kCtrl)));
}

TEST(HotkeyRecorderKeys, OnlyMiddleBackAndForwardButtonsRecord) {
    // In Qt, BackButton and ForwardButton are the same values as ExtraButton1 and ExtraButton2, so
    // ExtraButton3 is the first button past the ones that record.
    const std::pair<Qt::MouseButton, std::optional<std::string>> cases[] = {
        {Qt::MiddleButton, "Mouse3"},    {Qt::BackButton, "Mouse4"},
        {Qt::ForwardButton, "Mouse5"},   {Qt::LeftButton, std::nullopt},
        {Qt::RightButton, std::nullopt}, {Qt::ExtraButton3, std::nullopt},
        {Qt::NoButton, std::nullopt},
    };
    for (const auto& [button, expected] : cases) {
        EXPECT_EQ(recorded_mouse_button(button), expected) << button;
    }
}

}  // namespace
}  // namespace kestrovane::view
