/*
 * Fills textures with repeatable pixels and measures how far two results lie apart. A picture
 * depends only on coordinates, channel and seed, so a test can rebuild or shift it without storing
 * it. The fill functions write through a TextureView, and view_of wraps a PixelBuffer in such a
 * view, which lets the same code serve both kinds of storage. The comparison functions return the
 * worst single difference and leave the tolerance to the caller.
 */
#pragma once

// Shared helpers of the compositor tests: deterministic test pictures and
// comparisons of textures and buffers.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "kestrovane/media/compute/texture.hpp"
#include "kestrovane/media/pixel_buffer.hpp"

namespace kestrovane::media::testing {

// Shifts and odd multipliers are each reversible modulo 2^32, so different inputs give different
// outputs; zero maps to zero.
inline std::uint32_t mix_hash(std::uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

// A picture with gradients, hard edges and noise, so that every tap counts.
inline std::uint8_t pattern_byte(std::uint32_t x, std::uint32_t y, int channel,
                                 std::uint32_t seed) {
    // Channel and seed are added, so channel 1 with seed 1 shares its hash with channel 0 with
    // seed 2.
    const std::uint32_t h = mix_hash(x * 73856093U ^ y * 19349663U ^
                                     (static_cast<std::uint32_t>(channel) + seed) * 83492791U);
    switch (channel) {
        case 0:
            // The ramp climbs 3 per pixel and wraps past 255, which gives a hard edge about every
            // 85 columns.
            return static_cast<std::uint8_t>((x * 3 + (h & 31)) & 255);
        case 1:
            // Cells of 7 x 5 pixels alternate between 215..230 and 20..35, so the noise never
            // blurs the edge between them.
            return static_cast<std::uint8_t>(((x / 7 + y / 5) % 2) != 0 ? 230 - (h & 15)
                                                                        : 20 + (h & 15));
        case 2:
            return static_cast<std::uint8_t>(h & 255);
        default:
            return 255;
    }
}

inline void fill_pattern(const compute::TextureView& t, std::uint32_t seed = 1) {
    for (std::uint32_t y = 0; y < t.height; ++y) {
        auto* row = reinterpret_cast<std::uint8_t*>(t.row(y));
        for (std::uint32_t x = 0; x < t.width; ++x)
            for (int c = 0; c < 4; ++c) row[4 * x + c] = pattern_byte(x, y, c, seed);
    }
}

inline void fill_solid(const compute::TextureView& t, std::uint8_t b, std::uint8_t g,
                       std::uint8_t r) {
    for (std::uint32_t y = 0; y < t.height; ++y) {
        auto* row = reinterpret_cast<std::uint8_t*>(t.row(y));
        for (std::uint32_t x = 0; x < t.width; ++x) {
            row[4 * x] = b, row[4 * x + 1] = g, row[4 * x + 2] = r, row[4 * x + 3] = 255;
        }
    }
}

// Borrows the buffer's memory, so the buffer must outlive the view. The stride comes from the
// buffer because rows may be padded.
inline compute::TextureView view_of(PixelBuffer& buffer) {
    compute::TextureView v;
    v.format = compute::PixelFormat::BGRA8Unorm;
    v.width = buffer.width();
    v.height = buffer.height();
    v.stride = buffer.bytes_per_row(0);
    v.data = reinterpret_cast<std::byte*>(buffer.plane_data(0));
    return v;
}

inline PixelBuffer bgra_frame(std::uint32_t w, std::uint32_t h, std::uint32_t seed = 1) {
    auto made = PixelBuffer::create(PixelFormat::BGRA, w, h);
    EXPECT_TRUE(made.has_value());
    // EXPECT_TRUE does not stop the function, so a failed creation must leave here before the
    // dereference.
    if (!made) return {};
    fill_pattern(view_of(*made), seed);
    return std::move(*made);
}

// Largest difference between two byte textures (every byte of each row).
inline int max_byte_diff(const compute::TextureView& a, const compute::TextureView& b) {
    int worst = 0;
    // Sizes and format come from a; b must match them. Row padding is not compared.
    const std::size_t n = static_cast<std::size_t>(a.width) * compute::bytes_per_texel(a.format);
    for (std::uint32_t y = 0; y < a.height; ++y) {
        const auto* ra = reinterpret_cast<const std::uint8_t*>(a.row(y));
        const auto* rb = reinterpret_cast<const std::uint8_t*>(b.row(y));
        for (std::size_t i = 0; i < n; ++i)
            worst = std::max(worst, std::abs(int{ra[i]} - int{rb[i]}));
    }
    return worst;
}

// Reads four 32-bit floats per texel, so both views must store their texels that way.
inline float max_float_diff(const compute::TextureView& a, const compute::TextureView& b) {
    float worst = 0;
    const std::size_t n = static_cast<std::size_t>(a.width) * 4;
    for (std::uint32_t y = 0; y < a.height; ++y) {
        const auto* ra = reinterpret_cast<const float*>(a.row(y));
        const auto* rb = reinterpret_cast<const float*>(b.row(y));
        for (std::size_t i = 0; i < n; ++i) worst = std::max(worst, std::fabs(ra[i] - rb[i]));
    }
    return worst;
}

template <class T>
inline double max_diff(const std::vector<T>& a, const std::vector<T>& b) {
    EXPECT_EQ(a.size(), b.size());
    double worst = 0;
    // A size mismatch has already failed the test above; stopping at the shorter vector keeps the
    // loop in bounds.
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        worst = std::max(worst, std::fabs(static_cast<double>(a[i]) - static_cast<double>(b[i])));
    return worst;
}

// Largest difference of the bytes of packed RGBA8 words.
inline int max_packed_diff(const std::vector<std::uint32_t>& a,
                           const std::vector<std::uint32_t>& b) {
    EXPECT_EQ(a.size(), b.size());
    int worst = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        for (int s = 0; s < 32; s += 8)
            worst = std::max(worst, std::abs(static_cast<int>((a[i] >> s) & 255) -
                                             static_cast<int>((b[i] >> s) & 255)));
    return worst;
}

}  // namespace kestrovane::media::testing
