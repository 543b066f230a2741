#include "kestrovane/engine/text/lines.hpp"

#include <algorithm>
#include <cmath>

namespace kestrovane::engine::text {
namespace {

constexpr float kMinHeight = 7.0f;
constexpr float kMaxWidth = 1280.0f;
constexpr std::uint32_t kMinWidth = 8;

Line line_of(float x, float y, float w, float h) {
    const float t = nearest(w * kRecHeight / h);
    return Line{x, y, w, h, variant_for(t), std::max(static_cast<std::uint32_t>(t), kMinWidth)};
}

bool same_row(const detect::text::Box& a, const detect::text::Box& b) {
    const float height = std::max(a.y1 - a.y0, b.y1 - b.y0);
    const float overlap = std::min(a.y1, b.y1) - std::max(a.y0, b.y0);
    const float gap = std::max(a.x0, b.x0) - std::min(a.x1, b.x1);
    return overlap > kRowOverlap * height && gap <= height;
}

}  // namespace

std::vector<detect::text::Box> join_rows(std::span<const detect::text::Box> boxes) {
    std::vector<detect::text::Box> out(boxes.begin(), boxes.end());
    // A joined box is taller or wider than its parts and may now reach another box: start over
    // until a whole pass joins nothing. Screens hold tens of boxes, so the passes cost little.
    for (bool joined = true; joined;) {
        joined = false;
        for (std::size_t i = 0; i < out.size(); ++i) {
            for (std::size_t j = i + 1; j < out.size();) {
                if (!same_row(out[i], out[j])) {
                    ++j;
                    continue;
                }
                out[i] = {std::min(out[i].x0, out[j].x0), std::min(out[i].y0, out[j].y0),
                          std::max(out[i].x1, out[j].x1), std::max(out[i].y1, out[j].y1)};
                out.erase(out.begin() + static_cast<std::ptrdiff_t>(j));
                joined = true;
            }
        }
    }
    return out;
}

float nearest(float v) { return std::round(v); }

std::size_t variant_for(float t) {
    if (t <= static_cast<float>(kVariants[0].width)) return 0;
    if (t <= static_cast<float>(kVariants[1].width)) return 1;
    return 2;
}

std::vector<Line> cut_lines(std::span<const detect::text::Box> boxes, float scale, std::uint32_t fw,
                            std::uint32_t fh) {
    std::vector<Line> out;
    for (const detect::text::Box& b : boxes) {
        const float x0 = std::max(b.x0 / scale, 0.0f);
        const float y0 = std::max(b.y0 / scale, 0.0f);
        const float x1 = std::min(b.x1 / scale, static_cast<float>(fw));
        const float y1 = std::min(b.y1 / scale, static_cast<float>(fh));
        const float bw = x1 - x0;
        const float bh = y1 - y0;
        if (!(bh >= kMinHeight) || !(bw >= 0.5f * bh)) continue;
        const float t = nearest(bw * kRecHeight / bh);
        if (t <= kMaxWidth) {
            out.push_back(line_of(x0, y0, bw, bh));
            continue;
        }
        // Longer than the widest recogniser: pieces of its full width overlapping by half, so a
        // word cut at one piece's edge stands whole in the next.
        const float piece = bh * kMaxWidth / kRecHeight;
        const float step = 0.5f * piece;
        for (float px = x0;; px += step) {
            const float e = std::min(px + piece, x1);
            out.push_back(line_of(px, y0, e - px, bh));
            if (e >= x1) break;
        }
    }
    return out;
}

}  // namespace kestrovane::engine::text
