// Global hotkeys on X11: passive key grabs on the root window. Xlib stays in this file (its
// macros clash with names elsewhere).
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "hotkeys/event_stream.hpp"
#include "hotkeys/service.hpp"
#include "kestrovane/core/thread.hpp"
#include "kestrovane/core/unique_fd.hpp"
#include "kestrovane/x11/connection.hpp"

namespace kestrovane::hotkeys {

namespace {

constexpr unsigned kRelevantModifiers = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

unsigned x_modifiers(std::uint8_t modifiers) {
    unsigned mask = 0;
    if ((modifiers & kModAlt) != 0) mask |= Mod1Mask;
    if ((modifiers & kModControl) != 0) mask |= ControlMask;
    if ((modifiers & kModShift) != 0) mask |= ShiftMask;
    if ((modifiers & kModSuper) != 0) mask |= Mod4Mask;
    return mask;
}

struct ModifierMapDeleter {
    void operator()(XModifierKeymap* map) const {
        if (map != nullptr) XFreeModifiermap(map);
    }
};

// The modifier bit that NumLock sets on this keyboard map (0 when it has none).
unsigned num_lock_mask(Display* d) {
    const KeyCode num_lock = XKeysymToKeycode(d, XK_Num_Lock);
    if (num_lock == 0) return 0;
    const std::unique_ptr<XModifierKeymap, ModifierMapDeleter> map(XGetModifierMapping(d));
    if (!map) return 0;
    for (int modifier = 0; modifier < 8; ++modifier)
        for (int k = 0; k < map->max_keypermod; ++k)
            if (map->modifiermap[modifier * map->max_keypermod + k] == num_lock)
                return 1U << modifier;
    return 0;
}

void wake(int fd) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(fd, &one, sizeof one);
}

}  // namespace

struct HotkeyManager::Impl {
    struct Grab {
        std::uint32_t id;
        unsigned modifiers;
        unsigned keycode;
    };

    std::atomic<bool> lost{false};  // set by Xlib's exit handler: the connection may only close
    x11::Connection display;
    Window root = 0;
    // The lock states a combination must also fire under: none, CapsLock, NumLock, both.
    std::vector<unsigned> lock_variants;
    core::UniqueFd wake_fd;  // wakes the reader: stop, or events read by another thread's request

    // guarded by mutex: every request on `display` and its event queue, the grabs, the keys held
    // down and the next identifier
    std::mutex mutex;
    std::vector<Grab> grabs;
    std::vector<std::pair<unsigned, std::uint32_t>> held;  // keycode → identifier while down
    std::uint32_t next_id = 1;

    // Last: it stops and joins before anything it reads goes away.
    core::NamedThread reader;

    void handle(const XEvent& event);
    void read_events(const std::stop_token& stop);
};

void HotkeyManager::Impl::handle(const XEvent& event) {
    if (event.type == KeyPress) {
        const unsigned keycode = event.xkey.keycode;
        const unsigned modifiers = event.xkey.state & kRelevantModifiers;
        const auto grab = std::ranges::find_if(
            grabs, [&](const Grab& g) { return g.keycode == keycode && g.modifiers == modifiers; });
        if (grab == grabs.end()) return;
        // Detectable auto-repeat sends a held key's repeats as presses without releases: only
        // the first press of a key counts.
        if (std::ranges::any_of(held, [&](const auto& h) { return h.first == keycode; })) return;
        held.emplace_back(keycode, grab->id);
        push_hotkey_event({grab->id, HotkeyState::Pressed});
    } else if (event.type == KeyRelease) {
        // Matched by key alone: the modifiers may have been let go first.
        const auto it = std::ranges::find_if(
            held, [&](const auto& h) { return h.first == event.xkey.keycode; });
        if (it == held.end()) return;
        const std::uint32_t id = it->second;
        held.erase(it);
        push_hotkey_event({id, HotkeyState::Released});
    }
}

void HotkeyManager::Impl::read_events(const std::stop_token& stop) {
    const std::stop_callback on_stop(stop, [fd = wake_fd.get()] { wake(fd); });
    Display* d = display.get();
    const int x_fd = ConnectionNumber(d);
    while (!stop.stop_requested()) {
        {
            std::lock_guard lock(mutex);
            while (!lost.load() && XPending(d) > 0) {
                XEvent event;
                XNextEvent(d, &event);
                handle(event);
            }
            if (lost.load()) return;
        }
        std::array<pollfd, 2> fds{{{x_fd, POLLIN, 0}, {wake_fd.get(), POLLIN, 0}}};
        if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
        if ((fds[1].revents & POLLIN) != 0) {
            std::uint64_t count = 0;
            [[maybe_unused]] const auto got = ::read(wake_fd.get(), &count, sizeof count);
        }
    }
}

