/*
 * Checks the arithmetic around a text scan and the history its results are kept in. The first part
 * covers how far a frame is shrunk for the detector and how found spans become rectangles in the
 * frame. The second part keeps scans in a deque ordered by sequence number: insertion sets that
 * order, pruning drops from the old end, and the lookup walks back from a frame's number. The
 * lookup relies on the order, so scans that arrive late must still be put in their place.
 */
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <limits>
#include <vector>

#include "kestrovane/engine/text/scans.hpp"

namespace kestrovane::engine::text {
namespace {

using namespace std::chrono_literals;
using Rect = std::array<float, 4>;

// Frame size, expected scale, expected detector input size and the tolerance that follows from the
// scale.
struct InputCase {
    core::DetectorModel model;
    std::uint32_t fw, fh;
    float scale;
    std::uint32_t w, h;
    float tolerance;
};

class InputSizeTest : public ::testing::TestWithParam<InputCase> {};

// Scaling comes first, then each side is rounded up: 1920 by 1080 at a limit of 1600 becomes 1600
// by 900, and 900 goes up to 928. The scale stays 1600 / 1920 and takes no account of that
// rounding.
TEST_P(InputSizeTest, ScalesTheLongerSideDownAndRoundsUpTo32) {
    const InputCase& c = GetParam();
    const std::uint32_t side = max_side_for(c.model);
    EXPECT_FLOAT_EQ(input_scale(c.fw, c.fh, side), c.scale);
    EXPECT_EQ(detector_input_size(c.fw, c.fh, side), std::pair(c.w, c.h));
    // The tolerance is 1.5 / scale + 0.5, so it grows as the frame is shrunk more: 2 at full size,
    // 3.5 at half.
    EXPECT_FLOAT_EQ(read_tolerance(c.scale), c.tolerance);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, InputSizeTest,
    ::testing::Values(InputCase{core::DetectorModel::Max, 3840, 2160, 0.5f, 1920, 1088, 3.5f},
                      InputCase{core::DetectorModel::Fast, 1280, 720, 1.0f, 1280, 736, 2.0f},
                      // Small frames are never enlarged, and no side goes below 32.
                      InputCase{core::DetectorModel::Fast, 20, 10, 1.0f, 32, 32, 2.0f},
                      InputCase{core::DetectorModel::Accurate, 1920, 1080, 1600.0f / 1920.0f, 1600,
                                928, 1.5f * 1920.0f / 1600.0f + 0.5f},
                      // A side that is a multiple of 32 after scaling stays as it is.
                      InputCase{core::DetectorModel::Accurate, 1080, 1920, 1600.0f / 1920.0f, 928,
                                1600, 1.5f * 1920.0f / 1600.0f + 0.5f}));

TEST(MaxSide, GrowsBy320PerModelStep) {
    EXPECT_EQ(max_side_for(core::DetectorModel::Fast), 1280u);
    EXPECT_EQ(max_side_for(core::DetectorModel::Accurate), 1600u);
    EXPECT_EQ(max_side_for(core::DetectorModel::Max), 1920u);
}

TEST(SpanRects, ReachBeyondTheSpanByAQuarterOfTheLineHeightAndATenthAboveAndBelow) {
    const std::vector<Line> lines{{100, 200, 400, 20, 1, 960}, {0, 0, 50, 10, 0, 48}};
    const std::vector<std::vector<Span>> spans{{{0.25f, 0.5f}, {0.0f, 1.0f}}, {}};
    const auto rects = span_rects(lines, spans);
    ASSERT_EQ(rects.size(), 2u);
    EXPECT_FLOAT_EQ(rects[0][0], 195);
    EXPECT_FLOAT_EQ(rects[0][1], 198);
    EXPECT_FLOAT_EQ(rects[0][2], 110);
    EXPECT_FLOAT_EQ(rects[0][3], 24);
    // Not clipped to the frame: the whole line reaches out on both sides.
    EXPECT_FLOAT_EQ(rects[1][0], 95);
    EXPECT_FLOAT_EQ(rects[1][2], 410);
}

TEST(SpanRects, OnlyLinesWithASpanListCount) {
    const std::vector<Line> lines{{0, 0, 100, 10, 0, 480}, {0, 20, 100, 10, 0, 480}};
    const std::vector<std::vector<Span>> one{{{0.0f, 0.5f}}};
    EXPECT_EQ(span_rects(lines, one).size(), 1u);
    // The third list has no line to belong to, so its span must be ignored rather than read past
    // the end of the lines.
    const std::vector<std::vector<Span>> three{{}, {}, {{0.0f, 0.5f}}};
    EXPECT_TRUE(span_rects(lines, three).empty());
}

class ScanHistoryTest : public ::testing::Test {
protected:
    // The marker becomes the x of the scan's only rectangle, which lets a test tell from the
    // collected rectangles which scans were used and in what order. A negative age puts the
    // capture after now_.
    TextScan scan(std::uint64_t seq, core::Duration age, float marker) const {
        return TextScan{{{marker, 0, 1, 1}}, now_ - age, seq};
    }
    std::vector<float> markers(const std::vector<Rect>& rects) const {
        std::vector<float> out;
        for (const Rect& r : rects) out.push_back(r[0]);
        return out;
    }

