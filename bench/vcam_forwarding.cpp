// Sink → source forwarding through the real camera program, and the resampler on its own.
//
// Targets: 60 fps at 1920×1080 forwarded unchanged with under 10 % of one core spent in the
// camera program (counter `camera_core_share` of the paced run), and a 1280×720 → 1920×1080
// resize under 5 ms per frame (`BM_Resample_720p_to_1080p`, and `camera_cpu_ms_per_frame` of the
// scaled runs).
//
// The camera program is the one this build made, or the one KESTROVANE_CAMERA_BIN names in the
// environment.

#include <kestrovane/camera/testing/camera_process.hpp>
#include <kestrovane/camera_service/client.hpp>
#include <kestrovane/camera_service/pixel_transfer.hpp>

#include "proc_stat.hpp"

#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

namespace cs = kestrovane::camera_service;
using namespace std::chrono_literals;

namespace {

// Inside the quotes the name is an environment variable, and outside them a macro set by the
// build. A variable that is set but empty still wins and gives an empty path.
std::filesystem::path camera_binary() {
    if (const char* env = std::getenv("KESTROVANE_CAMERA_BIN")) return env;
    return KESTROVANE_CAMERA_BIN;
}

// Writes whole rows, padding included, in both planes of a 420f image. The bytes step by 7 modulo
// 256, so with seed 3 they run 4, 11, 18 and wrap to 0 at index 36. Another seed shifts every
// byte, which keeps the sample frames distinct.
void fill(cs::ImageBuffer& img, int seed) {
    for (int p = 0; p < 2; ++p) {
        std::size_t n = std::size_t(img.bytes_per_row(p)) * img.plane_height(p);
        std::uint8_t* d = img.mutable_plane(p);
        for (std::size_t i = 0; i < n; ++i) d[i] = std::uint8_t(i * 7 + seed + 1);
    }
}

// Owns the camera process and both ends of the path through it: `feed` and `queue` push frames
// into the sink, `viewer` takes them from the source. `dir` is declared before `process`, so the
// directory outlives it on destruction.
struct Camera {
    kestrovane::camera::testing::RuntimeDir dir;
    std::optional<kestrovane::camera::testing::CameraProcess> process;
    std::shared_ptr<cs::Client> feed, viewer;
    std::shared_ptr<cs::BufferQueue> queue;
    std::uint32_t device = 0, source = 0, sink = 0;

