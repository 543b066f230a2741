/*
 * Copies window properties out of Xlib's buffers into standard containers, so callers have nothing
 * to free. Both readers fetch the value with a single request, give the buffer to an owner at
 * once, then check the reported type and format before touching the bytes. Text is brought to
 * UTF-8 by one of three routes, which meet again at the cut at the first NUL.
 */
#include "kestrovane/x11/properties.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include "kestrovane/x11/owners.hpp"

namespace kestrovane::x11 {

namespace {

// Property lengths are counted in 32-bit units; 64 Ki of them is far beyond any title or list.
constexpr long kMaxPropertyLength = 1 << 16;

// Latin-1 codes equal the first 256 Unicode code points, so two bytes always suffice: 0xFC gives
// 0xC0 | 3 = 0xC3, then 0x80 | 0x3C = 0xBC.
std::string latin1_to_utf8(const unsigned char* data, unsigned long count) {
    std::string out;
    for (unsigned long i = 0; i < count; ++i) {
        const unsigned char c = data[i];
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

}  // namespace

std::vector<unsigned long> get_longs(Display* d, Window w, Atom property, Atom type) {
    Atom actual_type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* raw = nullptr;
    std::vector<unsigned long> out;
    const int status = XGetWindowProperty(d, w, property, 0, kMaxPropertyLength, False, type,
                                          &actual_type, &format, &count, &after, &raw);
    // Owned before the status check, so every return frees it.
    const XPtr<unsigned char> data(raw);
    if (status != Success) return out;
    if (data != nullptr && actual_type == type && format == 32) {
        // Xlib hands format-32 data to clients as an array of long.
        const auto* values = reinterpret_cast<const unsigned long*>(data.get());
        out.assign(values, values + count);
    }
    return out;
}

std::optional<std::string> get_text(Display* d, Window w, Atom property) {
    Atom actual_type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* raw = nullptr;
    const int status =
        XGetWindowProperty(d, w, property, 0, kMaxPropertyLength, False, AnyPropertyType,
                           &actual_type, &format, &count, &after, &raw);
    const XPtr<unsigned char> data(raw);
    // An empty property passes, because Xlib allocates a spare byte even for zero items; it
    // becomes an empty string, not nullopt.
    if (status != Success || data == nullptr || actual_type == None || format != 8) {
        return std::nullopt;
    }
    std::optional<std::string> text;
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    if (actual_type == utf8) {
        text = std::string(reinterpret_cast<const char*>(data.get()), count);
    } else if (actual_type == XA_STRING) {
        text = latin1_to_utf8(data.get(), count);
    } else {
        XTextProperty prop{data.get(), actual_type, format, count};
        char** list = nullptr;
        int n = 0;
        // Positive results count unconvertible characters and still deliver a list; only negative
        // ones are failures, which leave `text` unset.
        if (Xutf8TextPropertyToTextList(d, &prop, &list, &n) >= Success && list != nullptr) {
            const StringListPtr owned(list);
            text = n > 0 && list[0] != nullptr ? std::string(list[0]) : std::string();
        }
    }
    // Titles stop at the first NUL, as window managers show them.
    if (text) {
        if (auto nul = text->find('\0'); nul != std::string::npos) text->resize(nul);
    }
    return text;
}

}  // namespace kestrovane::x11
