#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include <turbojpeg.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "kestrovane/media/convert.hpp"

namespace kestrovane::media {

namespace {

inline std::uint8_t clamp8(int v) {
    return static_cast<std::uint8_t>(std::min(std::max(v, 0), 255));
}

// BT.601 limited range in 8-bit fixed point. The chroma terms are shared by the pixels of a
// pair or block, so they are computed once for them.
struct Chroma {
    int b, g, r;
};
inline Chroma chroma(int u, int v) {
    const int d = u - 128;
    const int e = v - 128;
    return {516 * d + 128, -100 * d - 208 * e + 128, 409 * e + 128};
}
inline void yuv_pixel(int y, const Chroma& k, std::uint8_t* out) {
    const int c = (y - 16) * 298;
    out[0] = clamp8((c + k.b) >> 8);
    out[1] = clamp8((c + k.g) >> 8);
    out[2] = clamp8((c + k.r) >> 8);
    out[3] = 255;
}

void fill_black(std::uint8_t* row, std::uint32_t pixels) {
    auto* p = reinterpret_cast<std::uint32_t*>(row);
    std::fill(p, p + pixels, 0xFF000000u);
}

// Source rows and columns for bilinear filtering, in 8-bit fractions.
struct Tap {
    std::uint32_t i0, i1;
    std::uint32_t w;  // weight of i1, 0..256
};

void bilinear_taps(std::uint32_t src, std::uint32_t dst, std::vector<Tap>& taps) {
    taps.resize(dst);
    const double scale = static_cast<double>(src) / dst;
    for (std::uint32_t i = 0; i < dst; ++i) {
        double s = (i + 0.5) * scale - 0.5;
        s = std::clamp(s, 0.0, static_cast<double>(src - 1));
        const auto i0 = static_cast<std::uint32_t>(s);
        const std::uint32_t i1 = std::min(i0 + 1, src - 1);
        taps[i] = {i0, i1, static_cast<std::uint32_t>(std::lround((s - i0) * 256.0))};
    }
}

// Scratch kept per thread so that steady capture allocates nothing per frame.
struct Scratch {
    std::vector<Tap> xt, yt;
    std::vector<std::uint16_t> rows[2];
    std::vector<std::uint32_t> bounds;
    std::vector<std::uint32_t> acc;
};
Scratch& scratch() {
    thread_local Scratch s;
    return s;
}

// One source row filtered horizontally, in 8.8 fixed point per channel; alpha made opaque.
void horizontal_pass(const std::uint8_t* row, const std::vector<Tap>& xt, std::uint32_t cw,
                     std::uint16_t* out) {
    for (std::uint32_t x = 0; x < cw; ++x) {
        std::uint32_t a, b;
        std::memcpy(&a, row + xt[x].i0 * 4, 4);
        std::memcpy(&b, row + xt[x].i1 * 4, 4);
        const std::uint32_t w = xt[x].w, v = 256 - w;
        // Blue and red side by side in one multiply: each 16-bit field stays below 65536.
        const std::uint32_t rb = (a & 0xFF00FFu) * v + (b & 0xFF00FFu) * w;
        const std::uint32_t g = ((a >> 8) & 0xFFu) * v + ((b >> 8) & 0xFFu) * w;
        out[x * 4] = static_cast<std::uint16_t>(rb);
        out[x * 4 + 1] = static_cast<std::uint16_t>(g);
        out[x * 4 + 2] = static_cast<std::uint16_t>(rb >> 16);
        out[x * 4 + 3] = 255 * 256;
    }
}

// Separable bilinear: every source row is filtered horizontally once (two rows are cached),
// then each output row blends two filtered rows, a loop the compiler vectorises.
void scale_bilinear(const std::uint8_t* src, std::size_t src_stride, std::uint32_t sw,
                    std::uint32_t sh, std::uint8_t* dst, std::size_t dst_stride, std::uint32_t cw,
                    std::uint32_t ch) {
    Scratch& s = scratch();
    bilinear_taps(sw, cw, s.xt);
    bilinear_taps(sh, ch, s.yt);
    const std::size_t n = std::size_t{cw} * 4;
    s.rows[0].resize(n);
    s.rows[1].resize(n);
    std::int64_t cached[2] = {-1, -1};
    auto filtered = [&](std::uint32_t sy) -> const std::uint16_t* {
        for (int k = 0; k < 2; ++k) {
            if (cached[k] == sy) return s.rows[k].data();
        }
        // Replace the slot holding the older (smaller) row: rows are requested in ascending order.
        const int k = cached[0] < cached[1] ? 0 : 1;
        horizontal_pass(src + sy * src_stride, s.xt, cw, s.rows[k].data());
        cached[k] = sy;
        return s.rows[k].data();
    };
    for (std::uint32_t y = 0; y < ch; ++y) {
        const std::uint16_t* h0 = filtered(s.yt[y].i0);
        const std::uint16_t* h1 = filtered(s.yt[y].i1);
        const std::uint32_t w1 = s.yt[y].w, w0 = 256 - w1;
        std::uint8_t* out = dst + y * dst_stride;
        for (std::size_t i = 0; i < n; ++i) {
            out[i] = static_cast<std::uint8_t>((h0[i] * w0 + h1[i] * w1 + 32768) >> 16);
        }
    }
}

// Mean of a 2×2 block of BGRA pixels, every byte rounded half up; `fill` is ORed in (the opaque
// alpha for BGRX sources). Blue and red, and green and the fourth byte, are summed side by side
// in 16-bit fields: four bytes stay below 1024.
inline std::uint32_t mean_2x2(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                              std::uint32_t fill) {
    constexpr std::uint32_t kLow = 0x00FF00FFu;
    const std::uint32_t even = (a & kLow) + (b & kLow) + (c & kLow) + (d & kLow) + 0x00020002u;
    const std::uint32_t odd =
        ((a >> 8) & kLow) + ((b >> 8) & kLow) + ((c >> 8) & kLow) + ((d >> 8) & kLow) + 0x00020002u;
    return ((even >> 2) & kLow) | (((odd >> 2) & kLow) << 8) | fill;
}

}  // namespace

// One pass over the source with no accumulator, which is what keeps a 4K frame within budget.
// Four output pixels per step where SSE2 is there.
void halve_bgra(const std::uint8_t* src, std::size_t src_stride, std::uint8_t* dst,
                std::size_t dst_stride, std::uint32_t cw, std::uint32_t ch, bool opaque) {
    const std::uint32_t fill = opaque ? 0xFF000000u : 0u;
    for (std::uint32_t y = 0; y < ch; ++y) {
        const std::uint8_t* r0 = src + std::size_t{y} * 2 * src_stride;
        const std::uint8_t* r1 = r0 + src_stride;
        std::uint8_t* out = dst + std::size_t{y} * dst_stride;
        std::uint32_t x = 0;
#if defined(__SSE2__)
        const __m128i zero = _mm_setzero_si128();
        const __m128i two = _mm_set1_epi16(2);
        const __m128i fill_v = _mm_set1_epi32(static_cast<int>(fill));
        // Sums of four 8-bit values in 16-bit lanes: the even and odd pixels of both rows.
        auto widen_sum = [&](__m128 e0, __m128 o0, __m128 e1, __m128 o1, auto unpack) {
            const __m128i a = unpack(_mm_castps_si128(e0), zero);
            const __m128i b = unpack(_mm_castps_si128(o0), zero);
            const __m128i c = unpack(_mm_castps_si128(e1), zero);
            const __m128i d = unpack(_mm_castps_si128(o1), zero);
            return _mm_srli_epi16(
                _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(a, b), _mm_add_epi16(c, d)), two), 2);
        };
        for (; x + 4 <= cw; x += 4) {
            const auto* p0 = reinterpret_cast<const float*>(r0 + std::size_t{x} * 8);
            const auto* p1 = reinterpret_cast<const float*>(r1 + std::size_t{x} * 8);
            const __m128 a0 = _mm_loadu_ps(p0), a1 = _mm_loadu_ps(p0 + 4);
            const __m128 b0 = _mm_loadu_ps(p1), b1 = _mm_loadu_ps(p1 + 4);
            const __m128 e0 = _mm_shuffle_ps(a0, a1, _MM_SHUFFLE(2, 0, 2, 0));
            const __m128 o0 = _mm_shuffle_ps(a0, a1, _MM_SHUFFLE(3, 1, 3, 1));
            const __m128 e1 = _mm_shuffle_ps(b0, b1, _MM_SHUFFLE(2, 0, 2, 0));
            const __m128 o1 = _mm_shuffle_ps(b0, b1, _MM_SHUFFLE(3, 1, 3, 1));
            const __m128i lo = widen_sum(
                e0, o0, e1, o1, [](__m128i v, __m128i z) { return _mm_unpacklo_epi8(v, z); });
            const __m128i hi = widen_sum(
                e0, o0, e1, o1, [](__m128i v, __m128i z) { return _mm_unpackhi_epi8(v, z); });
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + std::size_t{x} * 4),
                             _mm_or_si128(_mm_packus_epi16(lo, hi), fill_v));
        }
