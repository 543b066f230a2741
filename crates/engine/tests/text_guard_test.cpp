#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "kestrovane/core/testing/log_capture.hpp"
#include "kestrovane/engine/text/scans.hpp"
#include "kestrovane/engine/text_guard.hpp"
#include "kestrovane/media/pixel_buffer.hpp"

namespace kestrovane::engine {
namespace {

using namespace std::chrono_literals;
using core::testing::LogCapture;

constexpr const char* kTarget = "kestrovane_engine::text";
constexpr std::uint32_t kFast = 1280;

const TextConfig kWords{{"Anna Berg", "studio"}, false, false};

std::optional<media::Compositor>& shared_compositor() {
    static std::optional<media::Compositor> compositor = [] {
        auto made = media::Compositor::create(2);
        EXPECT_TRUE(made) << made.error().full_text();
        return made ? std::optional(std::move(*made)) : std::nullopt;
    }();
    return compositor;
}

// A staged frame of the given output size; its pixels do not matter here.
std::shared_ptr<const media::StagedFrame> frame_of(std::uint32_t width, std::uint32_t height) {
    auto buffer = media::PixelBuffer::create(media::PixelFormat::BGRA, 64, 36);
    EXPECT_TRUE(buffer);
    auto ingested = shared_compositor()->ingest(*buffer, width, height);
    EXPECT_TRUE(ingested) << ingested.error().full_text();
    return std::make_shared<const media::StagedFrame>(std::move(ingested->first));
}

TextResult detected(std::uint64_t seq, std::vector<text::Line> lines,
                    core::Duration inference = 50ms, core::Duration cpu = 10ms) {
    return TextResult{TextResult::Detected{seq, std::move(lines), 2ms, cpu, inference}};
}

TextResult read(std::uint64_t seq, std::vector<text::Line> lines,
                std::vector<std::vector<text::Span>> spans, std::size_t fresh = 1) {
    return TextResult{TextResult::Read{seq, std::move(lines), std::move(spans), 40ms, 3ms, fresh}};
}

const text::Line kLine{100, 200, 400, 20, 1, 960};

// The failure text of a stage silent for longer than `limit`.
std::optional<std::string> silent(const char* stage, core::Duration limit) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
    return std::string(stage) + " antwortet seit " + std::to_string(seconds) + " s nicht";
}

// What a user reads in a normal build; sanitized builds wait longer.
TEST(TextStageTimeout, EightSecondsThirtyForAReloadAndOneMorePerLineRead) {
    if (text::kSlowBuild != 1) GTEST_SKIP() << "a sanitized build waits longer";
    EXPECT_EQ(silent("Die Texterkennung", text::kStageTimeout),
              "Die Texterkennung antwortet seit 8 s nicht");
    EXPECT_EQ(silent("Die Texterkennung", text::kReloadTimeout),
              "Die Texterkennung antwortet seit 30 s nicht");
    EXPECT_EQ(silent("Das Textlesen", text::read_timeout(40)),
              "Das Textlesen antwortet seit 48 s nicht");
}

// The guard with the threads' ends kept here: jobs arrive in the two receivers, results are
// handed to on_result by the test, no thread runs.
class TextGuardTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(shared_compositor()); }

    text::Starter starter() {
        return [this](core::Receiver<TextJob> detect, core::Receiver<TextJob> read_jobs,
                      core::Sender<TextResult> results, media::FrameInputs, media::FrameInputs,
                      std::pair<std::uint32_t, std::uint32_t> first_size) {
            ++starts_;
            first_size_ = first_size;
            detect_ = std::move(detect);
            read_ = std::move(read_jobs);
            results_ = std::move(results);
            return core::NamedThread{};
        };
    }

    void frame(std::uint64_t seq, core::Instant at) {
        guard_.on_frame(*shared_compositor(), seq, at, frame_, at);
    }

    // Configured, started with frame 1 and ready: frame 1 is with the detection thread.
    void start_ready(const TextConfig& config = kWords) {
        guard_.configure(config, kFast);
        frame(1, t0_);
        ASSERT_EQ(guard_.on_result(TextResult{TextResult::Status{}}, t0_),
                  TextGuard::StatusChange(std::optional<std::string>()));
        ASSERT_TRUE(std::holds_alternative<TextJob::Config>(take(read_).job));
        ASSERT_EQ(take_detect().seq, 1u);
    }

    static TextJob take(core::Receiver<TextJob>& from) {
        auto job = from.try_recv();
        if (!job) {
            ADD_FAILURE() << "no job was sent";
            return TextJob{TextJob::ClearCache{}};
        }
        return std::move(*job);
    }
    TextJob::Detect take_detect() {
        auto job = take(detect_);
        if (auto* d = std::get_if<TextJob::Detect>(&job.job)) return std::move(*d);
        ADD_FAILURE() << "not a detection job";
        return {};
    }
    TextJob::Read take_read() {
        auto job = take(read_);
        if (auto* r = std::get_if<TextJob::Read>(&job.job)) return std::move(*r);
        ADD_FAILURE() << "not a reading job";
        return {};
    }
    static bool idle(core::Receiver<TextJob>& channel) { return !channel.try_recv(); }

    const core::Instant t0_ = core::Clock::now();
    const std::shared_ptr<const media::StagedFrame> frame_ = frame_of(1280, 720);
    int starts_ = 0;
    std::pair<std::uint32_t, std::uint32_t> first_size_{0, 0};
    core::Receiver<TextJob> detect_;
    core::Receiver<TextJob> read_;
    core::Sender<TextResult> results_;
    TextGuard guard_{starter()};
};

