#pragma once
// What the X server offers for capture: its monitors and the windows worth listing.

#include <X11/Xlib.h>

#include <vector>

#include "kestrovane/core/error.hpp"
#include "kestrovane/media/capture/screen.hpp"

namespace kestrovane::media {

/// The XRandR monitors of the connection's screen, the primary one first; the whole screen as
/// the one display "default" when RandR names none.
std::vector<DisplayInfo> query_displays(Display* d);

/// Opens its own connection and lists displays and windows. Blocks as long as the server takes.
core::Result<ShareableContent> query_content();

}  // namespace kestrovane::media