#endif
        for (; x < cw; ++x) {
            std::uint32_t a, b, c, d;
            std::memcpy(&a, r0 + std::size_t{x} * 8, 4);
            std::memcpy(&b, r0 + std::size_t{x} * 8 + 4, 4);
            std::memcpy(&c, r1 + std::size_t{x} * 8, 4);
            std::memcpy(&d, r1 + std::size_t{x} * 8 + 4, 4);
            const std::uint32_t m = mean_2x2(a, b, c, d, fill);
            std::memcpy(out + std::size_t{x} * 4, &m, 4);
        }
    }
}

namespace {

// Box average for strong reductions: every output pixel is the mean of the source pixels its
// area covers, so nothing is skipped.
void scale_area(const std::uint8_t* src, std::size_t src_stride, std::uint32_t sw, std::uint32_t sh,
                std::uint8_t* dst, std::size_t dst_stride, std::uint32_t cw, std::uint32_t ch) {
    // Exact halving (a 4K screen into the 1080p box): the same mean, in one pass.
    if (sw == 2 * cw && sh == 2 * ch) {
        return halve_bgra(src, src_stride, dst, dst_stride, cw, ch, true);
    }
    Scratch& s = scratch();
    s.bounds.resize(cw + 1);
    for (std::uint32_t x = 0; x <= cw; ++x) {
        s.bounds[x] = static_cast<std::uint32_t>(std::uint64_t{x} * sw / cw);
    }
    for (std::uint32_t x = 0; x < cw; ++x)
        s.bounds[x + 1] = std::max(s.bounds[x + 1], s.bounds[x] + 1);
    const std::size_t n = std::size_t{cw} * 4;
    s.acc.resize(n);
    const bool uniform = sw % cw == 0;
    const std::uint32_t f = sw / cw;
    for (std::uint32_t y = 0; y < ch; ++y) {
        const auto y0 = static_cast<std::uint32_t>(std::uint64_t{y} * sh / ch);
        const auto y1 =
            std::max(y0 + 1, static_cast<std::uint32_t>(std::uint64_t{y + 1} * sh / ch));
        std::fill(s.acc.begin(), s.acc.end(), 0u);
        for (std::uint32_t sy = y0; sy < y1; ++sy) {
            const std::uint8_t* row = src + sy * src_stride;
            std::uint32_t* acc = s.acc.data();
            if (uniform && f == 2) {
                for (std::uint32_t x = 0; x < cw; ++x) {
                    for (int c = 0; c < 4; ++c)
                        acc[x * 4 + c] += row[x * 8 + c] + row[x * 8 + 4 + c];
                }
            } else {
                for (std::uint32_t x = 0; x < cw; ++x) {
                    for (std::uint32_t sx = s.bounds[x]; sx < s.bounds[x + 1]; ++sx) {
                        for (int c = 0; c < 4; ++c) acc[x * 4 + c] += row[sx * 4 + c];
                    }
                }
            }
        }
        std::uint8_t* out = dst + y * dst_stride;
        const std::uint32_t rows = y1 - y0;
        for (std::uint32_t x = 0; x < cw; ++x) {
            const float inv = 1.0f / static_cast<float>((s.bounds[x + 1] - s.bounds[x]) * rows);
            for (int c = 0; c < 3; ++c) {
                out[x * 4 + c] =
                    static_cast<std::uint8_t>(static_cast<float>(s.acc[x * 4 + c]) * inv + 0.5f);
            }
            out[x * 4 + 3] = 255;
        }
    }
}

}  // namespace

