#include "preview/convert.hpp"

#include <algorithm>

namespace kestrovane::preview {

namespace {

using Span = ConvertTables::Span;

// Shown index i covers source [floor(i·src/dst), floor((i+1)·src/dst)); when the box is larger
// than the frame that span can be empty, and the one source sample under it is taken instead.
void footprints(std::uint32_t src, int dst, std::vector<Span>& spans, std::vector<float>* scale) {
    spans.resize(static_cast<std::size_t>(dst));
    if (scale != nullptr) scale->resize(static_cast<std::size_t>(dst));
    const auto n = static_cast<std::uint64_t>(dst);
    for (std::uint64_t i = 0; i < n; ++i) {
        const auto first = static_cast<std::uint32_t>(i * src / n);
        const auto end = std::max(static_cast<std::uint32_t>((i + 1) * src / n), first + 1);
        spans[i] = {first, end};
        if (scale != nullptr) (*scale)[i] = 1.0f / static_cast<float>(end - first);
    }
}

// Chroma samples stand for 2×2 luma blocks: take every block the luma span touches.
void chroma_footprints(const std::vector<Span>& luma, std::uint32_t chroma_size,
                       std::vector<Span>& spans, std::vector<float>* scale) {
    spans.resize(luma.size());
    if (scale != nullptr) scale->resize(luma.size());
    for (std::size_t i = 0; i < luma.size(); ++i) {
        const std::uint32_t first = std::min(luma[i].first / 2, chroma_size - 1);
        const std::uint32_t end = std::clamp((luma[i].end + 1) / 2, first + 1, chroma_size);
        spans[i] = {first, end};
        if (scale != nullptr) (*scale)[i] = 1.0f / static_cast<float>(end - first);
    }
}

inline std::uint32_t to_byte(float v) {
    return static_cast<std::uint32_t>(std::clamp(v + 0.5f, 0.0f, 255.0f));
}

// The compositor encodes Y = 0.2126 R + 0.7152 G + 0.0722 B, Cb = (B − Y) / 1.8556 + ½,
// Cr = (R − Y) / 1.5748 + ½ (full range); this is its exact inverse.
inline std::uint32_t rgb32(float y, float cb, float cr) {
    const float u = cb - 128.0f;
    const float v = cr - 128.0f;
    const std::uint32_t r = to_byte(y + 1.5748f * v);
    const std::uint32_t g = to_byte(y - 0.18732f * u - 0.46812f * v);
    const std::uint32_t b = to_byte(y + 1.8556f * u);
    return 0xFF000000u | (r << 16) | (g << 8) | b;
}

// Sums the rows [span.first, span.end) of a plane column by column into `sum` (`count` bytes
// per row), then turns the sums into running totals so that any column span adds up in O(1).
void column_sums(const std::uint8_t* plane, std::size_t stride, Span rows, std::size_t count,
                 std::uint32_t* sum) {
    const std::uint8_t* row = plane + rows.first * stride;
    for (std::size_t i = 0; i < count; ++i) sum[i] = row[i];
    for (std::uint32_t r = rows.first + 1; r < rows.end; ++r) {
        row += stride;
        for (std::size_t i = 0; i < count; ++i) sum[i] += row[i];
    }
}

}  // namespace

void ConvertTables::prepare(std::uint32_t src_width, std::uint32_t src_height,
                            std::uint32_t chroma_width, std::uint32_t chroma_height, int dst_width,
                            int dst_height) {
    if (src_width == src_width_ && src_height == src_height_ && chroma_width == chroma_width_ &&
        chroma_height == chroma_height_ && dst_width == dst_width_ && dst_height == dst_height_)
        return;
    footprints(src_width, dst_width, luma_cols, &luma_col_scale);
    footprints(src_height, dst_height, luma_rows, nullptr);
    chroma_footprints(luma_cols, chroma_width, chroma_cols, &chroma_col_scale);
    chroma_footprints(luma_rows, chroma_height, chroma_rows, nullptr);
    luma_sum.resize(src_width);
    chroma_sum.resize(std::size_t{chroma_width} * 2);
    luma_prefix.resize(std::size_t{src_width} + 1);
    chroma_prefix_cb.resize(std::size_t{chroma_width} + 1);
    chroma_prefix_cr.resize(std::size_t{chroma_width} + 1);
    src_width_ = src_width;
    src_height_ = src_height;
    chroma_width_ = chroma_width;
    chroma_height_ = chroma_height;
    dst_width_ = dst_width;
    dst_height_ = dst_height;
}

std::uint32_t ycbcr_to_rgb32(float y, float cb, float cr) { return rgb32(y, cb, cr); }

bool nv12_to_rgb_fit(const media::PixelBuffer& frame, std::uint32_t* dst, std::size_t stride,
                     int width, int height, ConvertTables& tables) {
    if (!frame.valid() || frame.format() != media::PixelFormat::NV12 || width <= 0 || height <= 0 ||
        frame.width() == 0 || frame.height() == 0 || frame.plane_count() != 2)
        return false;
    const std::uint8_t* luma = frame.plane_data(0);
    const std::uint8_t* chroma = frame.plane_data(1);
    if (luma == nullptr || chroma == nullptr) return false;
    const std::uint32_t sw = frame.plane_width(0);
    const std::uint32_t cw = frame.plane_width(1);
    const std::uint32_t ch = frame.plane_height(1);
    if (cw == 0 || ch == 0) return false;
    const std::size_t luma_stride = frame.bytes_per_row(0);
    const std::size_t chroma_stride = frame.bytes_per_row(1);
    tables.prepare(sw, frame.plane_height(0), cw, ch, width, height);

    std::uint32_t* lsum = tables.luma_sum.data();
    std::uint32_t* csum = tables.chroma_sum.data();
    std::uint64_t* lpre = tables.luma_prefix.data();
    std::uint64_t* cbpre = tables.chroma_prefix_cb.data();
    std::uint64_t* crpre = tables.chroma_prefix_cr.data();
    const Span* lcols = tables.luma_cols.data();
    const Span* ccols = tables.chroma_cols.data();
    const float* lscale = tables.luma_col_scale.data();
    const float* cscale = tables.chroma_col_scale.data();

    for (int y = 0; y < height; ++y) {
        const Span lrows = tables.luma_rows[static_cast<std::size_t>(y)];
        const Span crows = tables.chroma_rows[static_cast<std::size_t>(y)];
        column_sums(luma, luma_stride, lrows, sw, lsum);
        // Neighbouring shown rows mostly share their chroma rows; summing them again costs less
        // than keeping two sets of sums apart.
        column_sums(chroma, chroma_stride, crows, std::size_t{cw} * 2, csum);
        lpre[0] = 0;
        for (std::uint32_t i = 0; i < sw; ++i) lpre[i + 1] = lpre[i] + lsum[i];
        cbpre[0] = 0;
        crpre[0] = 0;
        for (std::uint32_t i = 0; i < cw; ++i) {
            cbpre[i + 1] = cbpre[i] + csum[2 * i];
            crpre[i + 1] = crpre[i] + csum[2 * i + 1];
        }
        const float lrow_scale = 1.0f / static_cast<float>(lrows.end - lrows.first);
        const float crow_scale = 1.0f / static_cast<float>(crows.end - crows.first);
        std::uint32_t* out = dst + static_cast<std::size_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
            const Span lc = lcols[x];
            const Span cc = ccols[x];
            const float yv =
                static_cast<float>(lpre[lc.end] - lpre[lc.first]) * lscale[x] * lrow_scale;
            const float cs = cscale[x] * crow_scale;
            const float cb = static_cast<float>(cbpre[cc.end] - cbpre[cc.first]) * cs;
            const float cr = static_cast<float>(crpre[cc.end] - crpre[cc.first]) * cs;
            out[x] = rgb32(yv, cb, cr);
        }
    }
    return true;
}

}  // namespace kestrovane::preview
