#include "kestrovane/engine/regions.hpp"

#include <algorithm>

namespace kestrovane::engine::regions {
namespace {

// 16/9 as an f32: every output frame is 16:9, so a width times this is the same length in frame
// heights.
constexpr float kAspect = 1.7777778f;

// Merge when the overlap is more than this share of the smaller rectangle.
constexpr float kMergeShare = 0.5f;

void append(std::vector<core::Detection>& out, const Scan& scan) {
    out.insert(out.end(), scan.detections.begin(), scan.detections.end());
}

// The held detections, newest scan first, then the look-ahead scan.
std::vector<core::Detection> held(const ScanQueue& scans, std::uint64_t n, core::Instant now,
                                  core::Clock::duration hold, bool look_ahead) {
    std::vector<core::Detection> detections;
    bool first = true;
    for (auto it = scans.rbegin(); it != scans.rend(); ++it) {
        if (it->seq > n) continue;
        if (first) {
            // The newest scan at or before the frame counts however old it is: it is the best
            // knowledge there is of this frame.
            first = false;
            append(detections, *it);
            continue;
        }
        const auto age = it->time > now ? core::Clock::duration::zero() : now - it->time;
        if (age > hold) break;
        append(detections, *it);
    }
    if (look_ahead) {
        auto ahead = std::find_if(scans.begin(), scans.end(),
                                  [n](const Scan& scan) { return scan.seq >= n; });
        if (ahead != scans.end()) append(detections, *ahead);
    }
    return detections;
}

float area(const core::CensorRect& r) { return r.w * r.h; }

float overlap(const core::CensorRect& a, const core::CensorRect& b) {
    const float w = std::max(std::min(a.x + a.w, b.x + b.w) - std::max(a.x, b.x), 0.0f);
    const float h = std::max(std::min(a.y + a.h, b.y + b.h) - std::max(a.y, b.y), 0.0f);
    return w * h;
}

core::CensorRect bounding_box(const core::CensorRect& a, const core::CensorRect& b) {
    const float x0 = std::min(a.x, b.x);
    const float y0 = std::min(a.y, b.y);
    const float x1 = std::max(a.x + a.w, b.x + b.w);
    const float y1 = std::max(a.y + a.h, b.y + b.h);
    return {x0, y0, x1 - x0, y1 - y0};
}

}  // namespace

core::CensorRect enlarge(const core::Detection& d, float margin) {
    const float cx = d.x + d.w * 0.5f;
    const float cy = d.y + d.h * 0.5f;
    const float side = (1.0f + margin) * std::max(d.w * kAspect, d.h);
    const float new_w = side / kAspect;
    const float new_h = side;
    const float x0 = std::max(cx - new_w * 0.5f, 0.0f);
    const float y0 = std::max(cy - new_h * 0.5f, 0.0f);
    const float x1 = std::min(cx + new_w * 0.5f, 1.0f);
    const float y1 = std::min(cy + new_h * 0.5f, 1.0f);
    return {x0, y0, x1 - x0, y1 - y0};
}

std::vector<core::CensorRect> rects_at(const ScanQueue& scans, std::uint64_t n, core::Instant now,
                                       core::Clock::duration hold, bool look_ahead, float margin) {
    const std::vector<core::Detection> detections = held(scans, n, now, hold, look_ahead);
    std::vector<core::CensorRect> rects;
    rects.reserve(detections.size());
    for (const core::Detection& detection : detections) {
        const core::CensorRect r = enlarge(detection, margin);
        // A rectangle grown by a merge is not compared again with the others: the result follows
        // the order of the held detections.
        auto merged = std::find_if(rects.begin(), rects.end(), [&](const core::CensorRect& e) {
            const float smaller = std::min(area(e), area(r));
            return smaller > 0.0f && overlap(e, r) / smaller > kMergeShare;
        });
        if (merged != rects.end()) {
            *merged = bounding_box(*merged, r);
        } else {
            rects.push_back(r);
        }
    }
    return rects;
}

}  // namespace kestrovane::engine::regions
