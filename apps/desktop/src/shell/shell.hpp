#pragma once

// What the views ask of the application shell: quitting, and opening an address in the user's
// browser.

#include <string_view>

namespace kestrovane::shell {

// The build's application identifier (window class; the camera extension's is this + ".camera").
std::string_view app_id();

// Asks the event loop to end once it is back in control; saves nothing.
void quit();

// Opens a fixed address with the desktop's handler (never through a shell).
void open_url(std::string_view url);

}  // namespace kestrovane::shell
