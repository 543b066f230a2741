#include "kestrovane/engine/regions.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <vector>

namespace kestrovane::engine::regions {
namespace {

using namespace std::chrono_literals;

const core::Instant kNow = core::Instant{} + 1h;

// A scan whose detections are small boxes in their own column each: box k sits at x = 0.1 k, so
// the rectangles that come out tell which scans were held.
Scan scan(std::uint64_t seq, core::Clock::duration age, std::vector<int> boxes) {
    Scan s;
    s.seq = seq;
    s.time = kNow - age;
    for (int k : boxes) {
        core::Detection d;
        d.x = 0.1f * static_cast<float>(k) + 0.02f;
        d.y = 0.5f;
        d.w = 0.01f;
        d.h = 0.01f;
        s.detections.push_back(d);
    }
    return s;
}

std::multiset<int> boxes_of(const std::vector<core::CensorRect>& rects) {
    std::multiset<int> boxes;
    for (const core::CensorRect& r : rects) boxes.insert(static_cast<int>((r.x + r.w / 2) * 10));
    return boxes;
}

TEST(RectsAt, HoldsTheRightScans) {
    struct Case {
        const char* name;
        ScanQueue scans;
        std::uint64_t n;
        bool look_ahead;
        std::multiset<int> boxes;
    };
    const Case cases[] = {
        {"no scans", {}, 10, false, {}},
        {"only later scans", {scan(11, 0ms, {1}), scan(12, 0ms, {2})}, 10, false, {}},
        {"only later scans, look ahead takes the oldest of them",
         {scan(11, 0ms, {1}), scan(12, 0ms, {2})},
         10,
         true,
         {1}},
        {"the newest scan at or before the frame counts however old",
         {scan(1, 20s, {1}), scan(2, 10s, {2}), scan(11, 0ms, {3})},
         10,
         false,
         {2}},
        {"the walk stops at the first scan outside the hold and looks no further",
         {scan(1, -5ms, {1}), scan(2, 900ms, {2}), scan(3, 500ms, {3}), scan(4, 100ms, {4})},
         10,
         false,
         {3, 4}},
        {"a hold of exactly the age counts",
         {scan(3, 600ms, {3}), scan(4, 100ms, {4})},
         10,
         false,
         {3, 4}},
        {"a scan stamped after now counts as within the hold",
         {scan(3, -2s, {3}), scan(4, 100ms, {4})},
         10,
         false,
         {3, 4}},
        {"look ahead adds the first scan at or after the frame, one scan only",
         {scan(4, 100ms, {4}), scan(12, 0ms, {5}), scan(13, 0ms, {6})},
         10,
         true,
         {4, 5}},
        {"the frame's own scan taken twice merges with itself",
         {scan(9, 100ms, {4}), scan(10, 0ms, {5})},
         10,
         true,
         {4, 5}},
        {"every scan counts for any frame within the hold",
         {scan(100, 300ms, {1}), scan(200, 0ms, {2})},
         kAnyFrame,
         false,
         {1, 2}},
    };
    for (const Case& c : cases) {
        const auto rects = rects_at(c.scans, c.n, kNow, 600ms, c.look_ahead, 0.0f);
        EXPECT_EQ(boxes_of(rects), c.boxes) << c.name;
    }
}

TEST(Enlarge, GrowsIntoAClippedSquare) {
    struct Case {
        core::Detection box;
        float margin;
        core::CensorRect expected;
    };
    auto box = [](float x, float y, float w, float h) {
        core::Detection d;
        d.x = x;
        d.y = y;
        d.w = w;
        d.h = h;
        return d;
    };
    const Case cases[] = {
        // Side 4 × 0.1 × 16/9 = 0.7111111 frame heights: 0.4 wide, centred on the box.
        {box(0.45f, 0.45f, 0.1f, 0.1f), 3.0f, {0.3f, 0.5f - 0.35555556f, 0.4f, 0.7111111f}},
        // The taller side wins: 0.3 high, 0.3 / (16/9) = 0.16875 wide.
        {box(0.4f, 0.2f, 0.09f, 0.3f), 0.0f, {0.445f - 0.084375f, 0.2f, 0.16875f, 0.3f}},
        // At the corner the square is clipped to the frame.
        {box(0.0f, 0.0f, 0.1f, 0.1f), 3.0f, {0.0f, 0.0f, 0.25f, 0.05f + 0.35555556f}},
        // At the far corner too.
        {box(0.9f, 0.9f, 0.1f, 0.1f), 3.0f, {0.75f, 0.95f - 0.35555556f, 0.25f, 0.40555556f}},
    };
    for (const Case& c : cases) {
        const core::CensorRect r = enlarge(c.box, c.margin);
        EXPECT_NEAR(r.x, c.expected.x, 1e-6f) << c.box.x << "," << c.box.y;
        EXPECT_NEAR(r.y, c.expected.y, 1e-6f) << c.box.x << "," << c.box.y;
        EXPECT_NEAR(r.w, c.expected.w, 1e-6f) << c.box.x << "," << c.box.y;
        EXPECT_NEAR(r.h, c.expected.h, 1e-6f) << c.box.x << "," << c.box.y;
    }
}

// Boxes of no width and half the frame's height become rectangles 0.28125 wide (exact in binary),
// so the overlap share below is exactly what it says.
Scan column_scan(std::vector<float> centres) {
    Scan s;
    s.seq = 1;
    s.time = kNow;
    for (float cx : centres) {
        core::Detection d;
        d.x = cx;
        d.y = 0.25f;
        d.w = 0.0f;
        d.h = 0.5f;
        s.detections.push_back(d);
    }
    return s;
}

TEST(RectsAt, MergesOnlyWhenMoreThanHalfTheSmallerAreaOverlaps) {
    const ScanQueue half{column_scan({0.25f, 0.390625f})};
    const auto separate = rects_at(half, 1, kNow, 600ms, false, 0.0f);
    ASSERT_EQ(separate.size(), 2u);
    EXPECT_EQ(separate[0], (core::CensorRect{0.109375f, 0.25f, 0.28125f, 0.5f}));
    EXPECT_EQ(separate[1], (core::CensorRect{0.25f, 0.25f, 0.28125f, 0.5f}));

    const ScanQueue more{column_scan({0.25f, 0.38f})};
    const auto merged = rects_at(more, 1, kNow, 600ms, false, 0.0f);
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_FLOAT_EQ(merged[0].x, 0.109375f);
    EXPECT_FLOAT_EQ(merged[0].w, 0.38f + 0.140625f - 0.109375f);
    EXPECT_FLOAT_EQ(merged[0].y, 0.25f);
    EXPECT_FLOAT_EQ(merged[0].h, 0.5f);
}

TEST(RectsAt, AGrownRectangleIsNotComparedAgain) {
    // The third box overlaps the first one's merged rectangle by more than half, but it is only
    // compared against rectangles in list order and matches the first; the second stays apart.
    const ScanQueue scans{column_scan({0.2f, 0.7f, 0.3f})};
    const auto rects = rects_at(scans, 1, kNow, 600ms, false, 0.0f);
    ASSERT_EQ(rects.size(), 2u);
    EXPECT_FLOAT_EQ(rects[0].x, 0.2f - 0.140625f);
    EXPECT_FLOAT_EQ(rects[0].x + rects[0].w, 0.3f + 0.140625f);
    EXPECT_FLOAT_EQ(rects[1].x, 0.7f - 0.140625f);
}

TEST(RectsAt, ADegenerateBoxNeverMergesAndIsKept) {
    Scan s = column_scan({0.5f});
    core::Detection point;
    point.x = 0.5f;
    point.y = 0.5f;  // inside the first rectangle, no size at all
    s.detections.push_back(point);
    const auto rects = rects_at(ScanQueue{s}, 1, kNow, 600ms, false, 0.0f);
    ASSERT_EQ(rects.size(), 2u);
    EXPECT_EQ(rects[1].w * rects[1].h, 0.0f);
}

TEST(RectsAt, KeepsEveryRectangleBeyondWhatTheCompositorDraws) {
    // Dropping rectangles past the compositor's 64 would leave those areas uncovered; its own
    // fitting step merges them or covers the frame instead.
    Scan s;
    s.seq = 1;
    s.time = kNow;
    for (int i = 0; i < 70; ++i) {
        core::Detection d;
        d.x = 0.0125f * static_cast<float>(i);
        d.y = 0.5f;
        d.w = 0.001f;
        d.h = 0.001f;
        s.detections.push_back(d);
    }
    const auto rects = rects_at(ScanQueue{s}, 1, kNow, 600ms, false, 0.0f);
    ASSERT_EQ(rects.size(), 70u);
    EXPECT_NEAR(rects[69].x + rects[69].w / 2, 0.0125f * 69 + 0.0005f, 1e-6f);
}

}  // namespace
}  // namespace kestrovane::engine::regions
