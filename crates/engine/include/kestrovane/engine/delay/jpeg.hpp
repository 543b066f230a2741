#pragma once

// The stream delay keeps its frames in memory as greyscale JPEG, one image per plane: baseline,
// quality 82, the standard Huffman tables, a JFIF header. The data never leaves the process, so
// only these two functions ever write or read it.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "kestrovane/core/error.hpp"

namespace kestrovane::engine::delay {

inline constexpr int kJpegQuality = 82;
// The decoder refuses anything larger; a plane of the largest output is far smaller.
inline constexpr std::uint32_t kLargestJpegSide = 16384;

// One 8-bit plane (width × height bytes, row-major, no padding) as a greyscale JPEG. Errors carry
// the context "JPEG kodieren".
[[nodiscard]] core::Result<std::vector<std::uint8_t>> encode_plane(
    std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height);

// Decodes to 8-bit grey; exactly `expected` bytes must come out ("JPEG-Größe passt nicht").
// A damaged image gives "JPEG dekodieren: " followed by the decoder's message.
[[nodiscard]] core::Result<std::vector<std::uint8_t>> decode_plane(
    std::span<const std::uint8_t> jpeg, std::size_t expected);

}  // namespace kestrovane::engine::delay
