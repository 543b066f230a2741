// The text check's scans of a busy 1080p screen (bench/busy_screen.hpp: about forty lines of
// mixed text, eight terms, e-mail addresses and phone numbers), through the real text threads
// and their channels as the engine drives them: a Detect job, its lines sent on as a Read job.
//
//   BM_FirstScan     detection and reading with nothing cached
//   BM_SteadyScan    the same screen again: every line from the cache
//   BM_ScrolledScan  the screen after a 37 px scroll, the cache holding the screen before it
//
// Targets: first scan ≤ 200 ms on 4 cores and ≤ 350 ms on 2 cores, steady ≤ 30 ms, scrolled
// ≤ 120 ms. Each case runs pinned to `cores` CPUs (0: all this process may use) with the text
// detector sized for `side` as its longest input side (1280: the Fast body-part model, 1920: the
// Accurate one, the default); the sessions' thread counts follow the pinned cores.
//
// The scan counters come from the threads' own answers: `det_input_ms` (the frame scaled for the
// detector), `det_infer_ms`, `det_cpu_ms` (tensor, boxes and lines), `read_input_ms` (following
// the lines, their cache keys and line images), `read_ms` (the recognisers with spotting, which
// overlaps them), `lines` and `fresh` (lines the models read).
//
// BM_ScanParts runs the same library calls one after the other on the pinned bench thread, to
// say where a first scan's time goes: the detector's stages, each recogniser (320/640/1280) with
// its line count, and spotting on its own (in the threads it overlaps the next recogniser run).

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "busy_screen.hpp"
#include "kestrovane/core/channel.hpp"
#include "kestrovane/core/thread.hpp"
#include "kestrovane/detect/session.hpp"
#include "kestrovane/detect/text.hpp"
#include "kestrovane/engine/text/cache.hpp"
#include "kestrovane/engine/text/lines.hpp"
#include "kestrovane/engine/text/scans.hpp"
#include "kestrovane/engine/text/spawn.hpp"
#include "kestrovane/engine/text/spotting.hpp"
#include "scoped_pin.hpp"

