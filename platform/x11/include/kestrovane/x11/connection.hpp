#pragma once
// Connections to the X server that end quietly instead of ending the process.
//
// Xlib's error handlers are process-wide: this is their one owner. Protocol errors on the
// connections opened here are recorded per thread; a broken connection marks a flag instead of
// calling exit(). Errors on connections opened elsewhere in the process go to whatever handler was
// installed before.

#include <X11/Xlib.h>

#include <atomic>
#include <memory>

#include "kestrovane/core/error.hpp"

namespace kestrovane::x11 {

struct DisplayCloser {
    void operator()(Display* d) const;
};
using Connection = std::unique_ptr<Display, DisplayCloser>;

/// Opens $DISPLAY. The first call also makes a broken pipe (a write to a dead server) harmless to
/// the process, unless SIGPIPE already has a handler. `lost`, when given, is set if the connection
/// breaks later (instead of Xlib ending the process); it must outlive the connection. Once it is
/// set, the connection may only be closed: any other request on it races with Xlib's own clean-up.
core::Result<Connection> open(std::atomic<bool>* lost = nullptr);

/// The last protocol error (its error code) on one of our connections, recorded per thread. Reset
/// before a request, read after it (after a round trip); 0 means none.
void clear_error();
int last_error();

}  // namespace kestrovane::x11