TEST_F(TextGuardTest, WithNothingToLookForItStartsNothingAndHidesNothing) {
    guard_.configure(TextConfig{}, kFast);
    frame(1, t0_);
    EXPECT_EQ(starts_, 0);
    EXPECT_FALSE(guard_.active());
    EXPECT_EQ(guard_.results(), nullptr);
    EXPECT_TRUE(guard_.rects_at(1, t0_, 1s, true, 1280, 720).empty());
}

TEST_F(TextGuardTest, StartsOnceAndTheNewestFrameWaitsUntilTheModelsAreLoaded) {
    const TextConfig config{{"Anna Berg"}, true, true};
    guard_.configure(config, kFast);
    frame(1, t0_);
    frame(2, t0_ + 16ms);
    EXPECT_EQ(starts_, 1);
    EXPECT_EQ(first_size_, std::pair(1280u, 736u));
    EXPECT_NE(guard_.results(), nullptr);
    EXPECT_FALSE(guard_.ready());
    // The configuration goes out first; nothing is detected before the threads report.
    auto first = take(read_);
    ASSERT_TRUE(std::holds_alternative<TextJob::Config>(first.job));
    EXPECT_EQ(std::get<TextJob::Config>(first.job).config, config);
    EXPECT_TRUE(idle(detect_));

    EXPECT_EQ(guard_.on_result(TextResult{TextResult::Status{}}, t0_ + 20ms),
              TextGuard::StatusChange(std::optional<std::string>()));
    EXPECT_TRUE(guard_.ready());
    const TextJob::Detect job = take_detect();
    EXPECT_EQ(job.seq, 2u);
    EXPECT_EQ(job.size, std::pair(1280u, 736u));
    EXPECT_EQ(job.frame_size, std::pair(1280u, 720u));
    EXPECT_FLOAT_EQ(job.scale, 1.0f);
    EXPECT_EQ(job.frame, frame_);
    EXPECT_EQ(guard_.detecting(), 2u);
}

TEST_F(TextGuardTest, ReadsOneScanWhileTheNextIsDetectedAndQueuesNoMore) {
    start_ready();
    frame(2, t0_ + 16ms);
    EXPECT_TRUE(idle(detect_));  // one frame at a time with the detection thread

    guard_.on_result(detected(1, {kLine}), t0_ + 100ms);
    const TextJob::Read job = take_read();
    EXPECT_EQ(job.seq, 1u);
    EXPECT_EQ(job.lines, std::vector{kLine});
    EXPECT_FLOAT_EQ(job.tolerance, 2.0f);
    EXPECT_EQ(guard_.reading(), 1u);
    EXPECT_EQ(take_detect().seq, 2u);

    // Scan 2 is detected while 1 is still being read: it waits, and no third detection starts.
    guard_.on_result(detected(2, {kLine}), t0_ + 200ms);
    EXPECT_EQ(guard_.waiting(), 2u);
    frame(3, t0_ + 210ms);
    frame(4, t0_ + 220ms);
    EXPECT_TRUE(idle(detect_));
    EXPECT_TRUE(idle(read_));

    guard_.on_result(read(1, {kLine}, {{{0.25f, 0.5f}}}), t0_ + 250ms);
    EXPECT_EQ(guard_.newest_scan(), 1u);
    EXPECT_EQ(take_read().seq, 2u);
    EXPECT_EQ(guard_.waiting(), std::nullopt);
    EXPECT_EQ(take_detect().seq, 4u);
}

