// Per-pixel transcription of the compositor kernels: the definition of the
// right answer for the fast kernels. Kept deliberately literal.

#include <algorithm>
#include <cmath>

#include "kestrovane/media/compositor/kernels.hpp"

namespace kestrovane::media::kernels::reference {

using compute::Float4;

namespace {

struct V2 {
    float x, y;
};
V2 operator+(V2 a, V2 b) { return {a.x + b.x, a.y + b.y}; }
V2 operator-(V2 a, V2 b) { return {a.x - b.x, a.y - b.y}; }
V2 operator*(V2 a, V2 b) { return {a.x * b.x, a.y * b.y}; }
V2 operator/(V2 a, V2 b) { return {a.x / b.x, a.y / b.y}; }
V2 operator*(V2 a, float k) { return {a.x * k, a.y * k}; }
V2 operator/(V2 a, float k) { return {a.x / k, a.y / k}; }
V2 vmax(V2 a, V2 b) { return {std::max(a.x, b.x), std::max(a.y, b.y)}; }
V2 vabs(V2 a) { return {std::fabs(a.x), std::fabs(a.y)}; }
V2 v2(Float2 f) { return {f.x, f.y}; }

V2 tex_size(const TextureView& t) {
    return {static_cast<float>(t.width), static_cast<float>(t.height)};
}

Float4 sample(const TextureView& t, V2 uv) { return t.sample(uv.x, uv.y); }

Float4 rgb1(Float4 c) { return {c.r, c.g, c.b, 1.0f}; }

Float4 mix(Float4 a, Float4 b, float m) { return a * (1.0f - m) + b * m; }

// The edges must differ, since their distance is the divisor; rect_mask ensures this by keeping
// its feather at 2 or more.
float smoothstep(float e0, float e1, float x) {
    const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

// Red lands in the lowest byte and the top byte stays zero, because alpha is not packed.
std::uint32_t pack(Float4 c) {
    return static_cast<std::uint32_t>(compute::unorm8(c.r)) |
           static_cast<std::uint32_t>(compute::unorm8(c.g)) << 8 |
           static_cast<std::uint32_t>(compute::unorm8(c.b)) << 16;
}

// Averages four samples at p plus and minus q. Both are in frame pixels; dividing by the frame
// size gives the normalized coordinates that sampling uses.
Float4 mean4(const TextureView& frame, V2 p, V2 q) {
    const V2 size = tex_size(frame);
    return (sample(frame, (p + V2{-q.x, -q.y}) / size) + sample(frame, (p + V2{q.x, -q.y}) / size) +
            sample(frame, (p + V2{-q.x, q.y}) / size) + sample(frame, (p + V2{q.x, q.y}) / size)) *
           0.25f;
}

// p is in destination pixels. Anything outside the fitted area becomes opaque black, which
// produces the bars around a source of a different shape.
Float4 sample_src(const TextureView& src, const Fit& fit, V2 p) {
    const V2 uv = (p - v2(fit.origin)) / v2(fit.size);
    if (uv.x < 0.0f || uv.y < 0.0f || uv.x > 1.0f || uv.y > 1.0f) return {0, 0, 0, 1};
    return rgb1(sample(src, uv));
}

// Coverage of pixel p by a rounded rectangle, from its signed distance to the outline (negative
// inside). The rectangle is stored as fractions of the output and scaled to pixels here. For
// 100x40 pixels, the radius is 10 and the feather 3.2; the centre has q = (-40, -10), so its
// distance is -20 and its mask 1. The fade lies wholly inside: 1.6 pixels in from the outline the
// mask is 0.5, and on the outline or beyond it is 0.
float rect_mask(V2 p, const Float4Block& r, V2 out_size) {
    const V2 o = V2{r.x, r.y} * out_size;
    const V2 s = V2{r.z, r.w} * out_size;
    const V2 c = o + s / 2.0f;
    const float m = std::min(s.x, s.y);
    const float radius = 0.25f * m;
    const float feather = std::max(0.08f * m, 2.0f);
    const V2 q = vabs(p - c) - (s / 2.0f - V2{radius, radius});
    const V2 qp = vmax(q, V2{0, 0});
    const float dist =
        std::sqrt(qp.x * qp.x + qp.y * qp.y) + std::min(std::max(q.x, q.y), 0.0f) - radius;
    return 1.0f - smoothstep(-feather, 0.0f, dist);
}

// Centres the image in the box at o with size s, at 80% of the largest scale that fits, keeping
// its aspect ratio. A 200x100 image in a 400x400 box gets k = min(2, 4) * 0.8 = 1.6, so it covers
// 320x160 at offset (40, 120). The image size must be nonzero when has_image is set, since it is a
// divisor.
Float4 image_in(const TextureView& img, const CompositeParams& params, V2 p, V2 o, V2 s) {
    const Float4 bg{params.color.x, params.color.y, params.color.z, 1.0f};
    if (params.has_image == 0) return bg;
    const V2 isz = v2(params.image_size);
    const float k = std::min(s.x / isz.x, s.y / isz.y) * 0.8f;
    const V2 sz = isz * k;
    const V2 uv = (p - (o + (s - sz) / 2.0f)) / sz;
    if (uv.x < 0.0f || uv.y < 0.0f || uv.x > 1.0f || uv.y > 1.0f) return bg;
    const Float4 c = sample(img, uv);
    // The image colour is multiplied by its alpha here, so the texture is taken as not
    // premultiplied. The sum's own alpha is meaningless and rgb1 resets it to 1.
    return rgb1(bg * (1.0f - c.a) + Float4{c.r, c.g, c.b, 0} * c.a);
}

Float4 censor_color(const TextureView& small, const TextureView& img, const CompositeParams& params,
                    V2 p, int rect) {
    const V2 out = v2(params.out_size);
    switch (params.style) {
        case 2:
            return {params.color.x, params.color.y, params.color.z, 1.0f};
        case 3:
            // A negative index means no single rectangle was chosen, so one image is laid out over
            // the whole output.
            if (rect < 0) return image_in(img, params, p, {0, 0}, out);
            {
                const Float4Block& r = params.rects[rect].r;
                return image_in(img, params, p, V2{r.x, r.y} * out, V2{r.z, r.w} * out);
            }
        case 1: {
            const float pb = params.pixel_block;
            // Snaps p to the centre of its block: with blocks of 16, x = 37.5 falls in block 2 and
            // samples at 40, as does every x from 32 up to 48. Blocks are anchored at the output
            // origin, not at the rectangle, so neighbouring rectangles share one grid.
            const V2 cell = V2{std::floor(p.x / pb) + 0.5f, std::floor(p.y / pb) + 0.5f} * pb;
            return sample(small, cell / out);
        }
        default:
            return sample(small, p / out);
    }
}

// Final colour of one output pixel. Blackout wins over everything and is decided before any
// texture is read; otherwise the censor colour is blended over the frame by the mask m.
Float4 shade(const TextureView& frame, const TextureView& small, const TextureView& img,
             const CompositeParams& params, std::int32_t x, std::int32_t y) {
    if (params.blackout != 0) return {0, 0, 0, 1};
    const Float4 c = rgb1(frame.read(x, y));
    const V2 p{static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f};
    float m = params.full != 0 ? 1.0f : 0.0f;
    int rect = -1;
    if (params.full == 0) {
        // The strongest mask wins instead of masks adding up: 0.5 and 0.6 give 0.6. On a tie the
        // earlier rectangle stays, and the search ends once one covers the pixel fully.
        for (std::uint32_t i = 0; i < params.rect_count && m < 1.0f; ++i) {
            const float mi = rect_mask(p, params.rects[i].r, v2(params.out_size));
            if (mi > m) {
                m = mi;
                rect = static_cast<int>(i);
            }
        }
    }
    // Beyond this point rect is -1 only in full mode, because any positive mask has set it.
    if (m <= 0.0f) return c;
    return rgb1(mix(c, censor_color(small, img, params, p, rect), m));
}

float luma(Float4 c) { return 0.2126f * c.r + 0.7152f * c.g + 0.0722f * c.b; }

Float4 clamp01(Float4 c) {
    return {std::clamp(c.r, 0.0f, 1.0f), std::clamp(c.g, 0.0f, 1.0f), std::clamp(c.b, 0.0f, 1.0f),
            std::clamp(c.a, 0.0f, 1.0f)};
}

// Runs body for each cell of a w by h by d grid, with slices stacked into one run of rows. With h
// = 48, row 100 is y = 4 in slice 2. The bodies write only to their own cell's outputs, so the
// split into row ranges does not affect the result. The product h * d is 32-bit and must not wrap.
template <class Body>
void grid(Device& dev, std::uint32_t w, std::uint32_t h, std::uint32_t d, const Body& body) {
    if (w == 0 || h == 0 || d == 0) return;
    dev.dispatch(h * d, [&](std::uint32_t a, std::uint32_t b, unsigned) {
        for (std::uint32_t row = a; row < b; ++row)
            for (std::uint32_t x = 0; x < w; ++x) body(x, row % h, row / h);
    });
}

// Gives the cell's corner; callers add 0.5 where they need its centre.
V2 gpos(std::uint32_t x, std::uint32_t y) { return {static_cast<float>(x), static_cast<float>(y)}; }

}  // namespace

void ingest(Device& dev, const TextureView& src, const TextureView& dst, const Fit& fit) {
    const V2 src_size = tex_size(src);
    const V2 size = v2(fit.size);
    grid(dev, dst.width, dst.height, 1, [&](std::uint32_t x, std::uint32_t y, std::uint32_t) {
        const V2 p = gpos(x, y) + V2{0.5f, 0.5f};
        // The tap offset is a quarter of the source texels per destination pixel, but never less
        // than a quarter texel. Fitting 1920 source columns into 640 gives a ratio of 3 and a step
        // of 0.75 texels, which d converts back to 0.25 destination pixels. Taps that fall outside
        // the fitted area count as black, so its edges blend into the bars.
        const V2 step = vmax(src_size / size, V2{1, 1}) * 0.25f;
        const V2 d = step / src_size * size;
        const Float4 c =
            (sample_src(src, fit, p + V2{-d.x, -d.y}) + sample_src(src, fit, p + V2{d.x, -d.y}) +
             sample_src(src, fit, p + V2{-d.x, d.y}) + sample_src(src, fit, p + V2{d.x, d.y})) *
            0.25f;
        dst.write(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), c);
    });
}

void downsample(Device& dev, const TextureView& src, const TextureView& dst) {
    const V2 src_size = tex_size(src);
    const V2 block = src_size / tex_size(dst);
    grid(dev, dst.width, dst.height, 1, [&](std::uint32_t x, std::uint32_t y, std::uint32_t) {
        const V2 base = gpos(x, y) * block;
        Float4 sum;
        for (int j = 0; j < 4; ++j)
            for (int i = 0; i < 4; ++i) {
                // Spreads 16 taps evenly over the source block of each destination pixel: for a
                // block 8 wide they sit at 1, 3, 5 and 7.
                const V2 off = (V2{static_cast<float>(i), static_cast<float>(j)} + V2{0.5f, 0.5f}) *
                               block / 4.0f;
                sum = sum + sample(src, (base + off) / src_size);
            }
        dst.write(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), sum * (1.0f / 16.0f));
    });
}

