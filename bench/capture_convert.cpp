// Camera and screen pixel conversions at 1920×1080.
#include <benchmark/benchmark.h>

#include <vector>

#include "kestrovane/media/convert.hpp"

namespace {

constexpr std::uint32_t kW = 1920, kH = 1080;

void BM_YuyvToBgra1080p(benchmark::State& state) {
    std::vector<std::uint8_t> yuyv(std::size_t{kW} * kH * 2);
    // Since 7 is odd, the bytes run through all 256 values before repeating, so luma and chroma
    // both vary instead of holding one flat colour.
    for (std::size_t i = 0; i < yuyv.size(); ++i) yuyv[i] = static_cast<std::uint8_t>(i * 7);
    std::vector<std::uint8_t> bgra(std::size_t{kW} * kH * 4);
    for (auto _ : state) {
        kestrovane::media::yuyv_to_bgra(yuyv.data(), kW * 2, bgra.data(), kW * 4, kW, kH);
        benchmark::DoNotOptimize(bgra.data());
    }
    // Counts the YUYV input only, 1920 × 1080 × 2 = 4,147,200 bytes per iteration, not the BGRA
    // bytes written.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * yuyv.size());
}
BENCHMARK(BM_YuyvToBgra1080p)->Unit(benchmark::kMillisecond);

// Screen frames: the same size (copy with opaque alpha) and 2560×1440 into the 1080p box.
void BM_ScaleFit(benchmark::State& state) {
    const auto sw = static_cast<std::uint32_t>(state.range(0));
    const auto sh = static_cast<std::uint32_t>(state.range(1));
    std::vector<std::uint8_t> src(std::size_t{sw} * sh * 4, 0x40);
    // The destination is the 1080p box for each source size. The three registered sizes are all
    // 16:9, so they fill it without bars, at scales 1, 0.75 and 0.5.
    std::vector<std::uint8_t> dst(std::size_t{kW} * kH * 4);
    for (auto _ : state) {
        kestrovane::media::scale_bgrx_fit(src.data(), sw * 4, sw, sh, dst.data(), kW * 4, kW, kH);
        benchmark::DoNotOptimize(dst.data());
    }
}
BENCHMARK(BM_ScaleFit)
    ->Args({1920, 1080})
    ->Args({2560, 1440})
    ->Args({3840, 2160})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
