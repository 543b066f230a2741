#pragma once

// The reading thread's line cache: a line's key is a hash of its size class and a coarse
// fingerprint of its pixels, so a line that did not change is not read again, wherever it moved.

#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_map>

#include "kestrovane/core/clock.hpp"
#include "kestrovane/engine/text/messages.hpp"

namespace kestrovane::engine::text {

// Values per line signature (FrameInputs::text_sigs).
inline constexpr std::size_t kSigValues = 256;

using LineCache = std::unordered_map<std::uint64_t, Cached>;

// SipHash-1-3 of the bytes with both keys zero.
[[nodiscard]] std::uint64_t siphash13(std::span<const std::uint8_t> bytes);

// The key of a line with its signature (kSigValues values): width, variant and rounded height,
// then every signature value × 12 rounded, little-endian. Position and box width do not count.
[[nodiscard]] std::uint64_t line_key(std::uint32_t width, std::size_t variant, float h,
                                     std::span<const float> sig);

// How many of the keys the cache holds.
[[nodiscard]] std::size_t cached_count(const LineCache& cache, std::span<const std::uint64_t> keys);

// Drops the entries last used 10 s or more before `now` (whole seconds of the age above 9).
void thin_cache(LineCache& cache, core::Instant now);

}  // namespace kestrovane::engine::text
