#pragma once
// The measuring loop of the capture benchmarks: frames taken for 2 s per iteration, with the CPU
// of this process (every thread) over the same time.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

#include "proc_stat.hpp"

namespace kestrovane::bench {

struct FrameRun {
    std::int64_t frames = 0;
    double cpu = 0;   // seconds
    double wall = 0;  // seconds
};

// `take(until)` waits for one frame until then and says whether it got one. Ten frames are
// taken first: the pools fill and the first frames touch fresh memory.
template <class Take>
FrameRun run_frames(benchmark::State& state, Take&& take) {
    using namespace std::chrono_literals;
    for (int i = 0; i < 10; ++i) (void)take(std::chrono::steady_clock::now() + 2s);
    FrameRun run;
    for (auto _ : state) {
        const double cpu0 = own_cpu_seconds();
        const auto t0 = std::chrono::steady_clock::now();
        const auto end = t0 + 2s;
        while (std::chrono::steady_clock::now() < end) run.frames += take(end) ? 1 : 0;
        run.wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        run.cpu += own_cpu_seconds() - cpu0;
    }
    return run;
}

}  // namespace kestrovane::bench