TEST_F(TextGuardTest, AFinishedScanGivesRectanglesTimingsAndFigures) {
    start_ready();
    guard_.on_result(detected(1, {kLine, {0, 0, 50, 10, 0, 48}}, 100ms, 20ms), t0_ + 120ms);
    (void)take_read();
    guard_.on_result(read(1, {kLine, {0, 0, 50, 10, 0, 48}}, {{{0.25f, 0.5f}}, {}}, 2),
                     t0_ + 250ms);

    const auto rects = guard_.rects_at(1, t0_, 600ms, false, 1280, 720);
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_FLOAT_EQ(rects[0].x, 195.0f / 1280);
    EXPECT_FLOAT_EQ(rects[0].y, 198.0f / 720);
    EXPECT_FLOAT_EQ(rects[0].w, 110.0f / 1280);
    EXPECT_FLOAT_EQ(rects[0].h, 24.0f / 720);
    EXPECT_EQ(guard_.lines(), 2u);
    EXPECT_EQ(guard_.fresh(), 2u);
    EXPECT_FLOAT_EQ(guard_.text_infer_ms(), 20.0f);
    EXPECT_FLOAT_EQ(guard_.text_cpu_ms(), 4.0f);
    EXPECT_FLOAT_EQ(guard_.text_read_ms(), 8.0f);
    EXPECT_FLOAT_EQ(guard_.text_ms(), 50.0f);       // 250 ms from the detection job
    EXPECT_FLOAT_EQ(guard_.text_input_ms(), 1.0f);  // 2 ms + 3 ms of input preparation
    EXPECT_EQ(guard_.scans().front().time, t0_);    // the frame's capture time
}

TEST_F(TextGuardTest, AResultForAnotherScanIsDroppedAndChangesNoTiming) {
    start_ready();
    EXPECT_EQ(guard_.on_result(detected(7, {kLine}), t0_ + 50ms), std::nullopt);
    EXPECT_EQ(guard_.detecting(), 1u);
    EXPECT_FLOAT_EQ(guard_.text_infer_ms(), 0.0f);
    EXPECT_FLOAT_EQ(guard_.text_cpu_ms(), 0.0f);
    EXPECT_TRUE(idle(read_));

    guard_.on_result(read(1, {kLine}, {{}}), t0_ + 60ms);
    EXPECT_EQ(guard_.newest_scan(), std::nullopt);
    EXPECT_FLOAT_EQ(guard_.text_read_ms(), 0.0f);
}

TEST_F(TextGuardTest, AScanWithoutLinesFinishesWithoutTheReadingThread) {
    start_ready();
    guard_.on_result(read(0, {}, {}, 5), t0_);  // no effect: nothing is being read
    guard_.on_result(detected(1, {}), t0_ + 80ms);
    EXPECT_TRUE(idle(read_));
    EXPECT_EQ(guard_.newest_scan(), 1u);
    EXPECT_EQ(guard_.fresh(), 0u);
    EXPECT_EQ(guard_.lines(), 0u);
    EXPECT_TRUE(guard_.rects_at(1, t0_, 0ms, false, 1280, 720).empty());
}

TEST_F(TextGuardTest, AFailedStageEmptiesItsSlotAndTheWaitingScanMovesOn) {
    start_ready();
    frame(2, t0_ + 16ms);
    guard_.on_result(detected(1, {kLine}), t0_ + 100ms);
    (void)take_read();
    (void)take_detect();
    guard_.on_result(detected(2, {kLine}), t0_ + 200ms);
    frame(3, t0_ + 210ms);

    guard_.on_result(TextResult{TextResult::Failed{1}}, t0_ + 220ms);
    EXPECT_EQ(take_read().seq, 2u);
    EXPECT_EQ(take_detect().seq, 3u);
    EXPECT_EQ(guard_.newest_scan(), std::nullopt);  // a failed scan adds nothing

    guard_.on_result(TextResult{TextResult::Failed{3}}, t0_ + 230ms);
    EXPECT_EQ(guard_.detecting(), std::nullopt);
    EXPECT_EQ(guard_.reading(), 2u);
}

