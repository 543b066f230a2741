// The end-of-pass step runs after every message the engine loop handles: it marks the frames the
// newest scan reached, walks the pending queue letting due frames out (or dropping them) and
// works out how long the loop may wait next. With the 25 frames the drop rule lets stand at most
// (30 fps, so more than 800 ms of frames), it has to stay far below a frame period: target under
// 20 µs per step (`us_per_step`). Rendering is not part of it: a frame that goes out is only taken
// off the queue here.
//
// The argument is how many of the 25 frames the newest scan has reached; the oldest four of them
// were marked by an earlier pass. 10 is the realistic worst case: a burst of frames done at once,
// then some too old to wait for their scan any longer.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>

#include "kestrovane/engine/release.hpp"

namespace {

using namespace std::chrono_literals;
namespace core = kestrovane::core;
namespace engine = kestrovane::engine;

constexpr std::size_t kPending = engine::kDropAtPending;
constexpr std::size_t kDoneEarlier = 4;
constexpr core::Duration kPeriod = std::chrono::microseconds(33'333);
constexpr core::Duration kPace = 120ms;

// The queue at the moment `t`: the newest frame captured a millisecond earlier, each older one a
// frame period before the next.
void fill_queue(engine::PendingQueue& pending, core::Instant t, std::size_t done_before) {
    pending.clear();
    for (std::size_t i = 0; i < kPending; ++i) {
        const core::Instant capture =
            t - 1ms - static_cast<std::int64_t>(kPending - 1 - i) * kPeriod;
        engine::Pending f;
        f.capture = capture;
        f.queued = capture + 2ms;
        f.seq = i + 1;
        f.done = i < done_before;
        pending.push_back(std::move(f));
    }
}

struct Outcome {
    std::size_t released = 0;
    std::size_t skipped = 0;
    std::size_t dropped = 0;
    core::Duration timeout{};
};

// The step as the engine thread runs it, less the rendering of what goes out.
Outcome end_of_pass(engine::PendingQueue& pending, const engine::DoneInputs& inputs,
                    core::Instant t, std::optional<core::Instant>& last_render) {
    Outcome out;
    benchmark::DoNotOptimize(engine::mark_done(pending, inputs));
    for (;;) {
        const engine::ReleaseAction action =
            engine::next_release(pending, t, core::Clock::now(), kPace, last_render);
        if (action == engine::ReleaseAction::Wait) break;
        engine::Pending f = std::move(pending.front());
        pending.pop_front();
        benchmark::DoNotOptimize(f);
        switch (action) {
            case engine::ReleaseAction::Output:
            case engine::ReleaseAction::Failsafe:
                ++out.released;
                last_render = t;
                break;
            case engine::ReleaseAction::Skip:
                ++out.skipped;
                break;
            case engine::ReleaseAction::Drop:
                ++out.dropped;
                break;
            case engine::ReleaseAction::Wait:
                break;
        }
    }
    out.timeout = engine::select_timeout(pending, kPace, 2 * kPeriod, core::Clock::now());
    return out;
}

void BM_EndOfPass_25Pending(benchmark::State& state) {
    const auto reached = static_cast<std::size_t>(state.range(0));
    engine::DoneInputs inputs;
    inputs.checks.protection = true;
    inputs.checks.nudity = true;
    inputs.checks.detector_ready = true;
    if (reached > 0) inputs.newest_scan = reached;

    engine::PendingQueue pending;
    Outcome last;
    double seconds = 0;
    for (auto _ : state) {
        const core::Instant setup = core::Clock::now();
        fill_queue(pending, setup, std::min(kDoneEarlier, reached));
        std::optional<core::Instant> last_render = setup - kPeriod;

        const core::Instant t = core::Clock::now();
        last = end_of_pass(pending, inputs, t, last_render);
        const double step = std::chrono::duration<double>(core::Clock::now() - t).count();
        state.SetIterationTime(step);
        seconds += step;
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["us_per_step"] = n > 0 ? seconds * 1e6 / n : 0;
    state.counters["released"] = static_cast<double>(last.released);
    state.counters["skipped"] = static_cast<double>(last.skipped);
    state.counters["dropped"] = static_cast<double>(last.dropped);
    state.counters["left_waiting"] = static_cast<double>(pending.size());
}
BENCHMARK(BM_EndOfPass_25Pending)
    ->ArgName("reached")
    ->Arg(10)
    ->Arg(0)
    ->Arg(25)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
