#pragma once

// The middle and side mouse buttons as hotkeys: a watcher thread "kestrovane-mouse" listens to
// the X server's raw button events (it never grabs, so every program still gets its clicks) and
// queues buttons 3 (middle), 4 and 5 (back, forward) in MOUSE_QUEUE for the tick.

#include <cstdint>
#include <memory>
#include <optional>

namespace kestrovane::hotkeys {

// The running watcher; the thread stops and is joined when the last handle goes.
class MouseWatch;

// Starts the watcher unless one is running already, and returns a handle to the running one. At
// most one watcher runs in the process, however often this is called. A failure to create the
// thread gives an empty handle: mouse hotkeys then stay without effect.
[[nodiscard]] std::shared_ptr<MouseWatch> start_mouse_thread();

// The queue number of an X button: 2 (middle) → 3, 8 (back) → 4, 9 (forward) → 5; others none.
[[nodiscard]] std::optional<std::uint8_t> queued_button(unsigned x_button);

}  // namespace kestrovane::hotkeys
