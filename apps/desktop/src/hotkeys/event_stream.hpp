#pragma once

// The writing side of the process-wide hotkey event stream (the reading side is in service.hpp).

#include "hotkeys/service.hpp"

namespace kestrovane::hotkeys {

void push_hotkey_event(HotkeyEvent event);

}  // namespace kestrovane::hotkeys
