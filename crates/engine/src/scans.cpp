/*
 * Keeps the queue of past scans and uses it to decide which new detections count. keep_with_memory
 * accepts a detection that reaches the threshold, or a weaker one near a detection from a recent
 * scan. insert_scan keeps the queue ordered by seq, and prune_scans relies on that order by
 * looking only at the front.
 */
#include "kestrovane/engine/scans.hpp"

#include <algorithm>
#include <cmath>

namespace kestrovane::engine {
namespace {

constexpr auto kMemoryFloor = std::chrono::milliseconds(300);
constexpr auto kScanLifetime = std::chrono::seconds(5);
constexpr std::size_t kScansAlwaysKept = 2;

// On each axis the centres may be apart by the larger of the two sizes: with widths 0.1 and 0.2, a
// horizontal distance of 0.15 still counts as near.
bool near(const core::Detection& r, const core::Detection& d) {
    return std::fabs((r.x + r.w * 0.5f) - (d.x + d.w * 0.5f)) <= std::max(r.w, d.w) &&
           std::fabs((r.y + r.h * 0.5f) - (d.y + d.h * 0.5f)) <= std::max(r.h, d.h);
}

}  // namespace

std::vector<core::Detection> keep_with_memory(std::vector<core::Detection> fresh,
                                              const regions::ScanQueue& scans,
                                              core::Instant capture, float threshold,
                                              core::Duration hold) {
    // The floor applies before doubling, so a hold of 100 ms gives a window of 600 ms and one of
    // 500 ms gives 1000 ms.
    const core::Duration window = 2 * std::max<core::Duration>(hold, kMemoryFloor);
    auto recent = [&](const regions::Scan& scan) {
        // A scan taken after the capture counts as recent however much later it is.
        return scan.time >= capture || capture - scan.time <= window;
    };
    std::vector<core::Detection> kept;
    kept.reserve(fresh.size());
    for (core::Detection& d : fresh) {
        bool keep = d.score >= threshold;
        for (auto scan = scans.begin(); !keep && scan != scans.end(); ++scan) {
            if (!recent(*scan)) continue;
            keep = std::ranges::any_of(scan->detections,
                                       [&](const core::Detection& r) { return near(r, d); });
        }
        if (keep) kept.push_back(std::move(d));
    }
    return kept;
}

void insert_scan(regions::ScanQueue& scans, regions::Scan scan) {
    // Scans may arrive out of order. A scan with a seq already present goes behind the existing
    // one.
    auto at = std::ranges::find_if(scans, [&](const regions::Scan& s) { return s.seq > scan.seq; });
    scans.insert(at, std::move(scan));
}

void prune_scans(regions::ScanQueue& scans, core::Instant now) {
    // The last two scans stay however old they are, so the queue does not run empty through
    // ageing.
    while (scans.size() > kScansAlwaysKept && now - scans.front().time > kScanLifetime)
        scans.pop_front();
}

}  // namespace kestrovane::engine
