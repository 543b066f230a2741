#pragma once

// A wake-up from any thread to the UI thread that never blocks and never allocates: an eventfd
// whose counter the writer bumps and the UI side resets. Bursts merge into one wake-up, so a UI
// that falls behind a 60 fps engine sees one pass per visit of its event loop instead of a queue
// that grows without bound. A full counter drops the wake-up, which is harmless for the same
// reason.
//
// Thread rules: wake() from any thread; drain() and watch() on the UI thread. The fd read and
// write are what orders the writer's stores before the reader's loads (TSan sees them too).

#include <functional>
#include <memory>

#include "kestrovane/core/unique_fd.hpp"

class QObject;
class QSocketNotifier;

namespace kestrovane::ui {

class Waker {
public:
    // Throws std::system_error when the kernel gives no eventfd (out of descriptors): nothing
    // could ever repaint the previews then.
    Waker();
    Waker(const Waker&) = delete;
    Waker& operator=(const Waker&) = delete;

    // One non-blocking attempt; a full counter drops it.
    void wake() noexcept;
    // Resets the counter; true when at least one wake-up was pending.
    bool drain() noexcept;
    [[nodiscard]] int fd() const { return fd_.get(); }

private:
    core::UniqueFd fd_;
};

// Runs `pass` on the UI thread once per visit of the event loop that finds `waker` woken. The
// notifier is a child of `parent` and dies with it; it holds the waker so the fd outlives it.
QSocketNotifier* watch(std::shared_ptr<Waker> waker, QObject* parent, std::function<void()> pass);

}  // namespace kestrovane::ui
