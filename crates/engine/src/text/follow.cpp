#include "kestrovane/engine/text/follow.hpp"

#include <cmath>
#include <cstdlib>

#include "kestrovane/engine/text/lines.hpp"

namespace kestrovane::engine::text {
namespace {

constexpr std::size_t kProbes = 8;

bool alike(const Line& n, const Line& p, float tolerance) {
    return std::abs(n.x - p.x) <= tolerance && std::abs(n.w - p.w) <= 2.0f * tolerance &&
           std::abs(n.h - p.h) <= 2.0f * tolerance;
}

}  // namespace

Votes scroll_votes(std::span<const Line> lines, std::span<const Line> previous, float tolerance) {
    Votes votes;
    for (const Line& n : lines) {
        for (const Line& p : previous) {
            if (alike(n, p, tolerance)) ++votes[static_cast<std::int64_t>(nearest(n.y - p.y))];
        }
    }
    return votes;
}

std::size_t window_count(const Votes& votes, std::int64_t dy, std::int64_t r) {
    std::size_t sum = 0;
    for (auto it = votes.lower_bound(dy - r); it != votes.end() && it->first <= dy + r; ++it)
        sum += it->second;
    return sum;
}

std::int64_t scroll_shift(const Votes& votes, std::int64_t r) {
    if (votes.empty()) return 0;
    std::int64_t best = 0;
    std::size_t best_window = 0;
    std::size_t best_own = 0;
    bool any = false;
    for (const auto& [dy, own] : votes) {
        const std::size_t window = window_count(votes, dy, r);
        const bool better =
            !any || window > best_window ||
            (window == best_window &&
             (own > best_own || (own == best_own && std::llabs(dy) < std::llabs(best))));
        if (better) {
            best = dy;
            best_window = window;
            best_own = own;
            any = true;
        }
    }
    float weighted = 0.0f;
    float total = 0.0f;
    for (auto it = votes.lower_bound(best - r); it != votes.end() && it->first <= best + r; ++it) {
        weighted += static_cast<float>(it->first) * static_cast<float>(it->second);
        total += static_cast<float>(it->second);
    }
    return static_cast<std::int64_t>(nearest(weighted / total));
}

std::vector<std::optional<std::size_t>> match_lines(std::span<const Line> lines,
                                                    std::span<const Line> previous, float tolerance,
                                                    float sigma, float height) {
    std::vector<std::optional<std::size_t>> out;
    out.reserve(lines.size());
    for (const Line& n : lines) {
        std::optional<std::size_t> match;
        float best = 0.0f;
        for (std::size_t i = 0; i < previous.size(); ++i) {
            const Line& p = previous[i];
            if (!alike(n, p, tolerance) || p.y + sigma < 0.0f || p.y + p.h + sigma > height)
                continue;
            const float off = std::abs(n.y - p.y - sigma);
            if (off > tolerance) continue;
            if (!match || off < best) {
                match = i;
                best = off;
            }
        }
        out.push_back(match);
    }
    return out;
}

std::vector<std::size_t> probe_positions(std::size_t count) {
    const std::size_t step = count >= 2 * kProbes ? count / kProbes : 1;
    std::vector<std::size_t> out;
    for (std::size_t at = 0; at < count && out.size() < kProbes; at += step) out.push_back(at);
    return out;
}

Probed best_probe(std::span<const std::size_t> counts, std::int64_t shift, std::int64_t r) {
    Probed best{shift, 0};
    bool any = false;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        const std::int64_t k = shift - r + static_cast<std::int64_t>(i);
        const std::int64_t distance = std::llabs(k - shift);
        const std::int64_t best_distance = std::llabs(best.k - shift);
        const bool better =
            !any || counts[i] > best.count ||
            (counts[i] == best.count &&
             (distance < best_distance || (distance == best_distance && k > best.k)));
        if (better) best = {k, counts[i]};
        any = true;
    }
    return best;
}

Line on_whole_pixels(Line line) {
    line.x = nearest(line.x);
    line.y = nearest(line.y);
    return line;
}

}  // namespace kestrovane::engine::text
