#pragma once

// How a hotkey string reads on a key cap: the mouse buttons by name, keyboard combinations as
// their keys' words joined with "+" ("Alt+Shift+KeyB" reads "Alt+Shift+B").

#include <string>
#include <string_view>

namespace kestrovane::hotkeys {

// The label of one "+"-separated token ("alt" → "Alt", "KeyB" → "B", "Digit7" → "7").
std::string hotkey_token_label(std::string_view token);

// The label of a whole hotkey string; empty for an empty string.
std::string hotkey_label(std::string_view text);

}  // namespace kestrovane::hotkeys
