#pragma once

// The main view on a real engine: the test pattern at 720p30 with the generated magenta detector,
// a private settings folder and a private runtime folder (so no camera program of the machine is
// found), and helpers that wait while Qt's events run.

#include <gtest/gtest.h>

#include <dirent.h>

#include <QCoreApplication>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "kestrovane/camera/testing/camera_process.hpp"
#include "kestrovane/core/settings.hpp"
#include "kestrovane/core/testing/env_guard.hpp"
#include "kestrovane/core/testing/temp_dir.hpp"
#include "kestrovane/core/version.hpp"
#include "view/main_view.hpp"

namespace kestrovane::view::testing {

using namespace std::chrono_literals;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr auto kWaitLimit = 120s;
#else
inline constexpr auto kWaitLimit = 30s;
#endif

// Polls `done` while Qt delivers events (timers, the engine's wake-ups, the listing's hand-back).
inline bool wait_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = kWaitLimit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// Polls without running Qt's events, so the view's own timers stay still.
inline bool wait_still(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = kWaitLimit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Whether a thread of this process carries the OS name `name`.
inline bool thread_running(const std::string& name) {
    DIR* tasks = ::opendir("/proc/self/task");
    if (!tasks) return false;
    bool found = false;
    while (dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string text;
        std::getline(comm, text);
        if (text == name) found = true;
    }
    ::closedir(tasks);
    return found;
}

// Settings the engine runs cheaply with: the test pattern, 720p30, the fast model, no camera,
// no text or scene checks, and the running version already recorded.
inline core::Settings pattern_settings() {
    core::Settings s;
    s.source = core::SourceId::test_pattern();
    s.resolution = core::Resolution::P720;
    s.frame_rate = core::FrameRate::Fps30;
    s.model = core::DetectorModel::Fast;
    s.style = core::CensorStyle::Color;
    s.labels = {core::Label::FemaleBreastExposed};
    s.virtual_camera = false;
    s.text_guard = false;
    s.scene_guard = false;
    s.auto_update = false;
    s.last_version = std::string(core::kVersion);
    return s;
}

inline std::filesystem::path settings_file() { return core::Settings::dir() / "settings.toml"; }

// Per test: the private folders and variables; the view itself is made by the test.
class ViewTest : public ::testing::Test {
protected:
    // Writes the settings file the next view loads.
    static void store(const core::Settings& settings) { ASSERT_TRUE(settings.save().has_value()); }

    std::unique_ptr<MainView> make_view(MainView::Options options = {}) {
        return std::make_unique<MainView>(std::move(options), nullptr);
    }

    core::testing::TempDir config_{"kv-view"};
    core::testing::EnvGuard xdg_{"XDG_CONFIG_HOME", config_.path().string()};
    core::testing::EnvGuard models_{"KESTROVANE_MODELS", KESTROVANE_ENGINE_TEST_MODELS};
    core::testing::EnvGuard projector_{"KESTROVANE_PROJECTOR", std::nullopt};
    camera::testing::ScopedRuntimeDir runtime_;
};

}  // namespace kestrovane::view::testing
