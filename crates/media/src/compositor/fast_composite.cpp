// Fast composite: NV12 straight from the staged frame. Pixels outside every
// rect's box take an integer path; only the spans that a rect (or the full
// switch) covers evaluate the mask and the censor colour in floats.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "compositor/scratch.hpp"

// Hot loops are compiled for AVX-512, AVX2 and the baseline; the loader picks
// the best for the CPU (one binary for every machine). Sanitizer builds keep
// the single baseline version: the loader runs the resolvers before a
// sanitizer runtime is ready (TSan crashes in them).
#if defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define KV_MULTIVERSION __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define KV_MULTIVERSION
#endif

namespace kestrovane::media::kernels::fast {
namespace {

using compute::bilinear_taps;
using compute::clamp_to_index;
using compute::Float4;

// One rect in output pixels: corner, size, centre, corner radius and the width of its soft edge.
// bx1 and by1 are exclusive. The span and mask steps skip a rect that is not live, which also
// covers the zeroed entries that were never filled in.
struct RectGeo {
    float ox, oy, sx, sy, cx, cy, radius, feather;
    std::int32_t bx0, bx1, by0, by1;  // pixels whose mask can be non-zero
    bool live;
};

// e1 must be greater than e0, since their difference is the divisor; a feather of at least 2
// pixels sees to that. The curve is flat at both ends: t = 0.25 gives 0.0625 * 2.5 = 0.15625.
float smoothstep(float e0, float e1, float x) {
    const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

// The rounded, feathered rect mask of a pixel centre, with the same
// arithmetic as the definition.
inline float mask_at(const RectGeo& g, float px, float py) {
    // dist is the signed distance to the rounded outline, negative inside. The mask is 1 from one
    // feather inside the outline, 0.5 at half a feather and 0 on the outline and beyond. For a 192
    // by 108 rect with radius 27 and feather 8.64 the centre has qx = -69 and qy = -27, so dist =
    // -27 - 27 = -54 and the mask is 1.
    const float qx = std::fabs(px - g.cx) - (g.sx / 2.0f - g.radius);
    const float qy = std::fabs(py - g.cy) - (g.sy / 2.0f - g.radius);
    const float mx = std::max(qx, 0.0f), my = std::max(qy, 0.0f);
    const float dist = std::sqrt(mx * mx + my * my) + std::min(std::max(qx, qy), 0.0f) - g.radius;
    return 1.0f - smoothstep(-g.feather, 0.0f, dist);
}

// The sampler's bilinear fetch, specialised to the censor image's RGBA8 texels.
inline Float4 sample_rgba8(const TextureView& t, float u, float v) {
    const auto [x0, x1, y0, y1, ax, ay] = bilinear_taps(u, v, t.width, t.height);
    const auto* r0 = reinterpret_cast<const std::uint8_t*>(t.row(static_cast<std::uint32_t>(y0)));
    const auto* r1 = reinterpret_cast<const std::uint8_t*>(t.row(static_cast<std::uint32_t>(y1)));
    float c[4];
    // The four channels are blended at byte scale, and a single factor at the end brings them to
    // 0..1.
    for (int ch = 0; ch < 4; ++ch) {
        const float top = static_cast<float>(r0[4 * x0 + ch]) * (1.0f - ax) +
                          static_cast<float>(r0[4 * x1 + ch]) * ax;
        const float bottom = static_cast<float>(r1[4 * x0 + ch]) * (1.0f - ax) +
                             static_cast<float>(r1[4 * x1 + ch]) * ax;
        c[ch] = (top * (1.0f - ay) + bottom * ay) * (1.0f / 255.0f);
    }
    return {c[0], c[1], c[2], c[3]};
}

inline std::uint8_t chroma_byte(float v) {
    // Truncating is enough, because the caller's + 128 already contains the half for rounding. The
    // clamp works on the integer and catches values at the ends of the range.
    int i = static_cast<int>(v);
    i = i < 0 ? 0 : i;
    return static_cast<std::uint8_t>(i > 255 ? 255 : i);
}

// The sum stays below 2^24, so 32 bits are enough, and 32768 rounds to the nearest value. A grey
// pixel keeps its value: 200 gives (200 * 65536 + 32768) >> 16 = 200.
inline std::uint8_t luma_byte(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    // BT.709 weights in 16-bit fixed point; they sum to 65536.
    return static_cast<std::uint8_t>((13933u * r + 46871u * g + 4732u * b + 32768u) >> 16);
}

// Two rows of BGRA bytes straight to NV12: luma of every pixel and the
// chroma of the mean colour of every 2x2 block, in one pass.
KV_MULTIVERSION void plain_rows(const std::uint8_t* __restrict a, const std::uint8_t* __restrict b,
                                std::size_t blocks, std::uint8_t* __restrict ya,
                                std::uint8_t* __restrict yb, std::uint8_t* __restrict uv) {
    // The sums below cover four pixels, so the division by 4 for their mean is folded into these
    // factors. 1.8556 is 2 * (1 - 0.0722) and 1.5748 is 2 * (1 - 0.2126), which limits each
    // difference to half the range. A full blue block has bs = 1020 and ys = 73.6, so Cb is 946.4
    // * 0.1347 + 128 = 255.5, stored as 255.
    constexpr float kb = 1.0f / (4.0f * 1.8556f);
    constexpr float kr = 1.0f / (4.0f * 1.5748f);
    for (std::size_t i = 0; i < blocks; ++i) {
        const std::uint8_t* p = a + 8 * i;
        const std::uint8_t* q = b + 8 * i;
        const std::uint32_t b0 = p[0], g0 = p[1], r0 = p[2], b1 = p[4], g1 = p[5], r1 = p[6];
        const std::uint32_t b2 = q[0], g2 = q[1], r2 = q[2], b3 = q[4], g3 = q[5], r3 = q[6];
        ya[2 * i] = luma_byte(r0, g0, b0);
        ya[2 * i + 1] = luma_byte(r1, g1, b1);
        yb[2 * i] = luma_byte(r2, g2, b2);
        yb[2 * i + 1] = luma_byte(r3, g3, b3);
        const auto bs = static_cast<float>(b0 + b1 + b2 + b3);
        const auto gs = static_cast<float>(g0 + g1 + g2 + g3);
        const auto rs = static_cast<float>(r0 + r1 + r2 + r3);
        const float ys = 0.2126f * rs + 0.7152f * gs + 0.0722f * bs;
        // + 128 = the 0.5 offset (127.5) and the rounding of the unorm store.
        uv[2 * i] = chroma_byte((bs - ys) * kb + 128.0f);
        uv[2 * i + 1] = chroma_byte((rs - ys) * kr + 128.0f);
    }
}

KV_MULTIVERSION void vblend2(const float* r0, const float* r1, float w0, float w1, std::size_t n,
                             float* out) {
    for (std::size_t i = 0; i < n; ++i) out[i] = w0 * r0[i] + w1 * r1[i];
}

// BGRA bytes to three planes of 0..1 floats.
KV_MULTIVERSION void unpack_row(const std::uint8_t* __restrict bgra, std::size_t n,
                                float* __restrict r, float* __restrict g, float* __restrict b) {
    constexpr float k = 1.0f / 255.0f;
    for (std::size_t i = 0; i < n; ++i) {
        // Red is the third byte of a BGRA pixel; the alpha byte is not read.
        r[i] = static_cast<float>(bgra[4 * i + 2]) * k;
        g[i] = static_cast<float>(bgra[4 * i + 1]) * k;
        b[i] = static_cast<float>(bgra[4 * i]) * k;
    }
}

// c = c * (1 - m) + censor * m, in place. Both colours lie in 0..1 and m in
// 0..1, so the result needs no clamp before the store clamps it.
KV_MULTIVERSION void mix_row(float* __restrict r, float* __restrict g, float* __restrict b,
                             const float* __restrict cr, const float* __restrict cg,
                             const float* __restrict cb, const float* __restrict m, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const float k = m[i], j = 1.0f - m[i];
        r[i] = r[i] * j + cr[i] * k;
        g[i] = g[i] * j + cg[i] * k;
        b[i] = b[i] * j + cb[i] * k;
    }
}

// The unsigned normalised store. Clamped as an integer, which vectorises
// (values here stay far inside the int range).
inline std::uint8_t unorm(float v) {
    // Adding 0.5 makes the truncating cast round to the nearest value: 0.5 comes to 128.
    int i = static_cast<int>(v * 255.0f + 0.5f);
    i = i < 0 ? 0 : i;
    return static_cast<std::uint8_t>(i > 255 ? 255 : i);
}

KV_MULTIVERSION void luma_soa(const float* __restrict r, const float* __restrict g,
                              const float* __restrict b, std::size_t n,
                              std::uint8_t* __restrict y) {
    // These are the weights of luma_byte in floats (13933 / 65536 = 0.2126), so a censored span
    // and the plain pixels beside it follow the same formula.
    for (std::size_t i = 0; i < n; ++i)
        y[i] = unorm(0.2126f * r[i] + 0.7152f * g[i] + 0.0722f * b[i]);
}

// Cb, Cr of the 2x2 blocks of two rows of n (even) pixels.
KV_MULTIVERSION void chroma_soa(float* const* a, float* const* b, std::size_t n,
                                std::uint8_t* __restrict uv) {
    const float* __restrict ar = a[0], * __restrict ag = a[1], * __restrict ab = a[2];
    const float* __restrict br = b[0], * __restrict bg = b[1], * __restrict bb = b[2];
    for (std::size_t i = 0; i < n / 2; ++i) {
        // The mean is taken after the mixing, so a block on a rect's edge gets a chroma that
        // blends its censored and plain pixels.
        const float r = (ar[2 * i] + ar[2 * i + 1] + br[2 * i] + br[2 * i + 1]) * 0.25f;
        const float g = (ag[2 * i] + ag[2 * i + 1] + bg[2 * i] + bg[2 * i + 1]) * 0.25f;
        const float bl = (ab[2 * i] + ab[2 * i + 1] + bb[2 * i] + bb[2 * i + 1]) * 0.25f;
        const float yl = 0.2126f * r + 0.7152f * g + 0.0722f * bl;
        uv[2 * i] = unorm((bl - yl) / 1.8556f + 0.5f);
        uv[2 * i + 1] = unorm((r - yl) / 1.5748f + 0.5f);
    }
}

}  // namespace

void composite_nv12(Device& dev, KernelScratch& scratch, const TextureView& frame,
                    const TextureView& small, const TextureView& y_plane,
                    const TextureView& uv_plane, const TextureView& img,
                    const CompositeParams& params) {
    auto& st = scratch.state();
    // Has to happen before the dispatch, because each worker then fetches its own scratch by
    // thread index while others are running.
    st.ensure_threads(dev.threads());
    const std::uint32_t gw = uv_plane.width, gh = uv_plane.height;
    if (gw == 0 || gh == 0) return;
    const std::uint32_t W = gw * 2;

    // Luma 0 with chroma 128 is black in the full-range encoding used here. The frame is not read
    // at all. As in the main path, row g owns chroma row g and luma rows 2g and 2g + 1, so workers
    // never write to the same row.
    if (params.blackout != 0) {
        dev.dispatch(gh, [&](std::uint32_t g0, std::uint32_t g1, unsigned) {
            for (std::uint32_t g = g0; g < g1; ++g) {
                std::memset(y_plane.row(2 * g), 0, W);
                std::memset(y_plane.row(2 * g + 1), 0, W);
                std::memset(uv_plane.row(g), 128, static_cast<std::size_t>(gw) * 2);
            }
        });
        return;
    }

    const float ow = params.out_size.x, oh = params.out_size.y;
    const bool full = params.full != 0;
    const std::uint32_t count = std::min<std::uint32_t>(params.rect_count, kMaxRects);
    std::array<RectGeo, kMaxRects> geo{};
    // With the full switch the mask is 1 everywhere, so no rect geometry is needed and geo stays
    // zeroed.
    for (std::uint32_t i = 0; i < count && !full; ++i) {
        const Float4Block& r = params.rects[i].r;
        RectGeo& g = geo[i];
        g.ox = r.x * ow, g.oy = r.y * oh, g.sx = r.z * ow, g.sy = r.w * oh;
        g.cx = g.ox + g.sx / 2.0f, g.cy = g.oy + g.sy / 2.0f;
        // Radius and feather follow the shorter side. A rect of 0.1 by 0.1 in a 1920 by 1080
        // output is 192 by 108 pixels, which gives a radius of 27 and a feather of 8.64. The floor
        // of 2 pixels keeps the edge of a small rect soft and the divisor in smoothstep above
        // zero.
        const float m = std::min(g.sx, g.sy);
        g.radius = 0.25f * m;
        g.feather = std::max(0.08f * m, 2.0f);
        // A mask is non-zero only for pixel centres strictly inside the box;
        // a rect with a value that is not finite has no effect at all.
        g.live = std::isfinite(g.ox) && std::isfinite(g.oy) && std::isfinite(g.sx) &&
                 std::isfinite(g.sy) && g.sx > 0.0f && g.sy > 0.0f;
        if (!g.live) continue;
        // The box is a little wider than the rect, so that rounding cannot cut off a pixel with a
        // mask above zero. Pixels included needlessly just get a mask of 0. With ox = 480 and sx =
        // 192 the columns run from 478 up to, but not including, 673.
        g.bx0 = clamp_to_index(std::floor(g.ox - 0.5f) - 1.0f, static_cast<std::int32_t>(W));
        g.bx1 = clamp_to_index(std::ceil(g.ox + g.sx) + 1.0f, static_cast<std::int32_t>(W));
        g.by0 = clamp_to_index(std::floor(g.oy - 0.5f) - 1.0f, static_cast<std::int32_t>(gh * 2));
        g.by1 = clamp_to_index(std::ceil(g.oy + g.sy) + 1.0f, static_cast<std::int32_t>(gh * 2));
        // A rect that lies wholly outside the output ends up with an empty range here and drops
        // out.
        g.live = g.bx0 < g.bx1 && g.by0 < g.by1;
    }

    // Style 0 samples the small texture at the pixel, style 1 at its cell's
    // centre: both are a separable bilinear upsample with fixed taps.
    const std::uint32_t style = params.style;
    const bool uses_small = style != 2 && style != 3;
    auto& up = st.upsample;
    if (uses_small && !small.empty()) {
        const float pb = params.pixel_block;
        // The key holds the inputs of the tap tables, so they are rebuilt only when one of them
        // changes. The block size counts for style 1 alone; style 0 puts 0 there, so its tables
        // survive a change of block size.
        const auto key = std::array<float, 10>{static_cast<float>(style),
                                               ow,
                                               oh,
                                               static_cast<float>(small.width),
                                               static_cast<float>(small.height),
                                               style == 1 ? pb : 0.0f,
                                               static_cast<float>(W),
                                               static_cast<float>(gh * 2)};
        if (!up.matches(key)) {
            up.valid = false;  // a rebuild cut short must not leave half-built tables marked valid
            const auto axis = [&](AxisTaps& t, std::uint32_t n, float out_len,
                                  std::uint32_t small_len) {
                build_taps(t, n, static_cast<std::int32_t>(small_len),
                           [&](std::uint32_t i, TapCollector& c) {
                               const float p = static_cast<float>(i) + 0.5f;
                               // Style 1 moves each pixel to the centre of its block before
                               // sampling, so a whole block gets one colour. With pb = 44, pixel
                               // 100 has p = 100.5, falls into block 2 and samples at 2.5 * 44 =
                               // 110, as do all pixels from 88 to 131.
                               const float s = style == 1 ? (std::floor(p / pb) + 0.5f) * pb : p;
                               c.sample(s / out_len, 1.0f);
                           });
            };
            axis(up.x, W, ow, small.width);
            axis(up.y, gh * 2, oh, small.height);
            up.key = key;
            up.valid = true;
        }
    }

    // The image style's placement per rect (index 64: the whole output).
    struct ImagePlace {
        float offx, offy, szx, szy;
    };
    std::array<ImagePlace, kMaxRects + 1> place{};
    const bool image = style == 3 && params.has_image != 0;
    if (image) {
        const auto fit = [&](float ox, float oy, float sx, float sy) {
            const float isx = params.image_size.x, isy = params.image_size.y;
            // The picture keeps its proportions and fills at most 80 percent of the rect, centred.
            // A 400 by 200 image in a 200 by 200 rect gets k = min(0.5, 1) * 0.8 = 0.4, so it is
            // drawn 160 by 80 at an offset of (20, 60).
            const float k = std::min(sx / isx, sy / isy) * 0.8f;
            const float szx = isx * k, szy = isy * k;
            return ImagePlace{ox + (sx - szx) / 2.0f, oy + (sy - szy) / 2.0f, szx, szy};
        };
        // With the full switch these entries come from zeroed geometry, but they are not read: the
        // ids then stay -1 and select the last entry.
        for (std::uint32_t i = 0; i < count; ++i)
            place[i] = fit(geo[i].ox, geo[i].oy, geo[i].sx, geo[i].sy);
        place[kMaxRects] = fit(0.0f, 0.0f, ow, oh);
    }
    const Float4 color{params.color.x, params.color.y, params.color.z, 1.0f};
    const bool rgba8 = img.format == compute::PixelFormat::RGBA8Unorm;

    dev.dispatch(gh, [&](std::uint32_t g0, std::uint32_t g1, unsigned t) {
        auto& tls = st.thread(t);
        std::array<std::pair<std::int32_t, std::int32_t>, kMaxRects> spans{};
        // Two small-texture rows widened to the output width, three planes
        // each; rows of one chunk are consecutive, so they are reused.
        std::array<std::int32_t, 2> wide_idx = {-1, -1};
        // Two cached rows of three planes, each W floats wide, make six. The buffer only grows,
        // and must not be resized later in the chunk because wide_row hands out pointers into it.
        if (uses_small && tls.rows_f.size() < 6 * static_cast<std::size_t>(W))
            tls.rows_f.resize(6 * static_cast<std::size_t>(W));
        // Returns small row j widened to W columns, from the cache if it is there. `keep` names
        // the other row the caller needs, which must not be evicted while its pointer is in use.
        // After rows 5 and 6, a request for 6 and 7 finds 6 in slot 1 and puts 7 over 5 in slot 0.
        const auto wide_row = [&](std::int32_t j, std::int32_t keep) -> const float* {
            for (int slot = 0; slot < 2; ++slot)
                if (wide_idx[slot] == j)
                    return tls.rows_f.data() + static_cast<std::size_t>(slot) * 3 * W;
            const int slot = wide_idx[0] == keep ? 1 : 0;
            wide_idx[slot] = j;
            float* out = tls.rows_f.data() + static_cast<std::size_t>(slot) * 3 * W;
            const auto* src =
                reinterpret_cast<const float*>(small.row(static_cast<std::uint32_t>(j)));
            const AxisTaps& xt = up.x;
            for (std::size_t x = 0; x < W; ++x) {
                // Each output column has its first source texel in start and xt.k weights of its
                // own. The fourth channel is skipped, since only the colour is mixed.
                const float* wx = xt.w.data() + x * xt.k;
                const float* base = src + static_cast<std::size_t>(xt.start[x]) * 4;
                float a0 = 0, a1 = 0, a2 = 0;
                for (int k = 0; k < xt.k; ++k) {
                    a0 += wx[k] * base[4 * k];
                    a1 += wx[k] * base[4 * k + 1];
                    a2 += wx[k] * base[4 * k + 2];
                }
                out[x] = a0, out[W + x] = a1, out[2 * W + x] = a2;
            }
            return out;
        };
        for (std::uint32_t g = g0; g < g1; ++g) {
            const std::uint32_t ya = 2 * g, yb = 2 * g + 1;
            const std::array<const std::uint8_t*, 2> fr = {
                reinterpret_cast<const std::uint8_t*>(frame.row(ya)),
                reinterpret_cast<const std::uint8_t*>(frame.row(yb))};
            const std::array<std::uint8_t*, 2> lr = {
                reinterpret_cast<std::uint8_t*>(y_plane.row(ya)),
                reinterpret_cast<std::uint8_t*>(y_plane.row(yb))};
            auto* uv = reinterpret_cast<std::uint8_t*>(uv_plane.row(g));

            // Column spans that some rect (or the full switch) may cover in this row pair.
            std::size_t nspans = 0;
            // One span covers the whole row pair, and the plain conversion is left out because
            // every pixel will be overwritten.
            if (full) {
                spans[nspans++] = {0, static_cast<std::int32_t>(W)};
            } else {
                // The whole row pair is converted first; the spans below then overwrite their own
                // parts. A row pair that no rect touches is finished after this.
                plain_rows(fr[0], fr[1], gw, lr[0], lr[1], uv);
                for (std::uint32_t i = 0; i < count; ++i) {
                    const RectGeo& r = geo[i];
                    // The rect must reach at least one of the two rows: it is skipped if it ends
                    // at or above ya, or starts below yb.
                    if (!r.live || r.by1 <= static_cast<std::int32_t>(ya) ||
                        r.by0 > static_cast<std::int32_t>(yb))
                        continue;
                    // Spans begin and end on even columns, because one chroma sample covers two of
                    // them. Columns 479 to 673 become 478 to 674. W is even, so the cut at the
                    // right edge keeps this true.
                    spans[nspans++] = {r.bx0 & ~1,
                                       std::min(static_cast<std::int32_t>(W), (r.bx1 + 1) & ~1)};
                }
                if (nspans == 0) continue;
                std::sort(spans.begin(), spans.begin() + static_cast<std::ptrdiff_t>(nspans));
                // Overlapping or touching spans are joined, so that shared columns are computed
                // once: [478, 674) and [600, 800) become [478, 800). This relies on the sort by
                // start. Each span looks at all rects again, so the join loses none of them.
                std::size_t merged = 0;
                for (std::size_t i = 1; i < nspans; ++i) {
                    if (spans[i].first <= spans[merged].second)
                        spans[merged].second = std::max(spans[merged].second, spans[i].second);
                    else
                        spans[++merged] = spans[i];
                }
                nspans = merged + 1;
            }

            for (std::size_t si = 0; si < nspans; ++si) {
                const std::int32_t xa = spans[si].first, xb = spans[si].second;
                if (xa >= xb) continue;
                const auto n = static_cast<std::size_t>(xb - xa);
                // Per span: one mask and one rect id for each pixel of both rows, and nine float
                // planes, three for each row's colour and three for the censor colour. The buffers
                // keep their largest size for later spans.
                if (tls.c.size() < n * 2) tls.c.resize(n * 2);
                if (tls.d.size() < n * 9) tls.d.resize(n * 9);
                if (tls.idx0.size() < n * 2) tls.idx0.resize(n * 2);

                // Masks, first rect with the highest mask per pixel.
                bool any_row[2] = {full, full};
                for (std::uint32_t r = 0; r < 2; ++r) {
                    const std::uint32_t py = ya + r;
                    float* m = tls.c.data() + r * n;
                    std::int16_t* id = tls.idx0.data() + r * n;
                    // Under the full switch the mask is final here, and the id of -1 stands for
                    // the placement over the whole output.
                    std::fill(m, m + n, full ? 1.0f : 0.0f);
                    std::fill(id, id + n, std::int16_t{-1});
                    if (full) continue;
                    const float pyc = static_cast<float>(py) + 0.5f;
                    for (std::uint32_t i = 0; i < count; ++i) {
                        const RectGeo& rg = geo[i];
                        if (!rg.live || static_cast<std::int32_t>(py) < rg.by0 ||
                            static_cast<std::int32_t>(py) >= rg.by1)
                            continue;
                        // The rect is clipped to this span, and both ranges are half-open. A rect
                        // belonging to another span leaves nothing.
                        const std::int32_t x0 = std::max(rg.bx0, xa), x1 = std::min(rg.bx1, xb);
                        if (x0 >= x1) continue;
                        // Evaluates the formula pixel by pixel. The strict comparison lets the
                        // earlier rect keep a pixel when two masks are equal, which decides whose
                        // picture placement is used there.
                        const auto exact = [&](std::int32_t from, std::int32_t to) {
                            for (std::int32_t x = from; x < to; ++x) {
                                const float mi = mask_at(rg, static_cast<float>(x) + 0.5f, pyc);
                                const auto k = static_cast<std::size_t>(x - xa);
                                if (mi > m[k]) {
                                    m[k] = mi;
                                    id[k] = static_cast<std::int16_t>(i);
                                    any_row[r] = true;
                                }
                            }
                        };
                        // Along a row the mask only grows towards the centre, so
                        // the pixels where it is exactly 1 form one run around
                        // the centre; only the pixels outside it need the formula.
                        const auto one = [&](std::int32_t x) {
                            return mask_at(rg, static_cast<float>(x) + 0.5f, pyc) == 1.0f;
                        };
                        // The pixel nearest the centre has the highest mask in the clipped row. A
                        // centre on a pixel edge, such as 576.0, is equally far from pixels 575
                        // and 576, and rounding may let just one of them reach 1, so the left
                        // neighbour is tried too.
                        std::int32_t xm =
                            std::clamp(static_cast<std::int32_t>(std::floor(rg.cx)), x0, x1 - 1);
                        if (!one(xm) && xm > x0 && one(xm - 1)) --xm;
                        // No full run in this row: it crosses the soft edge at the top or bottom,
                        // or the rect is too small. A rect 3 pixels wide has a feather of 2 and
                        // reaches only dist = -1.5, a mask of about 0.84.
                        if (!one(xm)) {
                            exact(x0, x1);
                            continue;
                        }
                        // A binary search works because the mask test changes from false to true
                        // only once on the way to xm, where it is known to hold. A run of 100
                        // columns takes about 7 evaluations.
                        std::int32_t lo = x0, hi = xm;  // first x in [x0, xm] with mask 1
                        while (lo < hi) {
                            const std::int32_t mid = lo + (hi - lo) / 2;
                            if (one(mid))
                                hi = mid;
                            else
                                lo = mid + 1;
                        }
                        const std::int32_t left = lo;
                        lo = xm, hi = x1 - 1;  // last x in [xm, x1) with mask 1
                        while (lo < hi) {
                            // The midpoint is rounded up here. Rounded down, it would equal lo
                            // once hi is lo + 1, and the loop would never end when the test holds
                            // there.
                            const std::int32_t mid = lo + (hi - lo + 1) / 2;
                            if (one(mid))
                                lo = mid;
                            else
                                hi = mid - 1;
                        }
                        const std::int32_t right = lo;
                        exact(x0, left);
                        const auto fill_id = static_cast<std::int16_t>(i);
                        for (std::size_t k = static_cast<std::size_t>(left - xa);
                             k <= static_cast<std::size_t>(right - xa); ++k) {
                            // A pixel that an earlier rect already brought to 1 keeps that rect's
                            // id, the same rule as in `exact`.
                            const bool take = m[k] < 1.0f;
                            id[k] = take ? fill_id : id[k];
                            m[k] = 1.0f;
                        }
                        any_row[r] = true;
                        exact(right + 1, x1);
                    }
                }
                // A span can come from the box's margin alone, with no mask above zero in either
                // row.
                if (!any_row[0] && !any_row[1]) continue;  // the plain values stand

                float* soa = tls.d.data();
                // Planes 0 to 2 hold the upper row and 3 to 5 the lower one. The last three hold
                // the censor colour and are refilled for each row.
                float* frow[2][3] = {{soa, soa + n, soa + 2 * n},
                                     {soa + 3 * n, soa + 4 * n, soa + 5 * n}};
                float* cc[3] = {soa + 6 * n, soa + 7 * n, soa + 8 * n};
                for (std::uint32_t r = 0; r < 2; ++r) {
                    const std::uint32_t py = ya + r;
                    // Both rows are unpacked even if only one is censored, because the chroma
                    // below needs all four pixels of a block. An untouched row therefore skips
                    // only the mixing.
                    unpack_row(fr[r] + static_cast<std::size_t>(xa) * 4, n, frow[r][0], frow[r][1],
                               frow[r][2]);
                    if (!any_row[r]) continue;
                    const float* m = tls.c.data() + r * n;
                    const std::int16_t* id = tls.idx0.data() + r * n;
                    if (uses_small && !small.empty()) {
                        // Bilinear upsample of the small texture: the two small
                        // rows it blends, each widened to the output (kept while
                        // the next output rows use them), then one blend.
                        const AxisTaps& yt = up.y;
                        const float* wy = yt.w.data() + static_cast<std::size_t>(py) * yt.k;
                        const std::int32_t sy0 = yt.start[py];
                        // Without a second tap, wy[1] would already belong to the next output row,
                        // so the count is tested first. A weight of zero saves widening a row that
                        // adds nothing.
                        const bool two = yt.k > 1 && wy[1] != 0.0f;
                        // Each call names the other row as the one to keep, so the second cannot
                        // overwrite the row that u0 points to.
                        const float* u0 = wide_row(sy0, two ? sy0 + 1 : sy0);
                        const float* u1 = two ? wide_row(sy0 + 1, sy0) : u0;
                        const float w0 = wy[0], w1 = two ? wy[1] : 0.0f;
                        // The widened rows span the full output width, hence the offset xa; the
                        // colour planes start at the span's own first column.
                        for (int c = 0; c < 3; ++c)
                            vblend2(u0 + static_cast<std::size_t>(c) * W + xa,
                                    u1 + static_cast<std::size_t>(c) * W + xa, w0, w1, n, cc[c]);
                    } else {
                        // The plain colour is the base for the image style as well: it stays
                        // wherever the picture does not reach or is transparent.
                        std::fill(cc[0], cc[0] + n, color.r);
                        std::fill(cc[1], cc[1] + n, color.g);
                        std::fill(cc[2], cc[2] + n, color.b);
                        if (image) {
                            const float pyc = static_cast<float>(py) + 0.5f;
                            for (std::size_t k = 0; k < n; ++k) {
                                // Unmasked pixels have no rect id unless the full switch is set,
                                // and sampling for them would be wasted, since the mix discards
                                // the colour.
                                if (!(m[k] > 0.0f)) continue;
                                const ImagePlace& pl =
                                    place[id[k] < 0 ? kMaxRects : static_cast<std::size_t>(id[k])];
                                // Position within the picture, 0 to 1 from its left to its right
                                // edge. With an offset of 20 and a width of 160, column 99 gives
                                // (99.5 - 20) / 160 = 0.497. Values outside that range lie in the
                                // margin and keep the plain colour.
                                const float u = (static_cast<float>(xa) + static_cast<float>(k) +
                                                 0.5f - pl.offx) /
                                                pl.szx;
                                const float vv = (pyc - pl.offy) / pl.szy;
                                if (u < 0.0f || vv < 0.0f || u > 1.0f || vv > 1.0f) continue;
                                const Float4 s =
                                    rgba8 ? sample_rgba8(img, u, vv) : img.sample(u, vv);
                                // The picture's alpha blends it over the plain colour, and its own
                                // channels are not yet multiplied by alpha. The rect's mask is
                                // applied separately afterwards.
                                cc[0][k] = color.r * (1.0f - s.a) + s.r * s.a;
                                cc[1][k] = color.g * (1.0f - s.a) + s.g * s.a;
                                cc[2][k] = color.b * (1.0f - s.a) + s.b * s.a;
                            }
                        }
                    }
                    mix_row(frow[r][0], frow[r][1], frow[r][2], cc[0], cc[1], cc[2], m, n);
                }
                // Both luma rows are rewritten, including one that had no mask; its values then
                // come from the unmixed frame colours.
                luma_soa(frow[0][0], frow[0][1], frow[0][2], n, lr[0] + xa);
                luma_soa(frow[1][0], frow[1][1], frow[1][2], n, lr[1] + xa);
                // Two columns share one Cb, Cr pair of two bytes, so the byte offset in the chroma
                // row equals the column xa. That holds only because xa is even.
                chroma_soa(frow[0], frow[1], n, uv + xa);
            }
        }
    });
}

}  // namespace kestrovane::media::kernels::fast
