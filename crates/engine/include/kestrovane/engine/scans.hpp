#pragma once

// Keeping detector results: which detections of a fresh result count, where the result goes in the
// ordered history, and how old results leave it. Pure; engine thread only.

#include <vector>

#include "kestrovane/core/clock.hpp"
#include "kestrovane/core/types.hpp"
#include "kestrovane/engine/regions.hpp"

namespace kestrovane::engine {

// The detector reports everything down to half the user's threshold. A detection at or above the
// threshold is kept; a weaker one only next to a box that a recent scan found (its centre within
// one box width and one box height, labels not compared), so a region keeps being hidden while its
// score wavers, but a lone weak hit is not. Recent: scans not more than 2 × max(hold, 300 ms)
// before `capture` (later scans count too). Kept detections keep their order.
[[nodiscard]] std::vector<core::Detection> keep_with_memory(std::vector<core::Detection> fresh,
                                                            const regions::ScanQueue& scans,
                                                            core::Instant capture, float threshold,
                                                            core::Duration hold);

// Inserts before the first scan with a greater seq: results can arrive out of order after a
// model change.
void insert_scan(regions::ScanQueue& scans, regions::Scan scan);

// Drops the oldest scans while more than 5 s old, but always keeps two, however old: the newest
// scan at or before a frame serves it whatever its age.
void prune_scans(regions::ScanQueue& scans, core::Instant now);

}  // namespace kestrovane::engine
