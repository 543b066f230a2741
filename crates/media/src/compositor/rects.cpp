/*
 * Turns packed four-byte pixels into planar floats and cuts a list of censor rectangles down to at
 * most kMaxRects. The reduction goes from exact to coarse: a list that already fits is copied
 * unchanged, otherwise rectangles lying inside others are dropped, and overlapping ones are
 * replaced by their bounding boxes only if too many still remain. When even merging leaves too
 * many, the caller gets nullopt instead of a truncated list.
 */
#include "kestrovane/media/compositor/rects.hpp"

#include <algorithm>
#include <array>

#include "kestrovane/media/compositor/params.hpp"

namespace kestrovane::media {

using core::CensorRect;

std::vector<float> planar_rgb(std::span<const std::uint8_t> rgba) {
    // Trailing bytes short of a whole pixel are ignored, and the fourth byte is skipped. For two
    // pixels, red fills slots 0-1, green 2-3 and blue 4-5.
    const std::size_t n = rgba.size() / 4;
    std::vector<float> out(3 * n);
    if (n == 0) return out;
    std::array<float, 256> table{};
    for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<float>(i) / 255.0f;
    float* r = out.data();
    float* g = r + n;
    float* b = g + n;
    for (std::size_t k = 0; k < n; ++k) {
        r[k] = table[rgba[4 * k]];
        g[k] = table[rgba[4 * k + 1]];
        b[k] = table[rgba[4 * k + 2]];
    }
    return out;
}

namespace {

bool overlaps(const CensorRect& a, const CensorRect& b) {
    // Strict comparisons: rectangles that only share an edge do not overlap.
    return b.x < a.x + a.w && a.x < b.x + b.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

bool inside(const CensorRect& i, const CensorRect& j) {
    return j.x <= i.x && j.y <= i.y && i.x + i.w <= j.x + j.w && i.y + i.h <= j.y + j.h;
}

CensorRect bounding(const CensorRect& a, const CensorRect& b) {
    const float x = std::min(a.x, b.x);
    const float y = std::min(a.y, b.y);
    return {x, y, std::max(a.x + a.w, b.x + b.w) - x, std::max(a.y + a.h, b.y + b.h) - y};
}

}  // namespace

std::vector<CensorRect> merge_overlapping(std::span<const CensorRect> rects) {
    std::vector<CensorRect> v(rects.begin(), rects.end());
    // A grown box can reach rectangles already passed, so each merge restarts the scan. Each merge
    // removes one entry, which guarantees an end.
    for (;;) {
        bool merged = false;
        for (std::size_t i = 0; i < v.size() && !merged; ++i) {
            for (std::size_t j = i + 1; j < v.size(); ++j) {
                if (!overlaps(v[i], v[j])) continue;
                v[i] = bounding(v[i], v[j]);
                // Filling the gap from the back means input order is not kept.
                v[j] = v.back();
                v.pop_back();
                merged = true;
                break;
            }
        }
        if (!merged) return v;
    }
}

std::optional<std::vector<CensorRect>> fit_rects(std::span<const CensorRect> rects) {
    if (rects.size() <= kMaxRects) return std::vector<CensorRect>(rects.begin(), rects.end());
    std::vector<CensorRect> kept;
    for (std::size_t i = 0; i < rects.size(); ++i) {
        bool dropped = false;
        for (std::size_t j = 0; j < rects.size() && !dropped; ++j) {
            if (j == i || !inside(rects[i], rects[j])) continue;
            // Of identical rects the first stays: a later twin does not drop it.
            if (j > i && inside(rects[j], rects[i])) continue;
            dropped = true;
        }
        if (!dropped) kept.push_back(rects[i]);
    }
    if (kept.size() > kMaxRects) {
        auto merged = merge_overlapping(kept);
        if (merged.size() > kMaxRects) return std::nullopt;
        return merged;
    }
    return kept;
}

}  // namespace kestrovane::media
