#include "hotkeys/registry.hpp"

namespace kestrovane::hotkeys {

MouseQueue MOUSE_QUEUE;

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
