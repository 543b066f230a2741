// One scene pass as the scene thread does it: the 25 crops of a fine pass of a 1920 × 1080 content
// area cut from a staged frame (FrameInputs::classify_input), then the scene classifier on them in
// batches of 5. Runs with the scene model the program would load (scripts/setup.sh installs it),
// pinned to two cores and on every core the process may use. Argument: cores (0: all).

#include <benchmark/benchmark.h>

#include <sched.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "kestrovane/core/thread.hpp"
#include "kestrovane/detect/classifier.hpp"
#include "kestrovane/engine/crops.hpp"
#include "kestrovane/media/capture/pattern.hpp"
#include "kestrovane/media/compositor/compositor.hpp"
#include "kestrovane/media/pixel_buffer.hpp"
#include "scoped_pin.hpp"

namespace {

using namespace kestrovane;

constexpr std::uint32_t kW = 1920, kH = 1080;
constexpr std::size_t kPassCrops = 25;
constexpr std::size_t kBatch = 5;

double process_cpu_seconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void BM_ScenePass(benchmark::State& state) {
    const auto cores = static_cast<std::size_t>(state.range(0));
    const kestrovane::bench::ScopedPin pin(cores);
    if (cores != 0 && !pin.ok()) {
        state.SkipWithError(("cannot pin to " + std::to_string(cores) + " cores").c_str());
        return;
    }
    auto classifier = detect::Classifier::load(kBatch);
    if (!classifier) {
        state.SkipWithError(classifier.error().full_text().c_str());
        return;
    }
    auto compositor = media::Compositor::create();
    if (!compositor) {
        state.SkipWithError(compositor.error().full_text().c_str());
        return;
    }
    auto frame = media::PixelBuffer::create(media::PixelFormat::BGRA, kW, kH);
    if (!frame) {
        state.SkipWithError(frame.error().full_text().c_str());
        return;
    }
    std::vector<std::uint8_t> row;
    media::draw_test_pattern(frame->plane_data(0), frame->bytes_per_row(0), kW, kH, 0.0f, row);
    auto staged = compositor->ingest(*frame, kW, kH);
    if (!staged) {
        state.SkipWithError(staged.error().full_text().c_str());
        return;
    }
    const auto passes = engine::crops::passes_in(
        {0.0f, 0.0f, static_cast<float>(kW), static_cast<float>(kH)}, kPassCrops);
    const auto pass = std::find_if(passes.begin(), passes.end(),
                                   [](const auto& p) { return p.size() == kPassCrops; });
    if (pass == passes.end()) {
        state.SkipWithError("no pass of 25 crops");
        return;
    }
    media::FrameInputs inputs = compositor->inputs();

    // Where the time goes, and the CPU time of the whole process per pass: on a busy machine the
    // wall time grows with the neighbours' load, the CPU time much less.
    double cut_s = 0, classify_s = 0;
    const double cpu_start = process_cpu_seconds();
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        auto values = inputs.classify_input(staged->first, *pass,
                                            static_cast<std::uint32_t>(detect::kCropSide));
        if (!values) {
            state.SkipWithError(values.error().full_text().c_str());
            return;
        }
        const auto t1 = std::chrono::steady_clock::now();
        const std::span<const float> all = *values;
        for (std::size_t first = 0; first < all.size(); first += kBatch * detect::kCropValues) {
            const std::size_t n = std::min(kBatch * detect::kCropValues, all.size() - first);
            auto run = classifier->run(all.subspan(first, n));
            if (!run) {
                state.SkipWithError(run.error().full_text().c_str());
                return;
            }
            benchmark::DoNotOptimize(run->probabilities.data());
        }
        const auto t2 = std::chrono::steady_clock::now();
        cut_s += std::chrono::duration<double>(t1 - t0).count();
        classify_s += std::chrono::duration<double>(t2 - t1).count();
    }
    const double cpu_s = process_cpu_seconds() - cpu_start;
    const auto per_pass_ms = [&state](double seconds) {
        return benchmark::Counter(seconds * 1e3 / static_cast<double>(state.iterations()));
    };
    state.counters["cut_ms"] = per_pass_ms(cut_s);
    state.counters["classify_ms"] = per_pass_ms(classify_s);
    state.counters["process_cpu_ms"] = per_pass_ms(cpu_s);
    state.counters["ort_threads"] = classifier->session().intra_threads();
    state.counters["cores"] = core::usable_processors();
}
BENCHMARK(BM_ScenePass)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
