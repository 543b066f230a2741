// The insights report with a full history (300 samples): twenty sorted summaries and 300 rows of
// 33 columns. It runs on the UI thread when the user saves the insights, so a few milliseconds
// are fine; the copy under the samples lock is what the engine thread may wait on.

#include <benchmark/benchmark.h>

#include <random>

#include "kestrovane/core/settings.hpp"
#include "kestrovane/engine/insights/report.hpp"

namespace {

namespace engine = kestrovane::engine;
namespace insights = kestrovane::engine::insights;

void fill(engine::Shared& shared) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> ms(0.0f, 200.0f);
    auto samples = shared.samples();
    for (std::uint64_t t = 0; t < insights::kKeptSamples; ++t) {
        insights::Sample s;
        s.t = t;
        for (const auto& column : insights::kSummaryColumns) s.*column.value = ms(rng);
        s.in = 30;
        s.sent = 29;
        s.pend = 4;
        insights::keep_sample(*samples, s);
    }
    shared.stats()->gpu = "CPU (8 threads)";
}

void BM_InsightsReport300(benchmark::State& state) {
    engine::Shared shared;
    fill(shared);
    kestrovane::core::Settings settings;
    settings.text_terms = {"a", "b", "c"};
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = insights::report(shared, settings, "Benchmark");
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["report_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_InsightsReport300)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
