#pragma once

// NV12 frames built the way the engine's compositor encodes them (full-range BT.709, chroma the
// average of each 2×2 block), for the preview's tests.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>

#include "kestrovane/media/pixel_buffer.hpp"

namespace kestrovane::preview::testing {

struct Rgb {
    int r = 0;
    int g = 0;
    int b = 0;
};

struct YCbCr {
    double y = 0;
    double cb = 0;
    double cr = 0;
};

// The compositor's forward transform on 0…255 values (its ½ offset is 128 here, as 0.5 rounds).
inline YCbCr encode(double r, double g, double b) {
    const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    return {y, (b - y) / 1.8556 + 128.0, (r - y) / 1.5748 + 128.0};
}

inline std::uint8_t quantise(double v) {
    return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

// A frame whose pixel (x, y) has colour `at(x, y)`. Padding bytes at the ends of the rows are set
// to `padding`, so a reader that strays into them shows it.
inline media::PixelBuffer make_frame(std::uint32_t width, std::uint32_t height,
                                     const std::function<Rgb(std::uint32_t, std::uint32_t)>& at,
                                     std::uint8_t padding = 0xFF) {
    auto created = media::PixelBuffer::create(media::PixelFormat::NV12, width, height);
    EXPECT_TRUE(created.has_value());
    media::PixelBuffer frame = std::move(*created);
    frame.set_attachments(media::Attachments::bt709());
    std::uint8_t* luma = frame.plane_data(0);
    std::uint8_t* chroma = frame.plane_data(1);
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t* row = luma + y * frame.bytes_per_row(0);
        std::fill(row, row + frame.bytes_per_row(0), padding);
        for (std::uint32_t x = 0; x < width; ++x) {
            const Rgb c = at(x, y);
            row[x] = quantise(encode(c.r, c.g, c.b).y);
        }
    }
    for (std::uint32_t cy = 0; cy < frame.plane_height(1); ++cy) {
        std::uint8_t* row = chroma + cy * frame.bytes_per_row(1);
        std::fill(row, row + frame.bytes_per_row(1), padding);
        for (std::uint32_t cx = 0; cx < frame.plane_width(1); ++cx) {
            double r = 0, g = 0, b = 0;
            int n = 0;
            for (std::uint32_t dy = 0; dy < 2; ++dy)
                for (std::uint32_t dx = 0; dx < 2; ++dx) {
                    const std::uint32_t x = std::min(cx * 2 + dx, width - 1);
                    const std::uint32_t y = std::min(cy * 2 + dy, height - 1);
                    const Rgb c = at(x, y);
                    r += c.r;
                    g += c.g;
                    b += c.b;
                    ++n;
                }
            const YCbCr e = encode(r / n, g / n, b / n);
            row[2 * cx] = quantise(e.cb);
            row[2 * cx + 1] = quantise(e.cr);
        }
    }
    return frame;
}

inline media::PixelBuffer solid_frame(std::uint32_t width, std::uint32_t height, Rgb colour) {
    return make_frame(width, height, [colour](std::uint32_t, std::uint32_t) { return colour; });
}

inline Rgb unpack(std::uint32_t pixel) {
    return {static_cast<int>((pixel >> 16) & 0xFF), static_cast<int>((pixel >> 8) & 0xFF),
            static_cast<int>(pixel & 0xFF)};
}

inline ::testing::AssertionResult near(Rgb got, Rgb want, int tolerance = 2) {
    if (std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
        std::abs(got.b - want.b) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "got (" << got.r << ", " << got.g << ", " << got.b << "), want (" << want.r << ", "
           << want.g << ", " << want.b << ") ±" << tolerance;
}

}  // namespace kestrovane::preview::testing
