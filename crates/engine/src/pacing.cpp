/*
 * Derives the pace, the delay from capture to output, from the worst latency in a recent window
 * plus a margin, capped at kMaxPace. The pace rises to that target at once but sinks only
 * gradually, in proportion to the time since the previous call.
 */
#include "kestrovane/engine/pacing.hpp"

#include <algorithm>

namespace kestrovane::engine {

void Pacer::frames_done(core::Instant t, core::Instant oldest_capture) {
    // A capture instant later than t counts as no latency instead of a negative one.
    const auto latency = std::max(t - oldest_capture, core::Clock::duration::zero());
    latencies_.emplace_back(t, latency);
    // An entry exactly as old as the window still counts.
    while (!latencies_.empty() && t - latencies_.front().first > kLatencyWindow) {
        latencies_.pop_front();
    }

    core::Clock::duration worst{};
    for (const auto& entry : latencies_) worst = std::max(worst, entry.second);
    const core::Clock::duration target = std::min<core::Clock::duration>(worst + kMargin, kMaxPace);

    core::Clock::duration elapsed{};
    if (pace_updated_) {
        // The first call after a reset has no elapsed time, and a long pause counts for at most
        // kMaxElapsed, which limits how far the pace sinks in one step.
        elapsed = std::clamp<core::Clock::duration>(t - *pace_updated_, {}, kMaxElapsed);
    }
    pace_updated_ = t;

    if (target >= pace_) {
        pace_ = target;
        return;
    }
    const double relax_s = std::chrono::duration<double>(elapsed).count() * kRelaxPerSecond;
    const auto relax =
        std::chrono::duration_cast<core::Clock::duration>(std::chrono::duration<double>(relax_s));
    const core::Clock::duration relaxed = pace_ > relax ? pace_ - relax : core::Clock::duration{};
    pace_ = std::max(relaxed, target);
}

void Pacer::reset() {
    pace_ = {};
    pace_updated_.reset();
    latencies_.clear();
}

}  // namespace kestrovane::engine
