/*
 * Converts two-plane 4:2:0 frames from full to limited range and lays them out as NV12, I420 or
 * YUYV, and gives the row and frame sizes of those layouts. Samples are looked up in tables
 * computed at compile time. Where a row keeps its sample order, convert_frame maps it through
 * larger two-byte tables built on first use; where samples are rearranged, it goes byte by byte.
 * The output is packed without padding, so the destination needs at least output_frame_size bytes.
 */
#include <kestrovane/camera_service/output_frame.hpp>

#include <linux/videodev2.h>

#include <bit>
#include <cstring>
#include <vector>

namespace kestrovane::camera_service {

namespace {

// round(n / 255) for a numerator of either sign; 255 is odd, so there are no halves to break.
constexpr int divide_255_rounded(int n) { return n >= 0 ? (n + 127) / 255 : -((-n + 127) / 255); }

// Luma 0 to 255 becomes 16 to 235. Chroma is scaled around its neutral 128, which stays 128, while
// 0 becomes 16 and 255 becomes 240; this is why the division has to round negative numerators too.
constexpr LimitedRangeTables make_tables() {
    LimitedRangeTables t{};
    for (int v = 0; v < 256; ++v) {
        t.luma[v] = static_cast<std::uint8_t>(16 + divide_255_rounded(v * 219));
        t.chroma[v] = static_cast<std::uint8_t>(128 + divide_255_rounded((v - 128) * 224));
    }
    return t;
}

constexpr LimitedRangeTables kTables = make_tables();

// The per-plane tables widened to two bytes at a time: half the lookups, and 128 KiB each, which
// stays in the second-level cache while a frame goes through.
struct PairTables {
    std::vector<std::uint16_t> luma, chroma;
};

std::vector<std::uint16_t> pair_table(const std::array<std::uint8_t, 256>& table) {
    std::vector<std::uint16_t> pairs(65536);
    // The low byte of the index is the first sample in memory, and its result goes into the low
    // byte again. For luma, index 0xFF00 gives 0xEB10: 0 to 16 and 255 to 235.
    for (std::size_t i = 0; i < pairs.size(); ++i)
        pairs[i] = static_cast<std::uint16_t>(table[i & 0xFF] | (table[i >> 8] << 8));
    return pairs;
}

const PairTables& pair_tables() {
    // A local static is built once, on the first call, and C++ guards that against several
    // threads; later calls just return it.
    static const PairTables tables{pair_table(kTables.luma), pair_table(kTables.chroma)};
    return tables;
}

// One row through a table, eight bytes per step: the bytes are read as four little-endian pairs,
// so a pair's index and its two output bytes keep the order they have in memory.
static_assert(std::endian::native == std::endian::little);
void map_row(const std::uint8_t* src, std::uint8_t* dst, std::size_t n,
             const std::vector<std::uint16_t>& pairs, const std::array<std::uint8_t, 256>& table) {
    const std::uint16_t* t = pairs.data();
    std::size_t x = 0;
    for (; x + 8 <= n; x += 8) {
        std::uint64_t in;
        // memcpy, because rows need not start on an eight-byte boundary.
        std::memcpy(&in, src + x, 8);
        std::uint64_t out = 0;
        for (int p = 0; p < 4; ++p) out |= std::uint64_t(t[(in >> (16 * p)) & 0xFFFF]) << (16 * p);
        std::memcpy(dst + x, &out, 8);
    }
    // The rest that does not fill eight bytes: a row of 13 takes one wide step and five single
    // lookups, so nothing past the row is read or written.
    for (; x < n; ++x) dst[x] = table[src[x]];
}

}  // namespace

const LimitedRangeTables& limited_range_tables() { return kTables; }

std::optional<OutputFormat> output_format_for(std::uint32_t pf) {
    switch (pf) {
        case V4L2_PIX_FMT_NV12:
            return OutputFormat::NV12;
        case V4L2_PIX_FMT_YUYV:
            return OutputFormat::YUYV;
        case V4L2_PIX_FMT_YUV420:
            return OutputFormat::I420;
        default:
            return std::nullopt;
    }
}

std::uint32_t v4l2_pixelformat_of(OutputFormat format) {
    switch (format) {
        case OutputFormat::NV12:
            return V4L2_PIX_FMT_NV12;
        case OutputFormat::YUYV:
            return V4L2_PIX_FMT_YUYV;
        case OutputFormat::I420:
            return V4L2_PIX_FMT_YUV420;
    }
    return 0;
}

std::size_t output_frame_size(OutputFormat format, std::int32_t width, std::int32_t height) {
    std::size_t w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
    // Chroma rounds up, so an odd last column or row keeps its colour. At 5x3, cw is 3 and ch is
    // 2: NV12 and I420 take 15 + 12 = 27 bytes, YUYV 3 * 4 * 3 = 36.
    std::size_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    switch (format) {
        case OutputFormat::NV12:
            return w * h + cw * 2 * ch;
        case OutputFormat::I420:
            return w * h + 2 * cw * ch;
        case OutputFormat::YUYV:
            return cw * 4 * h;
    }
    return 0;
}

std::uint32_t output_bytes_per_line(OutputFormat format, std::int32_t width) {
    const auto w = static_cast<std::uint32_t>(width);
    // For the planar formats this is the luma row. YUYV stores pixels in pairs of four bytes, so
    // width 5 takes 12.
    return format == OutputFormat::YUYV ? (w + 1) / 2 * 4 : w;
}

bool convert_frame(const ImageBuffer& frame, OutputFormat format, std::uint8_t* dst) {
    const std::uint8_t* y = frame.plane(0);
    const std::uint8_t* uv = frame.plane(1);
    // Returns before anything is written when a plane is missing.
    if (!y || !uv) return false;
    const auto& luma = kTables.luma;
    const auto& chroma = kTables.chroma;
    const PairTables& pairs = pair_tables();
    const std::size_t w = static_cast<std::size_t>(frame.width());
    const std::size_t h = static_cast<std::size_t>(frame.height());
    const std::size_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    const std::size_t ys = frame.bytes_per_row(0), uvs = frame.bytes_per_row(1);
    switch (format) {
        case OutputFormat::NV12:
            // Row by row, because source rows may be padded up to bytes_per_row while the output
            // rows follow each other directly.
            for (std::size_t r = 0; r < h; ++r)
                map_row(y + r * ys, dst + r * w, w, pairs.luma, luma);
            dst += w * h;
            // A chroma row has cw pairs, so at width 5 it is 6 bytes, one more than the luma row.
            for (std::size_t r = 0; r < ch; ++r)
                map_row(uv + r * uvs, dst + r * cw * 2, cw * 2, pairs.chroma, chroma);
            return true;
        case OutputFormat::I420: {
            for (std::size_t r = 0; r < h; ++r)
                map_row(y + r * ys, dst + r * w, w, pairs.luma, luma);
            // The U plane follows luma and V follows U: at 4x2, luma takes bytes 0 to 7, U starts
            // at 8 and V at 10.
            std::uint8_t* u = dst + w * h;
            std::uint8_t* v = u + cw * ch;
            for (std::size_t r = 0; r < ch; ++r) {
                const std::uint8_t* src = uv + r * uvs;
                for (std::size_t x = 0; x < cw; ++x) {
                    u[r * cw + x] = chroma[src[2 * x]];
                    v[r * cw + x] = chroma[src[2 * x + 1]];
                }
            }
            return true;
        }
        case OutputFormat::YUYV:
            // 4:2:0 to 4:2:2: each chroma row serves the two luma rows it covers.
            for (std::size_t r = 0; r < h; ++r) {
                const std::uint8_t* yr = y + r * ys;
                const std::uint8_t* cr = uv + (r / 2) * uvs;
                std::uint8_t* out = dst + r * cw * 4;
                for (std::size_t x = 0; x < cw; ++x) {
                    out[4 * x] = luma[yr[2 * x]];
                    out[4 * x + 1] = chroma[cr[2 * x]];
                    // At an odd width the last pair has just one real pixel, which is repeated: at
                    // width 5 and x = 2, index 5 lies outside the row, so pixel 4 is used twice.
                    out[4 * x + 2] = luma[(2 * x + 1 < w) ? yr[2 * x + 1] : yr[2 * x]];
                    out[4 * x + 3] = chroma[cr[2 * x + 1]];
                }
            }
            return true;
    }
    return false;
}

}  // namespace kestrovane::camera_service
