#include "kestrovane/engine/pacing.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace kestrovane::engine {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

const core::Instant kStart = core::Instant{} + 1h;

// One pass that marked frames done: when it ran and the latency of its oldest done frame.
struct Pass {
    milliseconds at;
    milliseconds latency;
};

core::Clock::duration pace_after(const std::vector<Pass>& passes) {
    Pacer pacer;
    for (const Pass& p : passes) {
        const core::Instant t = kStart + p.at;
        pacer.frames_done(t, t - p.latency);
    }
    return pacer.pace();
}

TEST(Pacer, FollowsTheWorstRecentLatencyRisingAtOnceAndRelaxingSlowly) {
    struct Case {
        const char* name;
        std::vector<Pass> passes;
        core::Clock::duration pace;
    };
    const Case cases[] = {
        {"worst latency plus the margin", {{0ms, 80ms}, {30ms, 120ms}, {60ms, 90ms}}, 126ms},
        {"capped", {{0ms, 500ms}}, 350ms},
        // 220 ms relaxed to 200 ms in two steps of 250 ms once its latency left the window
        // (after 2 s); then latencies 80, 120 and 90 ms give a target of 126 ms, 100 ms passed,
        // and 4 % of that is 4 ms.
        {"relaxes by 4 % of the elapsed time",
         {{0ms, 214ms}, {2001ms, 80ms}, {2251ms, 120ms}, {2351ms, 90ms}},
         196ms},
        // 130 ms pace, target 126 ms, 250 ms passed: 10 ms less would be 120 ms.
        {"never below the target", {{0ms, 124ms}, {2001ms, 120ms}}, 126ms},
        // 400 ms passed count as 250 ms: 10 ms of relaxing, not 16 ms.
        {"elapsed time counts at most 250 ms", {{0ms, 294ms}, {2400ms, 10ms}}, 290ms},
        {"an entry exactly 2 s old still counts", {{0ms, 200ms}, {2000ms, 10ms}}, 206ms},
        {"a capture time after the pass counts as no latency", {{0ms, -30ms}}, 6ms},
    };
    for (const Case& c : cases) EXPECT_EQ(pace_after(c.passes), c.pace) << c.name;
}

TEST(Pacer, ResetForgetsLatenciesAndTheLastUpdate) {
    Pacer pacer;
    pacer.frames_done(kStart, kStart - 300ms);
    ASSERT_EQ(pacer.pace(), 306ms);
    pacer.reset();
    EXPECT_EQ(pacer.pace(), 0ms);
    // With no earlier update nothing has elapsed: the new, lower target is taken at once.
    pacer.frames_done(kStart + 10ms, kStart);
    EXPECT_EQ(pacer.pace(), 16ms);
}

}  // namespace
}  // namespace kestrovane::engine
