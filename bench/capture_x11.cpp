// X11 display capture of a 1920×1080 screen at 60 fps, as the capture thread runs it: the server
// writes each frame into a pooled buffer, which is handed over. Reports the frames delivered per
// second and the CPU this process spends (target: 60 fps sustained; under 25 % of one core per 30
// fps). Uses $DISPLAY when it opens, else starts its own Xvfb.
#include <benchmark/benchmark.h>

#include <chrono>

#include "frame_run.hpp"
#include "kestrovane/media/capture/screen.hpp"
#include "xvfb_display.hpp"

namespace {

using namespace std::chrono_literals;
using namespace kestrovane;

void BM_X11DisplayCapture1080p(benchmark::State& state) {
    const auto fps = static_cast<std::uint32_t>(state.range(0));
    if (!bench::ensure_display("1920x1080x24", /*reuse=*/true)) {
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
    const auto [frames, cpu, wall] =
        bench::run_frames(state, [&](std::chrono::steady_clock::time_point until) {
            return rx.recv_until(until).has_value();
        });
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
