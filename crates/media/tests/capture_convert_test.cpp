/*
 * Runs the size fitting, YUV and JPEG conversion and scaling routines on small images built in
 * memory, and compares single output pixels with colours worked out by hand. Strides are in bytes
 * and may exceed the row's pixel bytes, and output pixels are four bytes in the order blue, green,
 * red, alpha. One helper reads a pixel back and another compares it within a tolerance, which the
 * YUV and JPEG tests need because of rounding and lossy coding. Most scaling tests demand exact
 * values and pre-fill the target, so bytes that were wrongly written or wrongly left alone show
 * up. The tests share no state and can run in any order.
 */
#include <array>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include "kestrovane/media/capture/screen.hpp"
#include "kestrovane/media/convert.hpp"

namespace kestrovane::media {
namespace {

// The bytes are widened to int so that a mismatch prints as numbers. There is no bounds check: x
// and y must lie inside the image, and the stride must be the one the image was written with.
std::array<int, 4> at(const std::vector<std::uint8_t>& img, std::size_t stride, std::uint32_t x,
                      std::uint32_t y) {
    const std::uint8_t* p = img.data() + y * stride + x * 4;
    return {p[0], p[1], p[2], p[3]};
}

// Alpha is held to the same tolerance as the colours. A mismatch doesn't end the test, so one run
// reports each channel that is off.
void expect_near(std::array<int, 4> got, std::array<int, 4> want, int tolerance) {
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(got[c], want[c], tolerance) << "channel " << c;
}

TEST(FitOutputSize, KeepsAspectEvenAndAtLeastTwo) {
    struct Case {
        double sw, sh;
        std::uint32_t bw, bh, w, h;
    };
    // The smaller of the two ratios sets the scale, then each side is rounded and lowered to an
    // even number, with 2 as the floor. For 1921x1081 into 1920x1080 the height ratio 1080/1081
    // wins: the width becomes 1919.2, rounds to 1919 and drops to 1918. For 1x1080 the width 1
    // would drop to 0, so the floor gives 2.
    const Case cases[] = {
        {2560, 1440, 1280, 720, 1280, 720},
        {3024, 1964, 1920, 1080, 1662, 1080},  // 1662.89 → 1663 → even 1662
        {1600, 1200, 1920, 1080, 1440, 1080},
        {640, 360, 1280, 720, 1280, 720},  // scaled up
        {0, 500, 1280, 720, 2, 720},       // zero width gives 2
        {0, 0, 1280, 720, 2, 2},
        {1, 1080, 1920, 1080, 2, 1080},
        {1921, 1081, 1920, 1080, 1918, 1080},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.sw) + "x" + std::to_string(c.sh));
        const auto [w, h] = fit_output_size(c.sw, c.sh, c.bw, c.bh);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
    }
}

TEST(YuvToBgra, KnownColoursInBt601LimitedRange) {
    struct Case {
        int y, u, v;
        std::array<int, 4> bgra;
    };
    // Luma 16 to 235 is stretched to 0 to 255, and chroma 128 means no colour: luma 126 gives (126
    // - 16) * 255 / 219 = 128.1, hence grey 128.
    const Case cases[] = {
        {16, 128, 128, {0, 0, 0, 255}},        {235, 128, 128, {255, 255, 255, 255}},
        {126, 128, 128, {128, 128, 128, 255}}, {81, 90, 240, {0, 0, 255, 255}},  // red
        {145, 54, 34, {0, 255, 0, 255}},                                         // green
        {41, 240, 110, {255, 0, 0, 255}},                                        // blue
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.y) + "," + std::to_string(c.u) + "," + std::to_string(c.v));
        // YUYV: two pixels sharing chroma, on a padded row.
        std::vector<std::uint8_t> yuyv = {static_cast<std::uint8_t>(c.y),
                                          static_cast<std::uint8_t>(c.u),
                                          static_cast<std::uint8_t>(c.y),
                                          static_cast<std::uint8_t>(c.v),
                                          0,
                                          0};
        std::vector<std::uint8_t> out(2 * 4, 0);
        yuyv_to_bgra(yuyv.data(), yuyv.size(), out.data(), 8, 2, 1);
        expect_near(at(out, 8, 0, 0), c.bgra, 2);
        // The second pixel has its own luma byte but takes U and V from the same four-byte group,
        // so it must come out the same.
        expect_near(at(out, 8, 1, 0), c.bgra, 2);
        // NV12: a 2×2 block.
        std::vector<std::uint8_t> luma(4, static_cast<std::uint8_t>(c.y));
        std::vector<std::uint8_t> chroma = {static_cast<std::uint8_t>(c.u),
                                            static_cast<std::uint8_t>(c.v)};
        std::vector<std::uint8_t> out2(2 * 2 * 4, 0);
        nv12_to_bgra(luma.data(), 2, chroma.data(), 2, out2.data(), 8, 2, 2);
        // The far corner needs the second luma row but still the first and only chroma row, so it
        // shows whether chroma is shared vertically too.
        expect_near(at(out2, 8, 1, 1), c.bgra, 2);
    }
}

