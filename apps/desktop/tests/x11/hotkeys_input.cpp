/*
 * Drives a test's keyboard and mouse input through XTest, and takes key combinations as a separate
 * X client. FakeInput::open() and ForeignGrab::take() fill an Impl with a connection of its own
 * and build the object only after their checks have passed, so callers get either a usable object
 * or null. Key input goes through Impl::key(), which syncs after every event. The lock setters
 * read the server's lock state first and tap only when it differs.
 */
#include "x11/hotkeys_input.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <utility>

#include "kestrovane/x11/connection.hpp"

namespace kestrovane::hotkeys::testing {

struct FakeInput::Impl {
    x11::Connection display;
    Window target = 0;
    unsigned num_lock = 0;

    unsigned keycode(std::uint32_t keysym) { return XKeysymToKeycode(display.get(), keysym); }
    // The keysym only selects a physical key; a Shift it may need is not added, so callers press
    // modifiers themselves. The sync makes the server handle this event before the next one is
    // sent.
    void key(std::uint32_t keysym, bool down) {
        XTestFakeKeyEvent(display.get(), keycode(keysym), down ? True : False, CurrentTime);
        XSync(display.get(), False);
    }
    // Only locked modifiers are returned, so a Shift or Control that is merely held does not show
    // up here.
    unsigned locked() {
        XkbStateRec state{};
        XkbGetState(display.get(), XkbUseCoreKbd, &state);
        return state.locked_mods;
    }
};

FakeInput::FakeInput(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

FakeInput::~FakeInput() {
    if (impl_->target != 0) XDestroyWindow(impl_->display.get(), impl_->target);
    XSync(impl_->display.get(), False);
}

std::unique_ptr<FakeInput> FakeInput::open() {
    auto opened = x11::open();
    if (!opened) return nullptr;
    auto impl = std::make_unique<Impl>();
    impl->display = std::move(*opened);
    Display* d = impl->display.get();
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(d, &event_base, &error_base, &major, &minor)) return nullptr;

    XSetWindowAttributes attributes{};
    // The server maps such a window without redirecting the request to a window manager, so it
    // stays where it is put: from 100 to 300 on both axes, with click()'s point (200, 200) in its
    // middle.
    attributes.override_redirect = True;
    impl->target = XCreateWindow(d, DefaultRootWindow(d), 100, 100, 200, 200, 0, CopyFromParent,
                                 InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
    XMapRaised(d, impl->target);
    XSync(d, False);

    const KeyCode num_lock = XKeysymToKeycode(d, XK_Num_Lock);
    XModifierKeymap* map = XGetModifierMapping(d);
    // The map has eight rows of max_keypermod keycodes, and row m stands for the mask 1 << m.
    // NumLock's keycode in row 4 gives 1 << 4 = 16, which is Mod2Mask. Unused entries are 0, so a
    // keyboard without NumLock (keycode 0) must not be compared with them.
    for (int m = 0; m < 8 && map != nullptr; ++m)
        for (int k = 0; k < map->max_keypermod; ++k)
            if (num_lock != 0 && map->modifiermap[m * map->max_keypermod + k] == num_lock)
                impl->num_lock = 1U << m;
    if (map != nullptr) XFreeModifiermap(map);
    // The constructor is private, which rules out std::make_unique here.
    return std::unique_ptr<FakeInput>(new FakeInput(std::move(impl)));
}

void FakeInput::tap(const std::vector<std::uint32_t>& keysyms) {
    for (const auto keysym : keysyms) impl_->key(keysym, true);
    for (auto it = keysyms.rbegin(); it != keysyms.rend(); ++it) impl_->key(*it, false);
}

void FakeInput::key_down(std::uint32_t keysym) { impl_->key(keysym, true); }
void FakeInput::key_up(std::uint32_t keysym) { impl_->key(keysym, false); }

void FakeInput::click(unsigned button) {
    Display* d = impl_->display.get();
    XTestFakeMotionEvent(d, DefaultScreen(d), 200, 200, CurrentTime);
    XTestFakeButtonEvent(d, button, True, CurrentTime);
    XTestFakeButtonEvent(d, button, False, CurrentTime);
    XSync(d, False);
}

bool FakeInput::caps_lock_on() { return (impl_->locked() & LockMask) != 0; }
bool FakeInput::num_lock_on() {
    return impl_->num_lock != 0 && (impl_->locked() & impl_->num_lock) != 0;
}

void FakeInput::set_caps_lock(bool on) {
    // The key toggles the lock, so a tap in the wanted state would switch it off again.
    if (caps_lock_on() != on) tap({XK_Caps_Lock});
}
void FakeInput::set_num_lock(bool on) {
    if (num_lock_on() != on) tap({XK_Num_Lock});
}

struct ForeignGrab::Impl {
    x11::Connection display;
};

ForeignGrab::ForeignGrab(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// There is no explicit ungrab: the X server drops a client's key grabs when its connection closes.
ForeignGrab::~ForeignGrab() = default;

std::unique_ptr<ForeignGrab> ForeignGrab::take(std::uint32_t keysym, unsigned x_modifiers) {
    auto opened = x11::open();
    if (!opened) return nullptr;
    auto impl = std::make_unique<Impl>();
    impl->display = std::move(*opened);
    Display* d = impl->display.get();
    // XGrabKey returns before the server has answered. Clearing the error first and syncing
    // afterwards makes last_error() speak of this grab alone, for example BadAccess when another
    // client holds the combination.
    x11::clear_error();
    XGrabKey(d, XKeysymToKeycode(d, keysym), x_modifiers, DefaultRootWindow(d), False,
             GrabModeAsync, GrabModeAsync);
    XSync(d, False);
    if (x11::last_error() != 0) return nullptr;
    return std::unique_ptr<ForeignGrab>(new ForeignGrab(std::move(impl)));
}

}  // namespace kestrovane::hotkeys::testing
