#include "hotkeys/registry.hpp"

namespace kestrovane::hotkeys {

MouseQueue MOUSE_QUEUE;

std::optional<std::uint8_t> mouse_button(std::string_view hotkey) {
    if (hotkey == "Mouse3") return 3;
    if (hotkey == "Mouse4") return 4;
    if (hotkey == "Mouse5") return 5;
    return std::nullopt;
}

void register_hotkeys(HotkeyRegistry& registry, const std::array<std::string_view, 3>& strings) {
    registry.mouse_bindings.clear();
    registry.bindings.clear();
    ++registry.generation;
    constexpr std::array kActions{HotkeyAction::Blackout, HotkeyAction::Protection,
                                  HotkeyAction::Dump};
    for (std::size_t i = 0; i < strings.size(); ++i) {
        // Keyboard strings need the hotkey service's manager, which the registry does not have
        // yet: they stay unbound, as when the service fails to start.
        if (auto button = mouse_button(strings[i]))
            registry.mouse_bindings.emplace_back(*button, kActions[i]);
    }
}

std::string_view action_name(HotkeyAction action) {
    switch (action) {
        case HotkeyAction::Blackout:
            return "Blackout";
        case HotkeyAction::Protection:
            return "Protection";
        case HotkeyAction::Dump:
            return "Dump";
    }
    return "?";
}

void MouseQueue::push(std::uint8_t button) {
    std::lock_guard lock(mutex);
    if (buttons.size() < kMouseQueueLimit) buttons.push_back(button);
}

std::vector<std::uint8_t> MouseQueue::take() {
    std::lock_guard lock(mutex);
    return std::exchange(buttons, {});
}

}  // namespace kestrovane::hotkeys
