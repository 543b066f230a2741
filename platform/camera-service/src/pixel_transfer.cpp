/*
 * Scales two-plane 4:2:0 pictures with bilinear filtering, the rows split over at most four bands.
 * transfer_image checks the buffers, has prepare rebuild the lookup tables if the geometry
 * changed, fills job_ and raises generation_; the workers and the caller then go through run_band,
 * which calls scale for both planes. mutex_ covers only generation_ and pending_: tables and job_
 * are written while the workers are idle and only read during a job, and each band writes its own
 * row buffers. Calls on one session must therefore come one at a time.
 */
#include <kestrovane/camera_service/pixel_transfer.hpp>

#include <tmmintrin.h>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>

namespace kestrovane::camera_service {

namespace {

// Source positions of the destination samples: centre (d + 0.5) × src/dst − 0.5, clamped to the
// picture; the weight is the fraction in 1/256.
void make_axis(std::vector<std::uint32_t>& index, std::vector<std::uint16_t>& weight,
               std::int32_t src, std::int32_t dst) {
    index.resize(static_cast<std::size_t>(dst));
    weight.resize(static_cast<std::size_t>(dst));
    // For 2 samples stretched to 4 the scale is 0.5 and the positions are -0.25, 0.25, 0.75 and
    // 1.25. After clamping and rounding that gives index 0, 0, 0, 1 with weights 0, 64, 192, 0.
    const double scale = static_cast<double>(src) / dst;
    for (std::int32_t d = 0; d < dst; ++d) {
        double s = (d + 0.5) * scale - 0.5;
        if (s < 0) s = 0;
        if (s > src - 1) s = src - 1;
        auto i0 = static_cast<std::int32_t>(std::floor(s));
        auto w = static_cast<std::int32_t>(std::lround((s - i0) * 256.0));
        // Rounding can lift a fraction to a full 256: position 2.999 gives 255.7, rounded to 256.
        // It is carried into the index, so stored weights stay within 0 to 255.
        if (w >= 256) {
            ++i0;
            w = 0;
        }
        if (i0 >= src - 1) {  // at the last sample the next one is itself
            i0 = src - 1;
            // scale reads the following row only for a non-zero weight, so this zero keeps it from
            // stepping past the last source row.
            w = 0;
        }
        index[static_cast<std::size_t>(d)] = static_cast<std::uint32_t>(i0);
        weight[static_cast<std::size_t>(d)] = static_cast<std::uint16_t>(w);
    }
}

}  // namespace

Status PixelTransferSession::create(std::unique_ptr<PixelTransferSession>& out) {
    std::unique_ptr<PixelTransferSession> s(new PixelTransferSession());
    // hardware_concurrency may return 0 when the count is unknown; one band is then still made for
    // the caller.
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t bands = std::min<std::size_t>(4, cores);
    // The bands get their final number before a thread starts, because run_band reads the size and
    // its own element without a lock.
    s->bands_.resize(bands);
    for (std::size_t i = 1; i < bands; ++i) {
        auto worker = core::spawn_named(
            "kestrovane-transfer-" + std::to_string(i),
            [p = s.get(), i](std::stop_token stop) { p->worker(i, std::move(stop)); });
        // Fewer threads than wished: the bands that have none are done by the caller.
        if (!worker) break;
        // The loop ends at the first failure, so the running workers own bands 1 to
        // workers_.size() without a gap; transfer_image counts on that when it picks up the rest.
        s->workers_.push_back(std::move(*worker));
    }
    // The threads keep a raw pointer to the session. Moving the unique_ptr leaves the object where
    // it is, and the destructor joins them before it goes away.
    out = std::move(s);
    return kOk;
}

PixelTransferSession::~PixelTransferSession() {
    // All threads are asked to stop before the first join, so they wind down together; the stop
    // also ends a wait on start_cv_.
    for (auto& t : workers_) t.request_stop();
    for (auto& t : workers_) t.join();
}

void PixelTransferSession::worker(std::size_t index, std::stop_token stop) {
    // Each worker remembers the last job it ran. Comparing counters instead of testing a flag
    // means that a job posted before the thread reached its wait is still seen, and that a
    // spurious wake-up runs nothing.
    std::uint64_t seen = 0;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            start_cv_.wait(lock, stop, [&] { return generation_ != seen; });
            // The wait also returns on a stop request, in which case there may be no new job to
            // run.
            if (stop.stop_requested()) return;
            seen = generation_;
        }
        run_band(index);
        {
            // Counted down only after the band is finished, since transfer_image returns as soon
            // as this reaches 0 and the caller may then reuse the buffers.
            std::lock_guard lock(mutex_);
            --pending_;
        }
        done_cv_.notify_one();
    }
}