void copy_bgrx_opaque(const std::uint8_t* src, std::size_t src_stride, std::uint8_t* dst,
                      std::size_t dst_stride, std::uint32_t width, std::uint32_t height) {
    for (std::uint32_t y = 0; y < height; ++y) {
        const auto* s = src + y * src_stride;
        auto* d = dst + y * dst_stride;
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint32_t px;
            std::memcpy(&px, s + x * 4, 4);
            px |= 0xFF000000u;
            std::memcpy(d + x * 4, &px, 4);
        }
    }
}

void scale_bgrx_fit(const std::uint8_t* src, std::size_t src_stride, std::uint32_t sw,
                    std::uint32_t sh, std::uint8_t* dst, std::size_t dst_stride, std::uint32_t dw,
                    std::uint32_t dh) {
    if (dw == 0 || dh == 0) return;
    if (sw == 0 || sh == 0) {
        for (std::uint32_t y = 0; y < dh; ++y) fill_black(dst + y * dst_stride, dw);
        return;
    }
    const double k = std::min(static_cast<double>(dw) / sw, static_cast<double>(dh) / sh);
    const auto cw =
        std::clamp<std::uint32_t>(static_cast<std::uint32_t>(std::lround(sw * k)), 1, dw);
    const auto ch =
        std::clamp<std::uint32_t>(static_cast<std::uint32_t>(std::lround(sh * k)), 1, dh);
    const std::uint32_t ox = (dw - cw) / 2;
    const std::uint32_t oy = (dh - ch) / 2;
    // Bars around the content.
    for (std::uint32_t y = 0; y < dh; ++y) {
        std::uint8_t* row = dst + y * dst_stride;
        if (y < oy || y >= oy + ch) {
            fill_black(row, dw);
        } else {
            fill_black(row, ox);
            fill_black(row + std::size_t{ox + cw} * 4, dw - ox - cw);
        }
    }
    std::uint8_t* content = dst + oy * dst_stride + std::size_t{ox} * 4;
    if (cw == sw && ch == sh) {
        copy_bgrx_opaque(src, src_stride, content, dst_stride, sw, sh);
    } else if (cw * 2 <= sw || ch * 2 <= sh) {
        scale_area(src, src_stride, sw, sh, content, dst_stride, cw, ch);
    } else {
        scale_bilinear(src, src_stride, sw, sh, content, dst_stride, cw, ch);
    }
}

