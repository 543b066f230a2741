/*
 * Drives a Recorder with made-up times and checks the Sample that comes out once a whole second
 * has passed since the last one. The fixture holds the Stats and LoopCounters that a test fills
 * before it calls tick. Live numbers are copied and stay as they are, while the counters are used
 * up by a sample and start again from zero. CPU and memory figures come from the running process
 * and machine, so they are only checked against bounds. The last test covers keep_sample, which
 * limits how many samples a deque holds.
 */
#include "kestrovane/engine/insights/recorder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>

namespace kestrovane::engine::insights {
namespace {

using namespace std::chrono_literals;

class RecorderTest : public ::testing::Test {
protected:
    // Time is given as an offset from start_, so a test moves the clock by argument and never
    // sleeps. An empty result means that no sample was due.
    std::optional<Sample> tick(core::Duration since_start, std::uint64_t read = 0) {
        return recorder_.tick_at(start_ + since_start, stats_, read, counters_);
    }

    // Must stay above recorder_: members are initialised in the order of declaration, and
    // recorder_ is built from this value.
    const core::Instant start_ = core::Clock::now();
    Recorder recorder_{start_};
    Stats stats_;
    LoopCounters counters_;
};

TEST_F(RecorderTest, NothingBeforeAWholeSecondAndTheCountersKeepCounting) {
    counters_.captured = 29;
    counters_.busy = 300ms;
    EXPECT_FALSE(tick(999ms));
    EXPECT_EQ(counters_.captured, 29u);
    EXPECT_EQ(counters_.busy, 300ms);

    // The 300 ms set above were left alone by the early tick, so they now count over the full 1000
    // ms: 30 %.
    const auto sample = tick(1000ms);
    ASSERT_TRUE(sample);
    EXPECT_EQ(sample->in, 29u);
    EXPECT_FLOAT_EQ(sample->busy, 30.0f);
    EXPECT_EQ(sample->t, 1u);
}

TEST_F(RecorderTest, TheNextSecondCountsFromTheLastSample) {
    // The late sample at 1.5 s moves the next one to 2.5 s. At 2499 ms only 999 ms have passed,
    // although the clock has crossed the 2 s mark.
    ASSERT_TRUE(tick(1500ms));
    EXPECT_FALSE(tick(2499ms));
    const auto sample = tick(2500ms);
    ASSERT_TRUE(sample);
    EXPECT_EQ(sample->t, 2u);  // whole seconds since the start, 2.5 s cut down
}

TEST_F(RecorderTest, BusyIsAShareOfTheSpanSinceTheLastSampleCappedAtHundred) {
    struct Case {
        core::Duration busy;
        core::Duration span;
        float percent;
    };
    // 500 ms of 2 s is 25 %, so the real span is the divisor, not a fixed second. 1500 ms of 1 s
    // would be 150 % and is cut to 100.
    const Case cases[] = {
        {0ms, 1s, 0.0f},  {250ms, 1s, 25.0f},   {500ms, 2s, 25.0f},
        {1s, 1s, 100.0f}, {1500ms, 1s, 100.0f},
    };
    core::Duration at{};
    for (const Case& c : cases) {
        // Summing the spans puts the ticks at 1, 2, 4, 5 and 6 s, so the time since the last
        // sample is the case's own span.
        at += c.span;
        counters_.busy = c.busy;
        const auto sample = tick(at);
        ASSERT_TRUE(sample);
        EXPECT_FLOAT_EQ(sample->busy, c.percent) << c.busy.count() << " of " << c.span.count();
        EXPECT_LE(sample->busy, 100.0f);
    }
}

TEST_F(RecorderTest, ASampleTakesEveryCounterAndResetsThem) {
    counters_.ingest_total = 30ms;
    counters_.ingest_count = 4;
    counters_.render_total = 9ms;
    counters_.render_count = 0;  // a total without a count is no mean
    counters_.pending_peak = 6;
    counters_.crops_peak = 5;
    counters_.latency_peak = 140.5f;
    counters_.gap_peak = 50.25f;
    counters_.captured = 30;
    counters_.sent = 27;
    counters_.skipped = 2;
    counters_.dropped = 1;
    counters_.dense = 3;
    counters_.overflow = 4;

    const auto s = tick(1s, /*read=*/11);
    ASSERT_TRUE(s);
    // 30 ms over 4 counts is a mean of 7.5 ms.
    EXPECT_FLOAT_EQ(s->ingest, 7.5f);
    EXPECT_FLOAT_EQ(s->render, 0.0f);
    EXPECT_EQ(s->pend, 6u);
    EXPECT_EQ(s->scrop, 5u);
    EXPECT_FLOAT_EQ(s->latmax, 140.5f);
    EXPECT_FLOAT_EQ(s->gap, 50.25f);
    EXPECT_EQ(s->in, 30u);
    EXPECT_EQ(s->sent, 27u);
    EXPECT_EQ(s->skip, 2u);
    EXPECT_EQ(s->drop, 1u);
    EXPECT_EQ(s->dense, 3u);
    EXPECT_EQ(s->ovfl, 4u);
    EXPECT_EQ(s->read, 11u);

    const LoopCounters zero;
    EXPECT_EQ(counters_.busy, zero.busy);
    EXPECT_EQ(counters_.ingest_total, zero.ingest_total);
    EXPECT_EQ(counters_.ingest_count, 0u);
    EXPECT_EQ(counters_.render_total, zero.render_total);
    EXPECT_EQ(counters_.pending_peak, 0u);
    EXPECT_EQ(counters_.crops_peak, 0u);
    EXPECT_EQ(counters_.latency_peak, 0.0f);
    EXPECT_EQ(counters_.gap_peak, 0.0f);
    // None of these counts was set below zero, so a single one left standing would make the sum
    // differ from 0.
    EXPECT_EQ(counters_.captured + counters_.sent + counters_.skipped + counters_.dropped +
                  counters_.dense + counters_.overflow,
              0u);
}

TEST_F(RecorderTest, CopiesTheLiveNumbers) {
    stats_.output_fps = 29.5f;
    stats_.capture_fps = 30;
    stats_.latency_ms = 95;
    stats_.pace_ms = 101;
    stats_.inference_ms = 40;
    stats_.scan_rate = 12;
    stats_.scene_ms = 7;
    stats_.text_ms = 80;
    stats_.text_infer_ms = 50;
    stats_.text_cpu_ms = 10;
    stats_.text_read_ms = 15;
    stats_.text_input_ms = 5;
    stats_.text_lines = 9;
    stats_.active_regions = 3;
    const auto s = tick(1s);
    ASSERT_TRUE(s);
    // Exact comparison works because 29.5 and the whole numbers have exact float forms. The inputs
    // all differ, so two swapped fields would show.
    EXPECT_EQ(s->out, 29.5f);
    EXPECT_EQ(s->cap, 30.0f);
    EXPECT_EQ(s->lat, 95.0f);
    EXPECT_EQ(s->pace, 101.0f);
    EXPECT_EQ(s->nudenet, 40.0f);
    EXPECT_EQ(s->scans, 12.0f);
    EXPECT_EQ(s->scene, 7.0f);
    EXPECT_EQ(s->text, 80.0f);
    EXPECT_EQ(s->tinf, 50.0f);
    EXPECT_EQ(s->tcpu, 10.0f);
    EXPECT_EQ(s->tread, 15.0f);
    EXPECT_EQ(s->tin, 5.0f);
    EXPECT_EQ(s->lines, 9u);
    EXPECT_EQ(s->reg, 3u);
}

TEST_F(RecorderTest, FailsafeIsTheGrowthOfTheTotalAndZeroWhenTheTotalRestarted) {
    struct Step {
        std::uint64_t total;
        std::uint64_t fsafe;
    };
    // 2 is below the 8 seen before: a restarted count, not 2 - 8.
    const Step steps[] = {{5, 5}, {8, 3}, {8, 0}, {2, 0}, {4, 2}};
    core::Duration at{};
    for (const Step& step : steps) {
        at += 1s;
        // The total is compared with the one at the previous sample. After the restart at 2 the
        // base is 2 as well, so the step to 4 gives 2.
        stats_.failsafe_frames = step.total;
        const auto s = tick(at);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->fsafe, step.fsafe) << "total " << step.total;
    }
}

TEST_F(RecorderTest, AClockBeforeTheLastSampleGivesNothing) {
    ASSERT_TRUE(tick(2s));
    // One second before the last sample; the next line goes back even before the start. A negative
    // span must not pass for a whole second.
    EXPECT_FALSE(tick(1s));
    EXPECT_FALSE(recorder_.tick_at(start_ - 5s, stats_, 0, counters_));
}

TEST_F(RecorderTest, MeasuresThisProcessAndTheMachine) {
    ASSERT_TRUE(tick(1s));
    // Work for a moment so the second read has CPU time to see.
    volatile double sink = 0;
    // The volatile sink keeps the compiler from removing the loop.
    for (int i = 0; i < 20'000'000; ++i) sink = sink + i * 0.5;
    const auto s = tick(2s);
    ASSERT_TRUE(s);
    EXPECT_GT(s->ram, 1.0f);  // MiB; a test program with its libraries is well above one
    EXPECT_LT(s->ram, 1024.0f * 1024.0f);
    // No upper bound, since a process on several cores can exceed 100 %; the machine's share
    // cannot.
    EXPECT_GE(s->cpu, 0.0f);
    EXPECT_GE(s->syscpu, 0.0f);
    EXPECT_LE(s->syscpu, 100.0f);
}

TEST(KeepSample, KeepsTheNewestThreeHundredOldestFirst) {
    std::deque<Sample> samples;
    for (std::uint64_t t = 0; t < 305; ++t) {
        Sample s;
        s.t = t;
        keep_sample(samples, s);
        EXPECT_EQ(samples.size(), std::min<std::size_t>(t + 1, kKeptSamples));
    }
    // 305 samples went in and 300 stay, so t = 0 to 4 were dropped from the front.
    EXPECT_EQ(samples.front().t, 5u);
    EXPECT_EQ(samples.back().t, 304u);
}

}  // namespace
}  // namespace kestrovane::engine::insights
