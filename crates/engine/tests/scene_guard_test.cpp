#include "kestrovane/engine/scene_guard.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrovane::engine {
namespace {

using namespace std::chrono_literals;
using Rect = std::array<float, 4>;

// ---------------------------------------------------------------------------------------------
// Confirming crops.

struct ConfirmCase {
    const char* name;
    std::vector<Rect> rects;
    std::vector<float> scores;
    std::vector<core::CensorRect> boxes;
    std::vector<bool> expected;
};

// A crop and crops half a side to its left, right, below and above: each overlaps it by exactly
// half, as side-by-side crops of one grid level do. Binary fractions keep the halves exact.
constexpr Rect kMiddle{0.25f, 0.25f, 0.25f, 0.25f};
constexpr Rect kLeft{0.125f, 0.25f, 0.25f, 0.25f};
constexpr Rect kRight{0.375f, 0.25f, 0.25f, 0.25f};
constexpr Rect kBelow{0.25f, 0.375f, 0.25f, 0.25f};
constexpr Rect kAbove{0.25f, 0.125f, 0.25f, 0.25f};
// Overlaps kMiddle by less than half.
constexpr Rect kFarRight{0.4375f, 0.25f, 0.25f, 0.25f};
constexpr Rect kWhole{0.0f, 0.0f, 1.0f, 1.0f};

class ConfirmTest : public ::testing::TestWithParam<ConfirmCase> {};

TEST_P(ConfirmTest, Decides) {
    const ConfirmCase& c = GetParam();
    EXPECT_EQ(scene::confirm(c.rects, c.scores, c.boxes), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfirmTest,
    ::testing::Values(
        ConfirmCase{"ThreeHalfOverlappingNeighboursConfirmOnlyTheHighCrop",
                    {kMiddle, kLeft, kRight, kBelow},
                    {0.9f, 0.7f, 0.7f, 0.7f},
                    {},
                    {true, false, false, false}},
        ConfirmCase{"TwoNeighboursAreNotEnough",
                    {kMiddle, kLeft, kRight, kBelow},
                    {0.9f, 0.7f, 0.7f, 0.5f},
                    {},
                    {false, false, false, false}},
        ConfirmCase{"ANeighbourAtExactlyTheNeighbourScoreCounts",
                    {kMiddle, kLeft, kRight, kBelow},
                    {0.9f, 0.6f, 0.6f, 0.6f},
                    {},
                    {true, false, false, false}},
        ConfirmCase{"ANeighbourOverlappingLessThanHalfDoesNotCount",
                    {kMiddle, kLeft, kFarRight, kBelow},
                    {0.9f, 0.7f, 0.7f, 0.7f},
                    {},
                    {false, false, false, false}},
        ConfirmCase{"HighNeighboursConfirmEachOther",
                    {kMiddle, kLeft, kRight, kBelow, kAbove},
                    {0.9f, 0.9f, 0.9f, 0.9f, 0.9f},
                    {},
                    // The middle has four neighbours; each outer crop only the middle (the
                    // outer ones overlap each other by a quarter or not at all).
                    {true, false, false, false, false}},
        ConfirmCase{"BelowTheHighScoreNeverWhateverBacksIt",
                    {kMiddle, kLeft, kRight, kBelow, kAbove},
                    {0.79f, 0.9f, 0.9f, 0.9f, 0.9f},
                    {{0.0f, 0.0f, 1.0f, 1.0f}},
                    {false, true, true, true, true}},
        ConfirmCase{"ALoneCropNeedsDetectorBoxes", {kWhole}, {0.95f}, {}, {false}},
        ConfirmCase{
            "BoxesOverOnePercentConfirm", {kWhole}, {0.95f}, {{0.0f, 0.0f, 0.01f, 1.0f}}, {true}},
        ConfirmCase{
            "BoxesUnderOnePercentDoNot", {kWhole}, {0.95f}, {{0.0f, 0.0f, 0.0099f, 1.0f}}, {false}},
        ConfirmCase{"BoxCoverAddsUp",
                    {kWhole},
                    {0.95f},
                    {{0.0f, 0.0f, 0.006f, 1.0f}, {0.5f, 0.0f, 0.006f, 1.0f}},
                    {true}},
        ConfirmCase{"OnlyTheBoxPartInsideTheCropCounts",
                    {kMiddle},
                    {0.95f},
                    // Wide, but it grazes the crop by a sliver at its bottom edge.
                    {{0.0f, 0.0f, 1.0f, 0.2505f}},
                    {false}},
        ConfirmCase{"NoRectsNoAnswers", {}, {}, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Half the content area.

// n columns (from the left) of the 32 × 18 points of the unit square, as one rect: column k's
// points sit at (k + 0.5) / 32.
Rect columns(int n) { return {0.0f, 0.0f, static_cast<float>(n) / 32.0f, 1.0f}; }
// Rows 0 .. n - 1 of one column.
Rect column_part(int column, int rows) {
    return {static_cast<float>(column) / 32.0f, 0.0f, 1.0f / 32.0f,
            static_cast<float>(rows) / 18.0f};
}

TEST(CoversHalf, CountsPointsNotArea) {
    const Rect unit{0, 0, 1, 1};
    const std::vector<Rect> exactly_288{columns(16)};
    EXPECT_TRUE(scene::covers_half(exactly_288, unit));
    // 15 whole columns (270 points) and 17 points of the sixteenth.
    const std::vector<Rect> exactly_287{columns(15), column_part(15, 17)};
    EXPECT_FALSE(scene::covers_half(exactly_287, unit));
    // The same 287 points and one more, in a rect that ends exactly on it (borders count).
    const float last_x = 15.5f / 32.0f;
    const float last_y = 17.5f / 18.0f;
    const std::vector<Rect> on_the_border{
        columns(15), column_part(15, 17), {last_x, last_y, 0.0f, 0.0f}};
    EXPECT_TRUE(scene::covers_half(on_the_border, unit));
    // Points counted once however many rects hold them.
    const std::vector<Rect> stacked{columns(15), columns(15), columns(15)};
    EXPECT_FALSE(scene::covers_half(stacked, unit));
}

TEST(CoversHalf, PointsLieInTheContentRectangle) {
    // The content is the right half of the frame; the left half holds none of its points.
    const Rect right_half{0.5f, 0.0f, 0.5f, 1.0f};
    const std::vector<Rect> left{{0.0f, 0.0f, 0.5f, 1.0f}};
    EXPECT_FALSE(scene::covers_half(left, right_half));
    const std::vector<Rect> inner{{0.5f, 0.0f, 0.25f, 1.0f}};
    EXPECT_TRUE(scene::covers_half(inner, right_half));
}

TEST(CoversHalf, AnEmptyContentRectangleIsNeverCovered) {
    const std::vector<Rect> all{{0, 0, 1, 1}};
    EXPECT_FALSE(scene::covers_half(all, Rect{0.5f, 0.5f, 0.0f, 0.2f}));
    EXPECT_FALSE(scene::covers_half(all, Rect{0.5f, 0.5f, 0.2f, 0.0f}));
}

// ---------------------------------------------------------------------------------------------
// The guard, driven step by step with instants the test chooses.

// A square picture letterboxed into 1920 × 1080: content 1080 × 1080 at x = 420. Pass 0 holds
// the one crop of side 1080 (cell 0) and the nine of side 540 (cells 1..9, row by row, 270 apart);
// pass 1 the 25 crops of side 360 (cells 10..34).
constexpr std::uint32_t kW = 1920;
constexpr std::uint32_t kH = 1080;
constexpr Rect kContent{420.0f, 0.0f, 1080.0f, 1080.0f};
const scene::Geometry kGeometry{kW, kH, {420, 0, 1080, 1080}};
constexpr std::size_t kPass0 = 10;
constexpr std::size_t kPass1 = 25;

// Detector boxes over the whole frame: every crop scoring 0.8 or more is confirmed.
const std::vector<core::CensorRect> kEverywhere{{0.0f, 0.0f, 1.0f, 1.0f}};

SceneResult done(std::size_t pass, std::vector<float> scores, scene::Geometry geometry = kGeometry,
                 core::Duration duration = 40ms) {
    return SceneResult{SceneResult::Done{std::move(scores), duration, pass, geometry}};
}

// Scores for a pass of n crops: `high` at the given positions, 0 elsewhere.
std::vector<float> scores(std::size_t n, std::initializer_list<std::size_t> high,
                          float value = 0.9f) {
    std::vector<float> s(n, 0.0f);
    for (std::size_t i : high) s[i] = value;
    return s;
}

core::CensorRect rect_of(const scene::Cell& cell) {
    return {cell.rect[0], cell.rect[1], cell.rect[2], cell.rect[3]};
}

class SceneGuardTest : public ::testing::Test {
protected:
    void load() {
        ASSERT_TRUE(guard_.on_result(SceneResult{SceneResult::Loaded{}}, {}, 600ms, t0_));
    }
    std::optional<SceneGuard::Pass> next(core::Instant at) {
        return guard_.next_pass(kW, kH, kContent, at);
    }
    // Lays out the cells for the test geometry.
    void layout() { (void)next(t0_); }
    // The job channel's far ends: submitted jobs arrive here, no thread behind them.
    void attach_channels() {
        auto [job_tx, job_rx] = core::unbounded<SceneJob>();
        auto [result_tx, result_rx] = core::unbounded<SceneResult>();
        guard_.attach(SceneThread(std::move(job_tx), std::move(result_rx)));
        jobs_ = std::move(job_rx);
        results_ = std::move(result_tx);
    }

    const core::Instant t0_ = core::Clock::now();
    SceneGuard guard_{t0_};
    core::Receiver<SceneJob> jobs_;
    core::Sender<SceneResult> results_;
};

TEST_F(SceneGuardTest, YieldsNoPassBeforeTheClassifierHasLoaded) {
    EXPECT_FALSE(next(t0_ + 10s));
    EXPECT_FALSE(guard_.ready());
    EXPECT_FALSE(guard_.failed());
    load();
    const auto pass = next(t0_ + 10s);
    ASSERT_TRUE(pass);
    EXPECT_EQ(pass->index, 0u);
    EXPECT_EQ(pass->crops.size(), kPass0);
    EXPECT_EQ(guard_.cells().size(), kPass0 + kPass1);
}

TEST_F(SceneGuardTest, AFailedLoadNeverYieldsAPass) {
    const auto outcome =
        guard_.on_result(SceneResult{SceneResult::Loaded{"kaputt"}}, {}, 600ms, t0_);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->error, "kaputt");
    EXPECT_TRUE(guard_.failed());
    EXPECT_FALSE(guard_.ready());
    for (auto later : {0s, 1s, 60s}) EXPECT_FALSE(next(t0_ + later));
}

TEST_F(SceneGuardTest, OtherResultsReportNoLoadOutcome) {
    load();
    layout();
    EXPECT_FALSE(guard_.on_result(done(0, scores(kPass0, {})), {}, 600ms, t0_));
    EXPECT_FALSE(guard_.on_result(SceneResult{SceneResult::Failed{}}, {}, 600ms, t0_));
}

TEST_F(SceneGuardTest, SubmitsTaggedJobsOneAtATimeAndPausesAsLongAsThePassTook) {
    attach_channels();
    load();
    auto pass = next(t0_);
    ASSERT_TRUE(pass);
    auto frame = std::make_shared<const media::StagedFrame>();
    guard_.submit(pass->index, frame, pass->crops);
    EXPECT_TRUE(guard_.busy());

    auto job = jobs_.try_recv();
    ASSERT_TRUE(job);
    EXPECT_EQ(job->pass, 0u);
    EXPECT_EQ(job->crops, pass->crops);
    EXPECT_EQ(job->frame, frame);
    EXPECT_EQ(job->geometry, kGeometry);
    job->frame.reset();

    // Busy: nothing more, however late.
    EXPECT_FALSE(next(t0_ + 60s));

    const core::Instant t1 = t0_ + 1s;
    guard_.on_result(done(0, scores(kPass0, {}), kGeometry, 200ms), {}, 600ms, t1);
    EXPECT_FALSE(guard_.busy());
    EXPECT_FLOAT_EQ(guard_.scene_ms(), 40.0f);  // 0 × 0.8 + 200 × 0.2
    EXPECT_FALSE(next(t1 + 199ms));
    pass = next(t1 + 200ms);
    ASSERT_TRUE(pass);
    EXPECT_EQ(pass->index, 1u);  // the schedule's second turn
    EXPECT_EQ(pass->crops.size(), kPass1);
}

TEST_F(SceneGuardTest, AFailedPassPausesHalfASecond) {
    attach_channels();
    load();
    auto pass = next(t0_);
    ASSERT_TRUE(pass);
    guard_.submit(pass->index, nullptr, pass->crops);
    const core::Instant t1 = t0_ + 1s;
    guard_.on_result(SceneResult{SceneResult::Failed{}}, {}, 600ms, t1);
    EXPECT_FALSE(guard_.busy());
    EXPECT_FALSE(next(t1 + 499ms));
    EXPECT_TRUE(next(t1 + 500ms));
}

TEST_F(SceneGuardTest, WithoutAThreadSubmitDoesNothing) {
    load();
    auto pass = next(t0_);
    ASSERT_TRUE(pass);
    auto frame = std::make_shared<const media::StagedFrame>();
    guard_.submit(pass->index, frame, pass->crops);
    EXPECT_FALSE(guard_.busy());
    EXPECT_EQ(frame.use_count(), 1);  // not kept
    pass = next(t0_);
    ASSERT_TRUE(pass);
    EXPECT_EQ(pass->index, 0u);  // the turn did not advance
}

struct HoldCase {
    core::Duration hold;
    core::Duration held_for;
};

class SceneHoldTest : public SceneGuardTest, public ::testing::WithParamInterface<HoldCase> {};

TEST_P(SceneHoldTest, AConfirmedCropIsHeldForTheHoldButAtLeast300Ms) {
    layout();
    const core::Instant t1 = t0_ + 1s;
    guard_.on_result(done(0, scores(kPass0, {0})), kEverywhere, GetParam().hold, t1);
    const auto& cell = guard_.cells()[0];
    ASSERT_TRUE(cell.hold);
    EXPECT_EQ(*cell.hold, t1 + GetParam().held_for);
    EXPECT_EQ(guard_.active(t1 + GetParam().held_for - 1ns),
              std::vector<core::CensorRect>{rect_of(cell)});
    EXPECT_TRUE(guard_.active(t1 + GetParam().held_for).empty());
    EXPECT_EQ(guard_.held_crops(t1), 1u);
    EXPECT_EQ(guard_.held_crops(t1 + GetParam().held_for), 0u);
    // The normalised crop: 1080 × 1080 at x = 420 of 1920 × 1080.
    EXPECT_FLOAT_EQ(cell.rect[0], 420.0f / 1920);
    EXPECT_FLOAT_EQ(cell.rect[2], 1080.0f / 1920);
    EXPECT_FLOAT_EQ(cell.rect[3], 1.0f);
}

INSTANTIATE_TEST_SUITE_P(Holds, SceneHoldTest,
                         ::testing::Values(HoldCase{100ms, 300ms}, HoldCase{300ms, 300ms},
                                           HoldCase{600ms, 600ms}, HoldCase{2000ms, 2000ms}));

TEST_F(SceneGuardTest, NeighboursOfOneGridLevelConfirmWithoutBoxes) {
    layout();
    // The middle crop of side 540 (cell 5) and its four side-by-side neighbours (cells 2, 4, 6,
    // 8), each overlapping it by exactly half; the crop of side 1080 (cell 0) scores 0.
    std::vector<float> s = scores(kPass0, {2, 4, 6, 8}, 0.7f);
    s[5] = 0.9f;
    guard_.on_result(done(0, s), {}, 600ms, t0_);
    for (std::size_t i = 0; i < kPass0; ++i)
        EXPECT_EQ(guard_.cells()[i].hold.has_value(), i == 5) << "cell " << i;
}

TEST_F(SceneGuardTest, AStaleScoreCountsAsZeroAndLetsItsHoldGo) {
    layout();
    const core::Duration hold = 4000ms;
    guard_.on_result(done(0, scores(kPass0, {0})), kEverywhere, hold, t0_);
    ASSERT_EQ(guard_.cells()[0].hold, t0_ + hold);

    // 2 s later, no longer confirmed (no boxes, no neighbours): the running hold stays.
    guard_.on_result(done(1, scores(kPass1, {})), {}, hold, t0_ + 2s);
    EXPECT_EQ(guard_.cells()[0].hold, t0_ + hold);

    // 3 s after it was scored, its score counts as 0 even with boxes over it: the hold goes
    // although it would have run another second.
    guard_.on_result(done(1, scores(kPass1, {})), kEverywhere, hold, t0_ + 3s);
    EXPECT_FALSE(guard_.cells()[0].hold);
    EXPECT_TRUE(guard_.active(t0_ + 3s).empty());
}

TEST_F(SceneGuardTest, ExactlyAtTheStaleAgeTheScoreNoLongerCounts) {
    layout();
    guard_.on_result(done(0, scores(kPass0, {0})), kEverywhere, 4000ms, t0_);
    guard_.on_result(done(1, scores(kPass1, {})), kEverywhere, 4000ms, t0_ + 2499ms);
    EXPECT_EQ(guard_.cells()[0].hold, t0_ + 2499ms + 4000ms);  // confirmed again
    guard_.on_result(done(1, scores(kPass1, {})), kEverywhere, 4000ms, t0_ + 2500ms);
    EXPECT_FALSE(guard_.cells()[0].hold);
}

TEST_F(SceneGuardTest, ScoresBeyondTheCellsAreIgnored) {
    layout();
    // The last pass with more scores than crops, and a pass index past the list.
    guard_.on_result(done(1, std::vector<float>(kPass1 + 7, 0.9f)), kEverywhere, 600ms, t0_);
    EXPECT_EQ(guard_.held_crops(t0_), kPass1);
    guard_.on_result(done(9, std::vector<float>(40, 0.9f)), kEverywhere, 600ms, t0_);
    EXPECT_FALSE(guard_.cells()[0].hold);
}

// The top row of crops of side 540 (cells 1, 2, 3) spans the content's full width and its top
// half: exactly 9 of the 18 point rows, 288 of 576 points. The crop of side 360 at the top left
// (cell 10) lies inside them.
struct WholeAreaCase {
    core::Duration hold;
    core::Duration full_for;
};

class SceneWholeAreaTest : public SceneGuardTest,
                           public ::testing::WithParamInterface<WholeAreaCase> {};

TEST_P(SceneWholeAreaTest, HalfTheContentUnderFourCropsHidesItAll) {
    layout();
    const core::Duration hold = GetParam().hold;
    guard_.on_result(done(0, scores(kPass0, {1, 2, 3})), kEverywhere, hold, t0_);
    EXPECT_FALSE(guard_.full_hold()) << "three crops are never enough";
    const core::Instant t1 = t0_ + 100ms;
    guard_.on_result(done(1, scores(kPass1, {0})), kEverywhere, hold, t1);
    EXPECT_EQ(guard_.held_crops(t1), 4u);
    ASSERT_TRUE(guard_.full_hold());
    EXPECT_EQ(*guard_.full_hold(), t1 + GetParam().full_for);

    // The content rectangle, not the frame: the bars at the sides stay visible.
    const std::vector<core::CensorRect> content{{420.0f / 1920, 0.0f, 1080.0f / 1920, 1.0f}};
    EXPECT_EQ(guard_.active(t1 + GetParam().full_for - 1ns), content);
    EXPECT_NE(guard_.active(t1 + GetParam().full_for), content);
}

INSTANTIATE_TEST_SUITE_P(Holds, SceneWholeAreaTest,
                         ::testing::Values(WholeAreaCase{600ms, 2500ms},
                                           WholeAreaCase{4000ms, 4000ms}));

TEST_F(SceneGuardTest, FourCropsOverLessThanHalfDoNotHideItAll) {
    layout();
    // The top left and top middle crops of side 540 (cells 1, 2: columns 0..23 of the top nine
    // rows, 216 points) and two crops of side 360 inside them.
    guard_.on_result(done(0, scores(kPass0, {1, 2})), kEverywhere, 600ms, t0_);
    guard_.on_result(done(1, scores(kPass1, {0, 1})), kEverywhere, 600ms, t0_);
    EXPECT_EQ(guard_.held_crops(t0_), 4u);
    EXPECT_FALSE(guard_.full_hold());
}

TEST_F(SceneGuardTest, ANewGeometryForgetsEveryScoreAndHold) {
    layout();
    guard_.on_result(done(0, scores(kPass0, {0, 1, 2})), kEverywhere, 2000ms, t0_);
    ASSERT_EQ(guard_.held_crops(t0_), 3u);

    (void)guard_.next_pass(1280, 720, {0.0f, 0.0f, 1280.0f, 720.0f}, t0_);
    EXPECT_EQ(guard_.held_crops(t0_), 0u);
    EXPECT_TRUE(guard_.active(t0_).empty());
    for (const scene::Cell& cell : guard_.cells()) {
        EXPECT_FALSE(cell.scored);
        EXPECT_EQ(cell.score, 0.0f);
    }
    // Back to the first geometry: a new pass list, not the old one with its holds.
    layout();
    EXPECT_EQ(guard_.held_crops(t0_), 0u);

    // A content origin that moves by less than half a pixel is the same geometry.
    guard_.on_result(done(0, scores(kPass0, {0})), kEverywhere, 2000ms, t0_);
    (void)guard_.next_pass(kW, kH, {420.4f, 0.0f, 1080.0f, 1080.0f}, t0_);
    EXPECT_EQ(guard_.held_crops(t0_), 1u);
    (void)guard_.next_pass(kW, kH, {420.5f, 0.0f, 1080.0f, 1080.0f}, t0_);
    EXPECT_EQ(guard_.held_crops(t0_), 0u);
}

TEST_F(SceneGuardTest, ALateResultForAnEarlierGeometryIsDropped) {
    attach_channels();
    load();
    auto pass = next(t0_);
    ASSERT_TRUE(pass);
    guard_.submit(pass->index, nullptr, pass->crops);

    // The output size changes while the pass is away: pass 0 of the new list is other crops.
    const Rect wide{0.0f, 0.0f, 1280.0f, 720.0f};
    EXPECT_FALSE(guard_.next_pass(1280, 720, wide, t0_ + 10ms));
    const core::Instant t1 = t0_ + 20ms;
    guard_.on_result(done(0, std::vector<float>(kPass0, 0.95f), kGeometry, 30ms), kEverywhere,
                     600ms, t1);
    EXPECT_EQ(guard_.held_crops(t1), 0u);
    EXPECT_TRUE(guard_.active(t1).empty());
    for (const scene::Cell& cell : guard_.cells()) EXPECT_FALSE(cell.scored);
    // Still a finished pass: not busy, the usual pause, the next turn.
    EXPECT_FALSE(guard_.busy());
    EXPECT_FALSE(guard_.next_pass(1280, 720, wide, t1 + 29ms));
    pass = guard_.next_pass(1280, 720, wide, t1 + 30ms);
    ASSERT_TRUE(pass);
    guard_.submit(pass->index, nullptr, pass->crops);
    (void)jobs_.try_recv();
    auto job = jobs_.try_recv();
    ASSERT_TRUE(job);
    const scene::Geometry now_geometry{1280, 720, {0, 0, 1280, 720}};
    EXPECT_EQ(job->geometry, now_geometry);

    // A result cut for the current geometry lands.
    guard_.on_result(done(job->pass, std::vector<float>(job->crops.size(), 0.95f), now_geometry),
                     kEverywhere, 600ms, t1 + 40ms);
    EXPECT_EQ(guard_.held_crops(t1 + 40ms), job->crops.size());
}

TEST_F(SceneGuardTest, ResetForgetsWhatWasHeldButKeepsThePasses) {
    layout();
    guard_.on_result(done(0, scores(kPass0, {1, 2, 3})), kEverywhere, 600ms, t0_);
    guard_.on_result(done(1, scores(kPass1, {0})), kEverywhere, 600ms, t0_);
    ASSERT_TRUE(guard_.full_hold());
    guard_.reset_held();
    EXPECT_FALSE(guard_.full_hold());
    EXPECT_TRUE(guard_.active(t0_).empty());
    ASSERT_EQ(guard_.cells().size(), kPass0 + kPass1);
    for (const scene::Cell& cell : guard_.cells()) {
        EXPECT_FALSE(cell.scored);
        EXPECT_FALSE(cell.hold);
        EXPECT_EQ(cell.score, 0.0f);
    }
}

}  // namespace
}  // namespace kestrovane::engine
