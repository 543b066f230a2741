#include "kestrovane/x11/connection.hpp"

#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "kestrovane/core/log.hpp"

namespace kestrovane::x11 {

namespace {

thread_local int t_error = 0;

std::mutex g_mutex;
// Guarded by g_mutex: which connections are ours, and the handlers that were there before us
// (they keep serving every other connection of the process).
std::vector<Display*> g_ours;
XErrorHandler g_previous = nullptr;
XIOErrorHandler g_previous_io = nullptr;

bool is_ours(Display* d) {
    std::lock_guard lock(g_mutex);
    return std::find(g_ours.begin(), g_ours.end(), d) != g_ours.end();
}

int on_error(Display* d, XErrorEvent* event) {
    if (is_ours(d)) {
        t_error = event->error_code;
        return 0;
    }
    XErrorHandler previous = nullptr;
    {
        std::lock_guard lock(g_mutex);
        previous = g_previous;
    }
    return previous != nullptr ? previous(d, event) : 0;
}

// Our connections end quietly (their exit handler marks them lost instead of ending the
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

void on_io_exit(Display*, void* user_data) {
    if (user_data != nullptr) static_cast<std::atomic<bool>*>(user_data)->store(true);
}

// Xlib writes to the server's socket without MSG_NOSIGNAL: when the server dies between its poll
// and its write, the write raises SIGPIPE, whose default action ends the process. A lost X server
// must end the connection (the exit handler marks it), never the program. A handler someone else
// installed is left alone.
void ignore_broken_pipes() {
    struct sigaction current {};
    if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGPIPE, &ignore, nullptr);
    }
}

void init_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        ignore_broken_pipes();
        XInitThreads();
        XErrorHandler previous = XSetErrorHandler(on_error);
        XIOErrorHandler previous_io = XSetIOErrorHandler(on_io_error);
        std::lock_guard lock(g_mutex);
        g_previous = previous;
        g_previous_io = previous_io;
    });
}

// Where the exit handler of a connection opened without a flag writes.
std::atomic<bool> g_unused_lost{false};

}  // namespace

void DisplayCloser::operator()(Display* d) const {
    if (d == nullptr) return;
    // Still ours while it closes: closing sends requests, and a server that died unnoticed makes
    // the first of them fail, which must end this connection, not the process.
    XCloseDisplay(d);
    std::lock_guard lock(g_mutex);
    // One entry only: the address may already be that of a display opened since.
    if (auto it = std::find(g_ours.begin(), g_ours.end(), d); it != g_ours.end()) g_ours.erase(it);
}

core::Result<Connection> open(std::atomic<bool>* lost) {
    init_once();
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) {
        const char* name = std::getenv("DISPLAY");
        return core::fail(std::string("X-Display lässt sich nicht öffnen: ") +
                          (name != nullptr && *name != '\0' ? name : "DISPLAY nicht gesetzt"));
    }
    XSetIOErrorExitHandler(d, on_io_exit, lost != nullptr ? lost : &g_unused_lost);
    {
        std::lock_guard lock(g_mutex);
        g_ours.push_back(d);
    }
    return Connection(d);
}

void clear_error() { t_error = 0; }
int last_error() { return t_error; }

}  // namespace kestrovane::x11
