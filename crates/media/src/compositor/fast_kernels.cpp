// The compositor's fast kernels. Each four-sub-sample bilinear mean is a
// separable filter: per output column a short run of source columns with
// weights, per output row a short run of source rows. A row is made by one
// vertical blend of its source rows (contiguous, vectorisable) followed by a
// horizontal pass over per-column taps. Tap tables are kept per geometry.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "compositor/scratch.hpp"
#include "kestrovane/media/convert.hpp"

// Hot loops are compiled for AVX-512, AVX2 and the baseline; the loader picks
// the best for the CPU (one binary for every machine). Sanitizer builds keep
// the single baseline version: the loader runs the resolvers before a
// sanitizer runtime is ready (TSan crashes in them).
#if defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define KV_MULTIVERSION __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define KV_MULTIVERSION
#endif

namespace kestrovane::media::kernels {

// Defined here because this file includes scratch.hpp, where State is a complete type. Creating
// and destroying the object behind state_ needs that. A move hands the state over, so a moved-from
// scratch must not be passed to a kernel.
KernelScratch::KernelScratch() : state_(std::make_unique<State>()) {}
KernelScratch::~KernelScratch() = default;
KernelScratch::KernelScratch(KernelScratch&&) noexcept = default;
KernelScratch& KernelScratch::operator=(KernelScratch&&) noexcept = default;

namespace fast {
namespace {

using Key = std::array<float, 10>;

// Holds one texel as four floats. Arithmetic works on all four at once, and a scalar operand such
// as a weight is applied to each of them.
typedef float v4f __attribute__((vector_size(16)));

// The copy through memcpy lets p have any alignment. Dereferencing a v4f pointer instead would
// require a 16-byte boundary, which texels inside a float vector or a frame row need not have.
inline v4f load4(const float* p) {
    v4f v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void store4(float* p, v4f v) { std::memcpy(p, &v, sizeof v); }

// Only ever enlarges, so a buffer settles at the largest size asked for and later calls allocate
// nothing. Old values stay in place, so callers must overwrite what they read. A later grow of the
// same vector may move the data and make this pointer stale.
float* grow(std::vector<float>& v, std::size_t n) {
    if (v.size() < n) v.resize(n);
    return v.data();
}

// out[i] = sum over rows of w[r] * rows[r][i], bytes to floats.
KV_MULTIVERSION void vblend_u8(const std::uint8_t* const* rows, const float* w, int k,
                               std::size_t n, float* __restrict out) {
    // One to three rows each get a single pass that assigns out, so out needs no clearing. k must
    // be at least 1: zero would fall through to the four-row code and read rows that were not
    // given. Example: bytes 100 and 200 with weights 0.25 and 0.75 give 175.
    if (k == 1) {
        const std::uint8_t* __restrict r0 = rows[0];
        const float w0 = w[0];
        for (std::size_t i = 0; i < n; ++i) out[i] = w0 * static_cast<float>(r0[i]);
        return;
    }
    if (k == 2) {
        const std::uint8_t* __restrict r0 = rows[0], * __restrict r1 = rows[1];
        const float w0 = w[0], w1 = w[1];
        for (std::size_t i = 0; i < n; ++i)
            out[i] = w0 * static_cast<float>(r0[i]) + w1 * static_cast<float>(r1[i]);
        return;
    }
    if (k == 3) {
        const std::uint8_t* __restrict r0 = rows[0], * __restrict r1 = rows[1], * __restrict r2 = rows[2];
        const float w0 = w[0], w1 = w[1], w2 = w[2];
        for (std::size_t i = 0; i < n; ++i)
            out[i] = w0 * static_cast<float>(r0[i]) + w1 * static_cast<float>(r1[i]) +
                     w2 * static_cast<float>(r2[i]);
        return;
    }
    // From four rows on, the first four are summed in one pass that assigns out. It has to come
    // before the loop below, which only adds to what is there.
    const std::uint8_t* __restrict r0 = rows[0], * __restrict r1 = rows[1], * __restrict r2 = rows[2], * __restrict r3 = rows[3];
    const float w0 = w[0], w1 = w[1], w2 = w[2], w3 = w[3];
    for (std::size_t i = 0; i < n; ++i)
        out[i] = w0 * static_cast<float>(r0[i]) + w1 * static_cast<float>(r1[i]) +
                 w2 * static_cast<float>(r2[i]) + w3 * static_cast<float>(r3[i]);
    for (int r = 4; r < k; ++r) {
        const std::uint8_t* rr = rows[r];
        const float wr = w[r];
        for (std::size_t i = 0; i < n; ++i) out[i] += wr * static_cast<float>(rr[i]);
    }
}

// K must equal t.k, because the weights are stored K per output texel and indexed with it. Having
// it as a constant lets the compiler unroll the inner loop.
template <int K>
void hblend_k(const float* v, std::int32_t v0, const AxisTaps& t, std::size_t first, std::size_t n,
              float* out) {
    const std::int32_t* start = t.start.data() + first;
    const float* w = t.w.data() + first * K;
    for (std::size_t x = 0; x < n; ++x) {
        // Starts are absolute source indices while v begins at v0, so the difference picks the
        // texel, times 4 for its floats. start[x] must not be below v0: the cast to size_t would
        // turn a negative difference into a huge offset.
        const float* base = v + static_cast<std::size_t>(start[x] - v0) * 4;
        const float* wx = w + x * K;
        v4f acc = load4(base) * wx[0];
        for (int j = 1; j < K; ++j) acc += load4(base + 4 * j) * wx[j];
        store4(out + 4 * x, acc);
    }
}

// A run of equal weights whose source start advances by Step texels per
// output texel: a flat convolution over floats.
template <int Step>
KV_MULTIVERSION void hconv(const float* __restrict v, const float* __restrict w, int k,
                           std::size_t n, float* __restrict out) {
    {
        // The first tap assigns and the later ones add, so out may hold old data on entry. The
        // loop order is tap by tap over the whole run, which keeps each inner loop a plain stride.
        // Example: with Step 2, output texel 3 and tap 1 read from float 4 + 24 = 28, which is
        // texel 7.
        const float w0 = w[0];
        for (std::size_t x = 0; x < n; ++x)
            for (int c = 0; c < 4; ++c) out[4 * x + c] = w0 * v[Step * 4 * x + c];
    }
    for (int j = 1; j < k; ++j) {
        const float wj = w[j];
        const float* __restrict src = v + 4 * j;
        for (std::size_t x = 0; x < n; ++x)
            for (int c = 0; c < 4; ++c) out[4 * x + c] += wj * src[Step * 4 * x + c];
    }
}

// v holds the texels from source index v0 on.
void hblend_taps(const float* v, std::int32_t v0, const AxisTaps& t, std::size_t first,
                 std::size_t n, float* out) {
    // Turns the tap count known at run time into the compile-time K. Counts above 6 take the loop
    // at the end, which computes the same sum with a variable count.
    switch (t.k) {
        case 1:
            hblend_k<1>(v, v0, t, first, n, out);
            return;
        case 2:
            hblend_k<2>(v, v0, t, first, n, out);
            return;
        case 3:
            hblend_k<3>(v, v0, t, first, n, out);
            return;
        case 4:
            hblend_k<4>(v, v0, t, first, n, out);
            return;
        case 5:
            hblend_k<5>(v, v0, t, first, n, out);
            return;
        case 6:
            hblend_k<6>(v, v0, t, first, n, out);
            return;
        default:
            break;
    }
    const int k = t.k;
    for (std::size_t x = 0; x < n; ++x) {
        const float* base = v + static_cast<std::size_t>(t.start[first + x] - v0) * 4;
        const float* wx = t.w.data() + (first + x) * k;
        v4f acc = load4(base) * wx[0];
        for (int j = 1; j < k; ++j) acc += load4(base + 4 * j) * wx[j];
        store4(out + 4 * x, acc);
    }
}

// out[x - first] (4 channels) = sum_j w[x][j] * v[start[x] + j - v0] for x in [first, first + n).
void hblend(const float* v, std::int32_t v0, const AxisTaps& t, std::size_t first, std::size_t n,
            float* out) {
    // Splits the texels into a part before the equal-weight run, the run itself and a part after
    // it. Example: for first 100, n 50 and a run from 10 to 120, ra is 100 and rb is 120, so 100
    // to 119 go through hconv and 120 to 149 through the taps.
    const std::size_t last = first + n;
    const std::size_t ra = std::clamp<std::size_t>(t.run_a, first, last);
    // The lower bound is ra, not first, so rb can't fall below ra. A run that lies wholly outside
    // this block gives rb equal to ra, and the whole block then goes through the taps.
    const std::size_t rb = std::clamp<std::size_t>(t.run_b, ra, last);
    if (rb <= ra) {
        hblend_taps(v, v0, t, first, n, out);
        return;
    }
    hblend_taps(v, v0, t, first, ra - first, out);
    const float* base = v + static_cast<std::size_t>(t.start[ra] - v0) * 4;
    // The weights come from the first texel of the whole run, even when this block begins in its
    // middle. That holds because all texels of a run share the same weights; only the start in the
    // line above depends on the block.
    const float* w = t.w.data() + static_cast<std::size_t>(t.run_a) * t.k;
    // Any step other than 1 is handled as 2, so the tables may mark a run only when its starts
    // advance by one or two texels.
    if (t.run_step == 1)
        hconv<1>(base, w, t.k, rb - ra, out + 4 * (ra - first));
    else
        hconv<2>(base, w, t.k, rb - ra, out + 4 * (ra - first));
    hblend_taps(v, v0, t, rb, last - rb, out + 4 * (rb - first));
}

// One output row of a separable resample of a 4-byte-per-texel frame, in
// blocks of output texels so that the intermediate rows stay in the first
// level cache: emit(first, n, h) receives n texels of 4 floats in the frame's
// byte order, in units of bytes (0..255). Rows whose weights are all zero
// come out zero.
constexpr std::size_t kBlock = kTapBlock;

template <class Emit>
void resample_row_u8(const TextureView& src, const AxisTaps& xt, const AxisTaps& yt,
                     std::uint32_t oy, KernelScratch::State::PerThread& tls, Emit&& emit) {
    const std::size_t nx = xt.size();
    const float* wy = yt.w.data() + static_cast<std::size_t>(oy) * yt.k;
    const std::int32_t sy = yt.start[oy];
    // These hold only the source rows that carry weight, packed from index 0: rows has the row
    // beginnings, at the same rows moved to the current block's first texel, and ws the matching
    // weights.
    std::array<const std::uint8_t*, 64> rows{};
    std::array<const std::uint8_t*, 64> at{};
    std::array<float, 64> ws{};
    int k = 0;
    for (int j = 0; j < yt.k && k < 64; ++j) {
        // A row with weight zero adds nothing, so leaving it out saves a pass over its bytes and
        // may bring k down to one of the short cases of vblend_u8.
        if (wy[j] == 0.0f) continue;
        rows[k] =
            reinterpret_cast<const std::uint8_t*>(src.row(static_cast<std::uint32_t>(sy + j)));
        ws[k] = wy[j];
        ++k;
    }
    // The output block uses tls.b and the blended source row tls.a. They must be separate, because
    // hblend reads one while writing the other. Only tls.a is grown inside the loop, so h stays
    // valid throughout.
    float* h = grow(tls.b, kBlock * 4);
    if (k == 0) {
        // With no weighted row the blend can't run, as it needs at least one. One zeroed block is
        // enough, since the same h is handed to emit for each block of the row.
        std::fill(h, h + kBlock * 4, 0.0f);
        for (std::size_t x0 = 0; x0 < nx; x0 += kBlock) emit(x0, std::min(kBlock, nx - x0), h);
        return;
    }
    for (std::size_t x0 = 0; x0 < nx; x0 += kBlock) {
        const std::size_t n = std::min(kBlock, nx - x0);
        // The source texels this block needs, s1 exclusive. The tables store one range per block
        // of kTapBlock outputs, so kBlock must stay equal to it or x0 / kBlock would pick the
        // wrong range. Example: a range from 10 to 15 blends 5 texels, or 20 floats.
        const std::int32_t s0 = xt.block_lo[x0 / kBlock], s1 = xt.block_hi[x0 / kBlock];
        const std::size_t span = static_cast<std::size_t>(s1 - s0) * 4;
        // Fetched anew for each block, since the span differs between blocks and growing the
        // vector may move it.
        float* v = grow(tls.a, span);
        // The blend starts at texel s0, so v[0] belongs to s0. The same s0 is passed to hblend,
        // which subtracts it from the starts; the two must agree.
        for (int j = 0; j < k; ++j) at[j] = rows[j] + static_cast<std::size_t>(s0) * 4;
        vblend_u8(at.data(), ws.data(), k, span, v);
        hblend(v, s0, xt, x0, n, h);
        emit(x0, n, h);
    }
}

inline std::uint32_t byte_of(float v) {
    // Adding 0.5 before the truncation rounds half up: 127.5 becomes 128. The clamp follows for
    // values that rounding carries outside a byte, so 300 gives 255 and -2 gives 0.
    int i = static_cast<int>(v + 0.5f);
    i = i < 0 ? 0 : i;
    return static_cast<std::uint32_t>(i > 255 ? 255 : i);
}

// Packed RGBA8 words (red in the low byte, alpha 0) from BGRA-ordered floats.
KV_MULTIVERSION void store_packed_rgb(const float* __restrict in, std::size_t n,
                                      std::uint32_t* __restrict out) {
    // Example: blue 16, green 32 and red 48 pack to 0x102030. The fourth float is not read, which
    // leaves the top byte zero.
    for (std::size_t i = 0; i < n; ++i)
        out[i] = byte_of(in[4 * i + 2]) | byte_of(in[4 * i + 1]) << 8 | byte_of(in[4 * i]) << 16;
}

// Called by the kernels before they dispatch, so that the per-thread scratch is there when workers
// ask for it with st.thread(t). It must not move into a worker, where others would be using the
// same state.
void ensure(KernelScratch::State& st, Device& dev) { st.ensure_threads(dev.threads()); }

// The model inputs that are a plain resample of the frame into packed RGB words, row by row.
void resample_to_packed_rgb(Device& dev, KernelScratch::State& st, const TextureView& frame,
                            const AxisTaps& xt, const AxisTaps& yt, std::uint32_t* out,
                            std::uint32_t w, std::uint32_t h) {
    // Each worker handles the rows y0 to y1 - 1 and writes only those, using the scratch of its
    // own thread index, so no locking is needed. out is tightly packed with w words per row, and
    // xt must describe exactly w columns or rows would overlap.
    dev.dispatch(h, [&](std::uint32_t y0, std::uint32_t y1, unsigned t) {
        auto& tls = st.thread(t);
        for (std::uint32_t y = y0; y < y1; ++y) {
            std::uint32_t* row = out + static_cast<std::size_t>(y) * w;
            resample_row_u8(frame, xt, yt, y, tls,
                            [&](std::size_t x0, std::size_t n, const float* hrow) {
                                store_packed_rgb(hrow, n, row + x0);
                            });
        }
    });
}

// Entries not given stay 0, so a kernel with four values still compares all ten. Values beyond the
// tenth are dropped, so a kernel that needs more must enlarge Key first. Each kernel has its own
// cache, so equal keys of two kernels can't be confused.
Key key_of(std::initializer_list<float> values) {
    Key k{};
    std::size_t i = 0;
    for (float v : values)
        if (i < k.size()) k[i++] = v;
    return k;
}

// One BGRA row filtered across: per byte left + 6 · centre + right, the edge texel standing in
// for its missing neighbour. At most 8 · 255, so the sums fit in 16 bits.
KV_MULTIVERSION void smooth_across(const std::uint8_t* __restrict in, std::uint32_t width,
                                   std::uint16_t* __restrict out) {
    const std::size_t n = std::size_t{width} * 4;
    // A single texel is its own left and right neighbour: 1 + 6 + 1 = 8 times its value. The
    // general code would read a second texel that does not exist.
    if (width == 1) {
        for (std::size_t c = 0; c < 4; ++c) out[c] = static_cast<std::uint16_t>(8 * in[c]);
        return;
    }
    // At each end the missing neighbour is the texel itself, which makes its factor 7. With width
    // 2 these two texels are the whole row and the loop below does not run.
    for (std::size_t c = 0; c < 4; ++c) {
        out[c] = static_cast<std::uint16_t>(7 * in[c] + in[4 + c]);
        out[n - 4 + c] = static_cast<std::uint16_t>(in[n - 8 + c] + 7 * in[n - 4 + c]);
    }
    // Neighbours of the same channel are 4 bytes away. Example: 10, 20, 30 gives 10 + 120 + 30 =
    // 160, which is 8 times 20; the factor 8 is taken out in smooth_down.
    for (std::size_t i = 4; i + 4 < n; ++i)
        out[i] = static_cast<std::uint16_t>(in[i - 4] + 6 * in[i] + in[i + 4]);
}

// The same filter down three filtered rows, then the division by 64 rounded half up; alpha is
// 255 as in every ingested frame. The largest sum, 64 · 255 + 32, still fits in 16 bits.
KV_MULTIVERSION void smooth_down(const std::uint16_t* __restrict above,
                                 const std::uint16_t* __restrict centre,
                                 const std::uint16_t* __restrict below, std::uint32_t width,
                                 std::uint8_t* __restrict out) {
    const std::size_t n = std::size_t{width} * 4;
    // Example: a flat area of 100 arrives as 800 in each row, so the sum is 800 + 4800 + 800 + 32
    // = 6432, and the shift by 6 gives 100 again.
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<std::uint8_t>(
            static_cast<std::uint16_t>(above[i] + 6 * centre[i] + below[i] + 32) >> 6);
    // A separate pass after the blend, overwriting the filtered alpha, so that the loop above can
    // treat all bytes alike.
    for (std::size_t i = 3; i < n; i += 4) out[i] = 255;
}

// A source of the output's size filling it. Each sub-sample then lies a quarter texel off a
// texel centre, so per axis the bilinear mean is the [1, 6, 1] / 8 filter with the edge texel
// repeated: done in integers, with no tap tables.
void ingest_same_size(Device& dev, KernelScratch::State& st, const TextureView& src,
                      const TextureView& dst) {
    const std::uint32_t w = dst.width, h = dst.height;
    const std::size_t n = std::size_t{w} * 4;
    const auto row = [&](std::uint32_t y) {
        return reinterpret_cast<const std::uint8_t*>(src.row(y));
    };
    dev.dispatch(h, [&](std::uint32_t y0, std::uint32_t y1, unsigned t) {
        auto& buffer = st.thread(t).smooth;
        // One buffer per thread holds three filtered rows of n values each. It is kept between
        // calls and only grows, so a smaller frame uses just the front part.
        if (buffer.size() < 3 * n) buffer.resize(3 * n);
        std::array<std::uint16_t*, 3> rows{buffer.data(), buffer.data() + n, buffer.data() + 2 * n};
        // Each range filters its own row above and first row, because the rows before y0 may
        // belong to another worker. Row 0 stands in for the missing row above the frame, as the
        // edge texel does across.
        smooth_across(row(y0 == 0 ? 0 : y0 - 1), w, rows[0]);
        smooth_across(row(y0), w, rows[1]);
        for (std::uint32_t y = y0; y < y1; ++y) {
            // Only the row below is new at each step. At the bottom the min repeats row h - 1.
            smooth_across(row(std::min(y + 1, h - 1)), w, rows[2]);
            smooth_down(rows[0], rows[1], rows[2], w, reinterpret_cast<std::uint8_t*>(dst.row(y)));
            // Moves the three pointers, not the pixels: the centre becomes the row above, the row
            // below becomes the centre, and the oldest buffer comes last to be overwritten next.
            // Each source row is thus filtered across once per range.
            std::rotate(rows.begin(), rows.begin() + 1, rows.end());
        }
    });
}

}  // namespace

void ingest(Device& dev, KernelScratch& scratch, const TextureView& src, const TextureView& dst,
            const Fit& fit) {
    auto& st = scratch.state();
    ensure(st, dev);
    const bool bytes = src.format == compute::PixelFormat::BGRA8Unorm &&
                       dst.format == compute::PixelFormat::BGRA8Unorm;
    // Exact comparison is intended to admit only content that covers the output precisely. Any
    // offset or bar around it goes to the tap tables below, which can leave pixels black.
    const bool fills = fit.origin.x == 0.0f && fit.origin.y == 0.0f &&
                       fit.size.x == static_cast<float>(dst.width) &&
                       fit.size.y == static_cast<float>(dst.height);
    // A source of exactly twice the output size, filling it: the four sub-samples land on the
    // centres of each 2×2 block of source pixels, so the result is their plain mean, done in one
    // integer pass (a 4K screen into a 1080p output).
    if (bytes && fills && src.width == 2 * dst.width && src.height == 2 * dst.height) {
        dev.dispatch(dst.height, [&](std::uint32_t y0, std::uint32_t y1, unsigned) {
            // Each worker halves its own band: output row y0 begins at source row 2 * y0, so a
            // band from 10 to 20 reads source rows 20 to 39. Bands share no source or output rows.
            halve_bgra(reinterpret_cast<const std::uint8_t*>(src.row(2 * y0)), src.stride,
                       reinterpret_cast<std::uint8_t*>(dst.row(y0)), dst.stride, dst.width, y1 - y0,
                       true);
        });
        return;
    }
    if (bytes && fills && src.width == dst.width && src.height == dst.height) {
        ingest_same_size(dev, st, src, dst);
        return;
    }
    const float sw = static_cast<float>(src.width), sh = static_cast<float>(src.height);
    // Any value the tables depend on must be part of the key. One left out would let a changed
    // geometry go on using the old tables.
    const Key key = key_of({sw, sh, static_cast<float>(dst.width), static_cast<float>(dst.height),
                            fit.out_size.x, fit.out_size.y, fit.origin.x, fit.origin.y, fit.size.x,
                            fit.size.y});
    auto& cache = st.ingest;
    if (!cache.matches(key)) {
        cache.valid = false;  // a rebuild cut short must not leave half-built tables marked valid
        // Per axis: two sub-samples at p -+ d, each black (weight 0) outside the content.
        const auto axis = [](AxisTaps& t, std::uint32_t count, float src_len, float origin,
                             float size) {
            // A quarter of the source texels per output pixel, but never less than a quarter
            // texel, then d turns it back into output pixels. Halving 3840 to 1920 gives step 0.5
            // and d 0.25. Enlarging 960 to 1920 gives step 0.25 and d 0.5.
            const float step = std::max(src_len / size, 1.0f) * 0.25f;
            const float d = step / src_len * size;
            build_taps(t, count, static_cast<std::int32_t>(src_len),
                       [&](std::uint32_t i, TapCollector& c) {
                           const float p = static_cast<float>(i) + 0.5f;
                           for (const float s : {p - d, p + d}) {
                               const float u = (s - origin) / size;
                               // A skipped sub-sample leaves its weight out and the rest is not
                               // scaled up, so a pixel with one of its two samples outside gets
                               // half the brightness on that axis. As the axes are multiplied,
                               // being outside on either one is enough to make a sub-sample black.
                               if (u < 0.0f || u > 1.0f) continue;
                               c.sample(u, 0.5f);
                           }
                       });
        };
        axis(cache.x, dst.width, sw, fit.origin.x, fit.size.x);
        axis(cache.y, dst.height, sh, fit.origin.y, fit.size.y);
        cache.key = key;
        cache.valid = true;
    }
    // The tables are finished on the calling thread before the dispatch, and the workers only read
    // them.
    const AxisTaps& xt = cache.x;
    const AxisTaps& yt = cache.y;
    dev.dispatch(dst.height, [&](std::uint32_t y0, std::uint32_t y1, unsigned t) {
        auto& tls = st.thread(t);
        for (std::uint32_t y = y0; y < y1; ++y) {
            auto* out = reinterpret_cast<std::uint8_t*>(dst.row(y));
            resample_row_u8(src, xt, yt, y, tls,
                            [&](std::size_t x0, std::size_t n, const float* h) {
                                store_bgra_bytes(h, n, out + 4 * x0);
                            });
        }
    });
}

void downsample(Device& dev, KernelScratch& scratch, const TextureView& src,
                const TextureView& dst) {
    auto& st = scratch.state();
    ensure(st, dev);
    const float sw = static_cast<float>(src.width), sh = static_cast<float>(src.height);
    const float dw = static_cast<float>(dst.width), dh = static_cast<float>(dst.height);
    const Key key = key_of({sw, sh, dw, dh});
    auto& cache = st.downsample;
    if (!cache.matches(key)) {
        cache.valid = false;  // a rebuild cut short must not leave half-built tables marked valid
        const auto axis = [](AxisTaps& t, std::uint32_t count, float src_len, float block) {
            build_taps(t, count, static_cast<std::int32_t>(src_len),
                       [&](std::uint32_t i, TapCollector& c) {
                           const float base = static_cast<float>(i) * block;
                           for (int j = 0; j < 4; ++j) {
                               // Four evenly spaced samples inside the block of source texels that
                               // one output pixel covers. Reducing 1920 to 480 gives blocks of 4
                               // and offsets 0.5, 1.5, 2.5 and 3.5, the centres of the four
                               // texels. Both axes together make a mean of 16 samples.
                               const float off = (static_cast<float>(j) + 0.5f) * block / 4.0f;
                               c.sample((base + off) / src_len, 0.25f);
                           }
                       });
        };
        axis(cache.x, dst.width, sw, sw / dw);
        axis(cache.y, dst.height, sh, sh / dh);
        cache.key = key;
        cache.valid = true;
    }
    constexpr float kInv255 = 1.0f / 255.0f;
    dev.dispatch(dst.height, [&](std::uint32_t y0, std::uint32_t y1, unsigned t) {
        auto& tls = st.thread(t);
        for (std::uint32_t y = y0; y < y1; ++y) {
            // The output is four floats per texel, not bytes, so dst needs rows of at least 16
            // bytes per texel.
            auto* row = reinterpret_cast<float*>(dst.row(y));
            resample_row_u8(src, cache.x, cache.y, y, tls,
                            [&](std::size_t x0, std::size_t n, const float* h) {
                                float* out = row + 4 * x0;
                                for (std::size_t x = 0; x < n; ++x) {
                                    // Blue and red change places here, from the frame's BGRA to
                                    // RGBA, and the byte range is scaled to 0..1. Alpha is scaled
                                    // like the colours.
                                    out[4 * x + 0] = h[4 * x + 2] * kInv255;
                                    out[4 * x + 1] = h[4 * x + 1] * kInv255;
                                    out[4 * x + 2] = h[4 * x + 0] * kInv255;
                                    out[4 * x + 3] = h[4 * x + 3] * kInv255;
                                }
                            });
        }
    });
}

void blur(Device& dev, KernelScratch& scratch, const TextureView& src, const TextureView& dst,
          const BlurParams& params) {
    auto& st = scratch.state();
    ensure(st, dev);
    // A negative radius counts as 0, which leaves a single tap of weight 1 and makes the blur a
    // copy.
    const int r = std::max(params.radius, 0);
    auto& wts = st.blur_weights;
    wts.assign(static_cast<std::size_t>(2 * r + 1), 0.0f);
    float wsum = 0;
    for (int i = -r; i <= r; ++i) {
        const float fi = static_cast<float>(i);
        // Gaussian weight for distance i. sigma must not be zero, or the centre weight would be 0
        // / 0.
        const float w = std::exp(-(fi * fi) / (2.0f * params.sigma * params.sigma));
        wts[static_cast<std::size_t>(i + r)] = w;
        wsum += w;
    }
    // Dividing by the sum keeps the brightness of flat areas. Example: radius 1 and sigma 1 give
    // 0.607, 1, 0.607 with sum 2.213, so the weights become 0.274, 0.452, 0.274.
    for (auto& w : wts) w /= wsum;
    const auto w = static_cast<std::int32_t>(src.width);
    const auto h = static_cast<std::int32_t>(src.height);
    const auto dx = static_cast<std::int32_t>(params.dir.x);
    const auto dy = static_cast<std::int32_t>(params.dir.y);
    // The step of tap i is int(dir * i); with the unit directions in use that
    // is i * dir, which keeps each pass a plain strided sum.
    const bool unit =
        (static_cast<float>(dx) == params.dir.x && static_cast<float>(dy) == params.dir.y);
    // dst must be another image of at least the source's size. Workers read source rows outside
    // their own range, so writing in place would mix blurred texels into the sums.
    dev.dispatch(src.height, [&](std::uint32_t y0, std::uint32_t y1, unsigned) {
        for (std::uint32_t y = y0; y < y1; ++y) {
            auto* out = reinterpret_cast<float*>(dst.row(y));
            for (std::int32_t x = 0; x < w; ++x) {
                v4f acc{0, 0, 0, 0};
                for (int i = -r; i <= r; ++i) {
                    std::int32_t tx, ty;
                    if (unit) {
                        tx = x + dx * i;
                        ty = static_cast<std::int32_t>(y) + dy * i;
                    } else {
                        tx = x + static_cast<std::int32_t>(params.dir.x * static_cast<float>(i));
                        ty = static_cast<std::int32_t>(y) +
                             static_cast<std::int32_t>(params.dir.y * static_cast<float>(i));
                    }
                    // Taps beyond the border read the edge texel, so the weights still add up to 1
                    // and the borders do not darken. The coordinates are signed because they can
                    // be negative up to this point.
                    tx = std::clamp(tx, 0, w - 1);
                    ty = std::clamp(ty, 0, h - 1);
                    acc += load4(reinterpret_cast<const float*>(
                                     src.row(static_cast<std::uint32_t>(ty))) +
                                 4 * tx) *
                           wts[static_cast<std::size_t>(i + r)];
                }
                store4(out + 4 * x, acc);
            }
        }
    });
}

void detect_input(Device& dev, KernelScratch& scratch, const TextureView& frame, std::uint32_t* out,
                  const DetectParams& params) {
    auto& st = scratch.state();
    ensure(st, dev);
    const float fw = static_cast<float>(frame.width), fh = static_cast<float>(frame.height);
    const Key key = key_of({fw, fh, static_cast<float>(params.w), static_cast<float>(params.h),
                            params.scale, params.origin.x, params.origin.y});
    auto& cache = st.detect;
    if (!cache.matches(key)) {
        cache.valid = false;  // a rebuild cut short must not leave half-built tables marked valid
        const float scale = params.scale;
        const auto axis = [scale](AxisTaps& t, std::uint32_t count, float len, float origin) {
            build_taps(t, count, static_cast<std::int32_t>(len),
                       [&](std::uint32_t i, TapCollector& c) {
                           // scale is the number of frame texels per output pixel. Example: origin
                           // 10, scale 2 and i 3 give p 17 and q 0.5, so the samples lie at 16.5
                           // and 17.5, the centres of texels 16 and 17.
                           const float p = origin + (static_cast<float>(i) + 0.5f) * scale;
                           // An output pixel whose centre lies past the frame gets no taps and
                           // comes out 0, which pads the input to the right and below. The negated
                           // test also turns away a NaN position.
                           if (!(p < len)) return;
                           const float q = 0.25f * scale;
                           c.sample((p - q) / len, 0.5f);
                           c.sample((p + q) / len, 0.5f);
                       });
        };
        axis(cache.x, params.w, fw, params.origin.x);
        axis(cache.y, params.h, fh, params.origin.y);
        cache.key = key;
        cache.valid = true;
    }
    resample_to_packed_rgb(dev, st, frame, cache.x, cache.y, out, params.w, params.h);
}

void text_input(Device& dev, KernelScratch& scratch, const TextureView& frame, std::uint32_t* out,
                const TextParams& params) {
    auto& st = scratch.state();
    ensure(st, dev);
    const float fw = static_cast<float>(frame.width), fh = static_cast<float>(frame.height);
    const Key key =
        key_of({fw, fh, static_cast<float>(params.w), static_cast<float>(params.h), params.scale});
    auto& cache = st.text;
    if (!cache.matches(key)) {
        cache.valid = false;  // a rebuild cut short must not leave half-built tables marked valid
        const float scale = params.scale;
        const auto axis = [scale](AxisTaps& t, std::uint32_t count, float len) {
            build_taps(t, count, static_cast<std::int32_t>(len),
                       [&](std::uint32_t i, TapCollector& c) {
                           // scale divides here, unlike in detect_input: it is output pixels per
                           // frame texel. Example: scale 0.5 and i 3 give p 7, the border between
                           // texels 6 and 7.
                           const float p = (static_cast<float>(i) + 0.5f) / scale;
                           if (!(p < len)) return;
                           // One bilinear sample with the full weight, where detect_input averages
                           // two per axis. When shrinking strongly, texels between the samples are
                           // passed over.
                           c.sample(p / len, 1.0f);
                       });
        };
        axis(cache.x, params.w, fw);
        axis(cache.y, params.h, fh);
        cache.key = key;
        cache.valid = true;
    }
    resample_to_packed_rgb(dev, st, frame, cache.x, cache.y, out, params.w, params.h);
}

void classify_input(Device& dev, KernelScratch& scratch, const TextureView& frame, float* out,
                    const ClassifyParams& params, const Float4Block* crops) {
    auto& st = scratch.state();
    ensure(st, dev);
    const std::uint32_t size = params.size, n = params.count;
    // Nothing to write, so out stays untouched. The return also keeps size out of the divisions
    // below when it is zero.
    if (size == 0 || n == 0) return;
    const float fw = static_cast<float>(frame.width), fh = static_cast<float>(frame.height);
    // One pair of tables per crop, rebuilt on each call without a key. Both vectors are resized
    // together here and in text_lines, so checking one is enough. Entries beyond n are left from
    // earlier calls and not used.
    if (st.item_x.size() < n) st.item_x.resize(n), st.item_y.resize(n);
    const auto axis = [size](AxisTaps& t, float len, float origin, float side) {
        // Each crop is a square: z is its side for both axes. Example: a side of 448 for size 224
        // gives step 2 and q 0.5, so output 0 samples at 0.5 and 1.5 texels from the origin.
        const float step = side / static_cast<float>(size);
        const float q = 0.25f * step;
        build_taps(t, size, static_cast<std::int32_t>(len), [&](std::uint32_t i, TapCollector& c) {
            const float p = origin + (static_cast<float>(i) + 0.5f) * step;
            c.sample((p - q) / len, 0.5f);
            c.sample((p + q) / len, 0.5f);
        });
    };
    for (std::uint32_t z = 0; z < n; ++z) {
        axis(st.item_x[z], fw, crops[z].x, crops[z].z);
        axis(st.item_y[z], fh, crops[z].y, crops[z].z);
    }
    const std::size_t plane = static_cast<std::size_t>(size) * size;
    constexpr float kInv255 = 1.0f / 255.0f;
    // The rows of all crops form one range, so the workers share the load even when there are few
    // crops.
    dev.dispatch(n * size, [&](std::uint32_t r0, std::uint32_t r1, unsigned t) {
        auto& tls = st.thread(t);
        for (std::uint32_t r = r0; r < r1; ++r) {
            // Example: with size 224, row 500 is crop 2, row 52.
            const std::uint32_t z = r / size, y = r % size;
            float* row = out + z * 3 * plane + static_cast<std::size_t>(y) * size;
            // Inside the callback n is the number of texels in the block and hides the crop count
            // of the same name.
            resample_row_u8(frame, st.item_x[z], st.item_y[z], y, tls,
                            [&](std::size_t x0, std::size_t n, const float* h) {
                                float* base = row + x0;
                                for (std::size_t x = 0; x < n; ++x) {
                                    // The output is planar with red first, then green, then blue,
                                    // each plane size * size floats. The texel's floats are in
                                    // BGRA order, hence the index 2 for red.
                                    base[x] = h[4 * x + 2] * kInv255;
                                    base[plane + x] = h[4 * x + 1] * kInv255;
                                    base[2 * plane + x] = h[4 * x] * kInv255;
                                }
                            });
        }
    });
}

void text_lines(Device& dev, KernelScratch& scratch, const TextureView& frame, float* out,
                const LinesParams& params, const Float4Block* lines, const float* widths) {
    auto& st = scratch.state();
    ensure(st, dev);
    const std::uint32_t width = params.width, n = params.count;
    if (width == 0 || n == 0) return;
    const float fw = static_cast<float>(frame.width), fh = static_cast<float>(frame.height);
    if (st.item_x.size() < n) st.item_x.resize(n), st.item_y.resize(n);
    for (std::uint32_t z = 0; z < n; ++z) {
        const Float4Block& r = lines[z];
        const float tw = widths[z];
        // Columns x with x < tw hold the line; the rest of the width is 0.
        std::uint32_t cols = 0;
        while (cols < width && static_cast<float>(cols) < tw) ++cols;
        // Frame texels per output column and row; every line is brought to 48 rows. A width of
        // 100.5 gives 101 columns, since column 100 is still below it. If tw is zero or less, cols
        // is 0 and no column uses sx.
        const float sx = r.z / tw, sy = r.w / 48.0f;
        build_taps(st.item_x[z], cols, static_cast<std::int32_t>(fw),
                   [&](std::uint32_t i, TapCollector& c) {
                       const float p = r.x + (static_cast<float>(i) + 0.5f) * sx;
                       const float q = sx * 0.25f;
                       c.sample((p - q) / fw, 0.5f);
                       c.sample((p + q) / fw, 0.5f);
                   });
        build_taps(st.item_y[z], 48, static_cast<std::int32_t>(fh),
                   [&](std::uint32_t i, TapCollector& c) {
                       const float p = r.y + (static_cast<float>(i) + 0.5f) * sy;
                       const float q = sy * 0.25f;
                       c.sample((p - q) / fh, 0.5f);
                       c.sample((p + q) / fh, 0.5f);
                   });
    }
    const std::size_t plane = 48 * static_cast<std::size_t>(width);
    // Maps bytes to -1..1 once 1 is subtracted: 0 gives -1, 127.5 gives 0 and 255 gives 1.
    constexpr float k2 = 2.0f / 255.0f;
    dev.dispatch(n * 48, [&](std::uint32_t r0, std::uint32_t r1, unsigned t) {
        auto& tls = st.thread(t);
        for (std::uint32_t r = r0; r < r1; ++r) {
            const std::uint32_t z = r / 48, y = r % 48;
            const AxisTaps& xt = st.item_x[z];
            const std::size_t cols = xt.size();
            float* base = out + z * 3 * plane + static_cast<std::size_t>(y) * width;
            if (cols > 0)
                resample_row_u8(frame, xt, st.item_y[z], y, tls,
                                [&](std::size_t x0, std::size_t n, const float* h) {
                                    float* o = base + x0;
                                    for (std::size_t x = 0; x < n; ++x) {
                                        // The planes are in the order blue, green, red, the
                                        // reverse of classify_input. Swapping the indices would
                                        // still run but feed the channels the wrong way round.
                                        o[x] = h[4 * x] * k2 - 1.0f;
                                        o[plane + x] = h[4 * x + 1] * k2 - 1.0f;
                                        o[2 * plane + x] = h[4 * x + 2] * k2 - 1.0f;
                                    }
                                });
            // The columns right of the line get 0, the middle of the range and not black, which is
            // -1. They are written on each call, so out may hold old data; a line without columns
            // becomes all zeros.
            for (std::size_t x = cols; x < width; ++x)
                base[x] = base[plane + x] = base[2 * plane + x] = 0.0f;
        }
    });
}

void text_sig(Device&, KernelScratch&, const TextureView& frame, float* out, std::uint32_t count,
              const Float4Block* lines) {
    // 256 cells per line: too little work to be worth the pool.
    const auto last_x = static_cast<std::int32_t>(frame.width) - 1;
    const auto last_y = static_cast<std::int32_t>(frame.height) - 1;
    // Converting a float outside the integer range is undefined, so it is limited first. A NaN
    // fails the first test and becomes the lower limit. With limits of 1e9, the sum of two results
    // is at most 2e9 and still fits in 32 bits.
    const auto to_int = [](float f) {
        if (!(f > -1e9f)) return std::int32_t{-1000000000};
        if (f > 1e9f) return std::int32_t{1000000000};
        return static_cast<std::int32_t>(f);
    };
    for (std::uint32_t z = 0; z < count; ++z) {
        const Float4Block& r = lines[z];
        // The line's origin and the offsets within it are floored separately. Origin 10.6 with
        // offset 0.6 gives texel 10, whereas flooring the sum 11.2 would give 11, so joining the
        // two steps would change the output.
        const std::int32_t cx = to_int(std::floor(r.x)), cy = to_int(std::floor(r.y));
        const float sx = r.z / 32.0f, sy = r.w / 8.0f;
        const float qx = sx * 0.25f, qy = sy * 0.25f;
        std::array<std::int32_t, 64> col{};
        std::array<std::int32_t, 16> row{};
        for (int x = 0; x < 32; ++x) {
            const float p = (static_cast<float>(x) + 0.5f) * sx;
            col[2 * x] = std::clamp(cx + to_int(std::floor(p - qx)), 0, last_x);
            col[2 * x + 1] = std::clamp(cx + to_int(std::floor(p + qx)), 0, last_x);
        }
        for (int y = 0; y < 8; ++y) {
            const float p = (static_cast<float>(y) + 0.5f) * sy;
            row[2 * y] = std::clamp(cy + to_int(std::floor(p - qy)), 0, last_y);
            row[2 * y + 1] = std::clamp(cy + to_int(std::floor(p + qy)), 0, last_y);
        }
        for (int y = 0; y < 8; ++y) {
            // The two source rows of this row of cells; both were clamped above, so they lie
            // within the frame.
            const auto* ra = reinterpret_cast<const std::uint8_t*>(
                frame.row(static_cast<std::uint32_t>(row[2 * y])));
            const auto* rb = reinterpret_cast<const std::uint8_t*>(
                frame.row(static_cast<std::uint32_t>(row[2 * y + 1])));
            for (int x = 0; x < 32; ++x) {
                const std::size_t a = static_cast<std::size_t>(col[2 * x]) * 4;
                const std::size_t b = static_cast<std::size_t>(col[2 * x + 1]) * 4;
                // Adds the four whole texels where the cell's two rows and two columns cross, with
                // no interpolation. The sum is at most 1020, so it is exact as an integer and as a
                // float.
                const float bs = static_cast<float>(ra[a] + ra[b] + rb[a] + rb[b]);
                const float gs = static_cast<float>(ra[a + 1] + ra[b + 1] + rb[a + 1] + rb[b + 1]);
                const float rs = static_cast<float>(ra[a + 2] + ra[b + 2] + rb[a + 2] + rb[b + 2]);
                out[z * 256 + static_cast<std::uint32_t>(y) * 32 + static_cast<std::uint32_t>(x)] =
                    (0.2126f * rs + 0.7152f * gs + 0.0722f * bs) * (0.25f / 255.0f);
            }
        }
    }
}

}  // namespace fast
}  // namespace kestrovane::media::kernels