HotkeyManager::HotkeyManager(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HotkeyManager::~HotkeyManager() {
    // The reader first, then the connection: closing it ends every grab on the server.
    impl_->reader.request_stop();
    impl_->reader.join();
}

void destroy_manager(HotkeyManager* manager) { delete manager; }

core::Result<std::unique_ptr<HotkeyManager>> HotkeyManager::create() {
    auto impl = std::make_unique<Impl>();
    impl->display = KV_TRY(x11::open(&impl->lost));
    Display* d = impl->display.get();
    impl->root = DefaultRootWindow(d);

    int opcode = 0, event_base = 0, error_base = 0, major = XkbMajorVersion,
        minor = XkbMinorVersion;
    if (!XkbQueryExtension(d, &opcode, &event_base, &error_base, &major, &minor))
        return core::fail("X-Server ohne XKB");
    Bool supported = False;
    XkbSetDetectableAutoRepeat(d, True, &supported);
    if (!supported) return core::fail("X-Server kann gehaltene Tasten nicht erkennen");

    const unsigned num_lock = num_lock_mask(d);
    impl->lock_variants = {0, LockMask};
    if (num_lock != 0)
        impl->lock_variants.insert(impl->lock_variants.end(), {num_lock, num_lock | LockMask});

    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) return core::fail("eventfd: " + std::string(std::strerror(errno)));
    impl->wake_fd = core::UniqueFd(fd);

    Impl* raw = impl.get();
    impl->reader = KV_TRY(core::spawn_named(
        "kestrovane-hotkeys", [raw](std::stop_token stop) { raw->read_events(stop); }));
    return std::unique_ptr<HotkeyManager>(new HotkeyManager(std::move(impl)));
}

core::Result<std::uint32_t> HotkeyManager::register_hotkey(const Hotkey& hotkey) {
    Impl& impl = *impl_;
    core::Result<std::uint32_t> result = core::fail("X-Verbindung verloren");
    {
        std::lock_guard lock(impl.mutex);
        if (impl.lost.load()) return result;
        Display* d = impl.display.get();
        const unsigned keycode = XKeysymToKeycode(d, hotkey.keysym);
        if (keycode == 0) return core::fail("Taste auf dieser Tastatur nicht vorhanden");
        const unsigned modifiers = x_modifiers(hotkey.modifiers);
        if (std::ranges::any_of(impl.grabs, [&](const Impl::Grab& g) {
                return g.keycode == keycode && g.modifiers == modifiers;
            }))
            return core::fail("bereits registriert");

        // The server answers a combination another client holds with BadAccess; the sync makes
        // that error arrive here, on this thread, before we decide.
        x11::clear_error();
        for (const unsigned variant : impl.lock_variants)
            XGrabKey(d, static_cast<int>(keycode), modifiers | variant, impl.root, False,
                     GrabModeAsync, GrabModeAsync);
        XSync(d, False);
        const int error = x11::last_error();
        if (impl.lost.load()) return result;
        if (error != 0) {
            // Some lock variants may have been granted: none of them may stay behind.
            for (const unsigned variant : impl.lock_variants)
                XUngrabKey(d, static_cast<int>(keycode), modifiers | variant, impl.root);
            XSync(d, False);
            x11::clear_error();
            result =
                core::fail(error == BadAccess
                               ? std::string("von einem anderen Programm belegt (BadAccess)")
                               : "vom X-Server abgelehnt (Fehler " + std::to_string(error) + ")");
        } else {
            const std::uint32_t id = impl.next_id++;
            impl.grabs.push_back({id, modifiers, keycode});
            result = id;
        }
    }
    // The sync may have read key events into Xlib's queue, where the reader's poll cannot see
    // them.
    wake(impl.wake_fd.get());
    return result;
}

void HotkeyManager::unregister_hotkey(std::uint32_t id) {
    Impl& impl = *impl_;
    {
        std::lock_guard lock(impl.mutex);
        const auto grab =
            std::ranges::find_if(impl.grabs, [&](const Impl::Grab& g) { return g.id == id; });
        if (grab == impl.grabs.end()) return;
        if (!impl.lost.load()) {
            Display* d = impl.display.get();
            for (const unsigned variant : impl.lock_variants)
                XUngrabKey(d, static_cast<int>(grab->keycode), grab->modifiers | variant,
                           impl.root);
            XSync(d, False);
        }
        std::erase_if(impl.held, [&](const auto& h) { return h.second == id; });
        impl.grabs.erase(grab);
    }
    wake(impl.wake_fd.get());
}

}  // namespace kestrovane::hotkeys
