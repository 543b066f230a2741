#pragma once

// The detection thread's boxes turned into recogniser lines: dropped when they are no line,
// sized for one of the three recognisers, and split into overlapping pieces when too wide.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "kestrovane/detect/text.hpp"
#include "kestrovane/engine/text/messages.hpp"

namespace kestrovane::engine::text {

// One recogniser: how many lines a model run takes and the line input width.
struct Variant {
    std::size_t batch = 0;
    std::uint32_t width = 0;
};

// Indexed by text::Line::variant; a line goes to the narrowest one it fits.
inline constexpr std::array<Variant, 3> kVariants = {{{8, 320}, {8, 640}, {4, 1280}}};

// The recogniser's line height: a line's width is counted at this height.
inline constexpr float kRecHeight = 48.0f;

// The detector's map thresholds: a pixel belongs to text above the first, a region is a box when
// its mean reaches the second.
inline constexpr float kBinThreshold = 0.2f;
inline constexpr float kBoxThreshold = 0.4f;

// Boxes of one row are joined when they share more than this part of the taller one's height.
inline constexpr float kRowOverlap = 0.5f;

// Rounded to the nearest whole number, halves away from zero.
[[nodiscard]] float nearest(float v);

// The variant for a width t at recogniser height (t ≤ 1280).
[[nodiscard]] std::size_t variant_for(float t);

// The boxes with those of one row joined: two boxes whose vertical overlap is more than
// kRowOverlap of the taller one's height and whose horizontal gap is at most that height become
// their bounding box, again and again until no two join. The detector splits a phone number at
// its wider spaces; joined, the number is read and matched as a whole. A joined box takes the
// place of its first box; the others keep their order.
[[nodiscard]] std::vector<detect::text::Box> join_rows(std::span<const detect::text::Box> boxes);

// Lines of the boxes (detector input pixels), in box order: scaled to frame pixels by 1 / scale,
// clamped to the frame (fw × fh), boxes lower than 7 px or taller than twice their width dropped,
// wider ones than 1280 recogniser pixels split into pieces overlapping by half a piece.
[[nodiscard]] std::vector<Line> cut_lines(std::span<const detect::text::Box> boxes, float scale,
                                          std::uint32_t fw, std::uint32_t fh);

}  // namespace kestrovane::engine::text
