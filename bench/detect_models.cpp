// One run of each real text model at the sizes the engine uses: the text detector at the input
// size for a 16:9 frame under each detector model's longest side, and the three recognisers.
// Needs the models from scripts/setup.sh.

#include <benchmark/benchmark.h>

#include <vector>

#include "kestrovane/detect/text.hpp"

namespace {

using namespace kestrovane::detect::text;

void BM_TextDetectorRun(benchmark::State& state) {
    const auto w = static_cast<std::uint32_t>(state.range(0));
    const auto h = static_cast<std::uint32_t>(state.range(1));
    auto det = TextDetector::load(w, h);
    if (!det) {
        state.SkipWithError(det.error().full_text().c_str());
        return;
    }
    const std::vector<float> input(std::size_t{3} * w * h, 0.5f);
    for (auto _ : state) {
        auto out = det->run(input);
        if (!out) state.SkipWithError(out.error().full_text().c_str());
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_TextDetectorRun)
    ->Args({1280, 736})
    ->Args({1600, 928})
    ->Args({1920, 1088})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_TextReaderRun(benchmark::State& state) {
    const auto batch = static_cast<std::size_t>(state.range(0));
    const auto width = static_cast<std::uint32_t>(state.range(1));
    auto reader = TextReader::load(batch, width);
    if (!reader) {
        state.SkipWithError(reader.error().full_text().c_str());
        return;
    }
    const std::vector<float> lines(batch * 3 * kLineHeight * width, 0.25f);
    for (auto _ : state) {
        auto out = reader->run(lines);
        if (!out) state.SkipWithError(out.error().full_text().c_str());
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_TextReaderRun)
    ->Args({8, 320})
    ->Args({8, 640})
    ->Args({4, 1280})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
