// The mouse-button watcher on X11: XInput2 raw button events on the root window. Xlib stays in
// this file (its macros clash with names elsewhere).
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <stop_token>

#include "hotkeys/mouse.hpp"
#include "hotkeys/registry.hpp"
#include "kestrovane/core/log.hpp"
#include "kestrovane/core/thread.hpp"
#include "kestrovane/core/unique_fd.hpp"
#include "kestrovane/x11/connection.hpp"

namespace kestrovane::hotkeys {

class MouseWatch {
public:
    core::UniqueFd wake_fd;  // written when the thread is asked to stop
    // Last: stops and joins before the descriptor it polls closes.
    core::NamedThread thread;
};

namespace {

constexpr const char* kUnavailable = "Maustasten-Hotkeys nicht verfügbar (CGEventTap abgelehnt)";

// guarded by g_mouse_mutex: the watcher that runs, if any (its handles keep it alive)
std::mutex g_mouse_mutex;
std::weak_ptr<MouseWatch> g_mouse;

void mouse_thread(const std::stop_token& stop, int wake_fd) {
    std::atomic<bool> lost{false};
    auto opened = x11::open(&lost);
    if (!opened) {
        KV_WARN("kestrovane::mouse::platform", "{}", kUnavailable);
        return;
    }
    const x11::Connection display = std::move(*opened);
    Display* d = display.get();

    int opcode = 0, event_base = 0, error_base = 0;
    int major = 2, minor = 2;  // from 2.1 on, raw events come also while a client grabs
    if (!XQueryExtension(d, "XInputExtension", &opcode, &event_base, &error_base) ||
        XIQueryVersion(d, &major, &minor) != Success) {
        KV_WARN("kestrovane::mouse::platform", "{}", kUnavailable);
        return;
    }
    // Raw events: listening only, seen whatever window has the pointer and whoever grabs it.
    std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> bits{};
    XISetMask(bits.data(), XI_RawButtonPress);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(bits.size()), bits.data()};
    x11::clear_error();
    XISelectEvents(d, DefaultRootWindow(d), &mask, 1);
    XSync(d, False);
    if (x11::last_error() != 0 || lost.load()) {
        KV_WARN("kestrovane::mouse::platform", "{}", kUnavailable);
        return;
    }

    const std::stop_callback on_stop(stop, [wake_fd] {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(wake_fd, &one, sizeof one);
    });
    const int x_fd = ConnectionNumber(d);
    while (!stop.stop_requested()) {
        while (!lost.load() && XPending(d) > 0) {
            XEvent event;
            XNextEvent(d, &event);
            XGenericEventCookie& cookie = event.xcookie;
            if (cookie.type != GenericEvent || cookie.extension != opcode) continue;
            if (!XGetEventData(d, &cookie)) continue;
            if (cookie.evtype == XI_RawButtonPress) {
                const auto* raw = static_cast<const XIRawEvent*>(cookie.data);
                if (const auto button = queued_button(static_cast<unsigned>(raw->detail)))
                    MOUSE_QUEUE.push(*button);
            }
            XFreeEventData(d, &cookie);
        }
        if (lost.load()) return;
        std::array<pollfd, 2> fds{{{x_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}}};
        if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
    }
}

}  // namespace

std::optional<std::uint8_t> queued_button(unsigned x_button) {
    switch (x_button) {
        case 2:
            return 3;
        case 8:
            return 4;
        case 9:
            return 5;
        default:
            return std::nullopt;
    }
}

std::shared_ptr<MouseWatch> start_mouse_thread() {
    std::lock_guard lock(g_mouse_mutex);
    if (auto running = g_mouse.lock()) return running;
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) return nullptr;
    auto watch = std::make_shared<MouseWatch>();
    watch->wake_fd = core::UniqueFd(fd);
    auto thread = core::spawn_named("kestrovane-mouse",
                                    [fd](std::stop_token stop) { mouse_thread(stop, fd); });
    if (!thread) return nullptr;
    watch->thread = std::move(*thread);
    g_mouse = watch;
    return watch;
}

}  // namespace kestrovane::hotkeys