void PixelTransferSession::run_band(std::size_t index) {
    const std::size_t n = bands_.size();
    Band& band = bands_[index];
    const Plane* planes[2] = {&luma_, &chroma_};
    for (int p = 0; p < 2; ++p) {
        // Neighbouring bands compute their common border from the same expression, so rows are
        // neither skipped nor done twice. With 5 rows and 4 bands the ranges are 0-1, 1-2, 2-3 and
        // 3-5, the end not included; with fewer rows than bands some ranges are empty.
        const auto h = static_cast<std::size_t>(planes[p]->dst_h);
        const auto begin = static_cast<std::int32_t>(h * index / n);
        const auto end = static_cast<std::int32_t>(h * (index + 1) / n);
        scale(*planes[p], job_.src[p], job_.src_stride[p], job_.dst[p], job_.dst_stride[p], band,
              begin, end);
    }
}

void PixelTransferSession::prepare(Plane& p, std::int32_t sw, std::int32_t sh, std::int32_t dw,
                                   std::int32_t dh, int channels) {
    // Pictures of one stream usually keep their size, so the tables are built once and reused
    // until one of these five values changes.
    if (p.src_w == sw && p.src_h == sh && p.dst_w == dw && p.dst_h == dh && p.channels == channels)
        return;
    p.src_w = sw;
    p.src_h = sh;
    p.dst_w = dw;
    p.dst_h = dh;
    p.channels = channels;
    make_axis(p.x.index, p.x.weight, sw, dw);
    // From here on the horizontal index counts elements, not samples: sample 3 of a two-channel
    // plane becomes 6. The vertical index stays a row number.
    for (auto& i : p.x.index) i *= static_cast<std::uint32_t>(channels);
    make_axis(p.y.index, p.y.weight, sh, dh);

    // Per output element (a sample of one channel): its two source elements and weight.
    const std::uint32_t ch = static_cast<std::uint32_t>(channels);
    const std::size_t src_elems = static_cast<std::size_t>(sw) * ch;
    // Element offset of the last sample's first channel, 6 for 4 samples of 2 channels. An index
    // below it has a right-hand neighbour ch elements further on.
    const std::uint32_t last = static_cast<std::uint32_t>(src_elems) - ch;
    const std::size_t elems = static_cast<std::size_t>(dw) * ch;
    // Only full groups of 8 output elements become blocks; resample_row_ssse3 does the remaining
    // elems % 8 one by one.
    p.blocks.assign(elems / 8, Block{});
    for (std::size_t b = 0; b < p.blocks.size(); ++b) {
        Block& blk = p.blocks[b];
        std::uint32_t a_idx[8], b_idx[8];
        for (std::size_t k = 0; k < 8; ++k) {
            const std::size_t e = b * 8 + k;
            const std::size_t dx = e / ch;
            const std::uint32_t c = static_cast<std::uint32_t>(e % ch);
            const std::uint32_t i = p.x.index[dx];
            const std::uint32_t f = p.x.weight[dx];
            a_idx[k] = i + c;
            // Both neighbours belong to the same channel. At the right edge the sample is its own
            // neighbour, which keeps the read inside the row.
            b_idx[k] = (i < last ? i + ch : i) + c;
            blk.weight_a[k] = static_cast<std::uint16_t>(256 - f);
            blk.weight_b[k] = static_cast<std::uint16_t>(f);
        }
        blk.base = a_idx[0];
        std::uint32_t lo = a_idx[0], hi = 0;
        for (std::size_t k = 0; k < 8; ++k) {
            lo = std::min({lo, a_idx[k], b_idx[k]});
            hi = std::max({hi, a_idx[k], b_idx[k]});
        }
        blk.base = lo;
        // One 16-byte load must cover all the sources of the block and must not run past the end
        // of the row. When the width shrinks to a third, the 8 outputs of a one-channel plane span
        // 23 bytes, so such a block takes the scalar loop.
        blk.vector = hi - lo < 16 && lo + 16 <= src_elems;
        for (std::size_t k = 0; k < 8; ++k) {
            // Each sample lands in a 16-bit lane: its byte, then a zero byte (0x80 picks zero).
            blk.pick_a[2 * k] = static_cast<std::uint8_t>(a_idx[k] - lo);
            blk.pick_a[2 * k + 1] = 0x80;
            blk.pick_b[2 * k] = static_cast<std::uint8_t>(b_idx[k] - lo);
            blk.pick_b[2 * k + 1] = 0x80;
        }
    }
}

