// The whole road: test pattern → engine (protection on, the generated magenta detector as the
// Fast model, default censor settings, virtual camera on) → the camera program → a viewer of its
// source stream, at 1080p30 and 1080p60, pinned to two cores and on all of them.
//
// Targets on two cores: 1080p30 sustained (`viewer_fps` ≥ 29.5) with no failsafe frame after the
// model loaded (`failsafe_frames` 0), and added latency (`latency_p50_ms`, `latency_p95_ms`) at
// most the detector's inference time plus two frame periods.
//
// The latency is read off the pictures themselves: the pattern draws a white band whose position
// is the time since the pattern started (a quarter turn of the width per second), and the pattern
// starts just before the engine reports that it is capturing. `to_camera_p50_ms` is the same
// measure taken at the instant the camera program sent the picture on, so the two together show
// how much of the road is the camera program and the viewer's socket.
//
// Where the time goes: `engine_cpu_ms_per_frame` and `engine_wait_ms_per_frame` (the engine
// thread's CPU time and its time ready to run but without a core, per picture shown), and the
// share of a core spent by the detector with its inference threads, the compositor's workers, the
// pattern, the whole process and the camera program (`*_cores`).
//
// Each case is one iteration of about ten seconds, after the detector, the camera connection and
// the first pictures are there and two more seconds have passed.
//
// BM_TextRoad_1080p30_*: the same road with the text check on (the eight terms, e-mail addresses
// and phone numbers of bench/busy_screen.hpp) and "scan before show", on a drawn busy 1080p screen
// shown by a private X server and captured as a display. The text detector is sized for the Fast
// model (1280 on the longest side). Targets: `viewer_fps` near 30 and no failsafe frame
// (`failsafe_per_min` 0). A static screen carries no clock, so the latency here is the engine's
// own: `engine_latency_p95_ms` and `engine_latency_mean_ms` are the p95 and mean of its
// capture-to-output figure (a moving average over about ten frames) sampled every 33 ms, and
// `pace_ms` is the latency the pacer holds every frame to. `text_ms` is the text check's time per
// scan (smoothed), `text_cores` the share of a core the text threads with their model threads use.

#include <kestrovane/camera/testing/camera_process.hpp>
#include <kestrovane/camera_service/client.hpp>
#include <kestrovane/vcam/testing/source_viewer.hpp>

#include <kestrovane/vcam/virtual_camera.hpp>
#include "proc_stat.hpp"
#include "scoped_pin.hpp"

#include <benchmark/benchmark.h>

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "busy_screen.hpp"
#include "kestrovane/core/settings.hpp"
#include "kestrovane/core/thread.hpp"
#include "kestrovane/engine/engine.hpp"
#include "kestrovane/engine/testing/drawn_display.hpp"

namespace {

namespace core = kestrovane::core;
namespace engine = kestrovane::engine;
namespace cs = kestrovane::camera_service;
namespace vcam = kestrovane::vcam;
using kestrovane::bench::process_cpu;
using kestrovane::camera::testing::CameraProcess;
using kestrovane::camera::testing::RuntimeDir;
using kestrovane::core::read_task_stat;
using namespace std::chrono_literals;

constexpr auto kStartLimit = 30s;
constexpr auto kSettle = 2s;
constexpr auto kMeasure = 10s;
constexpr auto kStatsEvery = 100ms;
constexpr std::size_t kPinnedCores = 2;

// The band moves a quarter of the width per second, so its position repeats every four seconds.
constexpr double kBandTurn = 4.0;

// Sets an environment variable for its lifetime.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_.c_str(), old_->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// CPU seconds of this process's threads whose name `pick` accepts, by the earliest thread first.
std::vector<double> threads_cpu(const std::function<bool(const std::string&)>& pick) {
    std::vector<std::pair<long, double>> found;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        const auto times = read_task_stat(task.path() / "stat");
        if (!times || !pick(times->comm)) continue;
        found.emplace_back(std::stol(task.path().filename().string()), times->cpu_seconds());
    }
    std::sort(found.begin(), found.end());
    std::vector<double> out;
    for (const auto& [tid, cpu] : found) out.push_back(cpu);
    return out;
}

// The engine thread's CPU time, and the time it was ready to run but waited for a core (from
// the scheduler's statistics), in seconds. The engine thread is the first thread of that name:
// threads it starts without naming them (none do now) would inherit the name.
struct EngineTimes {
    double cpu = 0;
    double waited = 0;
};

