// Scroll following on line geometry alone: the votes, the shift, the matching and the choice of
// the shift the cache confirms.

#include <vector>

#include <gtest/gtest.h>

#include "kestrovane/engine/text/follow.hpp"

namespace kestrovane::engine::text {
namespace {

// The lines differ only in their vertical position, so position alone tells them apart.
std::vector<Line> column(float top, std::size_t count, float pitch = 30.0f) {
    std::vector<Line> out;
    for (std::size_t i = 0; i < count; ++i)
        out.push_back({40.0f, top + pitch * static_cast<float>(i), 300.0f, 20.0f, 0, 240});
    return out;
}

TEST(TextFollow, VotesPeakAtTheScroll) {
    // Ten lines 30 px apart scrolled 37 px up, found again 0.3 px off.
    const std::vector<Line> previous = column(100.0f, 10);
    // Each line moves from 100 + 30i to 63.3 + 30i, by -36.7 px, which rounds to a vote for -37.
    // Negative shifts go up.
    std::vector<Line> lines = column(63.3f, 10);
    const float tolerance = 2.0f;
    const Votes votes = scroll_votes(lines, previous, tolerance);
    EXPECT_EQ(votes.at(-37), 10u);
    EXPECT_EQ(scroll_shift(votes, 2), -37);

    const auto matches = match_lines(lines, previous, tolerance, -37.0f, 720.0f);
    ASSERT_EQ(matches.size(), 10u);
    // The first line came from above the old first line's place: line 0 is old line 0 moved.
    for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(matches[i], i) << i;
}

TEST(TextFollow, NoVotesNoShift) {
    EXPECT_EQ(scroll_shift({}, 2), 0);
    // This line has the same top as the first of the column but another shape, so it must not
    // vote.
    const std::vector<Line> wide = {{40, 100, 900, 20, 2, 900}};
    EXPECT_TRUE(scroll_votes(column(100, 3), wide, 2.0f).empty());
}

TEST(TextFollow, TheShiftIsTheWeightedMeanAroundTheBestWindow) {
    struct Case {
        const char* what;
        Votes votes;
        std::int64_t r;
        std::int64_t shift;
    };
    // The window reaches r to each side of its centre. Votes of 3 at -37 and 1 at -36 average
    // -36.75, rounded to -37. With r = 1, the two votes each at 30 and 31 total 4 and beat the 3
    // at 0, and their mean of 30.5 rounds to 31.
    const std::vector<Case> cases = {
        {"one peak", {{-37, 5}}, 2, -37},
        {"a peak with a neighbour", {{-37, 3}, {-36, 1}}, 2, -37},
        {"spread over the window", {{10, 2}, {12, 2}}, 2, 11},
        {"the denser window wins over the single highest vote", {{0, 3}, {30, 2}, {31, 2}}, 1, 31},
        {"equal windows: the greater own count", {{-20, 2}, {-19, 1}, {20, 3}}, 1, 20},
        {"equal in all but sign: the smaller magnitude", {{-5, 2}, {8, 2}}, 1, -5},
    };
    for (const Case& c : cases) EXPECT_EQ(scroll_shift(c.votes, c.r), c.shift) << c.what;
    // Both ends of the window count: -2 to 2 takes in 1 + 4, while 3 lies outside.
    EXPECT_EQ(window_count({{-2, 1}, {0, 4}, {3, 1}}, 0, 2), 5u);
}

TEST(TextFollow, MatchingKeepsMovedLinesInsideTheFrame) {
    const std::vector<Line> previous = {{40, 5, 300, 20, 0, 240}, {40, 690, 300, 20, 0, 240}};
    const std::vector<Line> lines = {{40, -32, 300, 20, 0, 240}, {40, 711, 300, 20, 0, 240}};
    // Moved up 37 the first one leaves the frame at the top; moved down 21 the second one
    // leaves it at the bottom (720 high).
    EXPECT_EQ(match_lines(lines, previous, 2.0f, -37.0f, 720.0f)[0], std::nullopt);
    // The old line lands exactly at 690 + 21 = 711, so only the frame rule rejects it. Its bottom
    // at 731 is past 720 although its top is inside, and a height of 740 holds it.
    EXPECT_EQ(match_lines(lines, previous, 2.0f, 21.0f, 720.0f)[1], std::nullopt);
    EXPECT_EQ(match_lines(lines, previous, 2.0f, 21.0f, 740.0f)[1], 1u);
}

TEST(TextFollow, TheClosestCandidateMatchesAndTheFirstOnATie) {
    const std::vector<Line> previous = {
        {40, 101, 300, 20, 0, 240}, {40, 99, 300, 20, 0, 240}, {40, 100.5f, 300, 20, 0, 240}};
    const std::vector<Line> lines = {{40, 100, 300, 20, 0, 240}, {40, 100.5f, 300, 20, 0, 240}};
    const auto m = match_lines(lines, previous, 2.0f, 0.0f, 720.0f);
    // The old lines are 1, 1 and 0.5 px away from the first new line, so index 2 wins. The second
    // new line matches it as well: an old line can serve several new ones.
    EXPECT_EQ(m[0], 2u);
    EXPECT_EQ(m[1], 2u);
    const std::vector<Line> tie = {{40, 100, 300, 20, 0, 240}};
    const std::vector<Line> two = {{40, 101, 300, 20, 0, 240}, {40, 99, 300, 20, 0, 240}};
    // Both candidates are 1 px away, so the lower index is taken.
    EXPECT_EQ(match_lines(tie, two, 2.0f, 0.0f, 720.0f)[0], 0u);
}

TEST(TextFollow, ProbesAreSpreadOverTheLines) {
    EXPECT_EQ(probe_positions(0), (std::vector<std::size_t>{}));
    EXPECT_EQ(probe_positions(3), (std::vector<std::size_t>{0, 1, 2}));
    // At most eight probes are taken, with a step of the count divided by 8, rounded down. 15
    // lines still give step 1 and leave the tail unprobed, while 41 give step 5.
    EXPECT_EQ(probe_positions(15), (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(probe_positions(16), (std::vector<std::size_t>{0, 2, 4, 6, 8, 10, 12, 14}));
    EXPECT_EQ(probe_positions(41), (std::vector<std::size_t>{0, 5, 10, 15, 20, 25, 30, 35}));
}

TEST(TextFollow, TheCacheConfirmsTheShift) {
    struct Case {
        const char* what;
        std::vector<std::size_t> counts;  // for shift − 2 .. shift + 2
        std::int64_t k;
        std::size_t count;
    };
    // Index i stands for the shift -39 + i, so the 5 at index 3 means -36. Equal counts at -38 and
    // -35 go to -38, one step from -37 instead of two. When every count is 0, the same rule
    // returns -37 itself, and the count tells the caller that nothing was confirmed.
    const std::vector<Case> cases = {
        {"most hits", {0, 1, 2, 5, 0}, -36, 5},
        {"equal counts: the one closer to the shift", {0, 3, 0, 0, 3}, -38, 3},
        {"equal counts and distance: the greater one", {0, 3, 0, 3, 0}, -36, 3},
        {"nothing hits: count 0", {0, 0, 0, 0, 0}, -37, 0},
        {"equal distance on both sides: the greater k", {4, 0, 0, 0, 4}, -35, 4},
    };
    for (const Case& c : cases) {
        // The radius of 2 has to agree with the five counts of each case.
        const Probed p = best_probe(c.counts, -37, 2);
        EXPECT_EQ(p.k, c.k) << c.what;
        EXPECT_EQ(p.count, c.count) << c.what;
    }
}

}  // namespace
}  // namespace kestrovane::engine::text
