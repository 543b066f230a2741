/*
 * Defines the plain value blocks handed to the compositor kernels together with their textures and
 * buffers, and pins their memory layout at compile time. The two vector types carry the alignment,
 * and the blocks built from them inherit it, which decides where each field lands. The assertions
 * at the end check sizes and offsets, so adding, reordering or retyping a field stops the build
 * until both sides of the layout are reconsidered.
 */
#pragma once

// Parameter blocks of the compositor kernels, laid out byte for byte as the
// kernels declare them (float2 aligned to 8 bytes, float4 to 16).

#include <cstddef>
#include <cstdint>

namespace kestrovane::media {

// The alignment makes a Float2 after an odd number of 4-byte fields skip to the next multiple of
// 8.
struct alignas(8) Float2 {
    float x = 0, y = 0;
};

struct alignas(16) Float4Block {
    float x = 0, y = 0, z = 0, w = 0;
};

struct Fit {
    Float2 out_size;
    Float2 origin;
    Float2 size;
};

struct BlurParams {
    Float2 dir;
    float sigma = 0;
    std::int32_t radius = 0;
};

struct Rect {
    Float4Block r;  // x, y, w, h normalised to the output
};

// Matches the cap of 64 in fit_rects. Changing it also changes the size of CompositeParams and
// breaks its size assertion.
inline constexpr std::size_t kMaxRects = 64;

struct CompositeParams {
    Float2 out_size;
    std::uint32_t rect_count = 0;
    std::uint32_t style = 0;
    // Flags here are 32-bit integers, not bool, because a one-byte field would not fill its 4-byte
    // slot.
    std::uint32_t full = 0;
    std::uint32_t blackout = 0;
    float pixel_block = 0;
    // Names the gap at byte 28 that the 16-byte alignment of color would leave anyway, so it is
    // zeroed like any other member.
    float _pad = 0;
    Float4Block color;
    Float2 image_size;
    std::uint32_t has_image = 0;
    std::uint32_t _pad2 = 0;
    Rect rects[kMaxRects]{};
};

struct DetectParams {
    std::uint32_t w = 0;
    std::uint32_t h = 0;
    float scale = 0;
    // Fills bytes 12 to 15, since origin needs a multiple of 8 and starts at 16.
    std::uint32_t reserved = 0;
    Float2 origin;
};

struct ClassifyParams {
    std::uint32_t size = 0;
    std::uint32_t count = 0;
};

struct TextParams {
    std::uint32_t w = 0;
    std::uint32_t h = 0;
    float scale = 0;
};

struct LinesParams {
    std::uint32_t width = 0;
    std::uint32_t count = 0;
};

static_assert(sizeof(Float2) == 8 && alignof(Float2) == 8);
static_assert(sizeof(Float4Block) == 16 && alignof(Float4Block) == 16);

static_assert(sizeof(Fit) == 24);
static_assert(offsetof(Fit, out_size) == 0);
static_assert(offsetof(Fit, origin) == 8);
static_assert(offsetof(Fit, size) == 16);

static_assert(sizeof(BlurParams) == 16);
static_assert(offsetof(BlurParams, dir) == 0);
static_assert(offsetof(BlurParams, sigma) == 8);
static_assert(offsetof(BlurParams, radius) == 12);

static_assert(sizeof(Rect) == 16);
static_assert(offsetof(Rect, r) == 0);

// 64 header bytes plus 64 rects of 16 bytes give 1088; rects[i] starts at 64 + 16·i, so the last
// one starts at 1072.
static_assert(sizeof(CompositeParams) == 1088);
static_assert(offsetof(CompositeParams, out_size) == 0);
static_assert(offsetof(CompositeParams, rect_count) == 8);
static_assert(offsetof(CompositeParams, style) == 12);
static_assert(offsetof(CompositeParams, full) == 16);
static_assert(offsetof(CompositeParams, blackout) == 20);
static_assert(offsetof(CompositeParams, pixel_block) == 24);
static_assert(offsetof(CompositeParams, _pad) == 28);
static_assert(offsetof(CompositeParams, color) == 32);
static_assert(offsetof(CompositeParams, image_size) == 48);
static_assert(offsetof(CompositeParams, has_image) == 56);
static_assert(offsetof(CompositeParams, _pad2) == 60);
static_assert(offsetof(CompositeParams, rects) == 64);

static_assert(sizeof(DetectParams) == 24);
static_assert(offsetof(DetectParams, w) == 0);
static_assert(offsetof(DetectParams, h) == 4);
static_assert(offsetof(DetectParams, scale) == 8);
static_assert(offsetof(DetectParams, reserved) == 12);
static_assert(offsetof(DetectParams, origin) == 16);

static_assert(sizeof(ClassifyParams) == 8);
static_assert(offsetof(ClassifyParams, size) == 0);
static_assert(offsetof(ClassifyParams, count) == 4);

// Only 4-byte members, so no tail padding: 3 · 4 = 12.
static_assert(sizeof(TextParams) == 12);
static_assert(offsetof(TextParams, w) == 0);
static_assert(offsetof(TextParams, h) == 4);
static_assert(offsetof(TextParams, scale) == 8);

static_assert(sizeof(LinesParams) == 8);
static_assert(offsetof(LinesParams, width) == 0);
static_assert(offsetof(LinesParams, count) == 4);

}  // namespace kestrovane::media
