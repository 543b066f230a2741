// Boxes to recogniser lines: which boxes are lines, which recogniser reads them, and how a line
// too wide for the widest one is split.

#include <vector>

#include <gtest/gtest.h>

#include "kestrovane/engine/text/lines.hpp"

namespace kestrovane::engine::text {
namespace {

using detect::text::Box;

// The reader is chosen by the line's width once it is scaled to 48 high: 200 by 30 gives 48 * 200
// / 30 = 320, while a box already 48 high keeps its width. The rows sit on both sides of 320 and
// 640, so an off-by-one at either bound shows.
TEST(TextLines, BoxRules) {
    struct Case {
        const char* what;
        Box box;
        std::vector<Line> expected;
    };
    // Expected lines hold x, y, w, h, the reader's index and the scaled width. The last row pins
    // clamping before scaling: left at 2004 by 50 the box would scale to about 1924, not 1000.
    const std::vector<Case> cases = {
        {"30 high, 10 wide: no line", {0, 0, 10, 30}, {}},
        {"6 high: no line", {0, 0, 100, 6}, {}},
        {"7 high and half as wide: a line", {0, 0, 3.5f, 7}, {{0, 0, 3.5f, 7, 0, 24}}},
        {"t = 320: the narrow reader", {10, 20, 210, 50}, {{10, 20, 200, 30, 0, 320}}},
        {"t = 321: the middle one", {0, 0, 321, 48}, {{0, 0, 321, 48, 1, 321}}},
        {"t = 640: the middle one", {0, 0, 640, 48}, {{0, 0, 640, 48, 1, 640}}},
        {"t = 641: the wide one", {0, 0, 641, 48}, {{0, 0, 641, 48, 2, 641}}},
        {"clamped to the frame", {-4, -2, 2000, 48}, {{0, 0, 1000, 48, 2, 1000}}},
    };
    for (const Case& c : cases) {
        const Box boxes[] = {c.box};
        EXPECT_EQ(cut_lines(boxes, 1.0f, 1000, 600), c.expected) << c.what;
    }
}

TEST(TextLines, AWideLineIsSplitIntoOverlappingPieces) {
    // 20 high, 1000 wide: t = 2400; pieces of 533.33 px every 266.67 px, the last one ending at
    // the box's end.
    const Box boxes[] = {{100, 50, 1100, 70}};
    // A piece is 1280 wide at 48 high, here 1280 * 20 / 48 = 533.33 px, and the next starts half a
    // piece later. Text no longer than half a piece therefore lies whole in at least one of them.
    const std::vector<Line> lines = cut_lines(boxes, 1.0f, 1920, 1080);
    ASSERT_EQ(lines.size(), 3u);
    const float starts[] = {100.0f, 366.67f, 633.33f};
    const float widths[] = {533.33f, 533.33f, 466.67f};
    // The second piece ends at 900, short of 1100, so a third is needed; cut at the box's end it
    // is 466.67 px, or 466.67 * 48 / 20 = 1120.
    const std::uint32_t ts[] = {1280, 1280, 1120};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(lines[i].x, starts[i], 0.01f);
        EXPECT_NEAR(lines[i].w, widths[i], 0.01f);
        EXPECT_EQ(lines[i].y, 50.0f);
        EXPECT_EQ(lines[i].h, 20.0f);
        EXPECT_EQ(lines[i].variant, 2u);
        EXPECT_EQ(lines[i].width, ts[i]);
    }
    EXPECT_NEAR(lines[2].x + lines[2].w, 1100.0f, 0.01f);
}

TEST(TextLines, DetectorPixelsBecomeFramePixels) {
    // A detector input at half the frame's size: every value is doubled before the rules apply,
    // so a box 4 high in the detector is a line 8 high in the frame.
    const Box boxes[] = {{10, 10, 110, 14}, {0, 0, 50, 3}};
    // The second box is 3 high and only 6 after doubling, under the minimum of 7, so one line
    // remains.
    const std::vector<Line> lines = cut_lines(boxes, 0.5f, 3840, 2160);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], (Line{20, 20, 200, 8, 2, 1200}));
}

// Rounding halves to even would give 2 and -2 for the first two values, and adding 0.5 before a
// floor would give -2 for -2.5.
TEST(TextLines, NearestRoundsHalvesAwayFromZero) {
    EXPECT_EQ(nearest(2.5f), 3.0f);
    EXPECT_EQ(nearest(-2.5f), -3.0f);
    EXPECT_EQ(nearest(2.49f), 2.0f);
    EXPECT_EQ(nearest(-37.2f), -37.0f);
}

}  // namespace
}  // namespace kestrovane::engine::text

namespace kestrovane::engine::text {
namespace {

using detect::text::Box;

// Boxes join when they share more than half of the taller one's height and the gap between them is
// small enough; the result is the rectangle around both.
TEST(TextRows, BoxesOfOneRowJoin) {
    struct Case {
        const char* what;
        std::vector<Box> boxes;
        std::vector<Box> expected;
    };
    // Sharing 10 of 20 is exactly half and fails. So does 10 of 30, although the lower box is
    // wholly covered there. In the chain the first two boxes are 160 apart and meet only through
    // the third, so a single pass over neighbours in input order would miss it.
    const std::vector<Case> cases = {
        {"a number split at a space",
         {{10, 100, 60, 120}, {66, 101, 150, 121}},
         {{10, 100, 150, 121}}},
        {"a gap of exactly one height", {{0, 0, 50, 20}, {70, 0, 120, 20}}, {{0, 0, 120, 20}}},
        {"a gap just over one height",
         {{0, 0, 50, 20}, {70.5f, 0, 120, 20}},
         {{0, 0, 50, 20}, {70.5f, 0, 120, 20}}},
        {"half the height shared is not most of it",
         {{0, 0, 50, 20}, {55, 10, 100, 30}},
         {{0, 0, 50, 20}, {55, 10, 100, 30}}},
        {"the taller box's height counts",
         {{0, 0, 50, 10}, {55, 0, 100, 30}},
         {{0, 0, 50, 10}, {55, 0, 100, 30}}},
        {"lines one under the other",
         {{0, 0, 300, 20}, {0, 24, 300, 44}},
         {{0, 0, 300, 20}, {0, 24, 300, 44}}},
        {"the gap is measured from either side",
         {{70, 0, 120, 20}, {0, 1, 50, 21}},
         {{0, 0, 120, 21}}},
        {"a chain joins into one box",
         {{0, 0, 40, 20}, {200, 0, 240, 20}, {50, 0, 190, 20}},
         {{0, 0, 240, 20}}},
        {"other rows keep their order",
         {{0, 0, 40, 20}, {0, 30, 40, 50}, {45, 0, 90, 20}, {0, 60, 40, 80}},
         {{0, 0, 90, 20}, {0, 30, 40, 50}, {0, 60, 40, 80}}},
        {"columns far apart stay apart",
         {{0, 0, 100, 20}, {400, 0, 500, 20}},
         {{0, 0, 100, 20}, {400, 0, 500, 20}}},
        {"nothing", {}, {}},
    };
    // The comparison includes order: a joined box stands where its first member stood.
    for (const Case& c : cases) EXPECT_EQ(join_rows(c.boxes), c.expected) << c.what;
}

}  // namespace
}  // namespace kestrovane::engine::text
