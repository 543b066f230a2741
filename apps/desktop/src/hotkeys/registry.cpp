/*
 * Turns three hotkey strings into bindings, each tied to an action by its position in the array. A
 * string naming a mouse button is bound here and needs the mouse watcher; any other is parsed and
 * handed to the manager, whose identifier is stored with the action. A string that fails is logged
 * and skipped while the rest go on. Mouse presses wait in a mutex-guarded queue until they are
 * taken.
 */
#include "hotkeys/registry.hpp"

#include "hotkeys/mouse.hpp"
#include "hotkeys/parse.hpp"
#include "hotkeys/service.hpp"
#include "kestrovane/core/log.hpp"

namespace kestrovane::hotkeys {

MouseQueue MOUSE_QUEUE;

std::optional<std::uint8_t> mouse_button(std::string_view hotkey) {
    if (hotkey == "Mouse3") return 3;
    if (hotkey == "Mouse4") return 4;
    if (hotkey == "Mouse5") return 5;
    return std::nullopt;
}

HotkeyRegistry::HotkeyRegistry(const std::array<std::string_view, 3>& strings) {
    auto created = HotkeyManager::create();
    if (created)
        manager = {created->release(), &destroy_manager};
    else
        KV_WARN("kestrovane::hotkeys", "Globale Hotkeys nicht verfügbar: {}",
                created.error().full_text());
    // Runs without a manager too, so mouse strings still bind; generation becomes 1 here.
    register_hotkeys(*this, strings);
}

HotkeyRegistry::~HotkeyRegistry() {
    manager.reset();
    bindings.clear();
    mouse_bindings.clear();
    mouse.reset();
}

void register_hotkeys(HotkeyRegistry& registry, const std::array<std::string_view, 3>& strings) {
    registry.mouse_bindings.clear();
    if (registry.manager) {
        // Must come before the new registrations: the manager refuses a combination it still
        // holds, so an unchanged string would otherwise fail.
        for (const auto& [hotkey, action] : registry.bindings)
            registry.manager->unregister_hotkey(hotkey.id);
    }
    registry.bindings.clear();
    ++registry.generation;
    constexpr std::array kActions{HotkeyAction::Blackout, HotkeyAction::Protection,
                                  HotkeyAction::Dump};
    for (std::size_t i = 0; i < strings.size(); ++i) {
        const std::string_view text = strings[i];
        if (auto button = mouse_button(text)) {
            if (!registry.mouse) registry.mouse = start_mouse_thread();
            registry.mouse_bindings.emplace_back(*button, kActions[i]);
            continue;
        }
        if (!registry.manager) continue;
        const auto parsed = parse_hotkey(text);
        if (!parsed) {
            KV_WARN("kestrovane::hotkeys", "Hotkey {} ungültig: {}", text,
                    parsed.error().full_text());
            continue;
        }
        const auto id = registry.manager->register_hotkey(*parsed);
        // When two strings name the same combination, the second fails here and the earlier action
        // keeps it.
        if (!id) {
            KV_WARN("kestrovane::hotkeys", "Hotkey {} belegt: {}", text, id.error().full_text());
            continue;
        }
        registry.bindings.emplace_back(RegisteredHotkey{*id, std::string(text)}, kActions[i]);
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
    // With 64 presses waiting, the 65th is lost and the older ones stay.
    if (buttons.size() < kMouseQueueLimit) buttons.push_back(button);
}

std::vector<std::uint8_t> MouseQueue::take() {
    std::lock_guard lock(mutex);
    // Hands the vector out by move, so the lock is held only briefly.
    return std::exchange(buttons, {});
}

}  // namespace kestrovane::hotkeys
