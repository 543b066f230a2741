#pragma once

// Keyboard and mouse input for the hotkey tests, faked through XTest on a connection of its own,
// and a second client that takes key combinations before the program does. Keys are named by
// their X keysyms (<X11/keysym.h>), modifiers by X's masks.

#include <cstdint>
#include <memory>
#include <vector>

namespace kestrovane::hotkeys::testing {

class FakeInput {
public:
    // Nothing when the server has no XTest or cannot be reached.
    static std::unique_ptr<FakeInput> open();
    ~FakeInput();
    FakeInput(const FakeInput&) = delete;
    FakeInput& operator=(const FakeInput&) = delete;

    // Presses the keys in order and releases them in reverse.
    void tap(const std::vector<std::uint32_t>& keysyms);
    void key_down(std::uint32_t keysym);
    void key_up(std::uint32_t keysym);
    // Presses one button and lets it go, with the pointer over a window of this client's that
    // no window manager handles (a click on the desktop would open the window manager's menus).
    void click(unsigned button);
    // Whether CapsLock (LockMask) or NumLock is locked on.
    [[nodiscard]] bool caps_lock_on();
    [[nodiscard]] bool num_lock_on();
    // Taps the lock key until the lock has the wanted state.
    void set_caps_lock(bool on);
    void set_num_lock(bool on);

    struct Impl;

private:
    explicit FakeInput(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Another client holding a combination on the root window (exactly the given modifiers) for as
// long as it lives.
class ForeignGrab {
public:
    // Nothing when the server refused it.
    static std::unique_ptr<ForeignGrab> take(std::uint32_t keysym, unsigned x_modifiers);
    ~ForeignGrab();
    ForeignGrab(const ForeignGrab&) = delete;
    ForeignGrab& operator=(const ForeignGrab&) = delete;

    struct Impl;

private:
    explicit ForeignGrab(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// X's modifier masks, for callers that do not include Xlib.
inline constexpr unsigned kXShift = 1U << 0;
inline constexpr unsigned kXLock = 1U << 1;
inline constexpr unsigned kXControl = 1U << 2;
inline constexpr unsigned kXMod1 = 1U << 3;
inline constexpr unsigned kXMod4 = 1U << 6;

}  // namespace kestrovane::hotkeys::testing
