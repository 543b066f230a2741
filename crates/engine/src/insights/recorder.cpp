/*
 * Turns the engine's statistics and the loop's counters into at most one Sample per second. Both
 * shorter entry points lead to the five-argument tick_at, which returns nothing until a second has
 * passed since the last sample; then it reads process and system load, fills the sample and clears
 * the caller's counters. last_tick_ and failsafe_seen_ carry the state from one sample to the
 * next.
 */
#include "kestrovane/engine/insights/recorder.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace kestrovane::engine::insights {
namespace {

constexpr double kBytesPerMiB = 1048576.0;

float mean_ms(core::Duration total, std::uint32_t count) {
    // Without a measurement the mean is 0 instead of a division by zero.
    if (count == 0) return 0;
    return static_cast<float>(std::chrono::duration<double, std::milli>(total).count() /
                              static_cast<double>(count));
}

}  // namespace

Recorder::Recorder(core::Instant start) : pid_(::getpid()), start_(start), last_tick_(start) {}

std::optional<Sample> Recorder::tick(const Stats& stats, std::uint64_t read,
                                     LoopCounters& counters) {
    return tick_at(core::Clock::now(), stats, read, counters, /*read_clock_after=*/true);
}

std::optional<Sample> Recorder::tick_at(core::Instant now, const Stats& stats, std::uint64_t read,
                                        LoopCounters& counters) {
    return tick_at(now, stats, read, counters, /*read_clock_after=*/false);
}

std::optional<Sample> Recorder::tick_at(core::Instant now, const Stats& stats, std::uint64_t read,
                                        LoopCounters& counters, bool read_clock_after) {
    // A clock that went backwards gives a negative span, which is below a second as well.
    const core::Duration elapsed = now - last_tick_;
    // An early return leaves last_tick_ and the counters alone, so they keep gathering until a
    // later call takes the sample.
    if (elapsed < std::chrono::seconds(1)) return std::nullopt;

    float cpu = 0;
    float ram = 0;
    // Without a pid, or when the process is not found, cpu and ram stay 0 and the sample is still
    // taken.
    if (pid_) {
        system_.refresh_process(*pid_);
        if (const auto process = system_.process(*pid_)) {
            cpu = process->cpu_percent;
            ram = static_cast<float>(static_cast<double>(process->resident_bytes) / kBytesPerMiB);
        }
    }
    system_.refresh_cpu();

    Sample s;
    // An instant before start_ would give a negative count that wraps in the unsigned cast, so it
    // is reported as 0.
    s.t = now >= start_
              ? static_cast<std::uint64_t>(
                    std::chrono::duration_cast<std::chrono::seconds>(now - start_).count())
              : 0;
    s.out = stats.output_fps;
    s.cap = stats.capture_fps;
    s.lat = stats.latency_ms;
    s.latmax = counters.latency_peak;
    s.pace = stats.pace_ms;
    s.gap = counters.gap_peak;
    s.ingest = mean_ms(counters.ingest_total, counters.ingest_count);
    s.render = mean_ms(counters.render_total, counters.render_count);
    const auto busy = std::chrono::duration<float>(counters.busy).count();
    const auto span = std::chrono::duration<float>(elapsed).count();
    // The early return guarantees a span of at least one second, so the division is defined. 0.25
    // s of work in a span of 1.25 s gives 20 %.
    s.busy = std::min(busy / span * 100.0f, 100.0f);
    s.nudenet = stats.inference_ms;
    s.scans = stats.scan_rate;
    s.scene = stats.scene_ms;
    s.text = stats.text_ms;
    s.tinf = stats.text_infer_ms;
    s.tcpu = stats.text_cpu_ms;
    s.tread = stats.text_read_ms;
    s.tin = stats.text_input_ms;
    s.lines = stats.text_lines;
    s.read = read;
    // The total restarts when the engine does; a smaller total is a new count, not a negative one.
    s.fsafe = stats.failsafe_frames >= failsafe_seen_ ? stats.failsafe_frames - failsafe_seen_ : 0;
    // Updated even when the total fell: after a restart from 40 to 3 this sample shows 0, and a
    // later total of 8 shows 5.
    failsafe_seen_ = stats.failsafe_frames;
    s.dense = counters.dense;
    s.ovfl = counters.overflow;
    s.scrop = counters.crops_peak;
    s.in = counters.captured;
    s.sent = counters.sent;
    s.skip = counters.skipped;
    s.drop = counters.dropped;
    s.pend = counters.pending_peak;
    s.reg = stats.active_regions;
    s.cpu = cpu;
    s.syscpu = system_.global_cpu();
    s.ram = ram;

    // With the live clock the next span begins after the system reads above, so their duration
    // belongs to neither span. With a given instant it begins exactly there, and the result
    // depends on the caller's times alone.
    last_tick_ = read_clock_after ? core::Clock::now() : now;
    counters = LoopCounters{};
    return s;
}

}  // namespace kestrovane::engine::insights
