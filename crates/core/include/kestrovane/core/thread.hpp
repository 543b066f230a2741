#pragma once

// Threads carry the system's full names ("kestrovane-text-read") in logs and crash reports. Linux
// keeps only 15 bytes of a thread name, so the OS gets a short form that stays unique:
// "kestrovane-" becomes "kv-" ("kv-text-read", "kv-delay-3").

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <pthread.h>

#include "kestrovane/core/error.hpp"

namespace kestrovane::core {

// Owns one OS thread; joins it on destruction unless it was detached or joined.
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
    void join();
    void detach();

private:
    friend Result<NamedThread> spawn_named(std::string, std::function<void()>, std::size_t);
    pthread_t handle_{};
    bool joinable_ = false;
    std::string name_;
};

// Starts body on a new thread with the given full name and, when non-zero, stack size in bytes.
[[nodiscard]] Result<NamedThread> spawn_named(std::string full_name, std::function<void()> body,
                                              std::size_t stack_size = 0);

// The short form the OS gets for a full thread name (at most 15 bytes).
[[nodiscard]] std::string os_thread_name(std::string_view full_name);

// The full name of the calling thread: the one given to spawn_named, else the OS name.
[[nodiscard]] std::string current_thread_name();

}  // namespace kestrovane::core
