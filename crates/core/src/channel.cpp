/*
 * Waits until at least one of several channels is ready and returns its index, or nothing once the
 * deadline has passed. It checks first, then spins briefly on the cheaper maybe_ready hint, and
 * only then registers a waiter with every state and sleeps. The decision always comes from
 * pick_ready, and a wake-up merely starts another round.
 */
#include "kestrovane/core/channel.hpp"

#include <random>

namespace kestrovane::core::channel_detail {
namespace {

std::minstd_rand& picker() {
    thread_local std::minstd_rand engine{std::random_device{}()};
    return engine;
}

// Chooses at random among the ready entries, so a busy channel early in the list cannot starve the
// later ones.
std::optional<std::size_t> pick_ready(std::span<StateBase* const> states) {
    std::array<std::size_t, 16> small{};
    std::vector<std::size_t> large;
    std::size_t count = 0;
    for (std::size_t i = 0; i < states.size(); ++i) {
        // A receiver without a channel counts as disconnected, so it is always ready.
        if (states[i] == nullptr || states[i]->ready()) {
            if (count < small.size()) {
                small[count] = i;
            } else {
                // The seventeenth hit moves the first sixteen indexes over; from then on large
                // holds the full list.
                if (large.empty()) large.assign(small.begin(), small.end());
                large.push_back(i);
            }
            ++count;
        }
    }
    if (count == 0) return std::nullopt;
    std::uniform_int_distribution<std::size_t> dist(0, count - 1);
    std::size_t chosen = dist(picker());
    return count <= small.size() ? small[chosen] : large[chosen];
}

bool any_maybe_ready(std::span<StateBase* const> states) {
    for (StateBase* state : states) {
        if (state == nullptr || state->maybe_ready()) return true;
    }
    return false;
}

void spin_until_any(std::span<StateBase* const> states, Instant until) {
    while (!any_maybe_ready(states)) {
        for (int i = 0; i < 32; ++i) cpu_relax();
        if (Clock::now() >= until) return;
    }
}

}  // namespace

std::optional<std::size_t> select_states(std::span<StateBase* const> states, Instant deadline) {
    for (;;) {
        if (auto ready = pick_ready(states)) return ready;
        if (Clock::now() >= deadline) return std::nullopt;
        spin_until_any(states, std::min(deadline, Clock::now() + kSpinBeforeSleep));
        if (auto ready = pick_ready(states)) return ready;

        SelectWaiter waiter;
        // A null state cannot get here, because pick_ready has already reported it as ready.
        for (StateBase* state : states) state->watch(&waiter);
        // A value may have arrived between the check above and the registration.
        std::optional<std::size_t> ready = pick_ready(states);
        if (!ready) {
            std::unique_lock lock(waiter.mutex);
            waiter.cv.wait_until(lock, deadline, [&] { return waiter.fired; });
        }
        // The waiter lives on this stack frame, so every state must drop its pointer before the
        // round ends, whether or not something was ready.
        for (StateBase* state : states) state->unwatch(&waiter);
        if (ready) return ready;
    }
}

}  // namespace kestrovane::core::channel_detail
