/*
 * Drives the path from an NV12 frame to the RGB picture shown in the preview: choosing a box of
 * the right aspect, converting colours, and averaging or repeating source pixels to fill the box.
 * Most tests build a synthetic frame, convert it through one helper and compare pixels within a
 * small tolerance, since rounding on the way to YCbCr and back loses exact values. The last tests
 * convert several frames with the same tables or picture, because buffers are meant to survive
 * from frame to frame while the sizes stay.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <cstdint>
#include <string>
#include <vector>

#include "preview/convert.hpp"
#include "preview/fit.hpp"
#include "preview/picture.hpp"
#include "unit/preview_frames.hpp"

namespace kestrovane::preview {
namespace {

using testing::make_frame;
using testing::near;
using testing::Rgb;
using testing::solid_frame;
using testing::unpack;

// Rows lie back to back without padding, so pixel (x, y) is at y × width + x. The accessor checks
// no bounds, and callers must stay inside the box.
struct Converted {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
    Rgb at(int x, int y) const {
        return unpack(pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                             static_cast<std::size_t>(x)]);
    }
};

Converted convert(const media::PixelBuffer& frame, int width, int height) {
    Converted out{width, height,
                  std::vector<std::uint32_t>(static_cast<std::size_t>(width) *
                                             static_cast<std::size_t>(height))};
    // Fresh tables for each call keep the results independent of earlier sizes. A refused
    // conversion is recorded as a failure but does not stop the test, and the pixels then stay
    // zero.
    ConvertTables tables;
    EXPECT_TRUE(nv12_to_rgb_fit(frame, out.pixels.data(), static_cast<std::size_t>(width), width,
                                height, tables));
    return out;
}

// --- fitting the box --------------------------------------------------------------------------

TEST(PreviewFit, BoxKeepsTheAspectInsideTheArea) {
    struct Case {
        double w, h, aspect;
        double want_w, want_h;
    };
    // The smaller of the two limits wins. For 400 × 1000 the full width needs 400 × 9 / 16 = 225
    // rows, which fit. For 1000 × 400 the full width would need 562.5 rows, so the height decides.
    // An area with a zero side gives 1 × 1, never an empty box.
    const double wide = 16.0 / 9.0;
    const Case cases[] = {
        {1000, 400, wide, 400 * wide, 400},  // wider than 16:9: height-bound, ≈711 × 400
        {400, 1000, wide, 400, 225},         // taller: width-bound
        {1600, 900, wide, 1600, 900},        // exact
        {0, 0, wide, 1, 1},                  // not laid out yet
        {0, 500, wide, 1, 1},
        {500, 0, wide, 1, 1},
        {300, 300, 1.0, 300, 300},
    };
    for (const Case& c : cases) {
        const BoxSize box = fit_box(c.w, c.h, c.aspect);
        SCOPED_TRACE(std::to_string(c.w) + " × " + std::to_string(c.h));
        EXPECT_NEAR(box.width, c.want_w, 1e-9);
        EXPECT_NEAR(box.height, c.want_h, 1e-9);
    }
    // A literal width guards against an error shared by the table's own formula and the code.
    EXPECT_NEAR(fit_box(1000, 400, wide).width, 711.1, 0.1);
}

// --- colours ----------------------------------------------------------------------------------

TEST(PreviewConvert, PureColoursComeBackThroughTheCompositorsEncoding) {
    // In a frame of one colour, averaging and repeating must both return that colour, so any
    // deviation comes from the conversion or from reading outside the picture.
    const Rgb colours[] = {{0, 0, 0},     {255, 255, 255}, {255, 0, 0},     {0, 255, 0},
                           {0, 0, 255},   {128, 128, 128}, {165, 141, 255}, {255, 255, 0},
                           {0, 255, 255}, {255, 0, 255},   {31, 31, 31}};
    struct Size {
        int w, h;
    };
    // Same size, halves, odd sizes, one pixel, larger than the frame.
    const Size sizes[] = {{16, 12}, {8, 6}, {7, 5}, {1, 1}, {33, 19}};
    for (const Rgb& c : colours) {
        const media::PixelBuffer frame = solid_frame(16, 12, c);
        for (const Size s : sizes) {
            const Converted out = convert(frame, s.w, s.h);
            for (int y = 0; y < s.h; ++y)
                for (int x = 0; x < s.w; ++x)
                    ASSERT_TRUE(near(out.at(x, y), c))
                        << "colour " << c.r << "," << c.g << "," << c.b << " at " << s.w << "×"
                        << s.h << " pixel " << x << "," << y;
        }
    }
}

TEST(PreviewConvert, InverseMatchesTheForwardFormulaOverTheCube) {
    // Steps of 15 hit both ends, 0 and 255, and give 18 values per channel, 5832 colours in all.
    for (int r = 0; r < 256; r += 15)
        for (int g = 0; g < 256; g += 15)
            for (int b = 0; b < 256; b += 15) {
                const testing::YCbCr e = testing::encode(r, g, b);
                const std::uint32_t px = ycbcr_to_rgb32(
                    testing::quantise(e.y), testing::quantise(e.cb), testing::quantise(e.cr));
                // The top byte must be opaque, whatever the colour.
                ASSERT_EQ(px >> 24, 0xFFu);
                ASSERT_TRUE(near(unpack(px), {r, g, b})) << r << "," << g << "," << b;
            }
}

TEST(PreviewConvert, OutOfGamutValuesAreClamped) {
    // Full chroma on full luma: red and blue overflow, green stays inside.
    EXPECT_TRUE(near(unpack(ycbcr_to_rgb32(255, 255, 255)), {255, 172, 255}, 1));
    // Here red and blue fall below zero and must stop at 0. The greens match full-range BT.709:
    // 255 − 127 × 0.655 ≈ 172 above, and 128 × 0.655 ≈ 84 here. Without the clamp an overflowing
    // channel would wrap or spill into its neighbour in the packed pixel.
    EXPECT_TRUE(near(unpack(ycbcr_to_rgb32(0, 0, 0)), {0, 84, 0}, 1));
}

// --- area averaging ---------------------------------------------------------------------------

TEST(PreviewConvert, AveragesTheFootprint) {
    // One-pixel checker halved: every shown pixel averages two black and two white pixels.
    const media::PixelBuffer fine = make_frame(16, 8, [](std::uint32_t x, std::uint32_t y) {
        return (x + y) % 2 == 0 ? Rgb{255, 255, 255} : Rgb{0, 0, 0};
    });
    // Two white and two black pixels average to 127.5, hence 128. Picking a single source pixel
    // instead would give pure black or white.
    const Converted grey = convert(fine, 8, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) EXPECT_TRUE(near(grey.at(x, y), {128, 128, 128}));

    // Checker of 2×2 blocks halved: each shown pixel is exactly one block.
    const media::PixelBuffer blocks = make_frame(16, 8, [](std::uint32_t x, std::uint32_t y) {
        // The blocks line up with NV12's chroma grid, which holds one sample per 2 × 2 pixels, so
        // no chroma sample mixes red and blue.
        return (x / 2 + y / 2) % 2 == 0 ? Rgb{255, 0, 0} : Rgb{0, 0, 255};
    });
    const Converted halved = convert(blocks, 8, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_TRUE(near(halved.at(x, y), (x + y) % 2 == 0 ? Rgb{255, 0, 0} : Rgb{0, 0, 255}))
                << x << "," << y;
}

TEST(PreviewConvert, OddBoxSplitsColumnsAtTheFootprints) {
    // 14 source columns into 7: column x covers source 2x and 2x+1; the red half ends inside
    // shown column 3.
    const media::PixelBuffer frame = make_frame(14, 10, [](std::uint32_t x, std::uint32_t) {
        return x < 7 ? Rgb{255, 0, 0} : Rgb{0, 0, 255};
    });
    const Converted out = convert(frame, 7, 5);
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 3; ++x) EXPECT_TRUE(near(out.at(x, y), {255, 0, 0})) << x;
        for (int x = 4; x < 7; ++x) EXPECT_TRUE(near(out.at(x, y), {0, 0, 255})) << x;
        // Column 3 covers source columns 6 and 7, one red and one blue, which also share a chroma
        // sample. The bounds are loose because only the presence of both colours matters, not the
        // exact mix.
        const Rgb mixed = out.at(3, y);
        EXPECT_GT(mixed.r, 60);
        EXPECT_GT(mixed.b, 60);
    }
}

TEST(PreviewConvert, BoxLargerThanTheFrameRepeatsTheNearestPixel) {
    // The colour edge lies between source columns 1 and 2, on a chroma boundary, so both halves
    // keep pure colours.
    const media::PixelBuffer frame = make_frame(4, 2, [](std::uint32_t x, std::uint32_t) {
        return x < 2 ? Rgb{255, 0, 0} : Rgb{0, 255, 0};
    });
    // Column 4 gives 16 / 9 = 1, still red, and column 5 gives 20 / 9 = 2, the first green one.
    const Converted out = convert(frame, 9, 5);
    // Shown column x samples source column floor(x·4/9).
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 9; ++x)
            EXPECT_TRUE(near(out.at(x, y), x * 4 / 9 < 2 ? Rgb{255, 0, 0} : Rgb{0, 255, 0}))
                << x << "," << y;
}

TEST(PreviewConvert, OddFrameSizesReadNoPadding) {
    // Rows padded to 64 bytes filled with white: a black frame must stay black at every size.
    for (const auto& [w, h] : {std::pair{15u, 9u}, std::pair{1u, 1u}, std::pair{3u, 7u}}) {
        // With odd sizes the last chroma sample stands for a single column or row: 15 columns need
        // 8 samples. Rounding that count wrongly, or averaging a full pair at the edge, would pull
        // in white padding.
        const media::PixelBuffer frame = solid_frame(w, h, {0, 0, 0});
        for (const auto& [dw, dh] : {std::pair{1, 1}, std::pair{5, 3}, std::pair{31, 17}}) {
            const Converted out = convert(frame, dw, dh);
            for (int y = 0; y < dh; ++y)
                for (int x = 0; x < dw; ++x)
                    ASSERT_TRUE(near(out.at(x, y), {0, 0, 0}))
                        << w << "×" << h << " → " << dw << "×" << dh << " at " << x << "," << y;
        }
    }
}

TEST(PreviewConvert, WritesOnlyTheBoxIntoAWiderTarget) {
    const media::PixelBuffer frame = solid_frame(32, 18, {0, 0, 255});
    // The stride counts pixels, not bytes, and leaves four columns to the right of the 16-pixel
    // box.
    constexpr std::size_t kStride = 20;
    // The filler value makes any write outside the box visible.
    std::vector<std::uint32_t> target(kStride * 9, 0x12345678u);
    ConvertTables tables;
    ASSERT_TRUE(nv12_to_rgb_fit(frame, target.data(), kStride, 16, 9, tables));
    for (std::size_t y = 0; y < 9; ++y) {
        for (std::size_t x = 0; x < 16; ++x)
            EXPECT_TRUE(near(unpack(target[y * kStride + x]), {0, 0, 255}));
        for (std::size_t x = 16; x < kStride; ++x) EXPECT_EQ(target[y * kStride + x], 0x12345678u);
    }
}

TEST(PreviewConvert, RefusesWhatItCannotShow) {
    std::vector<std::uint32_t> target(16, 0x12345678u);
    ConvertTables tables;
    EXPECT_FALSE(nv12_to_rgb_fit(media::PixelBuffer{}, target.data(), 4, 4, 4, tables));
    auto bgra = media::PixelBuffer::create(media::PixelFormat::BGRA, 4, 4);
    ASSERT_TRUE(bgra.has_value());
    EXPECT_FALSE(nv12_to_rgb_fit(*bgra, target.data(), 4, 4, 4, tables));
    const media::PixelBuffer frame = solid_frame(4, 4, {255, 0, 0});
    EXPECT_FALSE(nv12_to_rgb_fit(frame, target.data(), 4, 0, 4, tables));
    EXPECT_FALSE(nv12_to_rgb_fit(frame, target.data(), 4, 4, -1, tables));
    // A refusal has to come before the first write, so the target still holds the filler after all
    // four attempts.
    for (std::uint32_t px : target) EXPECT_EQ(px, 0x12345678u);
}

// --- reuse ------------------------------------------------------------------------------------

TEST(PreviewConvert, TablesAreKeptWhileTheSizesStay) {
    const media::PixelBuffer a = solid_frame(64, 36, {255, 0, 0});
    const media::PixelBuffer b = solid_frame(64, 36, {0, 255, 0});
    std::vector<std::uint32_t> target(40 * 20);
    ConvertTables tables;
    ASSERT_TRUE(nv12_to_rgb_fit(a, target.data(), 40, 40, 20, tables));
    // Unchanged data pointers show that the second call reused the vectors instead of allocating
    // for every frame.
    const auto* sums = tables.luma_sum.data();
    const auto* cols = tables.luma_cols.data();
    ASSERT_TRUE(nv12_to_rgb_fit(b, target.data(), 40, 40, 20, tables));
    EXPECT_EQ(tables.luma_sum.data(), sums);
    EXPECT_EQ(tables.luma_cols.data(), cols);
    // Reused sums must start from zero again, otherwise the red of the first frame would bleed
    // into this green one.
    EXPECT_TRUE(near(unpack(target[0]), {0, 255, 0}));

    // A new box size gets new footprints, and the picture is right at once.
    ASSERT_TRUE(nv12_to_rgb_fit(a, target.data(), 10, 10, 5, tables));
    // There is one entry per box column, so the count must drop from 40 to 10.
    EXPECT_EQ(tables.luma_cols.size(), 10u);
    EXPECT_TRUE(near(unpack(target[0]), {255, 0, 0}));
}

TEST(PreviewPicture, ImageIsReallocatedOnlyWhenTheSizeChanges) {
    const media::PixelBuffer red = solid_frame(64, 36, {255, 0, 0});
    const media::PixelBuffer green = solid_frame(64, 36, {0, 255, 0});
    Picture picture;
    ASSERT_TRUE(picture.update(red, QSize(32, 18), 1.0));
    EXPECT_EQ(picture.image().format(), QImage::Format_RGB32);
    EXPECT_EQ(picture.image().size(), QSize(32, 18));
    // constBits() never detaches a shared QImage, so reading the address cannot itself cause the
    // copy that the test looks for.
    const uchar* bits = picture.image().constBits();
    ASSERT_TRUE(picture.update(green, QSize(32, 18), 1.0));
    EXPECT_EQ(picture.image().constBits(), bits);
    EXPECT_TRUE(near(unpack(picture.image().pixel(5, 5)), {0, 255, 0}));

    ASSERT_TRUE(picture.update(red, QSize(20, 10), 2.0));
    // The requested size is in device pixels: ratio 2.0 is only noted on the image and does not
    // double 20 × 10.
    EXPECT_EQ(picture.image().size(), QSize(20, 10));
    EXPECT_DOUBLE_EQ(picture.image().devicePixelRatio(), 2.0);
    EXPECT_TRUE(near(unpack(picture.image().pixel(19, 9)), {255, 0, 0}));
    EXPECT_FALSE(picture.update(red, QSize(0, 10), 1.0));
}

}  // namespace
}  // namespace kestrovane::preview