TEST_F(TextGuardTest, ANewMaxSideOnlyClearsTheCacheAndANewConfigurationForgetsTheHistory) {
    start_ready();
    guard_.on_result(detected(1, {}), t0_ + 50ms);
    ASSERT_EQ(guard_.newest_scan(), 1u);

    guard_.configure(kWords, 1920);
    EXPECT_TRUE(std::holds_alternative<TextJob::ClearCache>(take(read_).job));
    EXPECT_TRUE(idle(read_));
    EXPECT_EQ(guard_.newest_scan(), 1u);

    guard_.configure(kWords, 1920);
    EXPECT_TRUE(idle(read_));

    const TextConfig other{{"Anna Berg"}, false, true};
    guard_.configure(other, 1920);
    auto job = take(read_);
    ASSERT_TRUE(std::holds_alternative<TextJob::Config>(job.job));
    EXPECT_EQ(std::get<TextJob::Config>(job.job).config, other);
    EXPECT_EQ(guard_.newest_scan(), std::nullopt);
}

TEST_F(TextGuardTest, ClearAbandonsTheScansInProgressAndTheirLateResults) {
    start_ready();
    frame(2, t0_ + 16ms);
    guard_.on_result(detected(1, {kLine}), t0_ + 100ms);
    guard_.clear();
    EXPECT_EQ(guard_.reading(), std::nullopt);
    EXPECT_EQ(guard_.detecting(), std::nullopt);
    guard_.on_result(read(1, {kLine}, {{{0.0f, 1.0f}}}), t0_ + 200ms);
    guard_.on_result(detected(2, {kLine}), t0_ + 210ms);
    EXPECT_EQ(guard_.newest_scan(), std::nullopt);
    EXPECT_EQ(guard_.reading(), std::nullopt);
}

// A new source abandons the scans in progress, but the threads still work on them: a job sent
// meanwhile would wait behind the old one, and its stall watch would count the old job's time. A
// few source or size changes in a row on a slow machine then looked like a dead thread.
TEST_F(TextGuardTest, AnAbandonedScanKeepsItsThreadBusyUntilItAnswers) {
    start_ready();
    frame(2, t0_ + 16ms);
    guard_.on_result(detected(1, {kLine}), t0_ + 100ms);
    ASSERT_EQ(take_read().seq, 1u);
    ASSERT_EQ(take_detect().seq, 2u);

    guard_.clear();
    frame(3, t0_ + 200ms);
    EXPECT_TRUE(idle(detect_)) << "sent while the detection thread still works on frame 2";

    guard_.on_result(detected(2, {kLine}), t0_ + 300ms);
    EXPECT_EQ(take_detect().seq, 3u);
    EXPECT_TRUE(idle(read_));

    guard_.on_result(detected(3, {kLine}), t0_ + 400ms);
    EXPECT_EQ(guard_.waiting(), std::optional<std::uint64_t>(3));
    EXPECT_TRUE(idle(read_)) << "sent while the reading thread still works on frame 1";

    guard_.on_result(read(1, {kLine}, {{{0.0f, 1.0f}}}), t0_ + 500ms);
    EXPECT_EQ(guard_.newest_scan(), std::nullopt) << "an abandoned scan entered the history";
    EXPECT_EQ(take_read().seq, 3u);
    EXPECT_EQ(guard_.reading(), std::optional<std::uint64_t>(3));

    // Frame 3's reading went out at 500 ms: the watch counts from then.
    EXPECT_EQ(guard_.check_stalled(t0_ + 500ms + text::read_timeout(1)), std::nullopt);
    EXPECT_EQ(guard_.check_stalled(t0_ + 500ms + text::read_timeout(1) + 1ms),
              silent("Das Textlesen", text::read_timeout(1)));
}

// An abandoned job that never answers is a stalled thread like any other.
TEST_F(TextGuardTest, AnAbandonedJobThatNeverAnswersStillFailsTheCheck) {
    start_ready();
    guard_.clear();
    frame(2, t0_ + 100ms);
    EXPECT_TRUE(idle(detect_));
    EXPECT_EQ(guard_.check_stalled(t0_ + text::kStageTimeout + 1ms),
              silent("Die Texterkennung", text::kStageTimeout));
}

