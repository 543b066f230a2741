/*
 * Checks the preparation of pixels and rectangles for the compositor. Interleaved four-byte pixels
 * become planes of floats, and a list of rectangles is brought down to at most 64. That reduction
 * goes in steps, each taken only while the list is still too long: drop rectangles inside others,
 * then merge overlapping ones, then give up with no result. The tests fix the order of the results
 * as well as their values.
 */
#include <gtest/gtest.h>

#include <vector>

#include "kestrovane/media/compositor/rects.hpp"

namespace kestrovane::media {
namespace {

using core::CensorRect;

// Two pixels come out as both reds, both greens, then both blues, each divided by 255: 51 becomes
// 0.2. The alpha bytes 9 and 7 appear nowhere.
TEST(PlanarRgb, SplitsPlanesAndIgnoresAlpha) {
    const std::vector<std::uint8_t> bytes = {255, 0, 0, 9, 0, 51, 255, 7};
    const auto out = planar_rgb(bytes);
    ASSERT_EQ(out.size(), 6u);
    const std::vector<float> want = {1.0f, 0.0f, 0.0f, 0.2f, 0.0f, 1.0f};
    for (std::size_t i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(out[i], want[i]) << i;
}

// Only whole groups of four bytes count. Three bytes give nothing; six give one pixel, and 50 and
// 60 are dropped.
TEST(PlanarRgb, IgnoresTrailingBytesAndShortInput) {
    EXPECT_TRUE(planar_rgb(std::vector<std::uint8_t>{1, 2, 3}).empty());
    EXPECT_TRUE(planar_rgb({}).empty());
    const auto out = planar_rgb(std::vector<std::uint8_t>{10, 20, 30, 40, 50, 60});
    ASSERT_EQ(out.size(), 3u);
    EXPECT_FLOAT_EQ(out[2], 30.0f / 255.0f);
}

struct MergeCase {
    // Becomes part of the test's name, so it must be unique and use only letters, digits and
    // underscores.
    const char* name;
    std::vector<CensorRect> in;
    std::vector<CensorRect> want;
};

class MergeOverlapping : public ::testing::TestWithParam<MergeCase> {};

TEST_P(MergeOverlapping, GivesTheExpectedBoxes) {
    const auto& c = GetParam();
    const auto got = merge_overlapping(c.in);
    ASSERT_EQ(got.size(), c.want.size());
    // Compares by position, so the right boxes in another order fail.
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_FLOAT_EQ(got[i].x, c.want[i].x) << i;
        EXPECT_FLOAT_EQ(got[i].y, c.want[i].y) << i;
        EXPECT_FLOAT_EQ(got[i].w, c.want[i].w) << i;
        EXPECT_FLOAT_EQ(got[i].h, c.want[i].h) << i;
    }
}

// Overlap is strict: shared edges or corners do not merge. In the chain, A spans 0 to 0.2 and C
// 0.1 to 0.6 on both axes, giving 0 to 0.6. Only this grown box reaches B at 0.5, which A did not
// touch, so a merged box has to be compared with the rest again.
INSTANTIATE_TEST_SUITE_P(
    Cases, MergeOverlapping,
    ::testing::Values(
        MergeCase{"empty", {}, {}},
        MergeCase{"touching_edges_stay",
                  {{0, 0, 0.5f, 0.5f}, {0.5f, 0, 0.5f, 0.5f}},
                  {{0, 0, 0.5f, 0.5f}, {0.5f, 0, 0.5f, 0.5f}}},
        MergeCase{"touching_corners_stay",
                  {{0, 0, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f, 0.5f}},
                  {{0, 0, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f, 0.5f}}},
        // A and C merge first (C, the last, is removed), then the grown rect takes B.
        MergeCase{"chain_into_one",
                  {{0, 0, 0.2f, 0.2f}, {0.5f, 0.5f, 0.2f, 0.2f}, {0.1f, 0.1f, 0.5f, 0.5f}},
                  {{0, 0, 0.7f, 0.7f}}},
        // The last rect moves into the removed place: order follows the moves.
        MergeCase{"last_moves_into_gap",
                  {{0, 0, 0.2f, 0.2f},
                   {0.1f, 0.1f, 0.2f, 0.2f},
                   {0.8f, 0.8f, 0.1f, 0.1f},
                   {0.5f, 0.0f, 0.1f, 0.1f}},
                  {{0, 0, 0.3f, 0.3f}, {0.5f, 0.0f, 0.1f, 0.1f}, {0.8f, 0.8f, 0.1f, 0.1f}}},
        MergeCase{"nested", {{0.2f, 0.2f, 0.1f, 0.1f}, {0, 0, 1, 1}}, {{0, 0, 1, 1}}}),
    [](const auto& info) { return std::string(info.param.name); });

std::vector<CensorRect> grid_rects(int n, float size) {
    // Disjoint and not touching: cells of 0.1 with rects of `size` < 0.1.
    std::vector<CensorRect> out;
    // Fills rows of ten: i = 37 lands at (0.7, 0.3). Up to n = 100 the rectangles stay within the
    // unit square.
    for (int i = 0; i < n; ++i)
        out.push_back(
            {static_cast<float>(i % 10) * 0.1f, static_cast<float>(i / 10) * 0.1f, size, size});
    return out;
}

TEST(FitRects, AtMost64AreReturnedUnchanged) {
    auto rects = grid_rects(62, 0.05f);
    // Would swallow the whole list if nesting were checked, so the unchanged result shows that 64
    // entries skip both steps.
    rects.push_back({0, 0, 1, 1});                // contains every other
    rects.push_back({0.01f, 0.01f, 0.5f, 0.5f});  // overlaps
    ASSERT_EQ(rects.size(), 64u);
    const auto got = fit_rects(rects);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, rects);
}

// Removing the nested rectangle brings 65 down to 64, which is enough to stop. Merging as well
// would join the first two, which overlap from 0.02 to 0.05, and leave 63.
TEST(FitRects, DropsARectInsideAnotherWithoutMerging) {
    auto rects = grid_rects(64, 0.05f);
    // 65th rect: inside the first one. Two of the others overlap but stay unmerged.
    rects[1] = {0.02f, 0.0f, 0.1f, 0.05f};
    rects.push_back({0.01f, 0.01f, 0.02f, 0.02f});
    const auto got = fit_rects(rects);
    ASSERT_TRUE(got.has_value());
    ASSERT_EQ(got->size(), 64u);
    EXPECT_EQ(*got, std::vector<CensorRect>(rects.begin(), rects.begin() + 64));
}

// Equal rectangles each lie inside the other, so the nesting step needs a tie-break; without one,
// all 100 would vanish.
TEST(FitRects, IdenticalRectsKeepTheFirst) {
    const std::vector<CensorRect> rects(100, CensorRect{0.1f, 0.2f, 0.3f, 0.4f});
    const auto got = fit_rects(rects);
    ASSERT_TRUE(got.has_value());
    ASSERT_EQ(got->size(), 1u);
    EXPECT_EQ((*got)[0], rects[0]);
}

TEST(FitRects, MergesWhenNestingIsNotEnough) {
    // 70 rects in 35 overlapping pairs: none inside another, merging gives 35.
    std::vector<CensorRect> rects;
    for (int i = 0; i < 35; ++i) {
        const float x = static_cast<float>(i % 10) * 0.1f, y = static_cast<float>(i / 10) * 0.1f;
        rects.push_back({x, y, 0.04f, 0.04f});
        // Shifted by half its size, so neither of the pair contains the other. Their union is 0.06
        // wide and stays clear of the next cell at 0.1.
        rects.push_back({x + 0.02f, y + 0.02f, 0.04f, 0.04f});
    }
    const auto got = fit_rects(rects);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->size(), 35u);
}

// With nothing nested and nothing overlapping, 70 stay 70. The result is then empty, not a list
// cut to 64.
TEST(FitRects, TooManyDisjointRectsGiveNone) {
    EXPECT_FALSE(fit_rects(grid_rects(70, 0.05f)).has_value());
}

}  // namespace
}  // namespace kestrovane::media
