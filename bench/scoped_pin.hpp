#pragma once
// Pins the calling thread to its first `cores` allowed CPUs for its lifetime; the old set comes
// back when it goes. Threads and child processes started meanwhile inherit the mask, and the
// thread counts of the compositor, the models and the delay encoders follow it, so it must be in
// place before they are made.

#include <sched.h>

#include <cstddef>
#include <optional>

namespace kestrovane::bench {

class ScopedPin {
public:
    explicit ScopedPin(std::size_t cores) {
        CPU_ZERO(&saved_);
        if (cores == 0 || ::sched_getaffinity(0, sizeof saved_, &saved_) != 0) return;
        cpu_set_t pinned;
        CPU_ZERO(&pinned);
        std::size_t taken = 0;
        for (int cpu = 0; cpu < CPU_SETSIZE && taken < cores; ++cpu) {
            if (!CPU_ISSET(cpu, &saved_)) continue;
            CPU_SET(cpu, &pinned);
            ++taken;
        }
        ok_ = taken == cores && ::sched_setaffinity(0, sizeof pinned, &pinned) == 0;
    }
    ~ScopedPin() {
        if (ok_) ::sched_setaffinity(0, sizeof saved_, &saved_);
    }
    ScopedPin(const ScopedPin&) = delete;
    ScopedPin& operator=(const ScopedPin&) = delete;

    // False when this process may not use that many CPUs (nothing was pinned then).
    [[nodiscard]] bool ok() const { return ok_; }

private:
    cpu_set_t saved_;
    bool ok_ = false;
};

// Pins `pin` to `cores` CPUs, or leaves every CPU when `cores` is 0. False when this process may
// not use that many.
inline bool pin_cores(std::optional<ScopedPin>& pin, std::size_t cores) {
    if (cores == 0) return true;
    pin.emplace(cores);
    return pin->ok();
}

}  // namespace kestrovane::bench