// One Gaussian pass along params.dir, so a two-dimensional blur takes a second pass in the other
// direction. src and dst must be different textures, because neighbours are read while results are
// written. Sigma must be nonzero and the radius not negative; radius 0 copies the pixel.
void blur(Device& dev, const TextureView& src, const TextureView& dst, const BlurParams& params) {
    const auto w = static_cast<std::int32_t>(src.width);
    const auto h = static_cast<std::int32_t>(src.height);
    grid(dev, src.width, src.height, 1, [&](std::uint32_t x, std::uint32_t y, std::uint32_t) {
        Float4 sum;
        float wsum = 0;
        for (std::int32_t i = -params.radius; i <= params.radius; ++i) {
            const float fi = static_cast<float>(i);
            const float weight = std::exp(-(fi * fi) / (2.0f * params.sigma * params.sigma));
            // Offsets are truncated to whole texels, and reads past the border repeat the edge
            // texel.
            const std::int32_t tx = std::clamp(
                static_cast<std::int32_t>(x) + static_cast<std::int32_t>(params.dir.x * fi), 0,
                w - 1);
            const std::int32_t ty = std::clamp(
                static_cast<std::int32_t>(y) + static_cast<std::int32_t>(params.dir.y * fi), 0,
                h - 1);
            sum = sum + src.read(tx, ty) * weight;
            wsum += weight;
        }
        // Dividing by the summed weights keeps brightness unchanged although the curve is cut off
        // at the radius.
        dst.write(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), sum * (1.0f / wsum));
    });
}