EngineTimes engine_thread_times() {
    std::optional<std::pair<long, double>> first;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        const auto times = read_task_stat(task.path() / "stat");
        if (!times || times->comm != "kv-engine") continue;
        const long tid = std::stol(task.path().filename().string());
        if (!first || tid < first->first) first = {tid, times->cpu_seconds()};
    }
    if (!first) return {};
    std::ifstream in("/proc/self/task/" + std::to_string(first->first) + "/schedstat");
    unsigned long long on_cpu = 0, waited_ns = 0;
    in >> on_cpu >> waited_ns;
    return EngineTimes{first->second, static_cast<double>(waited_ns) / 1e9};
}

// Where the rest of the time goes: the detector thread together with the inference threads it
// starts (they inherit its name), the compositor's workers, the pattern.
struct GroupTimes {
    double detector = 0;
    double compute = 0;
    double pattern = 0;
};

GroupTimes group_cpu() {
    const auto sum = [](const std::vector<double>& v) {
        double total = 0;
        for (double x : v) total += x;
        return total;
    };
    return GroupTimes{
        sum(threads_cpu([](const std::string& comm) { return comm == "kv-detector"; })),
        sum(threads_cpu([](const std::string& comm) { return comm.starts_with("kv-compute-"); })),
        sum(threads_cpu([](const std::string& comm) { return comm == "kv-pattern"; }))};
}

// ---------------------------------------------------------------------------------------------
// Reading the band.

bool is_black(const cs::ImageBuffer& img) {
    const std::uint8_t* y = img.plane(0);
    const std::uint8_t* uv = img.plane(1);
    const std::size_t mid = img.bytes_per_row(0) * (img.plane_height(0) / 2) + img.width() / 2;
    return y[0] < 2 && y[mid] < 2 && uv[0] == 128 && uv[1] == 128;
}

// The band's centre in a luma row, from the one run of pixels `in_band` accepts: none when there
// is no such run, several, or one of the wrong length (the band is partly hidden there). The band
// spans 2·(width/80) − 1 pixels around its centre and is cut off at the picture's edges.
template <class InBand>
std::optional<double> band_centre(std::int32_t width, InBand in_band) {
    std::int32_t lo = -1, hi = -1, runs = 0;
    bool inside = false;
    for (std::int32_t x = 0; x < width; ++x) {
        const bool band = in_band(x);
        if (band && !inside) {
            ++runs;
            lo = x;
        }
        if (band) hi = x;
        inside = band;
    }
    if (runs != 1) return std::nullopt;
    const std::int32_t half = width / 80;
    const std::int32_t full = 2 * half - 1;
    const std::int32_t length = hi - lo + 1;
    if (length > full + 2) return std::nullopt;
    if (lo == 0 && length < full) return hi - (half - 1);
    if (hi == width - 1 && length < full) return lo + (half - 1);
    if (length < full - 2) return std::nullopt;
    return (lo + hi) / 2.0;
}

// The band's position as a share of the width, read from a row through the colour bars (the band
// is brighter than even the white bar; hidden where the cover lies over the magenta bar) and a row
// through the grey ramp (hidden where the ramp itself is nearly white). Where both rows show it,
// they must agree.
std::optional<double> band_position(const cs::ImageBuffer& img) {
    const std::int32_t width = img.width();
    const std::int32_t height = img.height();
    const std::uint8_t* luma = img.plane(0);
    const std::size_t stride = img.bytes_per_row(0);
    if (width < 160 || !luma) return std::nullopt;

    // Full-range luma: the band is 255, the white bar 235, the other bars far below.
    const std::uint8_t* bars = luma + stride * static_cast<std::size_t>(height / 3);
    const auto in_bars = band_centre(width, [&](std::int32_t x) { return bars[x] >= 247; });

    // The ramp's grey at x is ⌊x / width · 255⌋; where it reaches 238 the band no longer stands
    // out.
    const std::uint8_t* ramp = luma + stride * static_cast<std::size_t>(height * 11 / 12);
    const auto in_ramp = band_centre(width, [&](std::int32_t x) {
        return ramp[x] >= 250 && std::int64_t{x} * 255 < std::int64_t{238} * width;
    });

    std::optional<double> centre;
    if (in_bars && in_ramp) {
        if (std::abs(*in_bars - *in_ramp) > 3) return std::nullopt;
        centre = (*in_bars + *in_ramp) / 2;
    } else {
        centre = in_bars ? in_bars : in_ramp;
    }
    if (!centre) return std::nullopt;
    // The band is drawn around ⌊fraction · width⌋: the middle of that pixel is the best guess.
    return (std::round(*centre) + 0.5) / width;
}