TEST_F(TextGuardTest, AStartFailureTurnsTheCheckOffForGoodButKeepsTheHistory) {
    start_ready();
    guard_.on_result(detected(1, {kLine}), t0_ + 50ms);
    (void)take_read();
    guard_.on_result(read(1, {kLine}, {{{0.0f, 1.0f}}}), t0_ + 80ms);

    const auto change =
        guard_.on_result(TextResult{TextResult::Status{"Modell fehlt"}}, t0_ + 90ms);
    EXPECT_EQ(change, TextGuard::StatusChange(std::optional<std::string>("Modell fehlt")));
    EXPECT_TRUE(guard_.failed());
    EXPECT_FALSE(guard_.ready());
    EXPECT_EQ(guard_.results(), nullptr);
    frame(2, t0_ + 100ms);
    EXPECT_TRUE(idle(detect_));
    EXPECT_EQ(starts_, 1);
    EXPECT_EQ(guard_.rects_at(5, t0_ + 100ms, 0ms, false, 1280, 720).size(), 1u);
}

struct StallCase {
    const char* name;
    std::size_t lines;  // lines the reading gets; none: the detection goes silent
    const char* stage;
    core::Duration limit;
};

class TextStallTest : public TextGuardTest, public ::testing::WithParamInterface<StallCase> {};

// A thread that never answers would otherwise hold its slot for good: every later frame would
// wait for a scan that never comes. A reading of many lines, as a first look at a screen full of
// text is, gets time for each: on a slow machine it is slow, not dead.
TEST_P(TextStallTest, AStageSilentForTooLongFailsTheCheck) {
    const StallCase& c = GetParam();
    LogCapture log;
    start_ready();
    core::Instant sent = t0_;
    if (c.lines > 0) {
        sent = t0_ + 100ms;
        guard_.on_result(detected(1, std::vector<text::Line>(c.lines, kLine)), sent);
        ASSERT_EQ(take_read().lines.size(), c.lines);
    }
    EXPECT_EQ(guard_.check_stalled(sent + c.limit), std::nullopt);
    EXPECT_FALSE(guard_.failed());

    const auto text = guard_.check_stalled(sent + c.limit + 1ms);
    ASSERT_EQ(text, silent(c.stage, c.limit));
    EXPECT_TRUE(log.has("warning", kTarget, "Text-Zensur aus: " + text.value_or("")));
    EXPECT_TRUE(guard_.failed());
    EXPECT_EQ(guard_.results(), nullptr);
    EXPECT_EQ(guard_.detecting(), std::nullopt);
    EXPECT_EQ(guard_.reading(), std::nullopt);
    EXPECT_EQ(guard_.check_stalled(sent + 600s), std::nullopt);  // reported once
    frame(2, sent + 600s);
    EXPECT_TRUE(idle(detect_));
}

INSTANTIATE_TEST_SUITE_P(
    Stages, TextStallTest,
    ::testing::Values(StallCase{"detection", 0, "Die Texterkennung", text::kStageTimeout},
                      StallCase{"reading_one_line", 1, "Das Textlesen",
                                text::kStageTimeout + text::kReadTimePerLine},
                      StallCase{"reading_forty_lines", 40, "Das Textlesen",
                                text::kStageTimeout + 40 * text::kReadTimePerLine}),
    [](const auto& info) { return std::string(info.param.name); });

// A new frame size makes the detection thread load the detector again before it detects: that
// reload must not be taken for a thread that died, or a switch to a larger output turns the
// check off on a busy machine.
TEST_F(TextGuardTest, ADetectionThatReloadsTheDetectorGetsTheLongerLimit) {
    start_ready();
    // Scaled to another detector input size than 1280 × 720 (both larger ones scale to 1280 wide).
    const auto other = frame_of(960, 540);
    struct Step {
        const char* what;
        std::shared_ptr<const media::StagedFrame> frame;
        bool answer_failed;  // how the detection is answered: failed, else detected
        core::Duration limit;
    };
    // Frame 1, at the size the threads were started with, is with the detection thread already.
    const std::vector<Step> steps = {
        {"the size the threads started with", nullptr, false, text::kStageTimeout},
        {"a new size", other, true, text::kReloadTimeout},
        {"the same size after a failed detection", other, false, text::kReloadTimeout},
        {"the size just loaded", other, false, text::kStageTimeout},
        {"back to the first size", frame_, false, text::kReloadTimeout},
    };
    core::Instant at = t0_;
    std::uint64_t seq = 1;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.frame) {
            ++seq;
            guard_.on_frame(*shared_compositor(), seq, at, step.frame, at);
            ASSERT_EQ(take_detect().seq, seq);
        }
        EXPECT_EQ(guard_.check_stalled(at + step.limit), std::nullopt);
        ASSERT_FALSE(guard_.failed());
        at += 1s;
        if (step.answer_failed)
            guard_.on_result(TextResult{TextResult::Failed{seq}}, at);
        else
            guard_.on_result(detected(seq, {}), at);
        ASSERT_EQ(guard_.detecting(), std::nullopt);
    }

    // The limit still holds for a reload: a thread that never answers one fails the check then.
    ++seq;
    guard_.on_frame(*shared_compositor(), seq, at, other, at);
    ASSERT_EQ(take_detect().seq, seq);
    EXPECT_EQ(guard_.check_stalled(at + text::kReloadTimeout + 1ms),
              silent("Die Texterkennung", text::kReloadTimeout));
}