TEST(YuvToBgra, ChromaBelongsToItsPairAndBlock) {
    // Two pairs with different chroma: the second pair's colour must not leak into the first.
    const std::vector<std::uint8_t> yuyv = {81, 90, 81, 240, 41, 240, 41, 110};
    std::vector<std::uint8_t> out(4 * 4);
    yuyv_to_bgra(yuyv.data(), 8, out.data(), 16, 4, 1);
    // Pixels 1 and 2 are direct neighbours on either side of the pair boundary, where a chroma
    // mix-up would show first.
    expect_near(at(out, 16, 1, 0), {0, 0, 255, 255}, 2);
    expect_near(at(out, 16, 2, 0), {255, 0, 0, 255}, 2);
    // NV12 4×4: the lower-right block takes the second chroma row's second pair.
    std::vector<std::uint8_t> luma = {81, 81, 81, 81, 81, 81, 81, 81,
                                      81, 81, 41, 41, 81, 81, 41, 41};
    // Pixel (3, 3) uses chroma row 3 / 2 = 1 and pair 3 / 2 = 1, so its U and V start at byte 1 *
    // 4 + 1 * 2 = 6: 240, 110, which is blue. Pixel (0, 3) starts at byte 4 and stays red.
    std::vector<std::uint8_t> chroma = {90, 240, 90, 240, 90, 240, 240, 110};
    std::vector<std::uint8_t> out2(16 * 4);
    nv12_to_bgra(luma.data(), 4, chroma.data(), 4, out2.data(), 16, 4, 4);
    expect_near(at(out2, 16, 0, 3), {0, 0, 255, 255}, 2);
    expect_near(at(out2, 16, 3, 3), {255, 0, 0, 255}, 2);
}

TEST(MjpegDecoder, DecodesCameraJpegAndRejectsOtherSizes) {
    // A 64×32 image, left half red, right half blue, as a camera would send it.
    const int w = 64, h = 32;
    std::vector<std::uint8_t> src(w * h * 4);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = &src[(y * w + x) * 4];
            p[0] = x < w / 2 ? 0 : 255;
            p[1] = 0;
            p[2] = x < w / 2 ? 255 : 0;
            p[3] = 255;
        }
    }
    tjhandle enc = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    // With a null buffer and size 0, TurboJPEG allocates the output itself, which is why it is
    // released with tjFree below. The 4:2:2 sampling shares chroma between horizontal neighbours.
    ASSERT_EQ(tjCompress2(enc, src.data(), w, w * 4, h, TJPF_BGRA, &jpeg, &size, TJSAMP_422, 95, 0),
              0);
    MjpegDecoder decoder;
    // The extra 256 bytes leave room for the padded stride used first: 32 rows of 260 bytes need
    // 8320, and 8448 are there.
    std::vector<std::uint8_t> out(w * h * 4 + 256);
    ASSERT_TRUE(decoder.decode(jpeg, size, out.data(), w * 4 + 4, w, h));
    // Both probes sit well away from the colour edge at x = 32, where shared chroma and
    // compression can blend the halves. The wider tolerance covers the remaining coding loss.
    expect_near(at(out, w * 4 + 4, 4, 16), {0, 0, 255, 255}, 12);
    expect_near(at(out, w * 4 + 4, 60, 16), {255, 0, 0, 255}, 12);
    // The JPEG is intact but 64 wide, and 32 is asked for: a size mismatch must be refused, not
    // cropped or scaled.
    EXPECT_FALSE(decoder.decode(jpeg, size, out.data(), w * 4, w / 2, h));
    const std::vector<std::uint8_t> garbage(100, 0x42);
    EXPECT_FALSE(decoder.decode(garbage.data(), garbage.size(), out.data(), w * 4, w, h));
    EXPECT_FALSE(decoder.decode(jpeg, 0, out.data(), w * 4, w, h));
    tjFree(jpeg);
    tjDestroy(enc);
}