namespace {

// One horizontally resampled row: each output sample as a × (256 − f) + b × f (8 fractional bits).
template <int kChannels>
void resample_row(const std::uint8_t* __restrict src, std::uint16_t* __restrict out,
                  const std::uint32_t* __restrict xi, const std::uint16_t* __restrict xw,
                  std::int32_t dst_w, std::uint32_t last) {
    // xi already counts elements. Samples 10 and 20 with weight 64 give 10 × 192 + 20 × 64 = 3200,
    // which is 12.5 in 8.8 fixed point.
    for (std::int32_t dx = 0; dx < dst_w; ++dx) {
        const std::uint32_t i = xi[dx];
        const std::uint32_t f = xw[dx];
        const std::uint32_t j = i < last ? i + kChannels : i;
        for (int c = 0; c < kChannels; ++c)
            out[dx * kChannels + c] =
                static_cast<std::uint16_t>(src[i + c] * (256 - f) + src[j + c] * f);
    }
}

bool have_ssse3() {
    // The CPU is asked once; initialising a local static is thread-safe, so bands may get here at
    // the same time.
    static const bool yes = __builtin_cpu_supports("ssse3");
    return yes;
}

}  // namespace

// The same row with SSSE3: per block, one 16-byte load, two byte shuffles into 16-bit lanes and
// two multiplies; the arithmetic is the scalar one exactly.
__attribute__((target("ssse3"))) void PixelTransferSession::resample_row_ssse3(
    const Plane& p, const std::uint8_t* src, std::uint16_t* out) {
    const std::uint32_t ch = static_cast<std::uint32_t>(p.channels);
    const std::uint32_t last = static_cast<std::uint32_t>(p.src_w) * ch - ch;
    const std::size_t elems = static_cast<std::size_t>(p.dst_w) * ch;
    const std::uint32_t* xi = p.x.index.data();
    const std::uint16_t* xw = p.x.weight.data();
    std::size_t e = 0;
    for (const Block& blk : p.blocks) {
        if (blk.vector) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + blk.base));
            const __m128i a = _mm_shuffle_epi8(
                bytes, _mm_load_si128(reinterpret_cast<const __m128i*>(blk.pick_a)));
            const __m128i b = _mm_shuffle_epi8(
                bytes, _mm_load_si128(reinterpret_cast<const __m128i*>(blk.pick_b)));
            // These are aligned loads like the two of the shuffle masks: the arrays in Block have
            // to stay on 16-byte boundaries or the load faults.
            const __m128i wa = _mm_load_si128(reinterpret_cast<const __m128i*>(blk.weight_a));
            const __m128i wb = _mm_load_si128(reinterpret_cast<const __m128i*>(blk.weight_b));
            // The low 16 bits of the products are enough: the weights add up to 256, so the sum is
            // at most 255 × 256 = 65280 and neither the products nor the addition wrap.
            const __m128i sum = _mm_add_epi16(_mm_mullo_epi16(a, wa), _mm_mullo_epi16(b, wb));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + e), sum);
            e += 8;
            continue;
        }
        // A block whose sources lie too far apart or too near the end of the row; e still moves on
        // by 8, so the next block writes to the right place.
        for (std::size_t end = e + 8; e < end; ++e) {
            const std::size_t dx = e / ch;
            const std::uint32_t c = static_cast<std::uint32_t>(e % ch);
            const std::uint32_t i = xi[dx], f = xw[dx];
            const std::uint32_t j = i < last ? i + ch : i;
            out[e] = static_cast<std::uint16_t>(src[i + c] * (256 - f) + src[j + c] * f);
        }
    }
    // The elements after the last full block, for example 4 of them when the row has 1300.
    for (; e < elems; ++e) {
        const std::size_t dx = e / ch;
        const std::uint32_t c = static_cast<std::uint32_t>(e % ch);
        const std::uint32_t i = xi[dx], f = xw[dx];
        const std::uint32_t j = i < last ? i + ch : i;
        out[e] = static_cast<std::uint16_t>(src[i + c] * (256 - f) + src[j + c] * f);
    }
}

