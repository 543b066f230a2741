// Cost of a log line that its target's level filters out: the engine's threads keep debug lines
// on their per-frame paths, so with debug off they must cost next to nothing and must not contend
// with each other.

#include <benchmark/benchmark.h>

#include <string>

#include "kestrovane/core/log.hpp"

namespace {

// Arguments that would cost a formatting pass and an allocation if they were evaluated.
void BM_FilteredOutDebugLine(benchmark::State& state) {
    const std::string detail = "Rechteck 12 × 34";
    for (auto _ : state) {
        KV_DEBUG("kestrovane_bench::log", "Bild {} verworfen: {}", state.iterations(),
                 std::string(detail));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FilteredOutDebugLine)->Threads(1)->Threads(6)->UseRealTime();

}  // namespace
BENCHMARK_MAIN();
