/*
 * Opens X connections whose failures stay local to the caller, and reads window properties over
 * them. Two process-wide Xlib handlers are installed once, on the first open(); they look the
 * failing Display up in a mutex-guarded list to choose between handling the error here and passing
 * it to the earlier handler. open() adds a connection to that list and DisplayCloser takes it out
 * again. Protocol errors land in a per-thread code, so a caller clears it, makes the request,
 * waits for the round trip and reads it on the same thread.
 */
#include "capture/linux/x11.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "kestrovane/core/log.hpp"

namespace kestrovane::media::x11 {

namespace {

// Holds the latest code only: a second error before the next clear_error() overwrites the first.
thread_local int t_error = 0;

// The error handler is process-wide. Errors on our own connections are recorded; errors on
// connections of other parts of the program go to whatever handler was there before us.
std::mutex g_mutex;
std::vector<Display*> g_ours;
XErrorHandler g_previous = nullptr;

bool is_ours(Display* d) {
    std::lock_guard lock(g_mutex);
    return std::find(g_ours.begin(), g_ours.end(), d) != g_ours.end();
}

int on_error(Display* d, XErrorEvent* event) {
    if (is_ours(d)) {
        t_error = event->error_code;
        return 0;
    }
    // The pointer is copied under the lock but called after releasing it, because the mutex is not
    // recursive and a handler that led back here would deadlock in is_ours().
    XErrorHandler previous = nullptr;
    {
        std::lock_guard lock(g_mutex);
        previous = g_previous;
    }
    return previous != nullptr ? previous(d, event) : 0;
}

XIOErrorHandler g_previous_io = nullptr;

// Our connections end quietly (their exit handler marks them dead instead of ending the
// process); others keep the behaviour they had.
int on_io_error(Display* d) {
    if (is_ours(d)) {
        KV_WARN("kestrovane_media::mac::capture", "X-Verbindung verloren");
        return 0;
    }
    XIOErrorHandler previous = nullptr;
    {
        std::lock_guard lock(g_mutex);
        previous = g_previous_io;
    }
    return previous != nullptr ? previous(d) : 0;
}

// Xlib calls this after on_io_error() returns, in place of its default exit handler, which would
// end the process. It is set per connection, so foreign ones are unaffected.
void on_io_exit(Display*, void* user_data) {
    if (user_data != nullptr) static_cast<std::atomic<bool>*>(user_data)->store(true);
}

void init_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Has to precede the other Xlib calls made here, since it sets up Xlib's own locking.
        XInitThreads();
        XErrorHandler previous = XSetErrorHandler(on_error);
        std::lock_guard lock(g_mutex);
        g_previous = previous;
        XIOErrorHandler previous_io = XSetIOErrorHandler(on_io_error);
        g_previous_io = previous_io;
    });
}

// Target for connections opened without a `dead` flag; being static, it outlives them, and nothing
// reads it.
std::atomic<bool> g_unused_dead{false};

}  // namespace

void DisplayCloser::operator()(Display* d) const {
    if (d == nullptr) return;
    {
        // The pointer leaves the list before it is freed, so a later foreign connection at the
        // same address is not taken for ours. The lock ends before XCloseDisplay, which may still
        // run the error handlers, and those take the same mutex.
        std::lock_guard lock(g_mutex);
        g_ours.erase(std::remove(g_ours.begin(), g_ours.end(), d), g_ours.end());
    }
    XCloseDisplay(d);
}

core::Result<Connection> open(std::atomic<bool>* dead) {
    init_once();
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) {
        const char* name = std::getenv("DISPLAY");
        return core::fail(std::string("X-Display lässt sich nicht öffnen: ") +
                          (name != nullptr && *name != '\0' ? name : "DISPLAY nicht gesetzt"));
    }
    XSetIOErrorExitHandler(d, on_io_exit, dead != nullptr ? dead : &g_unused_dead);
    {
        std::lock_guard lock(g_mutex);
        g_ours.push_back(d);
    }
    return Connection(d);
}

void clear_error() { t_error = 0; }
int last_error() { return t_error; }

Atoms intern_atoms(Display* d) {
    // The order must match the fields of Atoms, which is filled by position in the return below.
    const char* names[] = {"_NET_CLIENT_LIST",
                           "_NET_WM_NAME",
                           "UTF8_STRING",
                           "_NET_WM_PID",
                           "_NET_WM_STATE",
                           "_NET_WM_STATE_HIDDEN",
                           "_NET_WM_WINDOW_TYPE",
                           "_NET_WM_WINDOW_TYPE_NORMAL",
                           "_NET_SUPPORTING_WM_CHECK"};
    Atom atoms[9];
    XInternAtoms(d, const_cast<char**>(names), 9, False, atoms);
    return {atoms[0], atoms[1], atoms[2], atoms[3], atoms[4],
            atoms[5], atoms[6], atoms[7], atoms[8]};
}

std::vector<unsigned long> get_longs(Display* d, Window w, Atom property, Atom type) {
    Atom actual_type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> out;
    // The length counts 32-bit units, so at most 65536 values are read and the rest of a longer
    // property is left out.
    if (XGetWindowProperty(d, w, property, 0, 1 << 16, False, type, &actual_type, &format, &count,
                           &after, &data) != Success) {
        return out;
    }
    if (data != nullptr && actual_type == type && format == 32) {
        // Xlib hands format-32 data to clients as an array of long.
        const auto* values = reinterpret_cast<const unsigned long*>(data);
        out.assign(values, values + count);
    }
    if (data != nullptr) XFree(data);
    return out;
}

std::optional<std::string> get_text(Display* d, Window w, Atom property) {
    Atom actual_type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, property, 0, 1 << 16, False, AnyPropertyType, &actual_type,
                           &format, &count, &after, &data) != Success) {
        return std::nullopt;
    }
    // A missing property is still a successful call, with an actual type of None. Text needs
    // format 8, where `count` is a number of bytes.
    if (data == nullptr || actual_type == None || format != 8) {
        if (data != nullptr) XFree(data);
        return std::nullopt;
    }
    std::optional<std::string> text;
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    if (actual_type == utf8) {
        text = std::string(reinterpret_cast<const char*>(data), count);
    } else if (actual_type == XA_STRING) {
        std::string out;
        for (unsigned long i = 0; i < count; ++i) {
            const unsigned char c = data[i];
            if (c < 0x80) {
                out += static_cast<char>(c);
            } else {
                // Latin-1 codes equal the first 256 Unicode code points, so two bytes are enough:
                // 0xE9 becomes 0xC3 0xA9.
                out += static_cast<char>(0xC0 | (c >> 6));
                out += static_cast<char>(0x80 | (c & 0x3F));
            }
        }
        text = std::move(out);
    } else {
        XTextProperty prop{data, actual_type, format, count};
        char** list = nullptr;
        int n = 0;
        // A positive result counts characters that could not be converted and still delivers a
        // list; only negative values are failures.
        if (Xutf8TextPropertyToTextList(d, &prop, &list, &n) >= Success && list != nullptr) {
            // Only the first string of the list is used; an empty list gives an empty text, not an
            // absent one.
            text = n > 0 && list[0] != nullptr ? std::string(list[0]) : std::string();
            XFreeStringList(list);
        }
    }
    XFree(data);
    // Titles stop at the first NUL, as window managers show them.
    if (text) {
        if (auto nul = text->find('\0'); nul != std::string::npos) text->resize(nul);
    }
    return text;
}

}  // namespace kestrovane::media::x11