namespace {

namespace core = kestrovane::core;
namespace engine = kestrovane::engine;
namespace media = kestrovane::media;
namespace text = kestrovane::engine::text;
namespace dt = kestrovane::detect::text;
using engine::TextJob;
using engine::TextResult;
using kestrovane::bench::busy_config;
using kestrovane::bench::busy_screen;
using kestrovane::bench::kScreenHeight;
using kestrovane::bench::kScreenWidth;
using kestrovane::bench::kScrollPixels;
using kestrovane::bench::ScopedPin;

// Model loads and a scan on a busy machine: far beyond any scan, short of a hung thread.
constexpr auto kReplyWait = std::chrono::seconds(60);

double ms(core::Duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The two text threads for one core count and detector size, fed as the engine feeds them.
class Rig {
public:
    Rig(std::uint32_t max_side)
        : compositor_(make_compositor()),
          size_(text::detector_input_size(kScreenWidth, kScreenHeight, max_side)),
          scale_(text::input_scale(kScreenWidth, kScreenHeight, max_side)) {
        auto [dtx, drx] = core::unbounded<TextJob>();
        auto [rtx, rrx] = core::unbounded<TextJob>();
        auto [otx, orx] = core::unbounded<TextResult>();
        detect_tx_.emplace(std::move(dtx));
        read_tx_.emplace(std::move(rtx));
        results_.emplace(std::move(orx));
        thread_ = text::spawn(std::move(drx), std::move(rrx), std::move(otx), compositor_.inputs(),
                              compositor_.inputs(), size_);
        const TextResult first = next();
        const auto* status = std::get_if<TextResult::Status>(&first.result);
        if (status == nullptr) throw std::runtime_error("the text threads did not report");
        if (status->error) throw std::runtime_error("text models: " + *status->error);
        send(*read_tx_, TextJob{TextJob::Config{busy_config()}});
    }

    ~Rig() {
        // The threads end when their job channels close; the owner joins them.
        detect_tx_.reset();
        read_tx_.reset();
        if (thread_.joinable()) thread_.join();
    }

    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    media::Compositor& compositor() { return compositor_; }

    struct Scan {
        core::Duration total{};
        TextResult::Detected detected;
        TextResult::Read read;
    };

    // One frame through both threads, timed from the Detect job to the reading's answer.
    Scan scan(const std::shared_ptr<const media::StagedFrame>& frame) {
        const std::uint64_t seq = ++seq_;
        const core::Instant start = core::Clock::now();
        send(*detect_tx_,
             TextJob{TextJob::Detect{frame, seq, size_, {kScreenWidth, kScreenHeight}, scale_}});
        Scan out;
        out.detected = expect<TextResult::Detected>();
        std::vector<text::Line> lines = out.detected.lines;
        if (lines.empty()) throw std::runtime_error("no lines found");
        send(*read_tx_,
             TextJob{TextJob::Read{std::move(lines), frame, seq, text::read_tolerance(scale_)}});
        out.read = expect<TextResult::Read>();
        out.total = core::Clock::now() - start;
        return out;
    }

    void clear_cache() { send(*read_tx_, TextJob{TextJob::ClearCache{}}); }

private:
    static media::Compositor make_compositor() {
        auto made = media::Compositor::create();
        if (!made) throw std::runtime_error(made.error().full_text());
        return std::move(*made);
    }

    static void send(core::Sender<TextJob>& to, TextJob job) {
        if (!to.try_send(std::move(job))) throw std::runtime_error("a text thread has ended");
    }

    TextResult next() {
        auto result = results_->recv_for(kReplyWait);
        if (!result) throw std::runtime_error("no answer from the text threads");
        return std::move(*result);
    }

    template <class T>
    T expect() {
        TextResult r = next();
        if (auto* t = std::get_if<T>(&r.result)) return std::move(*t);
        throw std::runtime_error("the scan failed (see the log)");
    }

    media::Compositor compositor_;
    std::pair<std::uint32_t, std::uint32_t> size_;
    float scale_;
    std::optional<core::Sender<TextJob>> detect_tx_;
    std::optional<core::Sender<TextJob>> read_tx_;
    std::optional<core::Receiver<TextResult>> results_;
    core::NamedThread thread_;
    std::uint64_t seq_ = 0;
};

// Sums of the threads' own figures over the iterations.
struct Figures {
    double det_input = 0, det_infer = 0, det_cpu = 0, read_input = 0, read = 0;
    double lines = 0, fresh = 0;

    void add(const Rig::Scan& s) {
        det_input += ms(s.detected.input);
        det_infer += ms(s.detected.inference);
        det_cpu += ms(s.detected.cpu);
        read_input += ms(s.read.input);
        read += ms(s.read.read);
        lines += static_cast<double>(s.read.lines.size());
        fresh += static_cast<double>(s.read.fresh);
    }

    void report(benchmark::State& state, std::size_t cores) const {
        const auto avg = [](double v) {
            return benchmark::Counter(v, benchmark::Counter::kAvgIterations);
        };
        auto& c = state.counters;
        c["det_input_ms"] = avg(det_input);
        c["det_infer_ms"] = avg(det_infer);
        c["det_cpu_ms"] = avg(det_cpu);
        c["read_input_ms"] = avg(read_input);
        c["read_ms"] = avg(read);
        c["lines"] = avg(lines);
        c["fresh"] = avg(fresh);
        c["cores"] = static_cast<double>(cores);
        // What each session of the threads was built with under this pin.
        c["ort_threads"] = kestrovane::detect::cpu_thread_count();
    }
};

enum class Kind { First, Steady, Scrolled };

void scans(benchmark::State& state, Kind kind) {
    const auto cores = static_cast<std::size_t>(state.range(0));
    const auto side = static_cast<std::uint32_t>(state.range(1));
    // In place before the threads, the compositor's workers and the sessions are made: their
    // thread counts follow the CPUs they may use.
    std::optional<ScopedPin> pin;
    if (!kestrovane::bench::pin_cores(pin, cores)) {
        state.SkipWithError("cannot pin to that many cores");
        return;
    }
    try {
        Rig rig(side);
        const auto screen = busy_screen().stage(rig.compositor());
        const auto scrolled = busy_screen(kScrollPixels).stage(rig.compositor());
        // A first scan warms the buffers every later one reuses.
        (void)rig.scan(screen);
        Figures figures;
        for (auto _ : state) {
            Rig::Scan s;
            switch (kind) {
                case Kind::First:
                    rig.clear_cache();
                    s = rig.scan(screen);
                    break;
                case Kind::Steady:
                    s = rig.scan(screen);
                    break;
                case Kind::Scrolled:
                    // The screen before the scroll, read afresh, then the timed scan after it.
                    rig.clear_cache();
                    (void)rig.scan(screen);
                    s = rig.scan(scrolled);
                    break;
            }
            state.SetIterationTime(std::chrono::duration<double>(s.total).count());
            figures.add(s);
        }
        figures.report(state, cores > 0 ? cores : core::usable_processors());
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

void BM_FirstScan(benchmark::State& state) { scans(state, Kind::First); }
void BM_SteadyScan(benchmark::State& state) { scans(state, Kind::Steady); }
void BM_ScrolledScan(benchmark::State& state) { scans(state, Kind::Scrolled); }

void pinned(benchmark::internal::Benchmark* b) {
    b->ArgNames({"cores", "side"});
    for (const std::int64_t side : {1280, 1920}) {
        for (const std::int64_t cores : {2, 4}) b->Args({cores, side});
    }
}

void unpinned(benchmark::internal::Benchmark* b) {
    b->ArgNames({"cores", "side"})->Args({0, 1280})->Args({0, 1920});
}

// ---------------------------------------------------------------------------------------------
// Where a first scan's time goes.

using Box = std::array<float, 4>;

template <class T>
T take(core::Result<T> r, const char* what) {
    if (!r) throw std::runtime_error(std::string(what) + ": " + r.error().full_text());
    return std::move(*r);
}

void BM_ScanParts(benchmark::State& state) {
    const auto cores = static_cast<std::size_t>(state.range(0));
    const auto side = static_cast<std::uint32_t>(state.range(1));
    std::optional<ScopedPin> pin;
    if (!kestrovane::bench::pin_cores(pin, cores)) {
        state.SkipWithError("cannot pin to that many cores");
        return;
    }
    try {
        auto compositor = take(media::Compositor::create(), "compositor");
        media::FrameInputs inputs = compositor.inputs();
        const auto [w, h] = text::detector_input_size(kScreenWidth, kScreenHeight, side);
        const float scale = text::input_scale(kScreenWidth, kScreenHeight, side);
        auto detector = take(dt::TextDetector::load(w, h), "detector");
        std::vector<dt::TextReader> readers;
        for (const text::Variant& v : text::kVariants)
            readers.push_back(take(dt::TextReader::load(v.batch, v.width), "reader"));
        const auto charset = readers.front().charset();
        std::vector<kestrovane::detect::text::spot::Term> terms;
        for (const std::string& t : busy_config().terms) {
            if (auto term = kestrovane::detect::text::spot::Term::create(t, *charset))
                terms.push_back(std::move(*term));
        }
        const text::SpotSetup setup{terms, charset.get(), true, true};
        const auto frame = busy_screen().stage(compositor);

        const auto since = [](core::Instant from) { return ms(core::Clock::now() - from); };
        double input = 0, tensor = 0, infer = 0, find = 0, keys = 0, spot = 0;
        std::array<double, 3> line_input{}, read{}, count{};
        for (auto _ : state) {
            core::Instant t = core::Clock::now();
            const auto rgba = take(inputs.text_input(*frame, w, h, scale), "input");
            input += since(t);
            t = core::Clock::now();
            const std::vector<float> planar = dt::det_tensor(rgba, w, h);
            tensor += since(t);
            t = core::Clock::now();
            const auto map = take(detector.run(planar), "detector run");
            infer += since(t);
            t = core::Clock::now();
            const auto boxes = dt::boxes(map.probabilities, w, h, 0.2f, 0.4f);
            const std::vector<text::Line> lines =
                text::cut_lines(boxes, scale, kScreenWidth, kScreenHeight);
            find += since(t);

            t = core::Clock::now();
            std::vector<Box> all;
            for (const text::Line& l : lines) all.push_back({l.x, l.y, l.w, l.h});
            const auto sigs = take(inputs.text_sigs(*frame, all), "signatures");
            std::uint64_t key_sum = 0;
            for (std::size_t i = 0; i < lines.size(); ++i) {
                key_sum += text::line_key(lines[i].width, lines[i].variant, lines[i].h,
                                          sigs.subspan(i * text::kSigValues, text::kSigValues));
            }
            benchmark::DoNotOptimize(key_sum);
            keys += since(t);

            for (std::size_t v = 0; v < text::kVariants.size(); ++v) {
                const text::Variant variant = text::kVariants[v];
                std::vector<Box> picked;
                std::vector<std::uint32_t> widths, real;
                for (const text::Line& l : lines) {
                    if (l.variant != v) continue;
                    picked.push_back({l.x, l.y, l.w, l.h});
                    widths.push_back(std::min(l.width, variant.width));
                    real.push_back(l.width);
                }
                count[v] += static_cast<double>(picked.size());
                if (picked.empty()) continue;
                t = core::Clock::now();
                const auto floats =
                    take(inputs.text_lines(*frame, picked, widths, variant.width), "line images");
                line_input[v] += since(t);
                const std::size_t values = 3 * dt::kLineHeight * variant.width;
                for (std::size_t from = 0; from < picked.size(); from += variant.batch) {
                    const std::size_t n = std::min(variant.batch, picked.size() - from);
                    t = core::Clock::now();
                    const auto out =
                        take(readers[v].run(floats.subspan(from * values, n * values)), "reading");
                    read[v] += since(t);
                    t = core::Clock::now();
                    for (std::size_t i = 0; i < out.lines.size(); ++i)
                        benchmark::DoNotOptimize(
                            text::spot_line(out.lines[i], real[from + i], setup));
                    spot += since(t);
                }
            }
        }
        const auto avg = [](double v) {
            return benchmark::Counter(v, benchmark::Counter::kAvgIterations);
        };
        auto& c = state.counters;
        c["det_input_ms"] = avg(input);
        c["det_tensor_ms"] = avg(tensor);
        c["det_infer_ms"] = avg(infer);
        c["det_boxes_ms"] = avg(find);
        c["keys_ms"] = avg(keys);
        const char* names[] = {"320", "640", "1280"};
        for (std::size_t v = 0; v < 3; ++v) {
            c[std::string("lines_") + names[v]] = avg(count[v]);
            c[std::string("line_input_") + names[v] + "_ms"] = avg(line_input[v]);
            c[std::string("read_") + names[v] + "_ms"] = avg(read[v]);
        }
        c["spot_ms"] = avg(spot);
        c["det_threads"] = detector.session().intra_threads();
        c["read_threads"] = readers.front().session().intra_threads();
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

// A scan case is timed by the scan alone, set-up and screen changes left out.
void scan_timing(benchmark::internal::Benchmark* b) {
    b->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
}

// Pinned cases first: nothing a run leaves behind in the process was started unpinned.
BENCHMARK(BM_FirstScan)->Apply(pinned)->Apply(scan_timing);
BENCHMARK(BM_SteadyScan)->Apply(pinned)->Apply(scan_timing);
BENCHMARK(BM_ScrolledScan)->Apply(pinned)->Apply(scan_timing);
BENCHMARK(BM_ScanParts)->Apply(pinned)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_FirstScan)->Apply(unpinned)->Apply(scan_timing);
BENCHMARK(BM_SteadyScan)->Apply(unpinned)->Apply(scan_timing);
BENCHMARK(BM_ScrolledScan)->Apply(unpinned)->Apply(scan_timing);
BENCHMARK(BM_ScanParts)->Apply(unpinned)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
