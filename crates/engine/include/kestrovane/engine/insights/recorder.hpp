#pragma once

// The per-second sampler of the engine loop: once a second it turns the loop's counters, a copy
// of the live numbers and the machine's CPU and memory figures into one Sample.

#include <sys/types.h>

#include <cstdint>
#include <optional>

#include "kestrovane/core/clock.hpp"
#include "kestrovane/core/system_stats.hpp"
#include "kestrovane/engine/counters.hpp"
#include "kestrovane/engine/insights/sample.hpp"
#include "kestrovane/engine/shared.hpp"

namespace kestrovane::engine::insights {

// Lives on the engine thread with the worker; t of every sample counts from its construction.
class Recorder {
public:
    explicit Recorder(core::Instant start = core::Clock::now());

    // A sample once at least a whole second has passed since the last one, else nothing (the
    // counters keep counting). `stats` is a copy taken under the stats lock; `read` is the text
    // check's count of recognised lines in its last finished scan. A sample resets `counters`.
    std::optional<Sample> tick(const Stats& stats, std::uint64_t read, LoopCounters& counters);

    // The same at a given instant, for callers that own the clock.
    std::optional<Sample> tick_at(core::Instant now, const Stats& stats, std::uint64_t read,
                                  LoopCounters& counters);

private:
    std::optional<Sample> tick_at(core::Instant now, const Stats& stats, std::uint64_t read,
                                  LoopCounters& counters, bool read_clock_after);

    core::SystemStats system_;
    std::optional<pid_t> pid_;
    core::Instant start_;
    core::Instant last_tick_;
    // Stats.failsafe_frames at the last sample; the counter is a running total.
    std::uint64_t failsafe_seen_ = 0;
};

}  // namespace kestrovane::engine::insights
