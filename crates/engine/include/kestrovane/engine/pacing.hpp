#pragma once

// The pace: one common latency that every output frame is held to, so that detector results
// arriving with a varying delay still give a smooth output. It follows the worst latency of the
// last two seconds plus a small margin, rises at once (no frame may go out before its checks) and
// relaxes slowly (4 % of the time that passed), so that a single fast result does not make the
// output jitter.
//
// Engine thread only: the end-of-pass step updates it, the release loop and the select deadline
// read it.

#include <chrono>
#include <deque>
#include <optional>
#include <utility>

#include "kestrovane/core/clock.hpp"

namespace kestrovane::engine {

class Pacer {
public:
    static constexpr auto kLatencyWindow = std::chrono::seconds(2);
    static constexpr auto kMargin = std::chrono::milliseconds(6);
    static constexpr auto kMaxPace = std::chrono::milliseconds(350);
    static constexpr auto kMaxElapsed = std::chrono::milliseconds(250);
    static constexpr double kRelaxPerSecond = 0.04;

    // The pass at t marked frames done, the oldest of them captured at oldest_capture.
    void frames_done(core::Instant t, core::Instant oldest_capture);

    // How long after its capture a done frame is due; zero until the first frames are done.
    [[nodiscard]] core::Clock::duration pace() const { return pace_; }

    // A capture restart forgets the old source's latencies.
    void reset();

private:
    core::Clock::duration pace_{};
    std::optional<core::Instant> pace_updated_;
    std::deque<std::pair<core::Instant, core::Clock::duration>> latencies_;  // oldest first
};

}  // namespace kestrovane::engine
