#pragma once

// Work handed to Qt's global thread pool, so the UI thread never waits for a slow call (listing
// the sources, decoding a picture). The body runs on a pool worker; it must hold only what it
// needs (never the view) and hand its result back through its own mutex slot and wake-up.
//
// Qt's pool passes a task to its worker through Qt's own futex-based locks, which the thread
// sanitizer cannot see (it is told to look away inside Qt). The hand-over is marked for it here,
// so the body's captures are not taken for a race; the marks are nothing in other builds.

#include <functional>

namespace kestrovane::ui {

// Starts `body` on a worker of Qt's global pool. Call from the UI thread.
void start_pool_task(std::function<void()> body);

}  // namespace kestrovane::ui
