#pragma once
// Starts the real camera program in a private runtime folder that this process's XDG_RUNTIME_DIR
// points at, so the feed finds it the way the desktop program does.

#include <kestrovane/camera/testing/camera_process.hpp>

#include <chrono>

namespace kestrovane::vcam::testing {

namespace cs = camera_service;
using namespace std::chrono_literals;
using camera::testing::CameraProcess;
using camera::testing::ScopedRuntimeDir;

}  // namespace kestrovane::vcam::testing
