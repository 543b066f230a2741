#pragma once
// Reads what an NV12 output frame shows at a point: the tests ask whether the test pattern's
// magenta bar shows through (a leak) or is covered.

#include <cstdint>

namespace kestrovane::engine::testing {

struct Nv12View {
    const std::uint8_t* luma = nullptr;
    std::size_t luma_stride = 0;
    const std::uint8_t* chroma = nullptr;  // Cb, Cr pairs
    std::size_t chroma_stride = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Magenta (235, 16, 235) in BT.709 full range has Cb about 212 and Cr about 227; the grey cover
// colour and every other bar of the pattern are far from both at once.
inline bool looks_magenta(const Nv12View& v, float fx, float fy) {
    const auto x = static_cast<std::uint32_t>(fx * static_cast<float>(v.width)) / 2;
    const auto y = static_cast<std::uint32_t>(fy * static_cast<float>(v.height)) / 2;
    const std::uint8_t* pair = v.chroma + y * v.chroma_stride + std::size_t{x} * 2;
    return pair[0] > 170 && pair[1] > 180;
}

// The brightness at a point: the dark cover colour, or the white band that sweeps across the
// pattern.
inline std::uint8_t luma_at(const Nv12View& v, float fx, float fy) {
    const auto x = static_cast<std::size_t>(fx * static_cast<float>(v.width));
    const auto y = static_cast<std::size_t>(fy * static_cast<float>(v.height));
    return v.luma[y * v.luma_stride + x];
}

// The middle of the magenta bar (x from 4/7 to 5/7, y in the top two thirds), where the
// detector's whole cells lie.
inline constexpr float kBarX = 4.5f / 7;
inline constexpr float kBarY = 1.0f / 3;

}  // namespace kestrovane::engine::testing
