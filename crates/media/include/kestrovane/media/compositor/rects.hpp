#pragma once

// Small pure helpers between the engine and the compositor: the detector
// input's planar float form and the censor-rect list operations.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kestrovane/core/types.hpp"

namespace kestrovane::media {

// Packed RGBA8 bytes to planar floats: all red values, then green, then blue,
// each byte / 255. Alpha and bytes beyond a multiple of 4 are ignored.
std::vector<float> planar_rgb(std::span<const std::uint8_t> rgba);

// Replaces every cluster of overlapping rects (edges that only touch do not
// overlap) by its bounding box. The first rect stays first.
std::vector<core::CensorRect> merge_overlapping(std::span<const core::CensorRect> rects);

// At most 64 rects covering everything the input covers: nested and repeated
// rects are dropped first, then overlapping ones merged; none when that still
// leaves more than 64.
std::optional<std::vector<core::CensorRect>> fit_rects(std::span<const core::CensorRect> rects);

}  // namespace kestrovane::media
