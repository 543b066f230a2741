/*
 * Checks how a content area is covered with overlapping square crops, how the crops of several
 * levels are packed into passes of limited size, and in which order the passes are visited. The
 * grid tests fix exact positions, the pass tests mostly compare crop counts, and the schedule
 * deals only in pass indices.
 */
#include "kestrovane/engine/crops.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace kestrovane::engine::crops {
namespace {

// Reduces passes to their crop counts, so a table row can state the expected packing without
// listing positions.
std::vector<std::size_t> pass_sizes(const std::vector<Pass>& passes) {
    std::vector<std::size_t> sizes;
    for (const Pass& p : passes) sizes.push_back(p.size());
    return sizes;
}

TEST(Crops, GridOfAFullHdContentArea) {
    const Rect full{0, 0, 1920, 1080};
    // Crops spread evenly from edge to edge: 1920 - 1080 leaves 840 to cover, so three crops start
    // 420 apart. The expected counts fit a step of at most half the side.
    const auto level1 = grid_in(full, 1080);
    ASSERT_EQ(level1.size(), 3u);
    EXPECT_EQ(level1[0], (Crop{0, 0, 1080}));
    EXPECT_EQ(level1[1], (Crop{420, 0, 1080}));
    EXPECT_EQ(level1[2], (Crop{840, 0, 1080}));

    const auto level2 = grid_in(full, 540);
    ASSERT_EQ(level2.size(), 21u);  // 3 rows of 7
    EXPECT_EQ(level2[1], (Crop{230, 0, 540}));
    EXPECT_EQ(level2[6], (Crop{1380, 0, 540}));
    // Crops run row by row, so index 7 begins the second row, 270 further down.
    EXPECT_EQ(level2[7], (Crop{0, 270, 540}));
    EXPECT_EQ(level2[20], (Crop{1380, 540, 540}));

    EXPECT_EQ(grid_in(full, 360).size(), 50u);  // 5 rows of 10
}

TEST(Crops, PassesOfContentAreas) {
    struct Case {
        const char* name;
        Rect rect;
        std::vector<std::size_t> sizes;
    };
    // The chunk is 25. In the letterboxed case 2 + 15 = 17 coarse crops fill the first pass, and
    // the 35 finest split into 25 and 10.
    const Case cases[] = {
        // 3 + 21 coarse crops share a pass; the 50 finest follow in passes of their own.
        {"16:9", {0, 0, 1920, 1080}, {24, 25, 25}},
        // Levels of 2, 15 and 35 crops.
        {"4:3 letterboxed", {240, 0, 1440, 1080}, {17, 25, 10}},
        {"portrait", {656, 0, 608, 1080}, {24, 25, 25}},
        {"no width", {0, 0, 0, 1080}, {}},
        {"no height", {0, 0, 1920, 0}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(pass_sizes(passes_in(c.rect, 25)), c.sizes) << c.name;
}

TEST(Crops, TheFinestLevelOnlyWhileAllThreeStayWithin75Crops) {
    // 21:9: the finest level would bring the total over 75, so only the coarse passes remain.
    const auto passes = passes_in({0, 0, 2520, 1080}, 25);
    std::size_t total = 0;
    for (const Pass& p : passes) {
        total += p.size();
        // Element 2 is the side. The coarse levels here have sides of 1080 and 540, so a crop of
        // the finest level, at 360, would fail.
        for (const Crop& c : p) EXPECT_GE(c[2], 540.0f);
    }
    EXPECT_GT(total, 0u);
    EXPECT_LE(total, 75u);
}

TEST(Crops, ASquareGivesOneCentredCropPerCoarseLevel) {
    const auto level1 = grid_in({100, 50, 500, 500}, 500);
    ASSERT_EQ(level1.size(), 1u);
    EXPECT_EQ(level1[0], (Crop{100, 50, 500}));
    const auto narrow = grid_in({0, 0, 1000, 300}, 2000);  // the side is the shorter one
    ASSERT_EQ(narrow.size(), 6u);
    EXPECT_EQ(narrow[5], (Crop{700, 0, 300}));
}

TEST(Crops, ScheduleVisitsTheCoarsePassEveryOtherTime) {
    EXPECT_EQ(schedule(0), std::vector<std::size_t>{});
    EXPECT_EQ(schedule(1), std::vector<std::size_t>{0});
    EXPECT_EQ(schedule(2), (std::vector<std::size_t>{0, 1}));
    // Pass 0 comes before each later pass, so it recurs while the others take turns.
    EXPECT_EQ(schedule(3), (std::vector<std::size_t>{0, 1, 0, 2}));
}

TEST(CropsDeathTest, AZeroChunkIsAProgrammingError) {
    // The threadsafe style runs the test binary anew for the dying child instead of continuing
    // from a plain fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH((void)passes_in({0, 0, 1920, 1080}, 0), "chunk size must be non-zero");
}

}  // namespace
}  // namespace kestrovane::engine::crops
