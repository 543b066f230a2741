#pragma once
// Xlib plumbing shared by screen capture and the source list: one connection per user, errors
// caught instead of ending the process.

#include <X11/Xlib.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestrovane/core/error.hpp"

namespace kestrovane::media::x11 {

struct DisplayCloser {
    void operator()(Display* d) const;
};
using Connection = std::unique_ptr<Display, DisplayCloser>;

/// Opens $DISPLAY. `dead`, when given, is set if the connection breaks later (instead of Xlib
/// ending the process); it must outlive the connection.
core::Result<Connection> open(std::atomic<bool>* dead = nullptr);

/// Protocol errors are recorded per thread instead of ending the process. Reset before a
/// request, read after it (after a round trip).
void clear_error();
int last_error();

struct Atoms {
    Atom net_client_list, net_wm_name, utf8_string, net_wm_pid, net_wm_state, net_wm_state_hidden,
        net_wm_window_type, net_wm_window_type_normal, net_supporting_wm_check;
};
Atoms intern_atoms(Display* d);

/// Format-32 property values (XIDs, cardinals, atoms); empty when absent or of another type.
std::vector<unsigned long> get_longs(Display* d, Window w, Atom property, Atom type);
/// A text property as UTF-8 (UTF8_STRING as is, STRING converted from Latin-1, others through
/// Xlib's conversion); nothing when absent.
std::optional<std::string> get_text(Display* d, Window w, Atom property);

}  // namespace kestrovane::media::x11
