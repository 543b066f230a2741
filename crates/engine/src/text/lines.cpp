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

}  // namespace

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
