#pragma once

// Region holding: which of the recent detector results still count for one output frame, and the
// rectangles to hide on it. The detector scans only some frames and answers after the frame it
// scanned, so a frame is covered by the newest scan at or before it, older scans within the hold
// window, and (when the frame waits for its own check) the first scan at or after it.
//
// Pure functions over the engine's result history; they keep no state. Engine thread only, like
// the history they read.

#include <cstdint>
#include <deque>
#include <limits>
#include <vector>

#include "kestrovane/core/clock.hpp"
#include "kestrovane/core/types.hpp"

namespace kestrovane::engine::regions {

// One detector result as the engine keeps it.
struct Scan {
    std::vector<core::Detection> detections;  // normalised to the output frame, detector order
    core::Instant time;                       // capture time of the scanned frame
    std::uint64_t seq = 0;                    // sequence number of the scanned frame
};

// The engine's scans, ascending by seq.
using ScanQueue = std::deque<Scan>;

// Lets every scan count as "at or before" the frame (re-rendering the last output).
inline constexpr std::uint64_t kAnyFrame = std::numeric_limits<std::uint64_t>::max();

// The rectangles to hide on frame n (normalised, top-left origin): every held detection enlarged
// by `margin` into a square around the hit (0 = no enlargement; the frame is 16:9), clipped to the
// frame, with rectangles that mostly cover each other merged into their bounding box.
//
// All rectangles are returned, however many: the compositor's own fitting step merges them or
// covers the whole frame when there are more than it can draw, where dropping some here would
// leave those areas uncovered.
[[nodiscard]] std::vector<core::CensorRect> rects_at(const ScanQueue& scans, std::uint64_t n,
                                                     core::Instant now, core::Clock::duration hold,
                                                     bool look_ahead, float margin);

// The detection (x, y, w, h) grown into a clipped square of side (1 + margin) × its longer side,
// measured in frame heights.
[[nodiscard]] core::CensorRect enlarge(const core::Detection& detection, float margin);

}  // namespace kestrovane::engine::regions