// Each chroma cell covers a 2x2 group of output pixels: luma is written per pixel, chroma once
// from their average. The loop is sized by uv_plane, so y_plane is filled to twice its width and
// height.
void composite_nv12(Device& dev, const TextureView& frame, const TextureView& small,
                    const TextureView& y_plane, const TextureView& uv_plane, const TextureView& img,
                    const CompositeParams& params) {
    grid(dev, uv_plane.width, uv_plane.height, 1,
         [&](std::uint32_t gx, std::uint32_t gy, std::uint32_t) {
             Float4 sum;
             for (std::uint32_t dy = 0; dy < 2; ++dy)
                 for (std::uint32_t dx = 0; dx < 2; ++dx) {
                     const auto px = static_cast<std::int32_t>(gx * 2 + dx);
                     const auto py = static_cast<std::int32_t>(gy * 2 + dy);
                     // Clamping comes before both luma and the average, so an out-of-range pixel
                     // cannot shift its neighbours' chroma.
                     const Float4 c = clamp01(shade(frame, small, img, params, px, py));
                     y_plane.write(px, py, {luma(c), 0, 0, 1});
                     sum = sum + c;
                 }
             const Float4 c = sum * 0.25f;
             const float yl = luma(c);
             // The divisors are twice one minus the blue and red luma weights, which maps chroma
             // to 0..1 around 0.5. Pure blue has luma 0.0722, so cb = 0.9278 / 1.8556 + 0.5 = 1;
             // greys give 0.5 for both.
             const float cb = (c.b - yl) / 1.8556f + 0.5f;
             const float cr = (c.r - yl) / 1.5748f + 0.5f;
             uv_plane.write(static_cast<std::int32_t>(gx), static_cast<std::int32_t>(gy),
                            {cb, cr, 0, 1});
         });
}

