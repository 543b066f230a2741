#include <kestrovane/camera_service/pixel_transfer.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace kestrovane::camera_service {

namespace {

// Source positions of the destination samples: centre (d + 0.5) × src/dst − 0.5, clamped to the
// picture; the weight is the fraction in 1/256.
void make_axis(std::vector<std::uint32_t>& index, std::vector<std::uint16_t>& weight, std::int32_t src,
               std::int32_t dst) {
    index.resize(static_cast<std::size_t>(dst));
    weight.resize(static_cast<std::size_t>(dst));
    const double scale = static_cast<double>(src) / dst;
    for (std::int32_t d = 0; d < dst; ++d) {
        double s = (d + 0.5) * scale - 0.5;
        if (s < 0) s = 0;
        if (s > src - 1) s = src - 1;
        auto i0 = static_cast<std::int32_t>(std::floor(s));
        auto w = static_cast<std::int32_t>(std::lround((s - i0) * 256.0));
        if (w >= 256) {
            ++i0;
            w = 0;
        }
        if (i0 >= src - 1) {  // at the last sample the next one is itself
            i0 = src - 1;
            w = 0;
        }
        index[static_cast<std::size_t>(d)] = static_cast<std::uint32_t>(i0);
        weight[static_cast<std::size_t>(d)] = static_cast<std::uint16_t>(w);
    }
}

}  // namespace

Status PixelTransferSession::create(std::unique_ptr<PixelTransferSession>& out) {
    out.reset(new PixelTransferSession());
    return kOk;
}

void PixelTransferSession::prepare(Plane& p, std::int32_t sw, std::int32_t sh, std::int32_t dw, std::int32_t dh,
                                   int channels) {
    if (p.src_w == sw && p.src_h == sh && p.dst_w == dw && p.dst_h == dh && p.channels == channels) return;
    p.src_w = sw;
    p.src_h = sh;
    p.dst_w = dw;
    p.dst_h = dh;
    p.channels = channels;
    make_axis(p.x.index, p.x.weight, sw, dw);
    for (auto& i : p.x.index) i *= static_cast<std::uint32_t>(channels);
    make_axis(p.y.index, p.y.weight, sh, dh);
}

void PixelTransferSession::scale(const Plane& p, const std::uint8_t* src, std::uint32_t src_stride,
                                 std::uint8_t* dst, std::uint32_t dst_stride) {
    const std::size_t src_elems = static_cast<std::size_t>(p.src_w) * p.channels;
    // The row buffer holds one vertically blended source row plus one spare element, so the
    // horizontal pass can always read index + channels.
    std::uint16_t* row = row_.data();
    const std::uint32_t* xi = p.x.index.data();
    const std::uint16_t* xw = p.x.weight.data();
    const std::uint32_t ch = static_cast<std::uint32_t>(p.channels);
    const std::uint32_t last = static_cast<std::uint32_t>(src_elems) - ch;
    for (std::int32_t dy = 0; dy < p.dst_h; ++dy) {
        const std::uint32_t sy = p.y.index[static_cast<std::size_t>(dy)];
        const std::uint32_t fy = p.y.weight[static_cast<std::size_t>(dy)];
        const std::uint8_t* r0 = src + static_cast<std::size_t>(sy) * src_stride;
        const std::uint8_t* r1 = fy ? r0 + src_stride : r0;
        const std::uint32_t gy = 256 - fy;
        for (std::size_t i = 0; i < src_elems; ++i)
            row[i] = static_cast<std::uint16_t>(r0[i] * gy + r1[i] * fy);
        std::uint8_t* out = dst + static_cast<std::size_t>(dy) * dst_stride;
        if (ch == 1) {
            for (std::int32_t dx = 0; dx < p.dst_w; ++dx) {
                const std::uint32_t i = xi[dx];
                const std::uint32_t fx = xw[dx];
                const std::uint32_t j = i < last ? i + 1 : i;
                out[dx] = static_cast<std::uint8_t>((row[i] * (256 - fx) + row[j] * fx + 32768) >> 16);
            }
        } else {
            for (std::int32_t dx = 0; dx < p.dst_w; ++dx) {
                const std::uint32_t i = xi[dx];
                const std::uint32_t fx = xw[dx];
                const std::uint32_t j = i < last ? i + 2 : i;
                out[2 * dx] = static_cast<std::uint8_t>((row[i] * (256 - fx) + row[j] * fx + 32768) >> 16);
                out[2 * dx + 1] =
                    static_cast<std::uint8_t>((row[i + 1] * (256 - fx) + row[j + 1] * fx + 32768) >> 16);
            }
        }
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
    if (!sy || !suv || !dy || !duv) return -ENOMEM;
    const std::int32_t sw = source.width(), sh = source.height();
    const std::int32_t dw = destination.width(), dh = destination.height();
    prepare(luma_, sw, sh, dw, dh, 1);
    prepare(chroma_, (sw + 1) / 2, (sh + 1) / 2, (dw + 1) / 2, (dh + 1) / 2, 2);
    const std::size_t need = static_cast<std::size_t>(std::max(sw, (sw + 1) / 2 * 2)) + 2;
    if (row_.size() < need) row_.resize(need);
    scale(luma_, sy, source.bytes_per_row(0), dy, destination.bytes_per_row(0));
    scale(chroma_, suv, source.bytes_per_row(1), duv, destination.bytes_per_row(1));
    return kOk;
}

}  // namespace kestrovane::camera_service