// ---------------------------------------------------------------------------------------------
// The viewer.

struct Picture {
    core::Instant received;
    core::Instant sent;  // when the camera program sent it on
    std::optional<double> band;
};

// Watches the camera's source stream the way a streaming program does and notes, for every
// picture, when it came and where its band is.
class Viewer {
public:
    [[nodiscard]] bool start() {
        auto thread = core::spawn_named(
            "kestrovane-bench-viewer",
            std::function<void(std::stop_token)>([this](std::stop_token stop) { watch(stop); }));
        if (!thread) return false;
        thread_ = std::move(*thread);
        return true;
    }

    std::atomic<std::uint64_t> pictures{0};

    // Everything seen so far; call after stop().
    const std::vector<Picture>& seen() const { return seen_; }

    void stop() {
        thread_.request_stop();
        if (thread_.joinable()) thread_.join();
    }

private:
    void watch(const std::stop_token& stop) {
        vcam::testing::SourceViewer viewer;
        while (!stop.stop_requested()) {
            auto frame = viewer.next(100ms);
            const core::Instant received = core::Clock::now();
            if (!frame || is_black(*frame->image)) continue;
            const core::Instant sent{std::chrono::duration_cast<core::Duration>(
                std::chrono::nanoseconds(frame->host_time_ns))};
            seen_.push_back(Picture{received, sent, band_position(*frame->image)});
            pictures.fetch_add(1);
        }
    }

    std::vector<Picture> seen_;  // the viewer thread's own until stop() has joined it
    core::NamedThread thread_;
};

// ---------------------------------------------------------------------------------------------
// The run.

core::Settings road_settings(core::FrameRate rate) {
    core::Settings s;
    s.source = core::SourceId::test_pattern();
    s.resolution = core::Resolution::P1080;
    s.frame_rate = rate;
    s.model = core::DetectorModel::Fast;
    s.virtual_camera = true;
    // Only the body-part detector is on the road: the scene and text checks would load models the
    // test folder does not stand in for.
    s.scene_guard = false;
    s.text_guard = false;
    return s;
}

double percentile(std::vector<double> values, double share) {
    if (values.empty()) return 0;
    const auto k = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1) + 0.5);
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k), values.end());
    return values[k];
}

double mean(const std::vector<double>& values) {
    if (values.empty()) return 0;
    double sum = 0;
    for (double v : values) sum += v;
    return sum / static_cast<double>(values.size());
}

