/*
 * Talks to the X server as a client separate from the program under test. Every public call opens
 * its own connection and closes it on return, so the calls share no state and need no order.
 * Closing is a message sent to the root window for the window manager to act on, while the two
 * queries read window properties. A display that cannot be opened gives false or an empty list.
 */
#include "wm_client.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>

namespace kestrovane::desktop::testing {
namespace {

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayOwner = std::unique_ptr<Display, DisplayCloser>;

struct XFreeer {
    void operator()(unsigned char* data) const { XFree(data); }
};
using XData = std::unique_ptr<unsigned char, XFreeer>;

// The property's items of `format` 32 or 8 bits; empty when absent.
XData read_property(Display* display, Window window, const char* name, Atom type,
                    unsigned long& items) {
    Atom actual = 0;
    int format = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    items = 0;
    // The length counts 32-bit units, so up to 65536 * 4 = 262144 bytes are read. A property of
    // another type leaves items at 0.
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1 << 16, False,
                           type, &actual, &format, &items, &after, &data) != Success)
        return nullptr;
    return XData(data);
}

}  // namespace

bool ask_window_manager_to_close(std::uintptr_t window) {
    const DisplayOwner display(XOpenDisplay(nullptr));
    if (!display) return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = static_cast<Window>(window);
    event.xclient.message_type = XInternAtom(display.get(), "_NET_CLOSE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = CurrentTime;
    event.xclient.data.l[1] = 2;  // from a pager: acted on at once
    const Status sent = XSendEvent(display.get(), DefaultRootWindow(display.get()), False,
                                   SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(display.get());
    // Non-zero means the event was sent, not that the window closed, so callers wait for that
    // themselves.
    return sent != 0;
}

bool transient(std::uintptr_t window) {
    const DisplayOwner display(XOpenDisplay(nullptr));
    if (!display) return false;
    Window owner = 0;
    const Status found = XGetTransientForHint(display.get(), static_cast<Window>(window), &owner);
    return found != 0 && owner != 0;
}

std::vector<std::uintptr_t> client_windows_titled(const std::string& title) {
    std::vector<std::uintptr_t> found;
    const DisplayOwner display(XOpenDisplay(nullptr));
    if (!display) return found;
    unsigned long count = 0;
    const XData list = read_property(display.get(), DefaultRootWindow(display.get()),
                                     "_NET_CLIENT_LIST", XA_WINDOW, count);
    if (!list) return found;
    // Xlib hands out 32-bit items as C longs, 8 bytes each on 64-bit Linux, so a uint32_t pointer
    // would misread the list.
    const auto* windows = reinterpret_cast<const unsigned long*>(list.get());
    const Atom utf8 = XInternAtom(display.get(), "UTF8_STRING", False);
    for (unsigned long i = 0; i < count; ++i) {
        unsigned long length = 0;
        const XData name = read_property(display.get(), windows[i], "_NET_WM_NAME", utf8, length);
        if (name && std::string(reinterpret_cast<const char*>(name.get()), length) == title)
            found.push_back(windows[i]);
    }
    return found;
}

}  // namespace kestrovane::desktop::testing
