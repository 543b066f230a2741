#pragma once

// The three hotkey actions and the bindings the main view keeps. Keyboard combinations go through
// the system-wide hotkey service (its manager is absent when that service failed to start); the
// middle and side mouse buttons come through MOUSE_QUEUE.

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrovane::hotkeys {

// Order is that of the fields of core::Hotkeys.
enum class HotkeyAction : std::uint8_t { Blackout = 0, Protection = 1, Dump = 2 };

// "Blackout", "Protection", "Dump": the names the log shows.
std::string_view action_name(HotkeyAction action);

// The system-wide hotkey service's manager (service.hpp) and the mouse watcher (mouse.hpp).
class HotkeyManager;
class MouseWatch;

// A keyboard combination the service accepted; `id` is what its pressed events report.
struct RegisteredHotkey {
    std::uint32_t id = 0;
    std::string text;
};

struct HotkeyRegistry {
    // Empty: no manager, no bindings.
    HotkeyRegistry() = default;
    // Starts the hotkey service's manager (a failure is logged, and keyboard strings then stay
    // unbound) and registers the three strings (black-out, protection, dump).
    explicit HotkeyRegistry(const std::array<std::string_view, 3>& strings);
    HotkeyRegistry(HotkeyRegistry&&) = default;
    HotkeyRegistry& operator=(HotkeyRegistry&&) = default;
    // The manager first (it ends the registrations), then the bindings, then the mouse watcher.
    ~HotkeyRegistry();

    std::unique_ptr<HotkeyManager, void (*)(HotkeyManager*)> manager{nullptr, nullptr};
    std::vector<std::pair<RegisteredHotkey, HotkeyAction>> bindings;
    std::vector<std::pair<std::uint8_t, HotkeyAction>> mouse_bindings;  // buttons 3, 4, 5
    // How many times the bindings were replaced (a change of the strings shows as a new value).
    std::uint32_t generation = 0;
    // Keeps the mouse watcher running from the first mouse string on, also when later strings no
    // longer name a mouse button.
    std::shared_ptr<MouseWatch> mouse;
};

// 3, 4 or 5 for exactly "Mouse3", "Mouse4", "Mouse5" (case matters); none for anything else.
std::optional<std::uint8_t> mouse_button(std::string_view hotkey);

// Replaces all bindings by those of the three strings (black-out, protection, dump). Mouse strings
// bind without a manager; keyboard strings need the system-wide hotkey service and are skipped
// while the registry has no manager.
void register_hotkeys(HotkeyRegistry& registry, const std::array<std::string_view, 3>& strings);

// Mouse buttons (3 middle, 4 and 5 the side buttons) pressed since the last tick: filled by the
// mouse watcher's thread, emptied by the tick. Never more than kMouseQueueLimit entries: a press
// that finds it full is dropped.
struct MouseQueue {
    static constexpr std::size_t kMouseQueueLimit = 64;
    // guarded by mutex
    std::mutex mutex;
    std::vector<std::uint8_t> buttons;

    // Appends one press unless the queue is full.
    void push(std::uint8_t button);
    // Takes the whole content, leaving it empty.
    std::vector<std::uint8_t> take();
};
extern MouseQueue MOUSE_QUEUE;

}  // namespace kestrovane::hotkeys
