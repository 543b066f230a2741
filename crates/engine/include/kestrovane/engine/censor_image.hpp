#pragma once

// The censor image: the user's picture that covers what was found when the style is Image. It is
// decoded on the engine thread whenever its path changes, so a picture is refused by its header
// before decoding when it is larger than the engine will hold, and it is scaled to fit within
// 1024 × 1024 to keep the GPU texture small.
//
// Errors (the caller logs "Zensurbild " + path + ": " + the error's text and falls back to no
// image):
//   "Datei nicht lesbar: " + the decoder's reason     not found, unreadable or not a picture
//   "Bild zu groß: W × H (höchstens 16384 × 16384)"     a side over the limit
//   "Bild zu groß: W × H (mehr als 256 MiB entpackt)"   too many pixels to decode

#include <cstdint>
#include <filesystem>
#include <vector>

#include "kestrovane/core/error.hpp"

namespace kestrovane::engine {

// Tightly packed RGBA8 rows, top row first.
struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;  // width × height × 4 bytes
};

inline constexpr std::uint32_t kCensorImageBox = 1024;
inline constexpr std::uint32_t kMaxPictureSide = 16384;
inline constexpr std::uint64_t kMaxDecodedBytes = 256ull * 1024 * 1024;

struct ImageSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const ImageSize&) const = default;
};

// The largest size with the picture's aspect ratio that fits within box × box (smaller pictures
// are enlarged); each side rounded and at least 1.
[[nodiscard]] ImageSize fit_within(ImageSize picture, std::uint32_t box);

// Opens and decodes the picture (its format recognised from its content), and scales it to fit
// within kCensorImageBox with a box filter.
[[nodiscard]] core::Result<RgbaImage> load_censor_image(const std::filesystem::path& path);

// Box-filter scaling of RGBA8 pixels: each output pixel averages the input pixels its area
// covers (at least the one it falls on, when enlarging).
[[nodiscard]] RgbaImage scale_rgba(const RgbaImage& source, ImageSize size);

}  // namespace kestrovane::engine
