// X11 display capture of a 1920×1080 screen at 60 fps, as the capture thread runs it: grab through
// MIT-SHM, copy into a pooled buffer, hand over. Reports the frames delivered per second and the
// CPU this process spends (target: 60 fps sustained; under 25 % of one core per 30 fps). Uses
// $DISPLAY when it opens, else starts its own Xvfb.
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "kestrovane/media/capture/screen.hpp"

namespace {

using namespace std::chrono_literals;
using namespace kestrovane;

pid_t g_xvfb = -1;

void stop_xvfb() {
    if (g_xvfb > 0) {
        kill(g_xvfb, SIGTERM);
        waitpid(g_xvfb, nullptr, 0);
        g_xvfb = -1;
    }
}

bool ensure_display() {
    if (Display* d = XOpenDisplay(nullptr)) {
        XCloseDisplay(d);
        return true;
    }
    int fds[2];
    if (pipe(fds) != 0) return false;
    const std::string fd_arg = std::to_string(fds[1]);
    g_xvfb = fork();
    if (g_xvfb == 0) {
        const int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 1);
        dup2(devnull, 2);
        execlp("Xvfb", "Xvfb", "-displayfd", fd_arg.c_str(), "-screen", "0", "1920x1080x24",
               "-nolisten", "tcp", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c = 0;
    while (poll(&p, 1, 20000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) return false;
    setenv("DISPLAY", (":" + number).c_str(), 1);
    std::atexit(stop_xvfb);
    return true;
}

double process_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void BM_X11DisplayCapture1080p(benchmark::State& state) {
    const auto fps = static_cast<std::uint32_t>(state.range(0));
    if (!ensure_display()) {
        state.SkipWithError("no X display and no Xvfb");
        return;
    }
    auto content = media::shareable_content();
    if (!content || content->displays.empty()) {
        state.SkipWithError("no display listed");
        return;
    }
    auto [sink, rx] = media::FrameSink::create(2);
    auto capture = media::ScreenCapture::start(core::SourceId::display(content->displays[0].id),
                                               media::CaptureConfig{1920, 1080, fps, true}, sink);
    if (!capture) {
        state.SkipWithError(capture.error().full_text().c_str());
        return;
    }
    // Warm up: the pool fills and the first frames touch fresh memory.
    for (int i = 0; i < 10; ++i) (void)rx.recv_for(2s);
    std::int64_t frames = 0;
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        const double cpu0 = process_cpu_seconds();
        const auto t0 = std::chrono::steady_clock::now();
        const auto end = t0 + 2s;
        while (std::chrono::steady_clock::now() < end) {
            if (auto f = rx.recv_until(end)) ++frames;
        }
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        cpu += process_cpu_seconds() - cpu0;
    }
    const double delivered = frames / wall;
    state.counters["fps"] = delivered;
    state.counters["cpu_percent_of_one_core"] = 100.0 * cpu / wall;
    state.counters["cpu_percent_per_30fps"] =
        delivered > 0 ? 100.0 * cpu / wall * 30.0 / delivered : 0;
    state.counters["cpu_ms_per_frame"] =
        frames > 0 ? 1000.0 * cpu / static_cast<double>(frames) : 0;
}
BENCHMARK(BM_X11DisplayCapture1080p)
    ->Arg(60)
    ->Arg(30)
    ->Iterations(3)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
