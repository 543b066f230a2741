// The stream delay's cost. Each rendered frame is split into three greyscale JPEGs on the encoder
// threads and rebuilt on the engine thread when it comes due, so two things must hold:
// - encoding keeps up: at 1080p60 on two cores the job queue never fills, so the engine thread
//   never waits in the intake and no frame is thinned or dropped;
// - the rebuild of a due frame on the engine thread stays a small part of a frame period.
//
// BM_EncodeFrame / BM_DecodeFrame: one frame (three planes) on one thread; the time is per frame,
// `jpeg_kib` the frame's size in the buffer.
// BM_SustainedIntake: frames handed in at the real frame rate for 12 s with a 10 s delay, the
// process pinned to two cores (two encoder threads and the "engine" thread that feeds them and
// takes due frames out). Reported: `queue_waits` (intakes that found the job queue full and
// waited), `max_intake_ms` (the longest one intake took), `thinned`, `dropped` (admitted frames
// that were given up unencoded), `delayed_out`, `behind_s` (how far the feeding loop ended behind
// the real frame rate: the two cores did not keep up), `buffer_mib` and `encoder_cpu` (share of
// one core per encoder).

#include <benchmark/benchmark.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "kestrovane/core/system_stats.hpp"
#include "kestrovane/engine/delay/jpeg.hpp"
#include "kestrovane/engine/delay_line.hpp"
#include "scoped_pin.hpp"

namespace {

using namespace std::chrono_literals;
namespace core = kestrovane::core;
namespace engine = kestrovane::engine;
namespace delay = kestrovane::engine::delay;

// Something like a camera picture: soft gradients, a few hard-edged shapes and sensor noise, so
// the JPEGs come out at a realistic size rather than as a flat frame's few bytes.
std::vector<std::uint8_t> picture(std::uint32_t w, std::uint32_t h, unsigned seed) {
    std::vector<std::uint8_t> nv12(std::size_t{w} * h * 3 / 2);
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> grain(-4, 4);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            int v = 40 + static_cast<int>(150 * x / w) + static_cast<int>(40 * y / h);
            if ((x / (w / 8) + y / (h / 6)) % 3 == 0) v = 230 - v / 2;
            nv12[std::size_t{y} * w + x] =
                static_cast<std::uint8_t>(std::clamp(v + grain(random), 0, 255));
        }
    const std::size_t luma = std::size_t{w} * h;
    for (std::size_t i = luma; i < nv12.size(); i += 2) {
        const std::size_t pixel = (i - luma) / 2;
        nv12[i] = static_cast<std::uint8_t>(110 + pixel % 37);
        nv12[i + 1] = static_cast<std::uint8_t>(140 - pixel % 23);
    }
    return nv12;
}

void BM_EncodeFrame(benchmark::State& state) {
    const auto w = static_cast<std::uint32_t>(state.range(0));
    const auto h = static_cast<std::uint32_t>(state.range(1));
    const engine::DelayJob job{0, 0, picture(w, h, 1), w, h};
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        auto planes = delay::encode_job(job);
        if (!planes) state.SkipWithError(planes.error().full_text().c_str());
        bytes = planes->bytes();
        benchmark::DoNotOptimize(planes);
    }
    state.counters["jpeg_kib"] = static_cast<double>(bytes) / 1024.0;
}
BENCHMARK(BM_EncodeFrame)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);

void BM_DecodeFrame(benchmark::State& state) {
    const auto w = static_cast<std::uint32_t>(state.range(0));
    const auto h = static_cast<std::uint32_t>(state.range(1));
    auto planes = delay::encode_job(engine::DelayJob{0, 0, picture(w, h, 1), w, h});
    if (!planes) {
        state.SkipWithError(planes.error().full_text().c_str());
        return;
    }
    for (auto _ : state) {
        auto nv12 = delay::decode_frame(*planes);
        benchmark::DoNotOptimize(nv12);
    }
}
BENCHMARK(BM_DecodeFrame)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);

double encoder_cpu() {
    double cpu = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
        if (auto t = kestrovane::core::read_task_stat(task.path() / "stat"))
            if (t->comm.starts_with("kv-delay-")) cpu += t->cpu_seconds();
    return cpu;
}

void BM_SustainedIntake(benchmark::State& state) {
    const auto w = static_cast<std::uint32_t>(state.range(0));
    const auto h = static_cast<std::uint32_t>(state.range(1));
    const auto fps = static_cast<int>(state.range(2));
    const core::Duration period = std::chrono::nanoseconds(1'000'000'000 / fps);
    const core::Duration length = 12s;
    const core::Duration delay_length = 10s;
    // A few different pictures, so no two neighbouring frames are the same.
    std::vector<std::vector<std::uint8_t>> pictures;
    for (unsigned i = 0; i < 4; ++i) pictures.push_back(picture(w, h, i + 1));

    for (auto _ : state) {
        const kestrovane::bench::ScopedPin pinned(2);
        engine::DelayLine line;
        const double cpu_before = encoder_cpu();
        core::Instant clock = core::Clock::now();
        // Black frames at another size, so they are not counted as delayed ones.
        const delay::TakeOutParams params{delay_length, period, {w / 2, h / 2}, false};
        std::uint64_t offered = 0;
        std::uint64_t sent = 0;
        core::Duration longest{};
        double most_mib = 0;
        const core::Instant start = core::Clock::now();
        core::Instant next = start;
        while (next < start + length) {
            std::this_thread::sleep_until(next);
            // The intake copies the rendered frame once into tight NV12, as the engine does.
            std::vector<std::uint8_t> nv12 = pictures[offered % pictures.size()];
            const core::Instant before = core::Clock::now();
            line.intake(std::move(nv12), w, h, before, delay_length);
            const core::Duration took = core::Clock::now() - before;
            longest = std::max(longest, took);
            ++offered;
            const core::Instant now = core::Clock::now();
            line.take_out(now, params, clock,
                          [&](const kestrovane::media::PixelBuffer& b) { sent += b.width() == w; });
            most_mib = std::max<double>(most_mib, line.figures(now).mb);
            next += period;
        }
        const double elapsed = std::chrono::duration<double>(core::Clock::now() - start).count();
        const double behind =
            std::chrono::duration<double>(core::Clock::now() - (start + length)).count();
        // Wait for the encoders to finish what is queued before counting what never came out.
        std::this_thread::sleep_for(500ms);
        const delay::Census census = line.census();
        const std::uint64_t admitted = offered - line.thinned();
        state.counters["max_intake_ms"] =
            std::chrono::duration<double, std::milli>(longest).count();
        state.counters["queue_waits"] = static_cast<double>(line.queue_waits());
        state.counters["behind_s"] = behind;
        state.counters["thinned"] = static_cast<double>(line.thinned());
        state.counters["dropped"] = static_cast<double>(admitted - sent - census.slots);
        state.counters["buffer_mib"] = most_mib;
        state.counters["delayed_out"] = static_cast<double>(sent);
        state.counters["encoders"] = static_cast<double>(line.thread_count());
        state.counters["encoder_cpu"] =
            (encoder_cpu() - cpu_before) / elapsed / static_cast<double>(line.thread_count());
    }
}
BENCHMARK(BM_SustainedIntake)
    ->Args({1920, 1080, 60})
    ->Args({3840, 2160, 30})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
