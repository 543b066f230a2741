// Region holding runs for every output frame and every re-render on the engine thread: its cost
// with the compositor's full load of 64 held boxes must stay far below a frame period.

#include <benchmark/benchmark.h>

#include <chrono>

#include "kestrovane/engine/regions.hpp"

namespace {

using namespace std::chrono_literals;
namespace regions = kestrovane::engine::regions;
namespace core = kestrovane::core;

// Four held scans of 16 boxes each; neighbouring scans see the same boxes slightly moved, as a
// live detector does, so about half of them merge.
regions::ScanQueue held_scans(core::Instant now) {
    regions::ScanQueue scans;
    for (int s = 0; s < 4; ++s) {
        regions::Scan scan;
        scan.seq = static_cast<std::uint64_t>(s + 1);
        scan.time = now - std::chrono::milliseconds(100 * (4 - s));
        for (int i = 0; i < 16; ++i) {
            core::Detection d;
            d.x = 0.06f * static_cast<float>(i) + 0.004f * static_cast<float>(s);
            d.y = 0.1f + 0.05f * static_cast<float>(i % 4);
            d.w = 0.03f;
            d.h = 0.05f;
            d.score = 0.8f;
            scan.detections.push_back(d);
        }
        scans.push_back(std::move(scan));
    }
    return scans;
}

void BM_RectsAt64Boxes(benchmark::State& state) {
    const core::Instant now = core::Clock::now();
    const regions::ScanQueue scans = held_scans(now);
    for (auto _ : state) {
        auto rects = regions::rects_at(scans, regions::kAnyFrame, now, 600ms, false, 0.5f);
        benchmark::DoNotOptimize(rects);
    }
}
BENCHMARK(BM_RectsAt64Boxes);

}  // namespace

BENCHMARK_MAIN();