    // Read once per test, so ages are exact and the cases that sit right on a limit don't depend
    // on how fast the test runs.
    const core::Instant now_ = core::Clock::now();
};

TEST_F(ScanHistoryTest, InsertKeepsSeqOrderWhateverTheArrivalOrder) {
    std::deque<TextScan> scans;
    // These arrivals cover an insert at the front (10), at the back (30) and in the middle (25).
    for (std::uint64_t seq : {20, 10, 30, 25}) insert_scan(scans, scan(seq, 0s, 0));
    std::vector<std::uint64_t> seqs;
    for (const TextScan& s : scans) seqs.push_back(s.seq);
    EXPECT_EQ(seqs, (std::vector<std::uint64_t>{10, 20, 25, 30}));
}

TEST_F(ScanHistoryTest, PruneDropsScansOlderThanFiveSecondsButKeepsTwo) {
    // Two scans are over the limit, but dropping the one of 7 s already leaves two, so the one of
    // 6 s stays.
    std::deque<TextScan> three{scan(1, 7s, 0), scan(2, 6s, 0), scan(3, 1s, 0)};
    prune_scans(three, now_);
    ASSERT_EQ(three.size(), 2u);
    EXPECT_EQ(three.front().seq, 2u);

    std::deque<TextScan> two{scan(1, 60s, 0), scan(2, 30s, 0)};
    prune_scans(two, now_);
    EXPECT_EQ(two.size(), 2u);

    // Exactly five seconds old is not older than five seconds.
    std::deque<TextScan> edge{scan(1, 5s, 0), scan(2, 1s, 0), scan(3, 0s, 0)};
    prune_scans(edge, now_);
    EXPECT_EQ(edge.size(), 3u);
}

// With look_ahead the first scan after the frame is collected too, whatever its age, and comes
// last in the expected list.
struct WalkCase {
    const char* name;
    std::uint64_t seq;
    core::Duration hold;
    bool look_ahead;
    std::vector<float> expected;  // markers in collection order
};

// The parameter comes in through WithParamInterface because ScanHistoryTest already derives from
// Test; TestWithParam would bring in a second Test base.
class ScanWalkTest : public ScanHistoryTest, public ::testing::WithParamInterface<WalkCase> {};

// Scans 10, 20 and 30, captured 3 s, 2 s and 1 s ago; each rect's x names its scan.
TEST_P(ScanWalkTest, CollectsTheNewestAtOrBeforeAndOlderOnesWithinHold) {
    const WalkCase& c = GetParam();
    const std::deque<TextScan> scans{scan(10, 3s, 10), scan(20, 2s, 20), scan(30, 1s, 30)};
    EXPECT_EQ(markers(scan_rects_at(scans, c.seq, now_, c.hold, c.look_ahead)), c.expected);
}

// For frame 25 and a hold of 3 s the walk takes 20, then 10, whose age is exactly 3 s, and
// look-ahead adds 30. Before every scan there is nothing to walk back to, so only look-ahead can
// give a result.
INSTANTIATE_TEST_SUITE_P(
    Walks, ScanWalkTest,
    ::testing::Values(
        // The first scan at or before the frame counts however old it is.
        WalkCase{"between_short_hold", 25, 100ms, false, {20}},
        WalkCase{"between_look_ahead", 25, 100ms, true, {20, 30}},
        WalkCase{"between_long_hold_look_ahead", 25, 3s, true, {20, 10, 30}},
        // An age equal to the hold still counts.
        WalkCase{"hold_equal_to_age", 25, 3s, false, {20, 10}},
        WalkCase{"hold_just_short", 25, 2999ms, false, {20}},
        // The walk stops at the first scan that does not count.
        WalkCase{"stops_at_first_too_old", 30, 2500ms, false, {30, 20}},
        WalkCase{"any_frame", std::numeric_limits<std::uint64_t>::max(), 0ms, true, {30}},
        WalkCase{"before_every_scan", 5, 10s, true, {10}},
        WalkCase{"before_every_scan_no_look_ahead", 5, 10s, false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScanHistoryTest, AScanCapturedAfterNowAlwaysCounts) {
    // Scan 10 has an age of -1 s, which is below even a hold of zero; the age must be compared as
    // a signed value for this to work.
    const std::deque<TextScan> scans{scan(10, -1s, 10), scan(20, 0s, 20)};
    EXPECT_EQ(markers(scan_rects_at(scans, 20, now_, 0ms, false)), (std::vector<float>{20, 10}));
}

TEST_F(ScanHistoryTest, AnOlderScanBehindOneTooOldIsNotReached) {
    // Scan 10 would count by its own age, but scan 20 is 3 s old against a hold of 2 s and ends
    // the walk before it.
    const std::deque<TextScan> scans{scan(10, -1s, 10), scan(20, 3s, 20), scan(30, 1s, 30)};
    EXPECT_EQ(markers(scan_rects_at(scans, 30, now_, 2s, false)), (std::vector<float>{30}));
}

}  // namespace
}  // namespace kestrovane::engine::text
