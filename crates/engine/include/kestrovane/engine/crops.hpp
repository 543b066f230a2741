#pragma once

// Where the scene check looks: the content area of the letterboxed frame covered with
// overlapping square crops at up to three scales, cut into passes that are classified one at a
// time, and the order the passes are visited in. Pure geometry in output pixels; keeps no state.

#include <array>
#include <cstddef>
#include <vector>

namespace kestrovane::engine::crops {

// x, y, w, h in output pixels.
using Rect = std::array<float, 4>;
// x, y, side: a square in output pixels.
using Crop = std::array<float, 3>;
using Pass = std::vector<Crop>;

// The squares of side min(size, w, h) covering rect, row by row. Neighbours overlap by at least
// half a side, and the outer ones touch the rectangle's edges; a single row or column is centred.
// Empty when the side is 0 (a rectangle of no width or height).
[[nodiscard]] std::vector<Crop> grid_in(const Rect& rect, float size);

// The crops of three scales (the rectangle's shorter side, half and a third of it), the finest
// only while all three together stay at 75 crops or fewer, cut into passes of at most `chunk`
// crops. The two coarse scales share passes; the finest gets passes of its own, after them.
// A chunk of 0 is a programming error and ends the program ("chunk size must be non-zero").
[[nodiscard]] std::vector<Pass> passes_in(const Rect& rect, std::size_t chunk);

// The visiting order of n passes: the coarse pass 0 every other time, the finer ones taking turns
// in between ([0, 1, 0, 2, ..., 0, n - 1]).
[[nodiscard]] std::vector<std::size_t> schedule(std::size_t n);

}  // namespace kestrovane::engine::crops
