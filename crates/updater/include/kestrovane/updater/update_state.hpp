#pragma once

// The update state the UI shares with the update threads. One value per main view behind a mutex:
// every writer replaces the whole value under the lock, readers copy it under the lock (the copy
// is deep: the texts of Available and Failed come along).

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace kestrovane::updater {

// A newer release.
struct UpdateInfo {
    std::string version{};
    std::string notes{};                  // empty when the manifest has none
    std::string page{};                   // release page address, empty when absent
    std::string name{};                   // file name of the download
    std::string url{};                    // download address
    std::optional<std::string> sha256{};  // 64 lower-case hex digits
    std::uint64_t size = 0;               // bytes, only for the progress
    bool operator==(const UpdateInfo&) const = default;
};

struct Idle {
    bool operator==(const Idle&) const = default;
};
struct Checking {
    bool operator==(const Checking&) const = default;
};
struct UpToDate {
    bool operator==(const UpToDate&) const = default;
};
struct Available {
    UpdateInfo info;
    bool operator==(const Available&) const = default;
};
struct Downloading {
    float progress = 0.0f;  // 0 to 1
    bool operator==(const Downloading&) const = default;
};
struct Installing {
    bool operator==(const Installing&) const = default;
};
struct Restarting {
    bool operator==(const Restarting&) const = default;
};
struct Failed {
    std::string text;
    bool operator==(const Failed&) const = default;
};

// Variants in this order; the index is the state's number.
using UpdateState =
    std::variant<Idle, Checking, UpToDate, Available, Downloading, Installing, Restarting, Failed>;

// The shared record: the state under its mutex.
struct SharedUpdateState {
    // guarded by mutex
    mutable std::mutex mutex;
    UpdateState state{Idle{}};

    [[nodiscard]] UpdateState clone() const {
        std::lock_guard lock(mutex);
        return state;
    }
    void replace(UpdateState next) {
        std::lock_guard lock(mutex);
        state = std::move(next);
    }
};

}  // namespace kestrovane::updater
