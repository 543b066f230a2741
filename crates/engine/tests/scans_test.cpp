/*
 * Two things are pinned down here: how keep_with_memory filters fresh detections by score and by
 * the boxes of earlier scans, and how insert_scan and prune_scans keep a ScanQueue ordered and
 * short. The queues are filled by hand with chosen instants and no clock is read, so each time
 * limit can be hit to the millisecond.
 */
#include "kestrovane/engine/scans.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace kestrovane::engine {
namespace {

using namespace std::chrono_literals;

// An hour past the epoch, so the instants computed by subtracting an age stay above zero.
const core::Instant kStart = core::Instant{} + 1h;

core::Detection box(float score, float x, float y, float w = 0.1f, float h = 0.1f) {
    return {score, x, y, w, h, core::Label::FemaleBreastExposed};
}

regions::Scan scan_at(core::Instant time, std::uint64_t seq,
                      std::vector<core::Detection> detections = {}) {
    return {std::move(detections), time, seq};
}

TEST(ThresholdMemory, KeepsStrongHitsAndWeakOnesOnlyNextToARecentBox) {
    const core::Instant capture = kStart + 10s;
    struct Case {
        const char* name;
        // Subtracted from the capture time, so a negative age puts the scan after the capture.
        core::Duration scan_age;  // of the scan with the earlier box
        core::Detection earlier;
        core::Duration hold;
        bool kept;
    };
    // A hold of 600 ms remembers for 1200 ms, while a hold of 100 ms still remembers for 600 ms.
    // With boxes 0.1 wide, centres 0.09 apart match and centres 0.11 apart do not.
    const Case cases[] = {
        {"near a box 500 ms older, window 1.2 s", 500ms, box(0.9f, 0.52f, 0.5f), 600ms, true},
        {"box outside the window", 1201ms, box(0.9f, 0.52f, 0.5f), 600ms, false},
        {"window edge included", 1200ms, box(0.9f, 0.52f, 0.5f), 600ms, true},
        {"hold 100 ms still remembers 600 ms", 600ms, box(0.9f, 0.52f, 0.5f), 100ms, true},
        {"hold 100 ms forgets 601 ms", 601ms, box(0.9f, 0.52f, 0.5f), 100ms, false},
        {"a scan after the capture counts", -300ms, box(0.9f, 0.52f, 0.5f), 600ms, true},
        {"centres just within one width", 100ms, box(0.9f, 0.59f, 0.5f), 600ms, true},
        {"centres more than one width apart", 100ms, box(0.9f, 0.61f, 0.5f), 600ms, false},
        {"larger earlier box widens the reach", 100ms, box(0.9f, 0.65f, 0.45f, 0.3f, 0.3f), 600ms,
         true},
    };
    for (const Case& c : cases) {
        regions::ScanQueue scans{scan_at(capture - c.scan_age, 1, {c.earlier})};
        // The fresh box scores 0.2 against a threshold of 0.3, so only the remembered box can keep
        // it.
        auto kept = keep_with_memory({box(0.2f, 0.5f, 0.5f)}, scans, capture, 0.3f, c.hold);
        EXPECT_EQ(kept.size(), c.kept ? 1u : 0u) << c.name;
    }
}

TEST(ThresholdMemory, StrongHitsStayAloneAndOrderIsKept) {
    regions::ScanQueue none;
    const std::vector<core::Detection> fresh{box(0.2f, 0.1f, 0.1f), box(0.3f, 0.5f, 0.5f),
                                             box(0.9f, 0.8f, 0.8f)};
    const auto kept = keep_with_memory(fresh, none, kStart, 0.3f, 600ms);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0], fresh[1]);  // the threshold itself is enough
    EXPECT_EQ(kept[1], fresh[2]);
}

TEST(Scans, InsertKeepsThemInSeqOrderWhenResultsArriveLate) {
    regions::ScanQueue scans;
    // All five share one instant, so only seq can order them: 7 has to go between 3 and 9, and 1
    // to the front.
    for (std::uint64_t seq : {3u, 9u, 7u, 1u, 12u}) insert_scan(scans, scan_at(kStart, seq));
    std::vector<std::uint64_t> order;
    for (const auto& s : scans) order.push_back(s.seq);
    EXPECT_EQ(order, (std::vector<std::uint64_t>{1, 3, 7, 9, 12}));
}

TEST(Scans, PruneDropsScansOlderThanFiveSecondsButKeepsTwo) {
    regions::ScanQueue scans;
    for (std::uint64_t seq = 1; seq <= 10; ++seq) scans.push_back(scan_at(kStart, seq));
    const core::Instant now = kStart + 6s;
    scans.push_back(scan_at(now, 11));
    // Scans 1 to 10 are six seconds old and past the limit, yet 10 stays to make up the minimum of
    // two.
    prune_scans(scans, now);
    ASSERT_EQ(scans.size(), 2u);
    EXPECT_EQ(scans[0].seq, 10u);
    EXPECT_EQ(scans[1].seq, 11u);

    regions::ScanQueue young;
    for (std::uint64_t seq = 1; seq <= 4; ++seq) young.push_back(scan_at(kStart + 1s, seq));
    prune_scans(young, kStart + 6s);  // exactly five seconds old: kept
    EXPECT_EQ(young.size(), 4u);
}

}  // namespace
}  // namespace kestrovane::engine
