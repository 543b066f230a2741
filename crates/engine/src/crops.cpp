/*
 * Covers a rect with overlapping square crops at up to three sizes and packs them into passes of
 * limited length. passes_in calls grid_in once per size and hands the lists to cut, coarsest
 * first. schedule works on a bare count and builds an index order that keeps returning to 0.
 */
#include "kestrovane/engine/crops.hpp"

#include <cmath>
#include <limits>

#include "kestrovane/core/panic.hpp"

namespace kestrovane::engine::crops {
namespace {

constexpr std::size_t kMostCrops = 75;
constexpr std::size_t kSaturated = std::numeric_limits<std::size_t>::max();

// Whole steps as an unsigned count: negative and NaN give 0, too large (a side of 0 divides by
// zero) saturates.
std::size_t steps(float span, float side) {
    const float count = std::ceil(span / (side * 0.5f));
    if (!(count > 0.0f)) return 0;
    if (count >= static_cast<float>(kSaturated)) return kSaturated;
    return static_cast<std::size_t>(count);
}

void cut(const std::vector<Crop>& crops, std::size_t chunk, std::vector<Pass>& passes) {
    for (std::size_t i = 0; i < crops.size(); i += chunk)
        passes.emplace_back(
            crops.begin() + static_cast<std::ptrdiff_t>(i),
            crops.begin() + static_cast<std::ptrdiff_t>(std::min(i + chunk, crops.size())));
}

}  // namespace

// Neighbouring crops start at most half a side apart, and the first and last touch the rect's
// edges. For 1920 × 1080 and size 1080, 840 / 540 rounds up to 2 steps, so x is 0, 420 and 840.
std::vector<Crop> grid_in(const Rect& rect, float size) {
    const auto [x, y, w, h] = rect;
    const float s = std::fmin(std::fmin(size, w), h);
    const std::size_t rows = steps(h - s, s);
    const std::size_t cols = steps(w - s, s);
    // Must precede the sums below: kSaturated + 1 wraps to 0, and the loops would never end.
    if (rows == kSaturated || cols == kSaturated) return {};
    std::vector<Crop> crops;
    crops.reserve((rows + 1) * (cols + 1));
    for (std::size_t r = 0; r <= rows; ++r) {
        const float cy = rows == 0
                             ? y + (h - s) * 0.5f
                             : y + ((h - s) * static_cast<float>(r)) / static_cast<float>(rows);
        for (std::size_t c = 0; c <= cols; ++c) {
            const float cx = cols == 0
                                 ? x + (w - s) * 0.5f
                                 : x + ((w - s) * static_cast<float>(c)) / static_cast<float>(cols);
            crops.push_back({cx, cy, s});
        }
    }
    return crops;
}

std::vector<Pass> passes_in(const Rect& rect, std::size_t chunk) {
    if (chunk == 0) {
        core::panic("chunk size must be non-zero");
    }
    const float m = std::fmin(rect[2], rect[3]);
    std::vector<Crop> coarse = grid_in(rect, m);
    const std::vector<Crop> half = grid_in(rect, m * 0.5f);
    std::vector<Crop> fine = grid_in(rect, m / 3.0f);
    // 1920 × 1080 gives 3 + 21 + 50 = 74 crops and keeps the fine grid; 2560 × 1080 gives 4 + 27 +
    // 70 = 101 and loses it.
    if (coarse.size() + half.size() + fine.size() > kMostCrops) fine.clear();
    coarse.insert(coarse.end(), half.begin(), half.end());
    std::vector<Pass> passes;
    cut(coarse, chunk, passes);
    // Cut separately, so no pass mixes fine crops with larger ones.
    cut(fine, chunk, passes);
    return passes;
}

// For n = 4 the order is 0, 1, 0, 2, 0, 3.
std::vector<std::size_t> schedule(std::size_t n) {
    if (n == 0) return {};
    if (n == 1) return {0};
    std::vector<std::size_t> order;
    order.reserve(2 * (n - 1));
    for (std::size_t i = 1; i < n; ++i) {
        order.push_back(0);
        order.push_back(i);
    }
    return order;
}

}  // namespace kestrovane::engine::crops
