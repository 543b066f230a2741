#pragma once

// What the tests ask of the window manager and the X server from outside the program, as a
// pager or a title bar would. Xlib stays inside wm_client.cpp: its macros (Status, None, Bool)
// would clash with the program's own names.

#include <cstdint>
#include <string>
#include <vector>

namespace kestrovane::desktop::testing {

// Asks the window manager to close a window (_NET_CLOSE_WINDOW from a pager: acted on at once).
bool ask_window_manager_to_close(std::uintptr_t window);

// Whether the window is marked transient for another one.
bool transient(std::uintptr_t window);

// The managed client windows (_NET_CLIENT_LIST) whose title (_NET_WM_NAME) is `title`.
std::vector<std::uintptr_t> client_windows_titled(const std::string& title);

}  // namespace kestrovane::desktop::testing
