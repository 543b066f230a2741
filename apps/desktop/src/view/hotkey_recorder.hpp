#pragma once

// What a key press or a mouse button records as a hotkey string. Pure functions of Qt's key codes,
// modifier flags and buttons, so the recorder's rules are checked without a window.
//
// On Linux the Command key of the stored strings is the Super key, which Qt reports as
// Qt::MetaModifier.

#include <Qt>
#include <optional>
#include <string>

namespace kestrovane::view {

// The token a key contributes to a hotkey string: "Key" + capital letter, "Digit" + digit,
// "F" + number, "End", "Home", "Space", "PageUp" or "PageDown"; none for every other key (arrows,
// Tab, Return, Delete, punctuation, modifiers, letters outside a … z).
[[nodiscard]] std::optional<std::string> hotkey_key_token(int qt_key);

// The string a key press records: the held modifiers among "Control", "Alt", "Shift", "Super" in
// that order, each followed by "+", then the key's token. None unless Control, Alt or Super is
// held (Shift alone or nothing never records) and the key has a token.
[[nodiscard]] std::optional<std::string> recorded_hotkey(int qt_key,
                                                         Qt::KeyboardModifiers modifiers);

// "Mouse3", "Mouse4", "Mouse5" for the middle, back and forward buttons; none for any other.
[[nodiscard]] std::optional<std::string> recorded_mouse_button(Qt::MouseButton button);

}  // namespace kestrovane::view
