// Text pipeline stages without the models: the detector's input tensor, box grouping, term
// spotting and the greedy reading at the sizes the engine feeds them.

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "kestrovane/detect/spot.hpp"
#include "kestrovane/detect/text.hpp"

namespace {

using namespace kestrovane::detect::text;

// Target: at least 300 megapixels per second on 4 threads.
void BM_DetTensor(benchmark::State& state) {
    const auto w = static_cast<std::uint32_t>(state.range(0));
    const auto h = static_cast<std::uint32_t>(state.range(1));
    std::vector<std::uint8_t> px(std::size_t{4} * w * h);
    std::mt19937 rng(1);
    for (auto& b : px) b = static_cast<std::uint8_t>(rng());
    for (auto _ : state) {
        auto t = det_tensor(px, w, h);
        benchmark::DoNotOptimize(t.data());
    }
    state.counters["megapixels/s"] = benchmark::Counter(
        static_cast<double>(w) * h / 1e6 * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DetTensor)
    ->Args({960, 544})
    ->Args({1280, 736})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// A 960 × 544 probability map with 200 text-like components (20 columns × 10 rows of 36 × 14).
void BM_Boxes(benchmark::State& state) {
    constexpr std::uint32_t W = 960, H = 544;
    std::vector<float> map(std::size_t{W} * H, 0.01f);
    std::mt19937 rng(2);
    std::uniform_real_distribution<float> p(0.5f, 0.95f);
    for (int r = 0; r < 10; ++r) {
        for (int c = 0; c < 20; ++c) {
            for (std::uint32_t y = 10 + r * 53; y < 24u + r * 53; ++y) {
                for (std::uint32_t x = 6 + c * 47; x < 42u + c * 47; ++x) map[y * W + x] = p(rng);
            }
        }
    }
    std::size_t found = 0;
    for (auto _ : state) {
        auto b = boxes(map, W, H, 0.2f, 0.4f);
        found = b.size();
        benchmark::DoNotOptimize(b.data());
    }
    state.counters["boxes"] = static_cast<double>(found);
}
BENCHMARK(BM_Boxes)->Unit(benchmark::kMicrosecond);

// One recogniser line: 80 steps of 6,625 class scores that sum to 1 per step.
struct Line {
    spot::Charset charset = spot::Charset::create(rec_dict());
    std::vector<float> scores;
    Line() {
        const std::size_t C = charset.class_count();
        scores.assign(80 * C, 0.0f);
        std::mt19937 rng(3);
        std::uniform_int_distribution<std::size_t> cls(0, C - 1);
        for (std::size_t t = 0; t < 80; ++t) {
            float* r = scores.data() + t * C;
            for (std::size_t c = 0; c < C; ++c) r[c] = 0.02f / static_cast<float>(C);
            r[t % 3 == 0 ? 0 : cls(rng)] += 0.98f;
        }
    }
};

const Line& line() {
    static const Line l;
    return l;
}

// Target: under 50 µs per term and line.
void BM_Spot(benchmark::State& state) {
    const Line& l = line();
    const auto term = spot::Term::create("Mustermann", l.charset);
    for (auto _ : state) {
        auto s = spot::spot(*term, l.scores, l.charset.class_count(), l.charset.space);
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_Spot)->Unit(benchmark::kMicrosecond);

void BM_Greedy(benchmark::State& state) {
    const Line& l = line();
    for (auto _ : state) {
        auto d = spot::greedy(l.scores, l.charset);
        benchmark::DoNotOptimize(d.data());
    }
}
BENCHMARK(BM_Greedy)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
