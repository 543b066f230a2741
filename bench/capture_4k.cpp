// A 3840×2160 screen into the 1080p output, the whole way: what the capture thread does with the
// grabbed image, then the compositor's ingest into the output size.
//
// BM_Display4kInto1080p runs the real thing: a display capture of a 4K Xvfb screen at 60 fps,
// each frame ingested into 1080p on 2 compositor threads. Reported: CPU of this process per frame
// (capture and ingest, every thread; target under 6 ms; the X server's own copy is its CPU, not
// ours) and the frames delivered per second.
//
// BM_Screen4kInto1080p compares the ways of doing it on a synthetic screen image, side by side:
// "native" hands the frame over at its own size (an opaque copy) and lets the ingest scale;
// "scaled" scales on the capture side (scale_bgrx_fit) and the ingest gets a frame of the output
// size; "in place" is the native way without the copy, the way the display capture runs (the X
// server writes each frame straight into a pooled buffer). Reported: CPU of this process per frame
// (capture + ingest, every thread; target under 6 ms) and the capture side alone. Frames are paced
// at 60 fps, as a live capture runs them, so that caches and clocks behave as they do then.
// Arguments: path (0 native, 1 scaled, 2 in place) and compositor threads.
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "frame_run.hpp"
#include "kestrovane/media/capture/screen.hpp"
#include "kestrovane/media/compositor/compositor.hpp"
#include "kestrovane/media/convert.hpp"
#include "kestrovane/media/pixel_buffer.hpp"
#include "proc_stat.hpp"
#include "xvfb_display.hpp"

namespace {

using namespace kestrovane;
using namespace kestrovane::media;
using namespace std::chrono_literals;

constexpr std::uint32_t kSrcW = 3840, kSrcH = 2160, kOutW = 1920, kOutH = 1080;
constexpr auto kPeriod = std::chrono::microseconds(16667);

double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The grabbed image as X11 leaves it: BGRX with an undefined fourth byte, a desktop-like mix of
// flat areas and detail.
std::vector<std::uint8_t> screen_image() {
    std::vector<std::uint8_t> img(std::size_t{kSrcW} * kSrcH * 4);
    for (std::uint32_t y = 0; y < kSrcH; ++y) {
        for (std::uint32_t x = 0; x < kSrcW; ++x) {
            std::uint8_t* p = &img[(std::size_t{y} * kSrcW + x) * 4];
            const bool detail = (y / 64 + x / 64) % 3 == 0;
            p[0] = detail ? static_cast<std::uint8_t>(x ^ y) : 0x30;
            p[1] = detail ? static_cast<std::uint8_t>(x * 3) : 0x40;
            p[2] = detail ? static_cast<std::uint8_t>(y * 5) : 0x50;
            p[3] = 0;
        }
    }
    return img;
}

enum Path { Native = 0, Scaled = 1, InPlace = 2 };

void BM_Screen4kInto1080p(benchmark::State& state) {
    const auto path = static_cast<Path>(state.range(0));
    const auto threads = static_cast<unsigned>(state.range(1));
    auto comp = Compositor::create(threads);
    if (!comp) {
        state.SkipWithError(comp.error().full_text().c_str());
        return;
    }
    const auto image = screen_image();
    const std::uint32_t fw = path == Scaled ? kOutW : kSrcW;
    const std::uint32_t fh = path == Scaled ? kOutH : kSrcH;
    auto pool = PixelBufferPool::create(PixelFormat::BGRA, fw, fh);
    if (!pool) {
        state.SkipWithError(pool.error().full_text().c_str());
        return;
    }
    auto grabbed = PixelBuffer::create(PixelFormat::BGRA, kSrcW, kSrcH);
    if (!grabbed) std::abort();
    copy_bgrx_opaque(image.data(), kSrcW * 4, grabbed->plane_data(0), grabbed->bytes_per_row(0),
                     kSrcW, kSrcH);
    auto one_frame = [&](double& capture_cpu) {
        if (path == InPlace) {
            auto staged = comp->ingest(*grabbed, kOutW, kOutH);
            if (!staged) std::abort();
            benchmark::DoNotOptimize(staged);
            return;
        }
        const double c0 = thread_cpu_seconds();
        auto buffer = pool->acquire();
        if (!buffer) std::abort();
        if (path == Native) {
            copy_bgrx_opaque(image.data(), kSrcW * 4, buffer->plane_data(0),
                             buffer->bytes_per_row(0), kSrcW, kSrcH);
        } else {
            scale_bgrx_fit(image.data(), kSrcW * 4, kSrcW, kSrcH, buffer->plane_data(0),
                           buffer->bytes_per_row(0), kOutW, kOutH);
        }
        capture_cpu += thread_cpu_seconds() - c0;
        auto staged = comp->ingest(*buffer, kOutW, kOutH);
        if (!staged) std::abort();
        benchmark::DoNotOptimize(staged);
    };
    double warm = 0;
    for (int i = 0; i < 5; ++i) one_frame(warm);

    std::int64_t frames = 0;
    double cpu = 0, capture_cpu = 0;
    for (auto _ : state) {
        auto next = std::chrono::steady_clock::now();
        const double cpu0 = bench::own_cpu_seconds();
        for (int i = 0; i < 60; ++i) {
            one_frame(capture_cpu);
            ++frames;
            next += kPeriod;
            std::this_thread::sleep_until(next);
        }
        cpu += bench::own_cpu_seconds() - cpu0;
    }
    state.counters["cpu_ms_per_frame"] = 1000.0 * cpu / static_cast<double>(frames);
    state.counters["capture_cpu_ms_per_frame"] = 1000.0 * capture_cpu / static_cast<double>(frames);
}
BENCHMARK(BM_Screen4kInto1080p)
    ->ArgNames({"path", "threads"})
    ->Args({Native, 2})
    ->Args({Scaled, 2})
    ->Args({InPlace, 2})
    ->Iterations(3)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

void BM_Display4kInto1080p(benchmark::State& state) {
    if (!bench::ensure_display("3840x2160x24", /*reuse=*/false)) {
        state.SkipWithError("no Xvfb");
        return;
    }
    auto content = shareable_content();
    if (!content || content->displays.empty()) {
        state.SkipWithError("no display listed");
        return;
    }
    auto comp = Compositor::create(2);
    if (!comp) {
        state.SkipWithError(comp.error().full_text().c_str());
        return;
    }
    auto [sink, rx] = FrameSink::create(2);
    auto capture = ScreenCapture::start(core::SourceId::display(content->displays[0].id),
                                        CaptureConfig{kOutW, kOutH, 60, true}, sink);
    if (!capture) {
        state.SkipWithError(capture.error().full_text().c_str());
        return;
    }
    auto take = [&](std::chrono::steady_clock::time_point until) {
        auto f = rx.recv_until(until);
        if (!f) return false;
        auto staged = comp->ingest(f->buffer, kOutW, kOutH);
        if (!staged) std::abort();
        benchmark::DoNotOptimize(staged);
        return true;
    };
    const auto run = bench::run_frames(state, take);
    state.counters["fps"] = static_cast<double>(run.frames) / run.wall;
    state.counters["cpu_ms_per_frame"] =
        run.frames > 0 ? 1000.0 * run.cpu / static_cast<double>(run.frames) : 0;
}
BENCHMARK(BM_Display4kInto1080p)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
