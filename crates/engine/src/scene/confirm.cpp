// Which scored crops the scene check hides, and when the hidden ones amount to the whole picture.

#include <algorithm>
#include <cstddef>

#include "kestrovane/engine/scene_guard.hpp"

namespace kestrovane::engine::scene {
namespace {

constexpr float kHigh = 0.8f;
// Lower than kHigh: a neighbour only supports a crop and need not be strong enough to be hidden
// itself.
constexpr float kNeighbour = 0.6f;
constexpr int kNeighboursNeeded = 3;
constexpr float kBoxShare = 0.01f;
constexpr int kPointColumns = 32;
constexpr int kPointRows = 18;

float overlap(float ax, float ay, float aw, float ah, float bx, float by, float bw, float bh) {
    const float w = std::max(std::min(ax + aw, bx + bw) - std::max(ax, bx), 0.0f);
    const float h = std::max(std::min(ay + ah, by + bh) - std::max(ay, by), 0.0f);
    return w * h;
}

float overlap(const std::array<float, 4>& a, const std::array<float, 4>& b) {
    return overlap(a[0], a[1], a[2], a[3], b[0], b[1], b[2], b[3]);
}

// A crop needs a score of at least 0.8 and one of two kinds of support: three other crops scoring
// 0.6 or more that overlap it enough, or boxes that cover at least a hundredth of its area.
bool confirmed(std::size_t i, std::span<const std::array<float, 4>> rects,
               std::span<const float> scores, std::span<const core::CensorRect> boxes) {
    // Written as a negation so that a NaN score is rejected too.
    if (!(scores[i] >= kHigh)) return false;
    const std::array<float, 4>& r = rects[i];
    const float area = r[2] * r[3];
    const std::size_t n = std::min(rects.size(), scores.size());
    int neighbours = 0;
    for (std::size_t j = 0; j < n; ++j) {
        if (j == i || !(scores[j] >= kNeighbour)) continue;
        const float smaller = std::min(area, rects[j][2] * rects[j][3]);
        // The overlap is measured against the smaller rectangle, so a small crop lying inside a
        // large one counts as its neighbour. The function returns at the third neighbour without
        // looking at the boxes.
        if (overlap(r, rects[j]) >= 0.5f * smaller && ++neighbours >= kNeighboursNeeded)
            return true;
    }
    float covered = 0;
    for (const core::CensorRect& b : boxes)
        covered += overlap(r[0], r[1], r[2], r[3], b.x, b.y, b.w, b.h);
    // For a crop of 0.5 × 0.5, a covered area of about 0.0025 is enough.
    return covered >= r[2] * kBoxShare * r[3];
}

}  // namespace

// The result has one entry per rectangle, and one without a score stays false. Each crop is judged
// by the raw scores and not by the outcome for others, so the order does not matter.
std::vector<bool> confirm(std::span<const std::array<float, 4>> rects,
                          std::span<const float> scores, std::span<const core::CensorRect> boxes) {
    std::vector<bool> out(rects.size(), false);
    const std::size_t n = std::min(rects.size(), scores.size());
    for (std::size_t i = 0; i < n; ++i) out[i] = confirmed(i, rects, scores, boxes);
    return out;
}

// Tests the centres of a 32 × 18 grid laid over the content instead of adding up areas, so places
// where rectangles overlap are not counted twice. 288 of the 576 points are enough.
bool covers_half(std::span<const std::array<float, 4>> rects, const std::array<float, 4>& content) {
    const auto [cx, cy, cw, ch] = content;
    // Content with a zero, negative or NaN side has nothing to cover and gives false.
    if (!(cw > 0) || !(ch > 0)) return false;
    int counted = 0;
    for (int j = 0; j < kPointRows; ++j) {
        // The added half moves the point to the middle of its cell: for content from 0 to 1 the
        // first row lies at 0.5 / 18, about 0.028.
        const float py = cy + ch * (static_cast<float>(j) + 0.5f) / kPointRows;
        for (int k = 0; k < kPointColumns; ++k) {
            const float px = cx + cw * (static_cast<float>(k) + 0.5f) / kPointColumns;
            const bool inside = std::any_of(rects.begin(), rects.end(), [&](const auto& r) {
                return px >= r[0] && px <= r[0] + r[2] && py >= r[1] && py <= r[1] + r[3];
            });
            if (inside) ++counted;
        }
    }
    return static_cast<float>(counted) / (kPointColumns * kPointRows) >= 0.5f;
}

}  // namespace kestrovane::engine::scene