namespace {

// The vertical blend of two such rows, rounded back to bytes.
void blend_rows(const std::uint16_t* __restrict a, const std::uint16_t* __restrict b,
                std::uint8_t* __restrict out, std::size_t n, std::uint32_t fy) {
    // Both inputs carry 8 fractional bits and the weight adds 8 more, hence the shift by 16 with
    // half of 65536 added for rounding. Rows holding 3200 and 6400 (12.5 and 25) at fy 128 give
    // 1228800 + 32768, which shifts down to 19. The largest value, 65280 × 256 plus the half, fits
    // 32 bits.
    const std::uint32_t gy = 256 - fy;
    for (std::size_t k = 0; k < n; ++k)
        out[k] = static_cast<std::uint8_t>((a[k] * gy + b[k] * fy + 32768) >> 16);
}

// Vertical blend of two source rows into 8.8 fixed point.
void blend_source_rows(const std::uint8_t* __restrict r0, const std::uint8_t* __restrict r1,
                       std::uint16_t* __restrict out, std::size_t n, std::uint32_t fy) {
    // The weights add up to 256, so the result is at most 65280 and fits the 16-bit output.
    const std::uint32_t gy = 256 - fy;
    for (std::size_t k = 0; k < n; ++k)
        out[k] = static_cast<std::uint16_t>(r0[k] * gy + r1[k] * fy);
}

// Horizontal pass over a row that is already 8.8 fixed point, rounded to bytes.
template <int kChannels>
void resample_blended_row(const std::uint16_t* __restrict row, std::uint8_t* __restrict out,
                          const std::uint32_t* __restrict xi, const std::uint16_t* __restrict xw,
                          std::int32_t dst_w, std::uint32_t last) {
    // Mirrors resample_row with the passes swapped: the vertical weight is already in the row, so
    // this pass brings the fraction to 16 bits and rounds once.
    for (std::int32_t dx = 0; dx < dst_w; ++dx) {
        const std::uint32_t i = xi[dx];
        const std::uint32_t f = xw[dx];
        const std::uint32_t j = i < last ? i + kChannels : i;
        for (int c = 0; c < kChannels; ++c)
            out[dx * kChannels + c] =
                static_cast<std::uint8_t>((row[i + c] * (256 - f) + row[j + c] * f + 32768) >> 16);
    }
}

}  // namespace

void PixelTransferSession::scale(const Plane& p, const std::uint8_t* src, std::uint32_t src_stride,
                                 std::uint8_t* dst, std::uint32_t dst_stride, Band& band,
                                 std::int32_t row_begin, std::int32_t row_end) {
    const std::uint32_t ch = static_cast<std::uint32_t>(p.channels);
    const std::size_t src_elems = static_cast<std::size_t>(p.src_w) * ch;
    const std::size_t dst_elems = static_cast<std::size_t>(p.dst_w) * ch;
    const std::uint32_t last = static_cast<std::uint32_t>(src_elems) - ch;
    const std::uint32_t* xi = p.x.index.data();
    const std::uint16_t* xw = p.x.weight.data();

    // Decided for each plane by itself: going from 3 to 4 rows, luma enlarges while chroma stays
    // at 2 rows and takes the other path.
    if (p.src_h < p.dst_h) {
        // Enlarging: each source row is resampled across once and kept while the destination
        // rows that need it are blended, so the costly horizontal pass runs per source row.
        std::uint16_t* rows[2] = {band.rows[0].data(), band.rows[1].data()};
        // Source row numbers now in the two buffers, -1 for none. They start empty on each call
        // because the other plane and earlier jobs write to the same buffers.
        std::int64_t held[2] = {-1, -1};
        auto row_for = [&](std::uint32_t sy) -> const std::uint16_t* {
            for (int k = 0; k < 2; ++k)
                if (held[k] == sy) return rows[k];
            // Replace the row with the lower index: rows are needed in ascending order.
            int k = held[0] <= held[1] ? 0 : 1;
            const std::uint8_t* s = src + static_cast<std::size_t>(sy) * src_stride;
            if (have_ssse3())
                resample_row_ssse3(p, s, rows[k]);
            else if (ch == 1)
                resample_row<1>(s, rows[k], xi, xw, p.dst_w, last);
            else
                resample_row<2>(s, rows[k], xi, xw, p.dst_w, last);
            held[k] = sy;
            return rows[k];
        };
        for (std::int32_t dy = row_begin; dy < row_end; ++dy) {
            const std::uint32_t sy = p.y.index[static_cast<std::size_t>(dy)];
            const std::uint32_t fy = p.y.weight[static_cast<std::size_t>(dy)];
            const std::uint16_t* a = row_for(sy);
            // With rows 0 and 1 held and 1 and 2 needed, the first call finds row 1 and the second
            // overwrites row 0, so fetching b does not destroy a. For weight 0 the next row is not
            // fetched; it may not exist.
            const std::uint16_t* b = fy ? row_for(sy + 1) : a;
            blend_rows(a, b, dst + static_cast<std::size_t>(dy) * dst_stride, dst_elems, fy);
        }
        return;
    }

    // Shrinking (or same height): blend the two source rows first, then resample across, so
    // the horizontal pass runs per destination row.
    std::uint16_t* row = band.rows[0].data();
    // Here the buffer holds a row of source width, in the branch above one of destination width;
    // transfer_image sizes it for both.
    for (std::int32_t dy = row_begin; dy < row_end; ++dy) {
        const std::uint32_t sy = p.y.index[static_cast<std::size_t>(dy)];
        const std::uint32_t fy = p.y.weight[static_cast<std::size_t>(dy)];
        const std::uint8_t* r0 = src + static_cast<std::size_t>(sy) * src_stride;
        const std::uint8_t* r1 = fy ? r0 + src_stride : r0;
        blend_source_rows(r0, r1, row, src_elems, fy);
        std::uint8_t* out = dst + static_cast<std::size_t>(dy) * dst_stride;
        if (ch == 1)
            resample_blended_row<1>(row, out, xi, xw, p.dst_w, last);
        else
            resample_blended_row<2>(row, out, xi, xw, p.dst_w, last);
    }
}