TEST_F(TextGuardTest, AWaitingScanIsNotAStall) {
    start_ready();
    // Nothing is with a thread before the models are loaded, and nothing after a scan ends.
    EXPECT_EQ(guard_.check_stalled(t0_ + text::kStageTimeout), std::nullopt);
    guard_.on_result(detected(1, {}), t0_ + 100ms);
    EXPECT_EQ(guard_.check_stalled(t0_ + 60s), std::nullopt);
    EXPECT_FALSE(guard_.failed());
}

TEST_F(TextGuardTest, ThreadsThatEndedFailTheCheckUnlessItHadFailedAlready) {
    start_ready();
    EXPECT_EQ(guard_.results_closed(), std::optional<std::string>("Die Text-Threads sind beendet"));
    EXPECT_TRUE(guard_.failed());

    TextGuard after_failed_start{starter()};
    after_failed_start.configure(kWords, kFast);
    after_failed_start.on_frame(*shared_compositor(), 1, t0_, frame_, t0_);
    (void)after_failed_start.on_result(TextResult{TextResult::Status{"kaputt"}}, t0_);
    EXPECT_EQ(after_failed_start.results_closed(), std::nullopt);
}

// The owner of real threads: they end when the guard closes their channels.
TEST(TextGuardThreads, DroppingTheGuardClosesTheChannelsAndJoinsTheThreads) {
    ASSERT_TRUE(shared_compositor());
    auto ended = std::make_shared<std::atomic<bool>>(false);
    {
        TextGuard guard([ended](core::Receiver<TextJob> detect, core::Receiver<TextJob>,
                                core::Sender<TextResult> results, media::FrameInputs,
                                media::FrameInputs, std::pair<std::uint32_t, std::uint32_t>) {
            auto made = core::spawn_named(
                "kestrovane-text",
                [detect, results, ended]() mutable {
                    (void)results.send(TextResult{TextResult::Status{}});
                    while (detect.recv()) {}
                    ended->store(true);
                },
                0);
            EXPECT_TRUE(made);
            return std::move(*made);
        });
        guard.configure(kWords, kFast);
        guard.on_frame(*shared_compositor(), 1, core::Clock::now(), frame_of(640, 360));
    }
    EXPECT_TRUE(ended->load());
}

TEST(TextGuardThreads, ThreadsThatStalledAreGivenUpWhenTheGuardGoes) {
    ASSERT_TRUE(shared_compositor());
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    const core::Instant t0 = core::Clock::now();
    const auto started = std::chrono::steady_clock::now();
    {
        TextGuard guard([released](core::Receiver<TextJob>, core::Receiver<TextJob>,
                                   core::Sender<TextResult>, media::FrameInputs, media::FrameInputs,
                                   std::pair<std::uint32_t, std::uint32_t>) {
            // Hangs inside a "model" until the test lets it go, deaf to every stop request.
            auto made = core::spawn_named(
                "kestrovane-text", [released] { released.wait(); }, 0);
            EXPECT_TRUE(made);
            return std::move(*made);
        });
        guard.configure(kWords, kFast);
        guard.on_frame(*shared_compositor(), 1, t0, frame_of(640, 360), t0);
        (void)guard.on_result(TextResult{TextResult::Status{}}, t0);
        ASSERT_TRUE(guard.check_stalled(t0 + text::kStageTimeout + 1s));
    }
    const auto took = std::chrono::steady_clock::now() - started;
    release.set_value();
    EXPECT_LT(took, 10s);
}

}  // namespace
}  // namespace kestrovane::engine