void detect_input(Device& dev, const TextureView& frame, std::uint32_t* out,
                  const DetectParams& params) {
    const V2 fsize = tex_size(frame);
    grid(dev, params.w, params.h, 1, [&](std::uint32_t x, std::uint32_t y, std::uint32_t) {
        // Here scale is frame pixels per output pixel, the inverse of its meaning in text_input.
        const V2 p = v2(params.origin) + (gpos(x, y) + V2{0.5f, 0.5f}) * params.scale;
        Float4 c{0, 0, 0, 1};
        // Cells whose centre lies past the right or bottom edge stay black, which pads the output
        // to its fixed size.
        if (p.x < fsize.x && p.y < fsize.y) {
            // A quarter of the cell size puts the taps at the centres of its four quadrants: one
            // pixel either side of the centre at scale 4.
            const float q = 0.25f * params.scale;
            c = mean4(frame, p, {q, q});
        }
        out[y * params.w + x] = pack(c);
    });
}

void classify_input(Device& dev, const TextureView& frame, float* out, const ClassifyParams& params,
                    const Float4Block* crops) {
    const std::uint32_t size = params.size;
    grid(dev, size, size, params.count, [&](std::uint32_t x, std::uint32_t y, std::uint32_t z) {
        const Float4Block& r = crops[z];
        // One step serves both axes, so the crop is a square with side r.z, and r.w is not used.
        const float step = r.z / static_cast<float>(size);
        const V2 p = V2{r.x, r.y} + (gpos(x, y) + V2{0.5f, 0.5f}) * step;
        const float q = 0.25f * step;
        const Float4 c = mean4(frame, p, {q, q});
        // Each crop takes three consecutive planes: red, green, blue. With size 224 a plane is
        // 50176 floats, so green of crop 1 starts at 4 * 50176 = 200704. The buffer must hold
        // count * 3 * plane floats.
        const std::size_t plane = static_cast<std::size_t>(size) * size;
        const std::size_t base = z * 3 * plane + static_cast<std::size_t>(y) * size + x;
        out[base] = c.r;
        out[base + plane] = c.g;
        out[base + 2 * plane] = c.b;
    });
}

