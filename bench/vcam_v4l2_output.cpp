// The loopback output's cost per frame: the limited-range conversion and the write, at 1080p60
// and 4K30, as a share of one core (target: under 10 % at 1080p60). The device is a stand-in,
// /dev/null behind a fake sysfs entry, so the driver's own copy of the frame into its buffer is
// not in these figures; BM_DriverCopyEstimate measures a copy of the same size for that share.

#include <kestrovane/camera_service/image_buffer.hpp>
#include <kestrovane/camera_service/v4l2_output.hpp>

#include "scoped_pin.hpp"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace cs = kestrovane::camera_service;

namespace {

// A fake /sys/class/video4linux entry labelled "Kestrovane Camera", removed when dropped.
class StandInTree {
public:
    StandInTree() {
        std::string templ = (std::filesystem::temp_directory_path() / "kv-bench-XXXXXX").string();
        if (::mkdtemp(templ.data())) root_ = templ;
        const auto v4l = root_ / "class" / "video4linux" / "video0";
        std::filesystem::create_directories(v4l);
        std::ofstream(v4l / "name") << cs::kLoopbackLabel << "\n";
    }
    ~StandInTree() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    const std::filesystem::path& root() const { return root_; }

private:
    std::filesystem::path root_;
};

// A frame with something in every byte, so the table lookups see varied input.
cs::SampleBufferRef test_frame(std::int32_t w, std::int32_t h, cs::Time duration) {
    cs::ImageBufferRef img;
    cs::ImageBuffer::create(w, h, cs::kPixelFormat420f, img);
    for (int plane = 0; plane < 2; ++plane) {
        std::uint8_t* p = img->mutable_plane(plane);
        const std::size_t n = std::size_t(img->bytes_per_row(plane)) * img->plane_height(plane);
        for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(i * 7 + plane);
    }
    cs::FormatDescriptionRef f;
    cs::format_description_create(cs::kPixelFormat420f, w, h, f);
    cs::SampleBufferRef s;
    cs::SampleBuffer::create_ready_with_image_buffer(
        img, f, {duration, cs::host_time_now(), cs::Time::invalid()}, s);
    return s;
}

// The share of one core the work takes at `fps` frames a second, in percent: time per frame
// (the thread is pinned to one core and never waits) × fps × 100.
void report_core_share(benchmark::State& state, std::chrono::steady_clock::duration elapsed,
                       std::int32_t fps) {
    if (state.iterations() == 0) return;
    const double per_frame =
        std::chrono::duration<double>(elapsed).count() / static_cast<double>(state.iterations());
    state.counters["core_percent"] = per_frame * fps * 100.0;
}

void BM_ConvertAndWrite(benchmark::State& state) {
    const auto w = static_cast<std::int32_t>(state.range(0));
    const auto h = static_cast<std::int32_t>(state.range(1));
    const auto fps = static_cast<std::int32_t>(state.range(2));
    kestrovane::bench::ScopedPin pin(1);
    StandInTree tree;
    cs::V4l2Output::Options o;
    o.settings = {w, h, cs::Time::make(1, fps)};
    o.sysfs_root = tree.root();
    o.dev_root = tree.root();
    o.driver.open =
        [](const std::filesystem::path&,
           const cs::OutputSettings&) -> std::expected<cs::OpenedDevice, cs::OpenFailure> {
        return cs::OpenedDevice{
            kestrovane::core::UniqueFd(::open("/dev/null", O_WRONLY | O_CLOEXEC)),
            cs::OutputFormat::NV12};
    };
    o.driver.set_frame_duration = [](int, const cs::Time&) { return 0; };
    cs::V4l2Output out(o);
    if (out.state() != cs::OutputState::Writing) {
        state.SkipWithError("stand-in device not opened");
        return;
    }
    const auto frame = test_frame(w, h, cs::Time::make(1, fps));
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) out.write(*frame);
    report_core_share(state, std::chrono::steady_clock::now() - start, fps);
    state.SetBytesProcessed(state.iterations() *
                            std::int64_t(cs::output_frame_size(cs::OutputFormat::NV12, w, h)));
}

void BM_DriverCopyEstimate(benchmark::State& state) {
    const auto w = static_cast<std::int32_t>(state.range(0));
    const auto h = static_cast<std::int32_t>(state.range(1));
    const auto fps = static_cast<std::int32_t>(state.range(2));
    kestrovane::bench::ScopedPin pin(1);
    const std::size_t size = cs::output_frame_size(cs::OutputFormat::NV12, w, h);
    std::vector<std::uint8_t> from(size, 1), to(size, 0);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), size);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    report_core_share(state, std::chrono::steady_clock::now() - start, fps);
}

void resolutions(benchmark::internal::Benchmark* b) {
    b->ArgNames({"w", "h", "fps"})->Args({1920, 1080, 60})->Args({3840, 2160, 30});
    b->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_ConvertAndWrite)->Apply(resolutions);
BENCHMARK(BM_DriverCopyEstimate)->Apply(resolutions);
BENCHMARK_MAIN();
