/*
 * Turns a picture file into RGBA pixels scaled to fit a fixed square box. The loader reads the
 * header first and refuses oversized pictures before any pixel memory is allocated, then decodes,
 * asks for the target size and averages the pixels down or repeats them up to it. Failures come
 * back as German messages in the result. No state is kept between calls.
 */
#include "kestrovane/engine/censor_image.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <system_error>

#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

namespace kestrovane::engine {
namespace {

struct StbFree {
    void operator()(stbi_uc* pixels) const { stbi_image_free(pixels); }
};
using StbPixels = std::unique_ptr<stbi_uc, StbFree>;

struct FileClose {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileClose>;

std::string size_text(int width, int height) {
    return std::to_string(width) + " × " + std::to_string(height);
}

}  // namespace

// Keeps the aspect ratio by taking the smaller of the two side ratios, so 4000 × 1000 in a box of
// 512 uses 0.128 and gives 512 × 128. A picture smaller than the box is enlarged. An empty picture
// gives 1 × 1.
ImageSize fit_within(ImageSize picture, std::uint32_t box) {
    if (picture.width == 0 || picture.height == 0) return {1, 1};
    const double ratio = std::min(static_cast<double>(box) / picture.width,
                                  static_cast<double>(box) / picture.height);
    // A very thin picture could round to zero on its short side; the floor of 1 keeps the output
    // non-empty.
    auto side = [ratio](std::uint32_t length) {
        return std::max<std::uint32_t>(
            1, static_cast<std::uint32_t>(std::lround(static_cast<double>(length) * ratio)));
    };
    return {side(picture.width), side(picture.height)};
}

// Each output pixel is the mean of the block of input pixels it covers. The source must have at
// least one pixel, because a span always reads one.
RgbaImage scale_rgba(const RgbaImage& source, ImageSize size) {
    RgbaImage out;
    out.width = size.width;
    out.height = size.height;
    out.pixels.resize(static_cast<std::size_t>(size.width) * size.height * 4);
    // The input span [first, last) of output index i along one axis, never empty.
    auto span = [](std::uint32_t i, std::uint32_t in, std::uint32_t out_len) {
        // Multiplying in 64 bits keeps large sides from overflowing. Five inputs to two outputs
        // give [0, 2) and [2, 5), with no gap or overlap; two inputs to four outputs use each
        // input twice.
        const auto first = static_cast<std::uint32_t>(static_cast<std::uint64_t>(i) * in / out_len);
        auto last = static_cast<std::uint32_t>(static_cast<std::uint64_t>(i + 1) * in / out_len);
        return std::pair{first, std::max(last, first + 1)};
    };
    for (std::uint32_t y = 0; y < size.height; ++y) {
        const auto [y0, y1] = span(y, source.height, size.height);
        for (std::uint32_t x = 0; x < size.width; ++x) {
            const auto [x0, x1] = span(x, source.width, size.width);
            std::uint64_t sum[4] = {};
            for (std::uint32_t sy = y0; sy < y1; ++sy) {
                const std::uint8_t* row =
                    source.pixels.data() + (static_cast<std::size_t>(sy) * source.width + x0) * 4;
                for (std::uint32_t sx = x0; sx < x1; ++sx, row += 4) {
                    for (int c = 0; c < 4; ++c) sum[c] += row[c];
                }
            }
            const std::uint64_t count = static_cast<std::uint64_t>(y1 - y0) * (x1 - x0);
            std::uint8_t* px =
                out.pixels.data() + (static_cast<std::size_t>(y) * size.width + x) * 4;
            for (int c = 0; c < 4; ++c) {
                // Adding half the count rounds to nearest: a sum of 10 over 4 pixels gives 3, not
                // 2.
                px[c] = static_cast<std::uint8_t>((sum[c] + count / 2) / count);
            }
        }
    }
    return out;
}

core::Result<RgbaImage> load_censor_image(const std::filesystem::path& path) {
    // One open file for the header check and the decode, so the checked picture is the one decoded.
    const File file(std::fopen(path.c_str(), "rb"));
    if (!file)
        return core::fail("Datei nicht lesbar: " +
                          std::error_code(errno, std::generic_category()).message());
    int width = 0, height = 0, channels = 0;
    if (stbi_info_from_file(file.get(), &width, &height, &channels) == 0) {
        return core::fail(std::string("Datei nicht lesbar: ") + stbi_failure_reason());
    }
    // The sign is tested first, since a negative int cast to unsigned would become a huge side.
    if (width <= 0 || height <= 0 || static_cast<std::uint32_t>(width) > kMaxPictureSide ||
        static_cast<std::uint32_t>(height) > kMaxPictureSide) {
        return core::fail("Bild zu groß: " + size_text(width, height) + " (höchstens " +
                          size_text(kMaxPictureSide, kMaxPictureSide) + ")");
    }
    // Both sides can be within their limit while the area is still too large. Four bytes are
    // counted per pixel because the decode below asks for four channels whatever the file holds.
    if (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * 4 >
        kMaxDecodedBytes) {
        return core::fail("Bild zu groß: " + size_text(width, height) +
                          " (mehr als 256 MiB entpackt)");
    }
    // The header check put the file position back, so decoding starts at the same place.
    StbPixels decoded(stbi_load_from_file(file.get(), &width, &height, &channels, 4));
    if (!decoded) {
        return core::fail(std::string("Datei nicht lesbar: ") + stbi_failure_reason());
    }
    RgbaImage picture;
    picture.width = static_cast<std::uint32_t>(width);
    picture.height = static_cast<std::uint32_t>(height);
    picture.pixels.assign(decoded.get(),
                          decoded.get() + static_cast<std::size_t>(width) * height * 4);
    // Frees the decoder's copy before scaling, so only one full-size copy stays in memory.
    decoded.reset();
    return scale_rgba(picture, fit_within({picture.width, picture.height}, kCensorImageBox));
}

}  // namespace kestrovane::engine
