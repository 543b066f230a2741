/*
 * Reads and writes single texels as four floats in the storage formats of the switches below, and
 * allocates the zeroed memory behind a texture. TextureView finds a texel from row start and texel
 * size, and sample blends four such reads. Texture owns the memory and hands its view the same
 * pointer, so the view is usable only while that memory lives.
 */
#include "kestrovane/media/compute/texture.hpp"

#include <algorithm>
#include <cstring>
#include <new>

namespace kestrovane::media::compute {

std::size_t bytes_per_texel(PixelFormat format) {
    switch (format) {
        case PixelFormat::BGRA8Unorm:
        case PixelFormat::RGBA8Unorm:
            return 4;
        // Texels of this format hold a Float4 copied as it stands, not half floats.
        case PixelFormat::RGBA16Float:
            return 16;
        case PixelFormat::R8Unorm:
            return 1;
        case PixelFormat::RG8Unorm:
            return 2;
    }
    return 4;
}

namespace {
constexpr float kInv255 = 1.0f / 255.0f;
}

// Coordinates are not checked: a negative one would wrap to a huge offset. Channels the format
// lacks read as 0, alpha as 1.
Float4 TextureView::read(std::int32_t x, std::int32_t y) const {
    const std::byte* p =
        row(static_cast<std::uint32_t>(y)) + static_cast<std::size_t>(x) * bytes_per_texel(format);
    const auto* b = reinterpret_cast<const std::uint8_t*>(p);
    switch (format) {
        case PixelFormat::BGRA8Unorm:
            return {b[2] * kInv255, b[1] * kInv255, b[0] * kInv255, b[3] * kInv255};
        case PixelFormat::RGBA8Unorm:
            return {b[0] * kInv255, b[1] * kInv255, b[2] * kInv255, b[3] * kInv255};
        case PixelFormat::RGBA16Float: {
            Float4 c;
            std::memcpy(&c, p, sizeof c);
            return c;
        }
        case PixelFormat::R8Unorm:
            return {b[0] * kInv255, 0, 0, 1};
        case PixelFormat::RG8Unorm:
            return {b[0] * kInv255, b[1] * kInv255, 0, 1};
    }
    return {};
}

void TextureView::write(std::int32_t x, std::int32_t y, Float4 c) const {
    std::byte* p =
        row(static_cast<std::uint32_t>(y)) + static_cast<std::size_t>(x) * bytes_per_texel(format);
    auto* b = reinterpret_cast<std::uint8_t*>(p);
    switch (format) {
        case PixelFormat::BGRA8Unorm:
            b[0] = unorm8(c.b), b[1] = unorm8(c.g), b[2] = unorm8(c.r), b[3] = unorm8(c.a);
            return;
        case PixelFormat::RGBA8Unorm:
            b[0] = unorm8(c.r), b[1] = unorm8(c.g), b[2] = unorm8(c.b), b[3] = unorm8(c.a);
            return;
        case PixelFormat::RGBA16Float:
            std::memcpy(p, &c, sizeof c);
            return;
        case PixelFormat::R8Unorm:
            b[0] = unorm8(c.r);
            return;
        case PixelFormat::RG8Unorm:
            b[0] = unorm8(c.r), b[1] = unorm8(c.g);
            return;
    }
}

// With ax = 0.25 each row gives 0.75 of the left texel and 0.25 of the right; ay then blends the
// two rows likewise.
Float4 TextureView::sample(float u, float v) const {
    const BilinearTaps t = bilinear_taps(u, v, width, height);
    const Float4 top = read(t.x0, t.y0) * (1.0f - t.ax) + read(t.x1, t.y0) * t.ax;
    const Float4 bottom = read(t.x0, t.y1) * (1.0f - t.ax) + read(t.x1, t.y1) * t.ax;
    return top * (1.0f - t.ay) + bottom * t.ay;
}

Texture::Texture(PixelFormat format, std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0) return;
    const std::size_t raw = static_cast<std::size_t>(width) * bytes_per_texel(format);
    // Rows are padded to 64 bytes so each starts aligned: 100 BGRA texels are 400 bytes and take
    // 448.
    const std::size_t stride = (raw + 63) / 64 * 64;
    const std::size_t bytes = stride * height;
    auto* mem =
        static_cast<std::byte*>(::operator new[](bytes, std::align_val_t{64}, std::nothrow));
    // No exception here: storage_ and view_ stay as default constructed, as for a zero side.
    if (mem == nullptr) return;
    std::memset(mem, 0, bytes);
    // Memory from the aligned operator new[] must go back through the aligned delete with the same
    // alignment.
    storage_ = {mem, [](std::byte* p) { ::operator delete[](p, std::align_val_t{64}); }};
    view_ = TextureView{format, width, height, stride, mem};
}

}  // namespace kestrovane::media::compute
