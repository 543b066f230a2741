#pragma once

// Scroll following: the new lines of a job are matched with the previous job's lines moved by a
// common vertical shift, so a line that only scrolled keeps its old geometry and hits the cache.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "kestrovane/engine/text/messages.hpp"

namespace kestrovane::engine::text {

// Votes per vertical shift dy (whole pixels).
using Votes = std::map<std::int64_t, std::size_t>;

// One vote per pair of a new and a previous line of about the same x, width and height, for the
// rounded difference of their y.
[[nodiscard]] Votes scroll_votes(std::span<const Line> lines, std::span<const Line> previous,
                                 float tolerance);

// The votes of dy − r .. dy + r.
[[nodiscard]] std::size_t window_count(const Votes& votes, std::int64_t dy, std::int64_t r);

// The shift the lines moved by: the vote-weighted mean over the window around the best-voted
// shift; 0 without votes.
[[nodiscard]] std::int64_t scroll_shift(const Votes& votes, std::int64_t r);

// For each new line, the index of the previous line it matches when the previous ones are moved
// down by sigma inside a frame of the given height, or none.
[[nodiscard]] std::vector<std::optional<std::size_t>> match_lines(std::span<const Line> lines,
                                                                  std::span<const Line> previous,
                                                                  float tolerance, float sigma,
                                                                  float height);

// Positions of the lines that probe a shift: up to 8, evenly spread over count lines.
[[nodiscard]] std::vector<std::size_t> probe_positions(std::size_t count);

// The candidate shift (shift − r .. shift + r, counts in that order) with the most cache hits;
// equal counts go to the one closer to shift, then to the greater one. Its count comes along.
struct Probed {
    std::int64_t k = 0;
    std::size_t count = 0;
};
[[nodiscard]] Probed best_probe(std::span<const std::size_t> counts, std::int64_t shift,
                                std::int64_t r);

// The lines with x and y on whole pixels.
[[nodiscard]] Line on_whole_pixels(Line line);

}  // namespace kestrovane::engine::text
