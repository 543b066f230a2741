#pragma once
// Starts the real camera program in a private runtime folder and points this process's
// XDG_RUNTIME_DIR at it, so the feed finds it the way the desktop program does.

#include <kestrovane/camera/testing/camera_process.hpp>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

namespace kestrovane::vcam::testing {

namespace cs = camera_service;
using namespace std::chrono_literals;
using camera::testing::CameraProcess;

// A private runtime folder that this process's XDG_RUNTIME_DIR points at while it lives.
class RuntimeDir : public camera::testing::RuntimeDir {
public:
    RuntimeDir() {
        if (const char* old = std::getenv("XDG_RUNTIME_DIR")) old_ = old;
        ::setenv("XDG_RUNTIME_DIR", path().c_str(), 1);
    }
    ~RuntimeDir() {
        if (old_)
            ::setenv("XDG_RUNTIME_DIR", old_->c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
    }

private:
    std::optional<std::string> old_;
};

}  // namespace kestrovane::vcam::testing
