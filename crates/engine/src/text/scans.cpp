/*
 * Fits a frame to the text detector's input size and keeps the history of finished scans. New
 * scans go in sorted by sequence number, old ones are pruned from the front, and a lookup gathers
 * the rectangles that apply to one frame. The lookup relies on that sort order, so scans must
 * enter through the sorted insert.
 */
#include "kestrovane/engine/text/scans.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace kestrovane::engine::text {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kInputStep = 32;
constexpr core::Duration kKeepScans = 5s;
constexpr std::size_t kFewestScans = 2;

std::uint32_t input_side(std::uint32_t side, float scale) {
    const auto scaled = static_cast<std::uint32_t>(std::ceil(static_cast<float>(side) * scale));
    // Rounds up to the next multiple of 32: 2560x1440 with a max side of 1280 has scale 0.5, so
    // 1280 stays and 720 becomes 736.
    const std::uint32_t rounded = (scaled + kInputStep - 1) / kInputStep * kInputStep;
    return std::max(rounded, kInputStep);
}

}  // namespace

std::uint32_t max_side_for(core::DetectorModel model) {
    return 1280 + 320 * static_cast<std::uint32_t>(model);
}

float input_scale(std::uint32_t frame_width, std::uint32_t frame_height, std::uint32_t max_side) {
    const auto longest = static_cast<float>(std::max(frame_width, frame_height));
    // The cap at 1 means small frames are never enlarged.
    return std::min(static_cast<float>(max_side) / longest, 1.0f);
}

std::pair<std::uint32_t, std::uint32_t> detector_input_size(std::uint32_t frame_width,
                                                            std::uint32_t frame_height,
                                                            std::uint32_t max_side) {
    const float s = input_scale(frame_width, frame_height, max_side);
    return {input_side(frame_width, s), input_side(frame_height, s)};
}

float read_tolerance(float scale) { return 1.5f / scale + 0.5f; }

std::vector<std::array<float, 4>> span_rects(std::span<const Line> lines,
                                             std::span<const std::vector<Span>> spans) {
    // Spans are fractions of the line's width. Each rectangle gains a quarter of the line height
    // left and right and a tenth above and below: x 100, w 200, h 20 with span 0.25 to 0.5 gives x
    // 145, width 60, height 24.
    std::vector<std::array<float, 4>> rects;
    const std::size_t n = std::min(lines.size(), spans.size());
    for (std::size_t i = 0; i < n; ++i) {
        const Line& l = lines[i];
        for (const auto& [s, e] : spans[i])
            rects.push_back(
                {l.x + l.w * s - l.h / 4, l.y - 0.1f * l.h, l.w * (e - s) + l.h / 2, 1.2f * l.h});
    }
    return rects;
}

void insert_scan(std::deque<TextScan>& scans, TextScan scan) {
    // Scans may finish out of order; one with an equal number goes behind its twin.
    const auto at = std::find_if(scans.begin(), scans.end(),
                                 [&](const TextScan& s) { return s.seq > scan.seq; });
    scans.insert(at, std::move(scan));
}

void prune_scans(std::deque<TextScan>& scans, core::Instant now) {
    while (scans.size() > kFewestScans && scans.front().time < now - kKeepScans) scans.pop_front();
}

std::vector<std::array<float, 4>> scan_rects_at(const std::deque<TextScan>& scans,
                                                std::uint64_t seq, core::Instant now,
                                                core::Duration hold, bool look_ahead) {
    std::vector<std::array<float, 4>> rects;
    bool first = true;
    for (auto it = scans.rbegin(); it != scans.rend(); ++it) {
        if (it->seq > seq) continue;
        // The newest scan at or before the frame counts however old it is; further ones only
        // within the hold time.
        if (!first && now - it->time > hold && it->time <= now) break;
        rects.insert(rects.end(), it->rects.begin(), it->rects.end());
        first = false;
    }
    if (look_ahead) {
        const auto later = std::find_if(scans.begin(), scans.end(),
                                        [&](const TextScan& s) { return s.seq > seq; });
        if (later != scans.end())
            rects.insert(rects.end(), later->rects.begin(), later->rects.end());
    }
    return rects;
}

}  // namespace kestrovane::engine::text
