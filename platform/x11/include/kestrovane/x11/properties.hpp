#pragma once
// Reading window properties.

#include <X11/Xlib.h>

#include <optional>
#include <string>
#include <vector>

namespace kestrovane::x11 {

/// Format-32 property values (XIDs, cardinals, atoms); empty when absent or of another type.
std::vector<unsigned long> get_longs(Display* d, Window w, Atom property, Atom type);

/// A text property as UTF-8 (UTF8_STRING as is, STRING converted from Latin-1, others through
/// Xlib's conversion), cut at its first NUL; nothing when absent.
std::optional<std::string> get_text(Display* d, Window w, Atom property);

}  // namespace kestrovane::x11
