#pragma once

// The camera installation's progress as the settings panel shows it, shared between the UI thread
// and the threads that report progress (the activation thread, the wait for the camera).

#include <mutex>
#include <optional>
#include <string>

#include "kestrovane/vcam/install_event.hpp"

namespace kestrovane::install {

struct InstallStatus {
    // guarded by mutex
    mutable std::mutex mutex;
    std::optional<std::string> text;  // the last progress or result message; absent until asked
    bool ok = false;                  // true for progress and success, false for a failure

    struct Copy {
        std::optional<std::string> text;
        bool ok = false;
    };
    [[nodiscard]] Copy copy() const {
        std::lock_guard lock(mutex);
        return {text, ok};
    }
    void set(std::string message, bool success) {
        std::lock_guard lock(mutex);
        text = std::move(message);
        ok = success;
    }
};

}  // namespace kestrovane::install