    // Stops at the first step that fails and returns false. The destructor copes with such a
    // half-started object, since resetting an empty pointer does nothing and `process` is checked.
    bool start() {
        process.emplace(dir.path(), camera_binary());
        if (!process->wait_ready() || cs::Client::connect(feed, dir.socket()) != cs::kOk ||
            cs::Client::connect(viewer, dir.socket()) != cs::kOk)
            return false;
        std::uint32_t ids[4], used = 0;
        if (feed->get_property_data(cs::kSystemObject, cs::property::kDevices, ids, sizeof ids,
                                    used) != cs::kOk ||
            !used)
            return false;
        device = ids[0];
        // `used` is in bytes: two 32-bit ids take 8, so a smaller answer lacks one of the two
        // streams read below.
        if (feed->get_property_data(device, cs::property::kStreams, ids, sizeof ids, used) !=
                cs::kOk ||
            used < 8)
            return false;
        // The position in the list decides the role: the first stream is the source, the second
        // the sink.
        source = ids[0];
        sink = ids[1];
        return feed->copy_buffer_queue(sink, queue) == cs::kOk &&
               feed->start_stream(device, sink) == cs::kOk &&
               viewer->start_stream(device, source) == cs::kOk;
    }
    // Drops the queue and both clients while the camera process still runs, and kills it last.
    ~Camera() {
        queue.reset();
        feed.reset();
        viewer.reset();
        if (process) process->kill();
    }
    pid_t pid() const { return process ? process->pid() : -1; }
    // One frame in, one frame out.
    bool round_trip(const cs::SampleBufferRef& s) {
        // This deadline covers only the wait for room in the queue. The receive has its own 5 s,
        // so a failing call can take about 10 s.
        auto deadline = std::chrono::steady_clock::now() + 5s;
        while (queue->count() >= queue->capacity()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(100us);
        }
        if (queue->enqueue(s) != cs::kOk) return false;
        return viewer->receive_frame(5s).has_value();
    }
};

// Builds four samples ahead of the timed loops, so that allocating and filling them is not
// measured. Callers go round them by index, and a reused sample keeps the time stamp it was made
// with.
std::vector<cs::SampleBufferRef> frames(int w, int h) {
    std::vector<cs::SampleBufferRef> out;
    for (int i = 0; i < 4; ++i) {
        cs::ImageBufferRef img;
        cs::ImageBuffer::create(w, h, cs::kPixelFormat420f, img);
        fill(*img, i);
        cs::FormatDescriptionRef f;
        cs::format_description_create(cs::kPixelFormat420f, w, h, f);
        cs::SampleBufferRef s;
        cs::SampleBuffer::create_ready_with_image_buffer(
            img, f, {cs::Time::invalid(), cs::host_time_now(), cs::Time::invalid()}, s);
        out.push_back(s);
    }
    return out;
}

// As fast as frames go through: frames per second and the camera's CPU per frame.
void forward(benchmark::State& state, int w, int h) {
    Camera cam;
    if (!cam.start()) {
        state.SkipWithError("kestrovane-camera did not start");
        return;
    }
    auto samples = frames(w, h);
    // Ten untimed frames get start-up work out of the way before the CPU baseline is read; their
    // results are ignored.
    for (int i = 0; i < 10; ++i) cam.round_trip(samples[i % samples.size()]);
    const double cpu0 = kestrovane::bench::process_cpu(cam.pid());
    std::size_t n = 0;
    for (auto _ : state) {
        if (!cam.round_trip(samples[n++ % samples.size()])) {
            state.SkipWithError("frame lost");
            return;
        }
    }
    const double cpu = kestrovane::bench::process_cpu(cam.pid()) - cpu0;
    state.SetItemsProcessed(static_cast<std::int64_t>(n));
    // A rate counter is divided by the measured time, which is wall time under UseRealTime: 120
    // frames in 2 s give 60.
    state.counters["fps"] = benchmark::Counter(double(n), benchmark::Counter::kIsRate);
    state.counters["camera_cpu_ms_per_frame"] = n ? cpu * 1000.0 / double(n) : 0;
}

void BM_Forward_1080p_Unchanged(benchmark::State& state) { forward(state, 1920, 1080); }
void BM_Forward_720p_ScaledTo_1080p(benchmark::State& state) { forward(state, 1280, 720); }

// Paced at 60 fps: the share of one core the camera program spends while forwarding.
void paced(benchmark::State& state, int w, int h) {
    Camera cam;
    if (!cam.start()) {
        state.SkipWithError("kestrovane-camera did not start");
        return;
    }
    auto samples = frames(w, h);
    for (int i = 0; i < 10; ++i) cam.round_trip(samples[i % samples.size()]);
    const auto period = std::chrono::microseconds(16667);
    const double cpu0 = kestrovane::bench::process_cpu(cam.pid());
    const auto t0 = std::chrono::steady_clock::now();
    auto next = t0;
    std::size_t n = 0;
    for (auto _ : state) {
        if (!cam.round_trip(samples[n++ % samples.size()])) {
            state.SkipWithError("frame lost");
            return;
        }
        // Due times are counted from `t0`, not from the end of the last frame, so delays do not
        // add up. If the first frame takes 20 ms, the sleep until 16.667 ms returns at once and
        // the second is still due at 33.334 ms.
        next += period;
        std::this_thread::sleep_until(next);
    }
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = kestrovane::bench::process_cpu(cam.pid()) - cpu0;
    state.counters["fps"] = double(n) / wall;
    // Wall time includes the sleeps, so this is a share of one core: 0.5 s of CPU over a 5 s run
    // gives 0.1.
    state.counters["camera_core_share"] = cpu / wall;
}

void BM_Forward_1080p_At60fps(benchmark::State& state) { paced(state, 1920, 1080); }
void BM_Forward_720p_ScaledTo_1080p_At60fps(benchmark::State& state) { paced(state, 1280, 720); }

// The resampler alone: 1280×720 onto 1920×1080.
void BM_Resample_720p_to_1080p(benchmark::State& state) {
    // The session and both images are made once and reused, so the loop times the transfers
    // without their set-up.
    std::unique_ptr<cs::PixelTransferSession> session;
    cs::PixelTransferSession::create(session);
    cs::ImageBufferRef src, dst;
    cs::ImageBuffer::create(1280, 720, cs::kPixelFormat420f, src);
    cs::ImageBuffer::create(1920, 1080, cs::kPixelFormat420f, dst);
    fill(*src, 3);
    const double cpu0 = kestrovane::bench::process_cpu(::getpid());
    for (auto _ : state) {
        session->transfer_image(*src, *dst);
        benchmark::DoNotOptimize(dst->plane(0));
    }
    state.SetItemsProcessed(state.iterations());
    // All the session's threads together, not only the calling one.
    state.counters["cpu_ms_per_frame"] =
        (kestrovane::bench::process_cpu(::getpid()) - cpu0) * 1000.0 / double(state.iterations());
}

}  // namespace

// Wall time is what counts here, because work done on other threads or in the camera process does
// not show in the calling thread's CPU time.
BENCHMARK(BM_Resample_720p_to_1080p)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Forward_1080p_Unchanged)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Forward_720p_ScaledTo_1080p)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);
// A fixed count sets the length of a paced run: 300 frames of 16.667 ms take about 5 s.
BENCHMARK(BM_Forward_1080p_At60fps)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(300);
BENCHMARK(BM_Forward_720p_ScaledTo_1080p_At60fps)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(300);

BENCHMARK_MAIN();
