// Drawing one test-pattern frame at 1920×1080 into a pooled pixel buffer (target: under 2 ms).
#include <benchmark/benchmark.h>

#include <vector>

#include "kestrovane/media/capture/pattern.hpp"
#include "kestrovane/media/pixel_buffer.hpp"

namespace {

using kestrovane::media::PixelBufferPool;
using kestrovane::media::PixelFormat;

void BM_PatternFrame1080p(benchmark::State& state) {
    auto pool = PixelBufferPool::create(PixelFormat::BGRA, 1920, 1080);
    if (!pool) {
        state.SkipWithError("no pool");
        return;
    }
    // One vector serves all frames; declared inside the loop it would be set up anew in each timed
    // iteration.
    std::vector<std::uint8_t> row;
    float t = 0.0f;
    for (auto _ : state) {
        // The buffer goes out of scope at the end of the iteration, so no more than one is held at
        // a time, and the acquire is part of the measured time.
        auto buffer = pool->acquire();
        kestrovane::media::draw_test_pattern(buffer->plane_data(0), buffer->bytes_per_row(0), 1920,
                                             1080, t, row);
        benchmark::DoNotOptimize(buffer->plane_data(0));
        // Moves the pattern on by one frame at 60 fps, so successive iterations draw different
        // moments.
        t += 1.0f / 60.0f;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PatternFrame1080p)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
