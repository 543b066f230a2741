// The whole desktop program's processor load: `kestrovane` on a private X server with a window
// manager (so its window is active and the preview live), the test pattern at 1080p30, the preview
// on, feeding the camera program this build makes, which a viewer reads. Measured from outside
// through /proc, like a streamer's system monitor would: `cores` is the program's CPU time over
// the window divided by the window (1.0 = one core busy all the time).
//
// Two cases: protection off (no model runs) and the generated test detector in place of the
// body-part models (the scene and text checks off: their models have no stand-in).

#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "kestrovane/camera/testing/camera_process.hpp"
#include "kestrovane/core/settings.hpp"
#include "kestrovane/core/testing/env_guard.hpp"
#include "kestrovane/core/testing/temp_dir.hpp"
#include "kestrovane/core/thread.hpp"
#include "kestrovane/vcam/testing/source_viewer.hpp"
#include "kestrovane/x11/testing/xvfb.hpp"
#include "proc_stat.hpp"

extern char** environ;

namespace {

namespace core = kestrovane::core;
using kestrovane::bench::process_cpu;
using kestrovane::camera::testing::CameraProcess;
using kestrovane::camera::testing::RuntimeDir;
using kestrovane::core::testing::EnvGuard;
using kestrovane::core::testing::TempDir;
using namespace std::chrono_literals;

constexpr auto kWarmUp = 6s;
constexpr auto kMeasure = 10s;

// The program as a child with the current environment; ended with SIGTERM, then SIGKILL.
class Program {
public:
    explicit Program(const std::string& path) {
        char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
        if (posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv, environ) != 0) pid_ = -1;
    }
    ~Program() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        for (int i = 0; i < 100; ++i) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
            std::this_thread::sleep_for(50ms);
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    [[nodiscard]] pid_t pid() const { return pid_; }
    [[nodiscard]] bool running() const {
        return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0;
    }

private:
    pid_t pid_ = -1;
};

// Counts the non-black pictures the camera program hands out.
class Viewer {
public:
    [[nodiscard]] bool start() {
        auto thread =
            core::spawn_named("kestrovane-bench-viewer",
                              std::function<void(std::stop_token)>([this](std::stop_token stop) {
                                  kestrovane::vcam::testing::SourceViewer viewer;
                                  while (!stop.stop_requested())
                                      if (viewer.next(100ms))
                                          pictures.fetch_add(1, std::memory_order_relaxed);
                              }));
        if (!thread) return false;
        thread_ = std::move(*thread);
        return true;
    }

    std::atomic<std::uint64_t> pictures{0};

private:
    core::NamedThread thread_;
};

void program_cpu(benchmark::State& state, bool with_detector) {
#if !defined(KESTROVANE_BIN) || !defined(KESTROVANE_ENGINE_TEST_MODELS) || \
    !defined(KESTROVANE_CAMERA_BIN)
    state.SkipWithError("built without the program, the test models or the camera program");
    for (auto _ : state) {}
    (void)with_detector;
#else
    std::string why;
    auto server = kestrovane::x11::testing::XvfbServer::start(true, &why);
    if (!server) {
        state.SkipWithError(("no private X server: " + why).c_str());
        for (auto _ : state) {}
        return;
    }
    const TempDir config("kv-bench-config");
    const EnvGuard config_env("XDG_CONFIG_HOME", config.path().string());
    const EnvGuard models("KESTROVANE_MODELS", KESTROVANE_ENGINE_TEST_MODELS);
    const EnvGuard platform("QT_QPA_PLATFORM", "xcb");
    const RuntimeDir runtime;
    const EnvGuard runtime_env("XDG_RUNTIME_DIR", runtime.path().string());

    core::Settings settings;
    settings.source = core::SourceId::test_pattern();
    settings.resolution = core::Resolution::P1080;
    settings.frame_rate = core::FrameRate::Fps30;
    settings.show_preview = true;
    settings.accepted_terms = 1;
    settings.last_version = "0.1.14";
    settings.virtual_camera = true;
    settings.protection_enabled = with_detector;
    settings.model = core::DetectorModel::Fast;
    settings.scene_guard = false;
    settings.text_guard = false;
    if (auto saved = settings.save(); !saved) {
        state.SkipWithError(("settings not saved: " + saved.error().full_text()).c_str());
        for (auto _ : state) {}
        return;
    }

    CameraProcess camera(runtime.path());
    if (!camera.wait_ready()) {
        state.SkipWithError("kestrovane-camera did not come up");
        for (auto _ : state) {}
        return;
    }
    Program program(KESTROVANE_BIN);
    Viewer viewer;
    if (!viewer.start()) {
        state.SkipWithError("the viewer thread did not start");
        for (auto _ : state) {}
        return;
    }
    std::this_thread::sleep_for(kWarmUp);
    if (!program.running() || viewer.pictures.load() == 0) {
        state.SkipWithError("the program did not come up or sent nothing to the camera");
        for (auto _ : state) {}
        return;
    }

    for (auto _ : state) {
        const double cpu_before = process_cpu(program.pid());
        const double camera_before = process_cpu(camera.pid());
        const std::uint64_t pictures_before = viewer.pictures.load();
        const auto from = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(kMeasure);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
        state.counters["cores"] = (process_cpu(program.pid()) - cpu_before) / seconds;
        state.counters["camera_cores"] = (process_cpu(camera.pid()) - camera_before) / seconds;
        state.counters["viewer_fps"] =
            static_cast<double>(viewer.pictures.load() - pictures_before) / seconds;
        state.SetIterationTime(seconds);
    }
    if (!program.running()) state.SkipWithError("the program ended during the measurement");
#endif
}

void BM_ProgramCpu_1080p30_PreviewOn_NoModels(benchmark::State& state) {
    program_cpu(state, false);
}
void BM_ProgramCpu_1080p30_PreviewOn_TestDetector(benchmark::State& state) {
    program_cpu(state, true);
}

BENCHMARK(BM_ProgramCpu_1080p30_PreviewOn_NoModels)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_ProgramCpu_1080p30_PreviewOn_TestDetector)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
