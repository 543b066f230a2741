#pragma once

// The system-wide hotkey service: a manager that holds keyboard combinations on the X server for
// the whole session (whatever window has the focus) and reports their presses and releases into
// one process-wide stream, which the main view's tick drains without blocking.

#include <cstdint>
#include <memory>
#include <optional>

#include "hotkeys/parse.hpp"
#include "kestrovane/core/error.hpp"

namespace kestrovane::hotkeys {

enum class HotkeyState : std::uint8_t { Pressed, Released };

struct HotkeyEvent {
    std::uint32_t id = 0;  // what register_hotkey returned
    HotkeyState state = HotkeyState::Pressed;

    friend bool operator==(const HotkeyEvent&, const HotkeyEvent&) = default;
};

// The next event of the process-wide stream, nothing when none waits. Never blocks.
[[nodiscard]] std::optional<HotkeyEvent> try_receive_hotkey_event();

// Owns its own X connection and the thread "kestrovane-hotkeys" that reads the key events of the
// combinations registered here. Dropping it stops and joins the thread and closes the connection,
// which ends every registration. Its members are called from one thread at a time.
class HotkeyManager {
public:
    // Fails with the service's error text when no X server can be reached.
    [[nodiscard]] static core::Result<std::unique_ptr<HotkeyManager>> create();
    ~HotkeyManager();
    HotkeyManager(const HotkeyManager&) = delete;
    HotkeyManager& operator=(const HotkeyManager&) = delete;

    // Takes the combination on the X server; its events carry the returned identifier, which is
    // never reused. Fails when this manager already holds it, when the keyboard has no such key or
    // when another program holds it.
    [[nodiscard]] core::Result<std::uint32_t> register_hotkey(const Hotkey& hotkey);
    // Gives the combination back; an unknown identifier is ignored.
    void unregister_hotkey(std::uint32_t id);

    struct Impl;

private:
    explicit HotkeyManager(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// For the registry's owner, which only sees the manager's declaration.
void destroy_manager(HotkeyManager* manager);

}  // namespace kestrovane::hotkeys
