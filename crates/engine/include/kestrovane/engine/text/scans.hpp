#pragma once

// The arithmetic of the text check's scans, kept apart from the guard so each rule can be tried
// on its own: the detector input for a frame, the rectangles a reading yields, and which finished
// scans hold for an output frame.

#include <array>
#include <cstdint>
#include <deque>
#include <span>
#include <utility>
#include <vector>

#include "kestrovane/core/clock.hpp"
#include "kestrovane/core/types.hpp"
#include "kestrovane/engine/text/messages.hpp"

namespace kestrovane::engine::text {

// The detector input's longest side for a body-part model choice: the more accurate choices
// afford a larger text detector input too.
[[nodiscard]] std::uint32_t max_side_for(core::DetectorModel model);

// Detector input pixels per frame pixel: the longer side brought down to max_side, never up.
[[nodiscard]] float input_scale(std::uint32_t frame_width, std::uint32_t frame_height,
                                std::uint32_t max_side);

// The detector input for a frame: each side scaled, rounded up to a multiple of 32, at least 32.
[[nodiscard]] std::pair<std::uint32_t, std::uint32_t> detector_input_size(
    std::uint32_t frame_width, std::uint32_t frame_height, std::uint32_t max_side);

// How far (frame pixels) a line may lie from where it was and still be the same line: one and a
// half detector pixels, plus half a pixel.
[[nodiscard]] float read_tolerance(float scale);

// The rectangles (frame pixels) that hide the spans of each line: a quarter of the line height
// beyond each end and a tenth above and below. Lines without a span list yield nothing.
[[nodiscard]] std::vector<std::array<float, 4>> span_rects(
    std::span<const Line> lines, std::span<const std::vector<Span>> spans);

// Puts a scan in its place by seq (after scans of equal seq).
void insert_scan(std::deque<TextScan>& scans, TextScan scan);

// Keeps at least two scans; older ones go once their frame is more than 5 s old.
void prune_scans(std::deque<TextScan>& scans, core::Instant now);

// The rectangles (frame pixels) for output frame seq: the newest scan at or before it always,
// older ones while they lie within hold of now, and with look_ahead the first scan after it.
[[nodiscard]] std::vector<std::array<float, 4>> scan_rects_at(const std::deque<TextScan>& scans,
                                                              std::uint64_t seq, core::Instant now,
                                                              core::Duration hold, bool look_ahead);

}  // namespace kestrovane::engine::text