// A BGRX source whose alpha bytes are 0, as X11 delivers them.
std::vector<std::uint8_t> two_colour_source(std::uint32_t w, std::uint32_t h, std::size_t stride) {
    std::vector<std::uint8_t> src(stride * h, 0);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = &src[y * stride + x * 4];
            if (x < w / 2) {
                p[2] = 200;  // red half
            } else {
                p[1] = 100;  // green half
            }
        }
    }
    return src;
}

TEST(ScaleFit, CopiesScalesAndLetterboxes) {
    struct Case {
        const char* what;
        std::uint32_t sw, sh, dw, dh;
        std::uint32_t bar_x, bar_y;  // a pixel that must be black bar, or dw for none
        std::uint32_t red_x, green_x, row;
    };
    // The pillarbox case keeps its 32x32 size and is centred at columns 16 to 47, with the colours
    // meeting at 32, so 20 is red, 40 is green and 0 is bar. In the letterbox case the image fills
    // rows 8 to 23. A bar_x of 64 equals the target width and skips the bar check.
    const Case cases[] = {
        {"same size", 64, 32, 64, 32, 64, 0, 10, 50, 16},
        {"half", 128, 64, 64, 32, 64, 0, 10, 50, 16},
        {"quarter (area average)", 256, 128, 64, 32, 64, 0, 10, 50, 16},
        {"double", 32, 16, 64, 32, 64, 0, 10, 50, 16},
        {"pillarbox", 32, 32, 64, 32, 0, 10, 20, 40, 16},
        {"letterbox", 64, 16, 64, 32, 10, 0, 10, 50, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t s_stride = c.sw * 4 + 12;
        const auto src = two_colour_source(c.sw, c.sh, s_stride);
        const std::size_t d_stride = c.dw * 4 + 64;
        std::vector<std::uint8_t> dst(d_stride * c.dh, 0x55);
        scale_bgrx_fit(src.data(), s_stride, c.sw, c.sh, dst.data(), d_stride, c.dw, c.dh);
        // Exact equality works because the probes lie inside flat areas, where averaging or
        // interpolating equal pixels changes nothing. The expected alpha of 255 must come from the
        // scaler, as the source holds 0.
        EXPECT_EQ(at(dst, d_stride, c.red_x, c.row), (std::array<int, 4>{0, 0, 200, 255}));
        EXPECT_EQ(at(dst, d_stride, c.green_x, c.row), (std::array<int, 4>{0, 100, 0, 255}));
        if (c.bar_x < c.dw) {
            EXPECT_EQ(at(dst, d_stride, c.bar_x, c.bar_y), (std::array<int, 4>{0, 0, 0, 255}));
        }
        // Alpha is opaque everywhere inside the image, and row padding is left alone.
        for (std::uint32_t y = 0; y < c.dh; ++y) {
            for (std::uint32_t x = 0; x < c.dw; ++x) ASSERT_EQ(dst[y * d_stride + x * 4 + 3], 255);
            ASSERT_EQ(dst[y * d_stride + c.dw * 4], 0x55);
        }
    }
}

TEST(ScaleFit, ShrinkingKeepsThinLines) {
    // A one-pixel white line every 4 columns on black, shrunk 4×: every output column keeps a
    // quarter of the brightness instead of some columns losing the line entirely.
    const std::uint32_t sw = 256, sh = 8, dw = 64, dh = 2;
    std::vector<std::uint8_t> src(sw * sh * 4, 0);
    for (std::uint32_t y = 0; y < sh; ++y) {
        for (std::uint32_t x = 0; x < sw; x += 4) {
            for (int c = 0; c < 3; ++c) src[(y * sw + x) * 4 + c] = 255;
        }
    }
    std::vector<std::uint8_t> dst(dw * dh * 4);
    scale_bgrx_fit(src.data(), sw * 4, sw, sh, dst.data(), dw * 4, dw, dh);
    // Each output pixel averages a 4x4 block with one white column: 255 / 4 = 63.75, so about 64.
    // Picking single source pixels would give 0 or 255 instead.
    for (std::uint32_t x = 0; x < dw; ++x) EXPECT_NEAR(dst[x * 4], 64, 1) << x;
}

TEST(ScaleFit, HalvingIsTheExactMeanOfEachBlock) {
    // Halving in both directions (a 4K screen into 1080p) takes its own path: every output pixel
    // must be the rounded mean of its 2×2 block, in every channel, at every column (widths that
    // are and are not a multiple of the four pixels done per step), with the fourth byte ignored
    // and the block placed where the letterbox puts it.
    struct Case {
        std::uint32_t sw, sh, dw, dh;
    };
    // The first four cases fill the target exactly. 36x20 becomes 18x10 in a target 12 high,
    // leaving one bar row above and below; 40x10 becomes 20x5 in a target 24 wide, leaving two bar
    // columns on each side.
    const Case cases[] = {{2, 2, 1, 1},  {8, 4, 4, 2},     {14, 6, 7, 3},
                          {18, 4, 9, 2}, {36, 20, 18, 12}, {40, 10, 24, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " into " << c.dw << "x" << c.dh);
        const std::size_t s_stride = c.sw * 4 + 20;
        std::vector<std::uint8_t> src(s_stride * c.sh);
        for (std::size_t i = 0; i < src.size(); ++i) {
            // Neighbouring bytes get different values, so a swapped channel, a shifted column or a
            // wrong row changes the mean.
            src[i] = static_cast<std::uint8_t>((i * 131 + i / 7) ^ 0x5A);
        }
        const std::size_t d_stride = c.dw * 4 + 8;
        std::vector<std::uint8_t> dst(d_stride * c.dh, 0x55);
        scale_bgrx_fit(src.data(), s_stride, c.sw, c.sh, dst.data(), d_stride, c.dw, c.dh);
        const std::uint32_t cw = c.sw / 2, ch = c.sh / 2;
        const std::uint32_t ox = (c.dw - cw) / 2, oy = (c.dh - ch) / 2;
        for (std::uint32_t y = 0; y < ch; ++y) {
            for (std::uint32_t x = 0; x < cw; ++x) {
                std::array<int, 4> want{0, 0, 0, 255};
                for (int ch_i = 0; ch_i < 3; ++ch_i) {
                    int sum = 0;
                    for (std::uint32_t dy = 0; dy < 2; ++dy) {
                        for (std::uint32_t dx = 0; dx < 2; ++dx) {
                            sum += src[(2 * y + dy) * s_stride + (2 * x + dx) * 4 + ch_i];
                        }
                    }
                    // Adding 2 before dividing rounds halves up: a sum of 10 gives 3, while 9
                    // gives 2. Truncating, or averaging in two rounded steps, can be off by one
                    // and fail the exact comparison.
                    want[ch_i] = (sum + 2) / 4;
                }
                ASSERT_EQ(at(dst, d_stride, ox + x, oy + y), want) << x << "," << y;
            }
        }
        if (ox > 0) {
            EXPECT_EQ(at(dst, d_stride, 0, oy), (std::array<int, 4>{0, 0, 0, 255}));
        }
        if (oy > 0) {
            EXPECT_EQ(at(dst, d_stride, ox, 0), (std::array<int, 4>{0, 0, 0, 255}));
        }
        for (std::uint32_t y = 0; y < c.dh; ++y) ASSERT_EQ(dst[y * d_stride + c.dw * 4], 0x55);
    }
}

TEST(ScaleFit, EmptySourceGivesBlack) {
    std::vector<std::uint8_t> dst(8 * 8 * 4, 0x11);
    // With a null source and zero sizes there is nothing to read and no ratio to form, yet the
    // target must still be overwritten: the 0x11 fill has to turn into opaque black.
    scale_bgrx_fit(nullptr, 0, 0, 0, dst.data(), 32, 8, 8);
    EXPECT_EQ(at(dst, 32, 3, 3), (std::array<int, 4>{0, 0, 0, 255}));
}

}  // namespace
}  // namespace kestrovane::media
