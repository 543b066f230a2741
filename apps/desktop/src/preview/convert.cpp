#include "preview/convert.hpp"

#include <algorithm>

namespace kestrovane::preview {

namespace {

// Everything a frame's rows go through is inlined into one function that is built twice: for the
// baseline and for AVX2 (twice the vector width), picked per frame by what the processor has. A
// plain check rather than an ifunc: resolvers run before the sanitizers' runtimes are up.
#define KV_HOT [[gnu::always_inline]] inline

using Span = ConvertTables::Span;

// The compositor encodes Y = 0.2126 R + 0.7152 G + 0.0722 B, Cb = (B − Y) / 1.8556 + ½,
// Cr = (R − Y) / 1.5748 + ½ (full range); this is its exact inverse. Written on plain floats
// with min/max clamps so that runs of pixels compile to vector code.
KV_HOT std::uint32_t rgb32(float y, float cb, float cr) {
    const float u = cb - 128.0f;
    const float v = cr - 128.0f;
    const float r = std::min(std::max(y + 1.5748f * v + 0.5f, 0.0f), 255.0f);
    const float g = std::min(std::max(y - 0.18732f * u - 0.46812f * v + 0.5f, 0.0f), 255.0f);
    const float b = std::min(std::max(y + 1.8556f * u + 0.5f, 0.0f), 255.0f);
    return 0xFF000000u | (static_cast<std::uint32_t>(static_cast<int>(r)) << 16) |
           (static_cast<std::uint32_t>(static_cast<int>(g)) << 8) |
           static_cast<std::uint32_t>(static_cast<int>(b));
}

// Converts `count` pixels of means into `out`. Fixed-size blocks let the compiler vectorise
// without a cost model that allows remainder loops; the remainder goes one by one.
KV_HOT void rgb32_run(const float* __restrict y, const float* __restrict cb,
                      const float* __restrict cr, std::uint32_t* __restrict out,
                      std::size_t count) {
    constexpr std::size_t kBlock = 16;
    const std::size_t blocked = count - count % kBlock;
    for (std::size_t i = 0; i < blocked; i += kBlock)
        for (std::size_t k = 0; k < kBlock; ++k) out[i + k] = rgb32(y[i + k], cb[i + k], cr[i + k]);
    for (std::size_t i = blocked; i < count; ++i) out[i] = rgb32(y[i], cb[i], cr[i]);
}

// The same from footprint sums: mean = sum · column scale · row scale. Kept apart from the
// gathering so that the int-to-float work vectorises too.
KV_HOT void rgb32_run_sums(const std::int32_t* __restrict y, const std::int32_t* __restrict cb,
                           const std::int32_t* __restrict cr, const float* __restrict luma_scale,
                           const float* __restrict chroma_scale, float luma_row, float chroma_row,
                           std::uint32_t* __restrict out, std::size_t count) {
    constexpr std::size_t kBlock = 16;
    const std::size_t blocked = count - count % kBlock;
    for (std::size_t i = 0; i < blocked; i += kBlock)
        for (std::size_t j = 0; j < kBlock; ++j) {
            const std::size_t k = i + j;
            out[k] = rgb32(static_cast<float>(y[k]) * (luma_scale[k] * luma_row),
                           static_cast<float>(cb[k]) * (chroma_scale[k] * chroma_row),
                           static_cast<float>(cr[k]) * (chroma_scale[k] * chroma_row));
        }
    for (std::size_t k = blocked; k < count; ++k)
        out[k] = rgb32(static_cast<float>(y[k]) * (luma_scale[k] * luma_row),
                       static_cast<float>(cb[k]) * (chroma_scale[k] * chroma_row),
                       static_cast<float>(cr[k]) * (chroma_scale[k] * chroma_row));
}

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

// Sums the rows [span.first, span.end) of a plane column by column into `sum` (`count` bytes
// per row). Blocks of a fixed width let the compiler vectorise without a cost model that allows
// remainder loops; the remainder is done one by one.
KV_HOT void column_sums(const std::uint8_t* plane, std::size_t stride, Span rows, std::size_t count,
                        std::uint32_t* __restrict sum) {
    constexpr std::size_t kBlock = 32;
    const std::size_t blocked = count - count % kBlock;
    const std::uint8_t* __restrict row = plane + rows.first * stride;
    for (std::size_t i = 0; i < blocked; i += kBlock)
        for (std::size_t k = 0; k < kBlock; ++k) sum[i + k] = row[i + k];
    for (std::size_t i = blocked; i < count; ++i) sum[i] = row[i];
    for (std::uint32_t r = rows.first + 1; r < rows.end; ++r) {
        row += stride;
        for (std::size_t i = 0; i < blocked; i += kBlock)
            for (std::size_t k = 0; k < kBlock; ++k) sum[i + k] += row[i + k];
        for (std::size_t i = blocked; i < count; ++i) sum[i] += row[i];
    }
}

// Shown columns whose spans are at most this wide (every downscale to at least a quarter of the
// frame's width) take the fixed-length path.
constexpr std::uint32_t kFixedTaps = 4;

std::uint32_t longest(const std::vector<Span>& spans) {
    std::uint32_t n = 1;
    for (const Span s : spans) n = std::max(n, s.end - s.first);
    return n;
}

// All ones for the taps inside a column's span, zero past its end.
void tap_masks(const std::vector<Span>& spans, std::uint32_t count, std::vector<std::uint32_t>& m) {
    m.assign(spans.size() * count, 0);
    for (std::size_t i = 0; i < spans.size(); ++i)
        for (std::uint32_t k = 0; k < std::min(count, spans[i].end - spans[i].first); ++k)
            m[i * count + k] = ~std::uint32_t{0};
}

// One shown row's footprint sums from the column sums, for spans of at most kFixedTaps columns:
// each shown column adds the kFixedTaps column sums from the start of its span, masked past its
// end. 32 bits hold them: at most kFixedTaps columns of 255 · 32768 rows.
KV_HOT void row_sums_fixed(const ConvertTables& t, int width, std::int32_t* __restrict ys,
                           std::int32_t* __restrict cbs, std::int32_t* __restrict crs) {
    const std::uint32_t* lsum = t.luma_sum.data();
    const std::uint32_t* csum = t.chroma_sum.data();
    for (int x = 0; x < width; ++x) {
        const auto xi = static_cast<std::size_t>(x);
        const std::uint32_t* ls = lsum + t.luma_cols[xi].first;
        const std::uint32_t* lm = t.luma_masks.data() + xi * kFixedTaps;
        const std::uint32_t* cs = csum + std::size_t{t.chroma_cols[xi].first} * 2;
        const std::uint32_t* cm = t.chroma_masks.data() + xi * kFixedTaps;
        std::uint32_t yv = 0, cbv = 0, crv = 0;
        for (std::uint32_t k = 0; k < kFixedTaps; ++k) {
            yv += ls[k] & lm[k];
            cbv += cs[2 * k] & cm[k];
            crv += cs[2 * k + 1] & cm[k];
        }
        ys[x] = static_cast<std::int32_t>(yv);
        cbs[x] = static_cast<std::int32_t>(cbv);
        crs[x] = static_cast<std::int32_t>(crv);
    }
}

// The same for wider spans (boxes far smaller than the frame), as means, in 64 bits.
KV_HOT void row_means_wide(const ConvertTables& t, float lrow, float crow, int width,
                           float* __restrict ym, float* __restrict cbm, float* __restrict crm) {
    for (int x = 0; x < width; ++x) {
        const auto xi = static_cast<std::size_t>(x);
        const Span lc = t.luma_cols[xi];
        const Span cc = t.chroma_cols[xi];
        std::uint64_t yv = 0, cbv = 0, crv = 0;
        for (std::uint32_t c = lc.first; c < lc.end; ++c) yv += t.luma_sum[c];
        for (std::uint32_t c = cc.first; c < cc.end; ++c) {
            cbv += t.chroma_sum[std::size_t{c} * 2];
            crv += t.chroma_sum[std::size_t{c} * 2 + 1];
        }
        const float cs = t.chroma_col_scale[xi] * crow;
        ym[x] = static_cast<float>(yv) * (t.luma_col_scale[xi] * lrow);
        cbm[x] = static_cast<float>(cbv) * cs;
        crm[x] = static_cast<float>(crv) * cs;
    }
}

struct Planes {
    const std::uint8_t* luma;
    std::size_t luma_stride;
    const std::uint8_t* chroma;
    std::size_t chroma_stride;
    std::uint32_t luma_width;
    std::uint32_t chroma_width;
};

KV_HOT void rows_body(const Planes& p, std::uint32_t* dst, std::size_t stride, int width,
                      int height, ConvertTables& tables) {
    const std::uint8_t* luma = p.luma;
    const std::uint8_t* chroma = p.chroma;
    const std::size_t luma_stride = p.luma_stride;
    const std::size_t chroma_stride = p.chroma_stride;
    const std::uint32_t sw = p.luma_width;
    const std::uint32_t cw = p.chroma_width;
    std::uint32_t* lsum = tables.luma_sum.data();
    std::uint32_t* csum = tables.chroma_sum.data();
    for (int y = 0; y < height; ++y) {
        const Span lrows = tables.luma_rows[static_cast<std::size_t>(y)];
        const Span crows = tables.chroma_rows[static_cast<std::size_t>(y)];
        column_sums(luma, luma_stride, lrows, sw, lsum);
        column_sums(chroma, chroma_stride, crows, std::size_t{cw} * 2, csum);
        const float lrow = 1.0f / static_cast<float>(lrows.end - lrows.first);
        const float crow = 1.0f / static_cast<float>(crows.end - crows.first);
        std::uint32_t* out = dst + static_cast<std::size_t>(y) * stride;
        const auto n = static_cast<std::size_t>(width);
        if (tables.fixed_taps) {
            row_sums_fixed(tables, width, tables.luma_total.data(), tables.cb_total.data(),
                           tables.cr_total.data());
            rgb32_run_sums(tables.luma_total.data(), tables.cb_total.data(), tables.cr_total.data(),
                           tables.luma_col_scale.data(), tables.chroma_col_scale.data(), lrow, crow,
                           out, n);
        } else {
            row_means_wide(tables, lrow, crow, width, tables.luma_mean.data(),
                           tables.cb_mean.data(), tables.cr_mean.data());
            rgb32_run(tables.luma_mean.data(), tables.cb_mean.data(), tables.cr_mean.data(), out,
                      n);
        }
    }
}

void convert_rows(const Planes& p, std::uint32_t* dst, std::size_t stride, int width, int height,
                  ConvertTables& tables) {
    rows_body(p, dst, stride, width, height, tables);
}

#if defined(__x86_64__) && defined(__GNUC__)
[[gnu::target("avx2")]] void convert_rows_avx2(const Planes& p, std::uint32_t* dst,
                                               std::size_t stride, int width, int height,
                                               ConvertTables& tables) {
    rows_body(p, dst, stride, width, height, tables);
}
#endif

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
    fixed_taps = longest(luma_cols) <= kFixedTaps && longest(chroma_cols) <= kFixedTaps;
    tap_masks(luma_cols, kFixedTaps, luma_masks);
    tap_masks(chroma_cols, kFixedTaps, chroma_masks);
    // Room for the taps past the last column: it stays zero and is masked anyway.
    luma_sum.assign(std::size_t{src_width} + kFixedTaps, 0);
    chroma_sum.assign((std::size_t{chroma_width} + kFixedTaps) * 2, 0);
    const auto n = static_cast<std::size_t>(dst_width);
    luma_mean.resize(n);
    cb_mean.resize(n);
    cr_mean.resize(n);
    luma_total.resize(n);
    cb_total.resize(n);
    cr_total.resize(n);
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

    const Planes planes{luma, luma_stride, chroma, chroma_stride, sw, cw};
#if defined(__x86_64__) && defined(__GNUC__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) {
        convert_rows_avx2(planes, dst, stride, width, height, tables);
        return true;
    }
#endif
    convert_rows(planes, dst, stride, width, height, tables);
    return true;
}

}  // namespace kestrovane::preview
