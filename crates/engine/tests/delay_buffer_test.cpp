#include "kestrovane/engine/delay/buffer.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace kestrovane::engine::delay {
namespace {

using namespace std::chrono_literals;

const core::Instant kStart = core::Instant{} + 1h;

Planes planes_of(std::size_t bytes) {
    Planes p;
    p.y.assign(bytes, 1);
    p.width = 2;
    p.height = 2;
    return p;
}

TEST(DelayBuffer, ResultsFindTheirSlotByNumberWhateverOrderTheyComeIn) {
    Shared s;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(s.reserve(kStart + i * 10ms), std::uint64_t(i));
    Planes late = planes_of(30);
    Planes early = planes_of(20);
    EXPECT_TRUE(s.store(2, 0, late));
    EXPECT_TRUE(s.store(1, 0, early));
    EXPECT_EQ(s.bytes, 50u);
    EXPECT_EQ(s.encoded, 2u);
    EXPECT_FALSE(s.slots[0].planes);
    ASSERT_TRUE(s.slots[1].planes);
    EXPECT_EQ(s.slots[1].planes->bytes(), 20u);

    EXPECT_FALSE(s.pop_front());  // never encoded
    EXPECT_EQ(s.base_seq, 1u);
    auto first = s.pop_front();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->bytes(), 20u);
    EXPECT_EQ(s.bytes, 30u);
    EXPECT_EQ(s.mean_frame_bytes(), 30u);
    EXPECT_EQ(s.base_seq + s.slots.size(), s.next_seq);

    // A result for a slot that was taken out finds nothing and is handed back.
    Planes stale = planes_of(5);
    EXPECT_FALSE(s.store(0, 0, stale));
    EXPECT_EQ(stale.bytes(), 5u);
    EXPECT_EQ(s.bytes, 30u);
}

TEST(DelayBuffer, AClearDiscardsResultsOfTheOldGenerationEvenForTheSameNumberAndIndex) {
    Shared s;
    s.reserve(kStart);
    Planes old = planes_of(10);
    ASSERT_TRUE(s.store(0, 0, old));
    s.reserve(kStart + 10ms);
    s.clear();
    EXPECT_EQ(s.bytes, 0u);
    EXPECT_EQ(s.encoded, 0u);
    EXPECT_TRUE(s.slots.empty());
    EXPECT_EQ(s.generation, 1u);
    EXPECT_EQ(s.base_seq, 2u);
    EXPECT_EQ(s.next_seq, 2u);

    EXPECT_EQ(s.reserve(kStart + 20ms), 2u);
    // Same number, same index, old generation: an encoder that started before the clear.
    Planes before_clear = planes_of(10);
    EXPECT_FALSE(s.store(2, 0, before_clear));
    Planes after_clear = planes_of(10);
    EXPECT_FALSE(s.store(1, 1, after_clear)) << "numbers before the clear are gone";
    EXPECT_TRUE(s.store(2, 1, after_clear));
    EXPECT_EQ(s.bytes, 10u);
}

// Frames offered every `interval` with a buffer holding `bytes` of frames of `mean` bytes.
struct Offers {
    Thinning thinning;
    core::Instant now = kStart;
    int admitted = 0;
    int started = 0;
    int stopped = 0;

    void run(int n, core::Duration interval, core::Duration delay, std::uint64_t bytes,
             std::uint64_t mean, std::uint64_t limit) {
        for (int i = 0; i < n; ++i) {
            const Thinning::Decision d = thinning.offer(now, delay, bytes, mean, limit);
            admitted += d.admit;
            started += d.change == Thinning::Change::Started;
            stopped += d.change == Thinning::Change::Stopped;
            now += interval;
        }
    }
};

TEST(DelayThinning, AdmitsEveryFrameWhileADelayOfThemFits) {
    struct Case {
        const char* name;
        std::uint64_t mean;
        std::uint64_t bytes;
    };
    // 1 s at 100 fps of 1000-byte frames is 100,000 bytes; the limit is 200,000.
    const Case cases[] = {
        {"nothing encoded yet", 0, 0},
        {"half the limit", 1000, 100'000},
        {"just under the target", 1790, 150'000},
    };
    for (const Case& c : cases) {
        Offers o;
        o.run(300, 10ms, 1s, c.bytes, c.mean, 200'000);
        EXPECT_EQ(o.admitted, 300) << c.name;
        EXPECT_EQ(o.started, 0) << c.name;
        EXPECT_FALSE(o.thinning.active()) << c.name;
    }
}

TEST(DelayThinning, ThinsToTheRateAtWhichADelayFillsTheTarget) {
    // 100 fps of 5000-byte frames for 1 s would need 500,000 bytes; 90 % of a 200,000 limit
    // holds 36 frames: one every 27.8 ms, 36 of every 100.
    Offers o;
    o.run(1000, 10ms, 1s, 100'000, 5000, 200'000);
    EXPECT_EQ(o.started, 1);
    EXPECT_EQ(o.stopped, 0);
    EXPECT_TRUE(o.thinning.active());
    EXPECT_NEAR(o.admitted, 360, 15);
}

TEST(DelayThinning, FrameRatesJustAboveTheTargetAreNotHalved) {
    // The spacing of 10.5 ms against frames 10 ms apart: about 95 of 100 go in, not 50.
    Offers o;
    o.run(1000, 10ms, 1s, 100'000, 1890, 200'000);
    EXPECT_TRUE(o.thinning.active());
    EXPECT_NEAR(o.admitted, 950, 15);
}

TEST(DelayThinning, AFullBufferTakesNothingAndStartsThinning) {
    Offers o;
    o.run(10, 10ms, 1s, 200'000, 0, 200'000);
    EXPECT_EQ(o.admitted, 0);
    EXPECT_EQ(o.started, 1);
}

TEST(DelayThinning, EndsOnceWhenTheFramesComeSlowlyEnoughAndOnClear) {
    Offers o;
    o.run(200, 10ms, 1s, 150'000, 5000, 200'000);
    ASSERT_TRUE(o.thinning.active());
    // 5000-byte frames 40 ms apart fill 125,000 bytes in a second: under 80 % of the limit.
    o.run(200, 40ms, 1s, 150'000, 5000, 200'000);
    EXPECT_EQ(o.started, 1);
    EXPECT_EQ(o.stopped, 1);
    EXPECT_FALSE(o.thinning.active());
    EXPECT_EQ(o.thinning.reset(), Thinning::Change::None);

    o.run(200, 10ms, 1s, 150'000, 5000, 200'000);
    EXPECT_EQ(o.started, 2);
    EXPECT_EQ(o.thinning.reset(), Thinning::Change::Stopped);
    EXPECT_FALSE(o.thinning.active());
}

TEST(DelayThinning, FramesBetweenTargetAndEndKeepItGoing) {
    Offers o;
    o.run(200, 10ms, 1s, 150'000, 5000, 200'000);
    // 5000 bytes every 30 ms: 167,000 bytes a second, between 80 % and 90 % of the limit.
    o.run(300, 30ms, 1s, 150'000, 5000, 200'000);
    EXPECT_EQ(o.stopped, 0);
    EXPECT_TRUE(o.thinning.active());
}

}  // namespace
}  // namespace kestrovane::engine::delay