void text_input(Device& dev, const TextureView& frame, std::uint32_t* out,
                const TextParams& params) {
    const V2 fsize = tex_size(frame);
    grid(dev, params.w, params.h, 1, [&](std::uint32_t x, std::uint32_t y, std::uint32_t) {
        // Dividing by scale maps output to frame: at scale 0.5, column 10 samples frame x = 21.
        // Each cell takes a single sample, not an average of four.
        const V2 p = (gpos(x, y) + V2{0.5f, 0.5f}) / params.scale;
        Float4 c{0, 0, 0, 1};
        if (p.x < fsize.x && p.y < fsize.y) c = sample(frame, p / fsize);
        out[y * params.w + x] = pack(c);
    });
}

void text_lines(Device& dev, const TextureView& frame, float* out, const LinesParams& params,
                const Float4Block* lines, const float* widths) {
    const std::uint32_t width = params.width;
    grid(dev, width, 48, params.count, [&](std::uint32_t x, std::uint32_t y, std::uint32_t z) {
        const Float4Block& r = lines[z];
        const float tw = widths[z];
        float b = 0, g = 0, rr = 0;
        // Only the first tw columns carry the line; the rest stay 0, the value mid-grey has after
        // normalization. The test also means a zero width never reaches the division by tw.
        if (static_cast<float>(x) < tw) {
            // The axes scale separately: the line's width is stretched over tw columns and its
            // height over 48 rows.
            const V2 step{r.z / tw, r.w / 48.0f};
            const V2 p = V2{r.x, r.y} + (gpos(x, y) + V2{0.5f, 0.5f}) * step;
            const Float4 c = mean4(frame, p, step * 0.25f);
            // Maps 0..1 to -1..1.
            b = (c.b - 0.5f) / 0.5f;
            g = (c.g - 0.5f) / 0.5f;
            rr = (c.r - 0.5f) / 0.5f;
        }
        const std::size_t plane = 48 * static_cast<std::size_t>(width);
        const std::size_t base = z * 3 * plane + static_cast<std::size_t>(y) * width + x;
        // Planes are in blue, green, red order, the reverse of classify_input.
        out[base] = b;
        out[base + plane] = g;
        out[base + 2 * plane] = rr;
    });
}

// Reduces each line to a 32x8 grid of luma values, 256 floats per line. It reads whole texels and
// does not interpolate. The frame must not be empty, or the clamp limits would be negative.
void text_sig(Device& dev, const TextureView& frame, float* out, std::uint32_t count,
              const Float4Block* lines) {
    const auto last_x = static_cast<std::int32_t>(frame.width) - 1;
    const auto last_y = static_cast<std::int32_t>(frame.height) - 1;
    grid(dev, 32, 8, count, [&](std::uint32_t x, std::uint32_t y, std::uint32_t z) {
        const Float4Block& r = lines[z];
        // The corner is floored separately from the offset, so moving a line of the same size
        // within one pixel leaves its values unchanged. With r.x = 10.7 and an offset of 3.6 the
        // column is 10 + 3 = 13, where flooring the sum would give 14.
        const auto cx = static_cast<std::int32_t>(std::floor(r.x));
        const auto cy = static_cast<std::int32_t>(std::floor(r.y));
        const V2 step{r.z / 32.0f, r.w / 8.0f};
        const V2 p = (gpos(x, y) + V2{0.5f, 0.5f}) * step;
        const V2 q = step * 0.25f;
        Float4 sum;
        for (int i = 0; i < 4; ++i) {
            // Bit 0 of i picks the horizontal sign and bit 1 the vertical, which visits all four
            // quadrants.
            const V2 o{(i & 1) != 0 ? q.x : -q.x, (i & 2) != 0 ? q.y : -q.y};
            const std::int32_t tx =
                std::clamp(cx + static_cast<std::int32_t>(std::floor(p.x + o.x)), 0, last_x);
            const std::int32_t ty =
                std::clamp(cy + static_cast<std::int32_t>(std::floor(p.y + o.y)), 0, last_y);
            sum = sum + frame.read(tx, ty);
        }
        out[z * 256 + y * 32 + x] = luma(sum * 0.25f);
    });
}

}  // namespace kestrovane::media::kernels::reference