double ms(core::Duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The pattern time of a picture whose band sits at `band` (a share of the width), taken as the
// one of its four-second turns that puts the picture between half a second before and three and a
// half seconds after its drawing.
core::Instant pattern_instant(core::Instant start, double band, core::Instant received) {
    const double elapsed = std::chrono::duration<double>(received - start).count();
    const double within = band * kBandTurn;
    const double turns = std::floor((elapsed - within + 0.5) / kBandTurn);
    const double t = within + turns * kBandTurn;
    return start + std::chrono::duration_cast<core::Duration>(std::chrono::duration<double>(t));
}

void road(benchmark::State& state, core::FrameRate rate, bool two_cores) {
#if !defined(KESTROVANE_ENGINE_TEST_MODELS) || !defined(KESTROVANE_CAMERA_BIN)
    state.SkipWithError("built without the test models or the camera program");
    for (auto _ : state) {}
    (void)rate;
    (void)two_cores;
#else
    std::optional<kestrovane::bench::ScopedPin> pin;
    if (!kestrovane::bench::pin_cores(pin, two_cores ? kPinnedCores : 0)) {
        state.SkipWithError("could not pin to two cores");
        for (auto _ : state) {}
        return;
    }
    const ScopedEnv models("KESTROVANE_MODELS", KESTROVANE_ENGINE_TEST_MODELS);
    const RuntimeDir runtime;
    const ScopedEnv runtime_env("XDG_RUNTIME_DIR", runtime.path().string());
    CameraProcess camera(runtime.path());
    if (!camera.wait_ready()) {
        state.SkipWithError("kestrovane-camera did not come up");
        for (auto _ : state) {}
        return;
    }
    Viewer viewer;
    if (!viewer.start()) {
        state.SkipWithError("the viewer thread did not start");
        for (auto _ : state) {}
        return;
    }

    // The pattern thread starts just before the engine says it is capturing: watch for that as
    // closely as the status lock allows.
    std::optional<engine::Engine> eng;
    eng.emplace(road_settings(rate), [] {});
    const auto shared = eng->shared();
    const auto status = [&] { return *shared->status(); };
    const auto stats = [&] { return *shared->stats(); };
    std::optional<core::Instant> pattern_start;
    for (const auto limit = core::Clock::now() + kStartLimit; core::Clock::now() < limit;) {
        if (shared->status()->capturing) {
            pattern_start = core::Clock::now();
            break;
        }
    }

    const auto fail = [&](const std::string& why) {
        viewer.stop();
        eng.reset();
        state.SkipWithError(why.c_str());
        for (auto _ : state) {}
    };
    if (!pattern_start) return fail("the engine did not start capturing");

    const auto ready_limit = core::Clock::now() + kStartLimit;
    for (;;) {
        const engine::Status s = status();
        if (s.detector_error) return fail("detector: " + *s.detector_error);
        if (s.detector_ready && s.vcam == engine::VcamState::Connected &&
            viewer.pictures.load() > 10)
            break;
        if (core::Clock::now() > ready_limit) return fail("the road did not come up");
        std::this_thread::sleep_for(10ms);
    }
    std::this_thread::sleep_for(kSettle);

    const std::uint64_t failsafe_before = stats().failsafe_frames;
    const EngineTimes engine_before = engine_thread_times();
    const GroupTimes groups_before = group_cpu();
    const double process_cpu_before = process_cpu(::getpid());
    const double camera_cpu_before = process_cpu(camera.pid());
    const core::Instant from = core::Clock::now();

    // The engine's own figures are moving averages: sample them through the window.
    double engine_latency = 0, inference = 0, output_fps = 0, capture_fps = 0, pace = 0;
    double scan_rate = 0;
    int samples = 0;
    bool kept_capturing = true;
    for (auto _ : state) {
        for (auto next = from + kStatsEvery; next <= from + kMeasure; next += kStatsEvery) {
            std::this_thread::sleep_until(next);
            const engine::Stats s = stats();
            engine_latency += s.latency_ms;
            inference += s.inference_ms;
            output_fps += s.output_fps;
            capture_fps += s.capture_fps;
            pace += s.pace_ms;
            scan_rate += s.scan_rate;
            ++samples;
            kept_capturing = kept_capturing && status().capturing;
        }
        state.SetIterationTime(std::chrono::duration<double>(core::Clock::now() - from).count());
    }
    const core::Instant to = core::Clock::now();
    const EngineTimes engine_after = engine_thread_times();
    const GroupTimes groups = group_cpu();
    const double process_cores = process_cpu(::getpid()) - process_cpu_before;
    const double camera_cores = process_cpu(camera.pid()) - camera_cpu_before;
    const std::uint64_t failsafe = stats().failsafe_frames - failsafe_before;

    viewer.stop();
    eng.reset();
    if (!kept_capturing) {
        state.SkipWithError("the capture restarted: the pattern clock is lost");
        return;
    }

    std::uint64_t shown = 0, repeats = 0, unread = 0;
    std::vector<double> latency, to_camera;
    std::optional<double> previous_band;
    for (const Picture& p : viewer.seen()) {
        if (p.received < from || p.received > to) continue;
        ++shown;
        if (!p.band) {
            ++unread;
            continue;
        }
        // The engine shows its last frame again when no new one comes in time: that picture is
        // no new frame and says nothing about how long a frame takes.
        const bool repeat = previous_band && *previous_band == *p.band;
        previous_band = p.band;
        if (repeat) {
            ++repeats;
            continue;
        }
        const core::Instant drawn = pattern_instant(*pattern_start, *p.band, p.received);
        latency.push_back(ms(p.received - drawn));
        to_camera.push_back(ms(p.sent - drawn));
    }

    const double seconds = std::chrono::duration<double>(to - from).count();
    const double n = samples > 0 ? samples : 1;
    auto& c = state.counters;
    c["viewer_fps"] = static_cast<double>(shown) / seconds;
    c["repeats"] = static_cast<double>(repeats);
    c["unread"] = static_cast<double>(unread);
    c["engine_output_fps"] = output_fps / n;
    c["capture_fps"] = capture_fps / n;
    c["latency_p50_ms"] = percentile(latency, 0.50);
    c["latency_p95_ms"] = percentile(latency, 0.95);
    // The engine's own figure is an average; this is the one to hold it against.
    c["latency_mean_ms"] = mean(latency);
    c["to_camera_p50_ms"] = percentile(to_camera, 0.50);
    c["engine_latency_ms"] = engine_latency / n;
    c["pace_ms"] = pace / n;
    c["inference_ms"] = inference / n;
    c["scan_rate"] = scan_rate / n;
    c["failsafe_frames"] = static_cast<double>(failsafe);
    const double frames = shown ? static_cast<double>(shown) : 1;
    c["engine_cpu_ms_per_frame"] = (engine_after.cpu - engine_before.cpu) * 1000.0 / frames;
    c["engine_wait_ms_per_frame"] = (engine_after.waited - engine_before.waited) * 1000.0 / frames;
    c["detector_cores"] = (groups.detector - groups_before.detector) / seconds;
    c["compute_cores"] = (groups.compute - groups_before.compute) / seconds;
    c["pattern_cores"] = (groups.pattern - groups_before.pattern) / seconds;
    c["process_cores"] = process_cores / seconds;
    c["camera_cores"] = camera_cores / seconds;
#endif
}

// ---------------------------------------------------------------------------------------------
// The road with the text check on a drawn screen.

core::Settings text_road_settings(std::uint32_t display) {
    core::Settings s = road_settings(core::FrameRate::Fps30);
    s.source = core::SourceId::display(display);
    s.text_guard = true;
    const engine::TextConfig config = kestrovane::bench::busy_config();
    s.text_terms = config.terms;
    s.text_emails = config.emails;
    s.text_phones = config.phones;
    // This machine's names would add terms the screen does not plan for.
    s.text_system_names = false;
    s.scan_before_show = true;
    return s;
}

void text_road(benchmark::State& state, bool two_cores) {
#if !defined(KESTROVANE_ENGINE_TEST_MODELS) || !defined(KESTROVANE_CAMERA_BIN)
    state.SkipWithError("built without the test models or the camera program");
    for (auto _ : state) {}
    (void)two_cores;
#else
    const auto skip = [&](const std::string& why) {
        state.SkipWithError(why.c_str());
        for (auto _ : state) {}
    };
    std::optional<kestrovane::engine::testing::TextScreen> screen;
    try {
        screen.emplace(kestrovane::bench::busy_screen());
    } catch (const std::exception& e) {
        return skip(e.what());
    }
    std::string why;
    const auto display = kestrovane::engine::testing::DrawnDisplay::start(
        kestrovane::bench::kScreenWidth, kestrovane::bench::kScreenHeight, screen->bgra(), &why);
    if (!display) return skip("no X server: " + why);
    // The X server is no part of the program: it stays on every core, the program (and the camera
    // program it starts, as on the pattern road) goes on two.
    std::optional<kestrovane::bench::ScopedPin> pin;
    if (!kestrovane::bench::pin_cores(pin, two_cores ? kPinnedCores : 0))
        return skip("could not pin to two cores");
    // The body-part detector from the test folder; the text models are found in the source tree.
    const ScopedEnv models("KESTROVANE_MODELS", KESTROVANE_ENGINE_TEST_MODELS);
    const RuntimeDir runtime;
    const ScopedEnv runtime_env("XDG_RUNTIME_DIR", runtime.path().string());
    CameraProcess camera(runtime.path());
    if (!camera.wait_ready()) return skip("kestrovane-camera did not come up");
    Viewer viewer;
    if (!viewer.start()) return skip("the viewer thread did not start");

    std::optional<engine::Engine> eng;
    eng.emplace(text_road_settings(display->id()), [] {});
    const auto shared = eng->shared();
    const auto status = [&] { return *shared->status(); };
    const auto stats = [&] { return *shared->stats(); };
    const auto fail = [&](const std::string& text) {
        viewer.stop();
        eng.reset();
        skip(text);
    };
    const auto ready_limit = core::Clock::now() + kStartLimit;
    for (;;) {
        const engine::Status s = status();
        if (s.capture_error) return fail("capture: " + *s.capture_error);
        if (s.detector_error) return fail("detector: " + *s.detector_error);
        if (s.text_error) return fail("text check: " + *s.text_error);
        if (s.detector_ready && s.text_ready && s.vcam == engine::VcamState::Connected &&
            viewer.pictures.load() > 10)
            break;
        if (core::Clock::now() > ready_limit) return fail("the road did not come up");
        std::this_thread::sleep_for(10ms);
    }
    std::this_thread::sleep_for(kSettle);

    const auto text_cpu = [] {
        double total = 0;
        for (double v : threads_cpu([](const std::string& c) { return c.starts_with("kv-text"); }))
            total += v;
        return total;
    };
    const std::uint64_t failsafe_before = stats().failsafe_frames;
    const double text_cpu_before = text_cpu();
    const double process_cpu_before = process_cpu(::getpid());
    const core::Instant from = core::Clock::now();
    const std::uint64_t pictures_before = viewer.pictures.load();

    std::vector<double> latency;
    double output_fps = 0, capture_fps = 0, pace = 0, text_ms = 0, text_infer = 0, text_read = 0;
    double lines = 0;
    int samples = 0;
    bool text_failed = false;
    for (auto _ : state) {
        for (auto next = from + 33ms; next <= from + kMeasure; next += 33ms) {
            std::this_thread::sleep_until(next);
            const engine::Stats s = stats();
            latency.push_back(s.latency_ms);
            output_fps += s.output_fps;
            capture_fps += s.capture_fps;
            pace += s.pace_ms;
            text_ms += s.text_ms;
            text_infer += s.text_infer_ms;
            text_read += s.text_read_ms;
            lines += static_cast<double>(s.text_lines);
            ++samples;
        }
        text_failed = status().text_error.has_value();
        state.SetIterationTime(std::chrono::duration<double>(core::Clock::now() - from).count());
    }
    const double seconds = std::chrono::duration<double>(core::Clock::now() - from).count();
    const std::uint64_t shown = viewer.pictures.load() - pictures_before;
    const std::uint64_t failsafe = stats().failsafe_frames - failsafe_before;
    const double text_cores = (text_cpu() - text_cpu_before) / seconds;
    const double process_cores = (process_cpu(::getpid()) - process_cpu_before) / seconds;
    viewer.stop();
    eng.reset();
    const double n = samples > 0 ? samples : 1;
    auto& c = state.counters;
    c["viewer_fps"] = static_cast<double>(shown) / seconds;
    c["engine_output_fps"] = output_fps / n;
    c["capture_fps"] = capture_fps / n;
    c["failsafe_per_min"] = static_cast<double>(failsafe) * 60.0 / seconds;
    c["engine_latency_p95_ms"] = percentile(latency, 0.95);
    c["engine_latency_mean_ms"] = mean(latency);
    c["pace_ms"] = pace / n;
    c["text_ms"] = text_ms / n;
    c["text_infer_ms"] = text_infer / n;
    c["text_read_ms"] = text_read / n;
    c["text_lines"] = lines / n;
    c["text_cores"] = text_cores;
    c["process_cores"] = process_cores;
    // The check gave up (a stage silent past its bound): frames went out with the other checks.
    c["text_check_failed"] = text_failed ? 1 : 0;
#endif
}

void BM_TextRoad_1080p30_2Cores(benchmark::State& state) { text_road(state, true); }
void BM_TextRoad_1080p30_AllCores(benchmark::State& state) { text_road(state, false); }

void BM_Road_1080p30_2Cores(benchmark::State& state) { road(state, core::FrameRate::Fps30, true); }
void BM_Road_1080p60_2Cores(benchmark::State& state) { road(state, core::FrameRate::Fps60, true); }
void BM_Road_1080p30_AllCores(benchmark::State& state) {
    road(state, core::FrameRate::Fps30, false);
}
void BM_Road_1080p60_AllCores(benchmark::State& state) {
    road(state, core::FrameRate::Fps60, false);
}

// The pinned cases first: nothing a run leaves behind in the process was started unpinned.
BENCHMARK(BM_Road_1080p30_2Cores)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_Road_1080p60_2Cores)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_TextRoad_1080p30_2Cores)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_Road_1080p30_AllCores)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_Road_1080p60_AllCores)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_TextRoad_1080p30_AllCores)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