namespace {

// One row of pairs: luma of the left and right pixel and the pair's chroma, as plain arrays so
// that each step below is a straight loop the compiler vectorises.
struct PairRow {
    std::vector<std::int32_t> y0, y1, u, v;
    std::vector<std::uint32_t> p0, p1;
    void resize(std::size_t n) {
        y0.resize(n);
        y1.resize(n);
        u.resize(n);
        v.resize(n);
        p0.resize(n);
        p1.resize(n);
    }
};

inline std::uint32_t pack(int c, int kb, int kg, int kr) {
    const auto b = static_cast<std::uint32_t>(std::min(std::max((c + kb) >> 8, 0), 255));
    const auto g = static_cast<std::uint32_t>(std::min(std::max((c + kg) >> 8, 0), 255));
    const auto r = static_cast<std::uint32_t>(std::min(std::max((c + kr) >> 8, 0), 255));
    return b | (g << 8) | (r << 16) | 0xFF000000u;
}

void pairs_to_bgra(PairRow& p, std::size_t pairs, std::uint8_t* d) {
    std::uint32_t* p0 = p.p0.data();
    std::uint32_t* p1 = p.p1.data();
    for (std::size_t i = 0; i < pairs; ++i) {
        const int e = p.v[i] - 128, dd = p.u[i] - 128;
        const int kb = 516 * dd + 128, kg = -100 * dd - 208 * e + 128, kr = 409 * e + 128;
        p0[i] = pack((p.y0[i] - 16) * 298, kb, kg, kr);
        p1[i] = pack((p.y1[i] - 16) * 298, kb, kg, kr);
    }
    for (std::size_t i = 0; i < pairs; ++i) {
        std::memcpy(d + i * 8, &p0[i], 4);
        std::memcpy(d + i * 8 + 4, &p1[i], 4);
    }
}

}  // namespace

