#pragma once

// The preview's picture: the engine's NV12 output frame (full range, BT.709) turned into 32-bit
// RGB at the size it is shown at. Converting at the shown size instead of the frame's full size
// and scaling afterwards reads every source byte once and writes only the pixels that are shown,
// which keeps a 1080p frame in an 800 × 450 box well inside one UI frame.
//
// Each shown pixel is the average of the source pixels its footprint covers (area averaging; a
// box larger than the frame repeats the nearest source pixel). Which source rows and columns
// belong to which shown pixel depends only on the two sizes, so it lives in ConvertTables,
// computed when a size changes and reused for every following frame: steady conversion
// allocates nothing.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kestrovane/media/pixel_buffer.hpp"

namespace kestrovane::preview {

// Per-size footprints and the scratch rows of one conversion. Not shared between threads.
class ConvertTables {
public:
    // Recomputes the footprints when any of the sizes differs from the last call.
    void prepare(std::uint32_t src_width, std::uint32_t src_height, std::uint32_t chroma_width,
                 std::uint32_t chroma_height, int dst_width, int dst_height);

    // A source span [first, end) for one shown column or row.
    struct Span {
        std::uint32_t first = 0;
        std::uint32_t end = 0;
    };

    std::vector<Span> luma_cols, luma_rows;      // one per shown column / row
    std::vector<Span> chroma_cols, chroma_rows;  // the 2×2 chroma blocks those spans touch
    std::vector<float> luma_col_scale, chroma_col_scale;  // 1 / span length
    std::vector<std::uint32_t> luma_sum, chroma_sum;      // column sums of the current shown row
    std::vector<float> luma_mean, cb_mean, cr_mean;       // one shown row's means
    bool fixed_taps = false;  // every span is short: the fixed-length path applies
    std::vector<std::uint32_t> luma_masks, chroma_masks;       // per shown column: which taps count
    std::vector<std::int32_t> luma_total, cb_total, cr_total;  // one shown row's sums

private:
    std::uint32_t src_width_ = 0, src_height_ = 0, chroma_width_ = 0, chroma_height_ = 0;
    int dst_width_ = 0, dst_height_ = 0;
};

// The inverse of the compositor's full-range BT.709 encoding, clamped to 0…255, as 0xFFRRGGBB.
std::uint32_t ycbcr_to_rgb32(float y, float cb, float cr);

// Writes `width` × `height` pixels (0xFFRRGGBB, as QImage::Format_RGB32 holds them) to `dst`,
// whose rows are `stride` pixels apart. False, and nothing written, when the frame is not a
// non-empty NV12 buffer or the target size is not positive.
bool nv12_to_rgb_fit(const media::PixelBuffer& frame, std::uint32_t* dst, std::size_t stride,
                     int width, int height, ConvertTables& tables);

}  // namespace kestrovane::preview
