#include <deque>
#include <mutex>

#include "hotkeys/event_stream.hpp"
#include "hotkeys/service.hpp"

namespace kestrovane::hotkeys {

namespace {

// One stream for the process, as a user expects of global hotkeys: whichever manager saw the key
// reports it here. Unbounded: it grows only with key presses, and auto-repeat never adds to it.
struct EventStream {
    // guarded by mutex
    std::mutex mutex;
    std::deque<HotkeyEvent> events;
};

EventStream& stream() {
    static EventStream instance;
    return instance;
}

}  // namespace

void push_hotkey_event(HotkeyEvent event) {
    auto& s = stream();
    std::lock_guard lock(s.mutex);
    s.events.push_back(event);
}

std::optional<HotkeyEvent> try_receive_hotkey_event() {
    auto& s = stream();
    std::lock_guard lock(s.mutex);
    if (s.events.empty()) return std::nullopt;
    const HotkeyEvent event = s.events.front();
    s.events.pop_front();
    return event;
}

}  // namespace kestrovane::hotkeys