void yuyv_to_bgra(const std::uint8_t* src, std::size_t src_stride, std::uint8_t* dst,
                  std::size_t dst_stride, std::uint32_t width, std::uint32_t height) {
    thread_local PairRow row;
    const std::size_t pairs = width / 2;
    row.resize(pairs);
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* s = src + y * src_stride;
        std::uint8_t* d = dst + y * dst_stride;
        for (std::size_t i = 0; i < pairs; ++i) {
            row.y0[i] = s[i * 4];
            row.u[i] = s[i * 4 + 1];
            row.y1[i] = s[i * 4 + 2];
            row.v[i] = s[i * 4 + 3];
        }
        pairs_to_bgra(row, pairs, d);
        if (width % 2 != 0) {
            // Odd width: the last pixel's pair is incomplete; reuse the chroma before it.
            const std::uint32_t x = width - 1;
            const int u = x >= 2 ? s[x * 2 - 3] : 128;
            const int v = x >= 2 ? s[x * 2 - 1] : 128;
            yuv_pixel(s[x * 2], chroma(u, v), d + x * 4);
        }
    }
}

void nv12_to_bgra(const std::uint8_t* y_plane, std::size_t y_stride, const std::uint8_t* uv_plane,
                  std::size_t uv_stride, std::uint8_t* dst, std::size_t dst_stride,
                  std::uint32_t width, std::uint32_t height) {
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* ys = y_plane + y * y_stride;
        const std::uint8_t* uvs = uv_plane + (y / 2) * uv_stride;
        std::uint8_t* d = dst + y * dst_stride;
        for (std::uint32_t x = 0; x < width; x += 2) {
            const Chroma k = chroma(uvs[x], uvs[x + 1]);
            yuv_pixel(ys[x], k, d + x * 4);
            if (x + 1 < width) yuv_pixel(ys[x + 1], k, d + x * 4 + 4);
        }
    }
}

MjpegDecoder::MjpegDecoder() : handle_(tjInitDecompress()) {}

MjpegDecoder::~MjpegDecoder() {
    if (handle_ != nullptr) tjDestroy(static_cast<tjhandle>(handle_));
}

bool MjpegDecoder::decode(const std::uint8_t* data, std::size_t size, std::uint8_t* dst,
                          std::size_t dst_stride, std::uint32_t width, std::uint32_t height) {
    if (handle_ == nullptr || data == nullptr || size == 0) return false;
    auto* tj = static_cast<tjhandle>(handle_);
    int w = 0, h = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(tj, data, static_cast<unsigned long>(size), &w, &h, &subsampling,
                            &colorspace) != 0) {
        return false;
    }
    if (static_cast<std::uint32_t>(w) != width || static_cast<std::uint32_t>(h) != height)
        return false;
    // TJPF_BGRA writes 0xFF into the fourth byte.
    if (tjDecompress2(tj, data, static_cast<unsigned long>(size), dst, w,
                      static_cast<int>(dst_stride), h, TJPF_BGRA, 0) == 0) {
        return true;
    }
    // Cameras often cut a frame's tail short; what was decoded is still a usable picture.
    return tjGetErrorCode(tj) == TJERR_WARNING;
}

}  // namespace kestrovane::media
