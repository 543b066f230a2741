#pragma once

// CPU textures with the formats the compositor's kernels use, and the
// sampler with the GPU's semantics (normalised coordinates, clamp to edge,
// bilinear, texel centres at +0.5).

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace kestrovane::media::compute {

enum class PixelFormat : std::uint8_t {
    BGRA8Unorm,   // 4 bytes: blue, green, red, alpha
    RGBA8Unorm,   // 4 bytes: red, green, blue, alpha
    RGBA16Float,  // 4 channels, kept as 32-bit floats on the CPU (never less precise)
    R8Unorm,      // 1 byte
    RG8Unorm,     // 2 bytes
};

// Bytes of one texel in memory.
std::size_t bytes_per_texel(PixelFormat format);

struct Float4 {
    float r = 0, g = 0, b = 0, a = 0;
};

inline Float4 operator+(Float4 x, Float4 y) { return {x.r + y.r, x.g + y.g, x.b + y.b, x.a + y.a}; }
inline Float4 operator*(Float4 x, float k) { return {x.r * k, x.g * k, x.b * k, x.a * k}; }

// Unsigned normalised store, as the GPU writes a float into an 8-bit channel.
inline std::uint8_t unorm8(float v) {
    if (!(v > 0.0f)) return 0;  // also NaN
    if (v >= 1.0f) return 255;
    return static_cast<std::uint8_t>(v * 255.0f + 0.5f);
}

// f as an integer index in [0, hi]; NaN and far-out values land on an end before the conversion,
// which would otherwise be undefined.
inline std::int32_t clamp_to_index(float f, std::int32_t hi) {
    if (!(f > 0.0f)) return 0;
    if (f >= static_cast<float>(hi)) return hi;
    return static_cast<std::int32_t>(f);
}

// Where a bilinear sample at normalised (u, v) reads in a width x height texture: the two
// columns and rows, clamped to the edge, and the weights of the second column and row.
struct BilinearTaps {
    std::int32_t x0, x1, y0, y1;
    float ax, ay;
};

inline BilinearTaps bilinear_taps(float u, float v, std::uint32_t width, std::uint32_t height) {
    const auto w = static_cast<std::int32_t>(width);
    const auto h = static_cast<std::int32_t>(height);
    const float tx = u * static_cast<float>(w) - 0.5f;
    const float ty = v * static_cast<float>(h) - 0.5f;
    const float fx = std::floor(tx);
    const float fy = std::floor(ty);
    return {clamp_to_index(fx, w - 1),
            clamp_to_index(fx + 1.0f, w - 1),
            clamp_to_index(fy, h - 1),
            clamp_to_index(fy + 1.0f, h - 1),
            tx - fx,
            ty - fy};
}

// A non-owning view of one texture's (or one plane's) memory.
struct TextureView {
    PixelFormat format = PixelFormat::BGRA8Unorm;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::size_t stride = 0;  // bytes per row
    std::byte* data = nullptr;

    bool empty() const { return data == nullptr || width == 0 || height == 0; }

    std::byte* row(std::uint32_t y) const { return data + static_cast<std::size_t>(y) * stride; }

    // One whole texel as rgba in 0..1 (channels a format lacks read as 0, alpha as 1).
    Float4 read(std::int32_t x, std::int32_t y) const;
    void write(std::int32_t x, std::int32_t y, Float4 c) const;

    // Bilinear sample at normalised coordinates with clamp-to-edge.
    Float4 sample(float u, float v) const;
};

// A 2-D texture that owns its storage (rows tightly packed, 64-byte aligned rows).
class Texture {
public:
    Texture() = default;
    // Zero-filled. On allocation failure (or a zero size) the texture is empty().
    Texture(PixelFormat format, std::uint32_t width, std::uint32_t height);
    Texture(Texture&& other) noexcept
        : storage_(std::move(other.storage_)), view_(std::exchange(other.view_, TextureView{})) {}
    Texture& operator=(Texture&& other) noexcept {
        storage_ = std::move(other.storage_);
        view_ = std::exchange(other.view_, TextureView{});
        return *this;
    }

    PixelFormat format() const { return view_.format; }
    std::uint32_t width() const { return view_.width; }
    std::uint32_t height() const { return view_.height; }
    const TextureView& view() const { return view_; }
    bool empty() const { return view_.empty(); }

private:
    std::unique_ptr<std::byte[], void (*)(std::byte*)> storage_{nullptr, [](std::byte*) {}};
    TextureView view_{};
};

}  // namespace kestrovane::media::compute
