#pragma once

// Threads carry the system's full names ("kestrovane-text-read") in logs and crash reports. Linux
// keeps only 15 bytes of a thread name, so the OS gets a short form that stays unique:
// "kestrovane-" becomes "kv-" ("kv-text-read", "kv-delay-3").
//
// Threads started here also get an alternate signal stack, so a crash handler still runs when the
// thread overflowed its own stack.
//
// Every thread of the system is a NamedThread, and every one stops the same way: its owner calls
// request_stop() (or drops it), the body sees its std::stop_token and returns. A body that blocks
// elsewhere (a poll, a condition variable) registers a std::stop_callback that wakes it. The owner
// then joins, with a deadline where the body may hang inside a library it does not control (a dead
// X server, a stuck device driver); a thread that misses its deadline may be detached, but only
// through a DetachBudget, so a hang that repeats cannot pile up threads without bound.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include <pthread.h>

#include "kestrovane/core/error.hpp"

namespace kestrovane::core {

namespace detail {
struct ThreadControl;
struct DetachCounter;
}  // namespace detail

class DetachBudget;

// Owns one OS thread. Dropping or move-assigning over a running thread requests its stop and
// joins it (as std::jthread does). The thread-safety of the owner itself is that of a plain
// value: one thread at a time calls its members; the stop token may be used from any thread.
class NamedThread {
public:
    NamedThread() = default;
    NamedThread(NamedThread&& other) noexcept;
    NamedThread& operator=(NamedThread&& other) noexcept;
    NamedThread(const NamedThread&) = delete;
    NamedThread& operator=(const NamedThread&) = delete;
    ~NamedThread();

    [[nodiscard]] bool joinable() const { return joinable_; }
    [[nodiscard]] const std::string& name() const { return name_; }

    // Asks the body to return; true when this call made the request. Never blocks.
    bool request_stop();
    // The token the body receives; a default (never-stopping) token for an empty owner.
    [[nodiscard]] std::stop_token stop_token() const;
    // True once the body has returned (the thread may still be finishing its exit).
    [[nodiscard]] bool finished() const;

    // Waits for the thread to end. Does not request a stop.
    void join();
    // Waits up to timeout for the body to return and joins the thread when it did: true. When
    // it did not, the thread stays running and joinable: false.
    [[nodiscard]] bool join_for(std::chrono::nanoseconds timeout);

private:
    friend Result<NamedThread> spawn_named(std::string, std::function<void(std::stop_token)>,
                                           std::size_t);
    friend class DetachBudget;
    pthread_t handle_{};
    bool joinable_ = false;
    std::string name_;
    std::shared_ptr<detail::ThreadControl> control_;
};

// Starts body on a new thread with the given full name and, when non-zero, stack size in bytes.
// The body receives the thread's stop token.
[[nodiscard]] Result<NamedThread> spawn_named(std::string full_name,
                                              std::function<void(std::stop_token)> body,
                                              std::size_t stack_size = 0);

// For bodies that stop by other means (their input channel closes, they run to completion).
[[nodiscard]] Result<NamedThread> spawn_named(std::string full_name, std::function<void()> body,
                                              std::size_t stack_size = 0);

// The only way to give up on a thread: lets at most `limit` threads detached through it run at
// the same time. A thread counts until its body returns. Thread-safe.
class DetachBudget {
public:
    explicit DetachBudget(std::size_t limit);
    DetachBudget(const DetachBudget&) = delete;
    DetachBudget& operator=(const DetachBudget&) = delete;

    // Requests the thread's stop and detaches it when fewer than `limit` threads detached here
    // are still running; true then, and the owner is empty. False leaves the thread joinable (the
    // caller then joins it, waiting as long as it takes). A thread whose body already returned is
    // joined, not detached, and counts nothing.
    [[nodiscard]] bool detach(NamedThread& thread);
    // How many threads detached here have not returned yet.
    [[nodiscard]] std::size_t running() const;
    [[nodiscard]] std::size_t limit() const { return limit_; }

private:
    std::size_t limit_;
    // Shared with the detached threads, which may outlive the budget.
    std::shared_ptr<detail::DetachCounter> counter_;
};

// How many processors this process may run on: the CPUs of its affinity mask (a streamer may pin
// the program to a few cores, and a worker pool sized for the whole machine would then fight
// over them), else the online processors; at least 1.
[[nodiscard]] unsigned usable_processors();

// The short form the OS gets for a full thread name (at most 15 bytes).
[[nodiscard]] std::string os_thread_name(std::string_view full_name);

// The full name of the calling thread: the one given to spawn_named, else the OS name.
[[nodiscard]] std::string current_thread_name();

// The full name given to spawn_named for the calling thread (cut to 63 bytes), "" for a thread
// started otherwise. Async-signal-safe: a crash handler names the crashing thread with it.
[[nodiscard]] const char* thread_full_name() noexcept;

}  // namespace kestrovane::core