Status PixelTransferSession::transfer_image(const ImageBuffer& source, ImageBuffer& destination) {
    if (source.pixel_format() != kPixelFormat420f || destination.pixel_format() != kPixelFormat420f)
        return kInvalidArgument;
    if (!destination.writable()) return kIllegalOperation;
    const std::uint8_t* sy = source.plane(0);
    const std::uint8_t* suv = source.plane(1);
    std::uint8_t* dy = destination.mutable_plane(0);
    std::uint8_t* duv = destination.mutable_plane(1);
    // A plane without an address is reported as lack of memory, before any session state is
    // touched.
    if (!sy || !suv || !dy || !duv) return -ENOMEM;
    const std::int32_t sw = source.width(), sh = source.height();
    const std::int32_t dw = destination.width(), dh = destination.height();
    prepare(luma_, sw, sh, dw, dh, 1);
    // Chroma has half the size, rounded up, with two interleaved channels: a picture of 1279 × 719
    // has 640 × 360 chroma samples.
    prepare(chroma_, (sw + 1) / 2, (sh + 1) / 2, (dw + 1) / 2, (dh + 1) / 2, 2);
    // Row buffers wide enough for a source or a destination row of either plane.
    const std::size_t need =
        static_cast<std::size_t>(std::max({sw, (sw + 1) / 2 * 2, dw, (dw + 1) / 2 * 2})) + 2;
    // The buffers only grow, and only here while the workers are idle, since scale holds pointers
    // into them during a job.
    for (auto& band : bands_)
        for (auto& r : band.rows)
            if (r.size() < need) r.resize(need);
    job_ = Job{{sy, suv},
               {source.bytes_per_row(0), source.bytes_per_row(1)},
               {dy, duv},
               {destination.bytes_per_row(0), destination.bytes_per_row(1)}};
    {
        // The count is set together with the new generation, so a worker cannot count down before
        // it is in place. Releasing the lock also makes job_, the tables and the buffers visible
        // to the workers.
        std::lock_guard lock(mutex_);
        pending_ = workers_.size();
        ++generation_;
    }
    start_cv_.notify_all();
    // The caller works on band 0 instead of just waiting, so a session without any worker still
    // completes the picture.
    run_band(0);
    // Bands without a thread of their own (threads that could not be started).
    for (std::size_t i = workers_.size() + 1; i < bands_.size(); ++i) run_band(i);
    std::unique_lock lock(mutex_);
    // job_ points into the caller's buffers, so there is no return before the last worker is done.
    // This also means that no worker can miss a generation.
    done_cv_.wait(lock, [&] { return pending_ == 0; });
    return kOk;
}

}  // namespace kestrovane::camera_service
