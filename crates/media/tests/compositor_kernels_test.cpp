// The fast kernels against the per-pixel definitions: within one step of an
// 8-bit value, 1e-3 for float outputs, over sizes, letterbox cases and rect sets.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "compositor_fixtures.hpp"
#include "kestrovane/media/compositor/kernels.hpp"

namespace kestrovane::media {
namespace {

using compute::Device;
using compute::PixelFormat;
using compute::Texture;
using namespace kernels;
using namespace testing;

// One device for the whole test program, created on first use, so the tests do not start new
// worker threads each time.
Device& device() {
    static Device dev(3);  // an odd count splits rows unevenly
    return dev;
}

// Contain fit: the smaller ratio wins and the rest becomes bars. For 1440 x 1080 in 1280 x 720, k
// is min(0.889, 0.667), the content is 960 x 720 and the origin is (160, 0). The origin is rounded
// to whole pixels while the size stays fractional: 4000 x 2001 in 640 x 360 gives a height of
// 320.16 starting at row 20.
Fit fit_for(std::uint32_t sw, std::uint32_t sh, std::uint32_t ow, std::uint32_t oh) {
    const float k = std::min(static_cast<float>(ow) / static_cast<float>(sw),
                             static_cast<float>(oh) / static_cast<float>(sh));
    Fit f;
    f.out_size = {static_cast<float>(ow), static_cast<float>(oh)};
    f.size = {k * static_cast<float>(sw), k * static_cast<float>(sh)};
    f.origin = {std::round((static_cast<float>(ow) - f.size.x) / 2.0f),
                std::round((static_cast<float>(oh) - f.size.y) / 2.0f)};
    return f;
}

// Source width and height, then output width and height.
struct IngestCase {
    std::uint32_t sw, sh, ow, oh;
};

class IngestMatches : public ::testing::TestWithParam<IngestCase> {};

TEST_P(IngestMatches, FastEqualsReference) {
    const auto c = GetParam();
    Texture src(PixelFormat::BGRA8Unorm, c.sw, c.sh);
    fill_pattern(src.view());
    // Captured frames carry whatever the X server left in the fourth byte; ingested frames are
    // opaque whatever it is.
    for (std::uint32_t y = 0; y < c.sh; ++y) {
        // Overwrites the 255 that fill_pattern wrote, with values that differ between neighbours.
        // A kernel that copied or filtered the fourth byte instead of writing 255 would show up in
        // the comparison, which covers all four bytes.
        auto* row = reinterpret_cast<std::uint8_t*>(src.view().row(y));
        for (std::uint32_t x = 0; x < c.sw; ++x)
            row[4 * x + 3] = static_cast<std::uint8_t>(x * 7 + y);
    }
    Texture want(PixelFormat::BGRA8Unorm, c.ow, c.oh), got(PixelFormat::BGRA8Unorm, c.ow, c.oh);
    const Fit fit = fit_for(c.sw, c.sh, c.ow, c.oh);
    reference::ingest(device(), src.view(), want.view(), fit);
    // Kept for both fast runs below, since the second one is there to exercise what the first left
    // in it.
    KernelScratch scratch;
    fast::ingest(device(), scratch, src.view(), got.view(), fit);
    EXPECT_LE(max_byte_diff(want.view(), got.view()), 1);
    // A second run reuses the cached taps and must give the same frame.
    Texture again(PixelFormat::BGRA8Unorm, c.ow, c.oh);
    fast::ingest(device(), scratch, src.view(), again.view(), fit);
    // Zero tolerance here: both runs use the same kernel and input, so any difference would come
    // from the reused scratch.
    EXPECT_EQ(max_byte_diff(got.view(), again.view()), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, IngestMatches,
    ::testing::Values(IngestCase{2560, 1440, 1280, 720},   // shrink, same aspect
                      IngestCase{1280, 720, 1280, 720},    // same size
                      IngestCase{1920, 1080, 1920, 1080},  // same size, rows split unevenly
                      IngestCase{3, 2, 3, 2},              // same size, every texel an edge
                      IngestCase{1, 1, 1, 1},              // same size, one texel
                      IngestCase{1, 5, 1, 5},              // same size, one column
                      IngestCase{646, 362, 323, 181},      // exact halving, odd width
                      IngestCase{1440, 1080, 1280, 720},   // bars left and right
                      IngestCase{1280, 500, 1280, 720},    // bars top and bottom
                      IngestCase{4000, 2001, 640, 360},    // fractional content edge
                      IngestCase{320, 180, 1280, 720},     // enlarge
                      IngestCase{3840, 400, 640, 360},     // strong shrink
                      IngestCase{333, 177, 320, 180},      // odd sizes
                      IngestCase{1, 1, 64, 36},            // single pixel
                      IngestCase{7, 1000, 64, 36}));       // sliver

TEST(DownsampleAndBlur, FastEqualsReference) {
    Texture frame(PixelFormat::BGRA8Unorm, 1280, 720);
    // Each test uses its own seed, which gives it a different picture.
    fill_pattern(frame.view(), 7);
    for (const auto& [sw, sh] :
         {std::pair{320u, 180u}, std::pair{64u, 36u}, std::pair{182u, 102u}, std::pair{4u, 4u}}) {
        // Names the size in failure messages, because the loop would otherwise hide which one
        // failed.
        SCOPED_TRACE(std::to_string(sw) + "x" + std::to_string(sh));
        Texture want(PixelFormat::RGBA16Float, sw, sh), got(PixelFormat::RGBA16Float, sw, sh);
        KernelScratch scratch;
        reference::downsample(device(), frame.view(), want.view());
        fast::downsample(device(), scratch, frame.view(), got.view());
        EXPECT_LE(max_float_diff(want.view(), got.view()), 1e-3f);

        Texture tmp_want(PixelFormat::RGBA16Float, sw, sh),
            tmp_got(PixelFormat::RGBA16Float, sw, sh);
        // Both directions read the reference downsample, not the result of the other pass or of
        // the fast kernel. Errors therefore cannot add up, and a failure points to one kernel and
        // one direction.
        for (const Float2 dir : {Float2{1, 0}, Float2{0, 1}}) {
            BlurParams bp;
            bp.dir = dir;
            bp.sigma = 2.5f;
            bp.radius = 6;
            reference::blur(device(), want.view(), tmp_want.view(), bp);
            fast::blur(device(), scratch, want.view(), tmp_got.view(), bp);
            EXPECT_LE(max_float_diff(tmp_want.view(), tmp_got.view()), 1e-3f);
        }
    }
}

// A censor image with transparent, half-transparent and opaque parts.
Texture test_image(std::uint32_t w, std::uint32_t h) {
    Texture img(PixelFormat::RGBA8Unorm, w, h);
    for (std::uint32_t y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<std::uint8_t*>(img.view().row(y));
        for (std::uint32_t x = 0; x < w; ++x) {
            // The maximum avoids a division by zero for an image one pixel wide; for w = 50 the
            // ramp runs from 0 at x = 0 to 255 at x = 49.
            row[4 * x] = static_cast<std::uint8_t>(x * 255 / std::max(w - 1, 1u));
            row[4 * x + 1] = static_cast<std::uint8_t>(y * 255 / std::max(h - 1, 1u));
            row[4 * x + 2] = 90;
            // Three vertical bands of alpha. For w = 50, columns 0..15 are transparent, 16..32
            // half transparent and 33..49 opaque.
            row[4 * x + 3] = x < w / 3 ? 0 : (x < 2 * w / 3 ? 128 : 255);
        }
    }
    return img;
}

// One parameter set for the composite kernel. The cases use style 0 for blur, 1 for pixelate, 2
// for colour and 3 for image. The name also becomes the test's name, so it must be unique and use
// only letters, digits and underscores.
struct CompositeCase {
    const char* name;
    std::uint32_t style;
    bool full;
    bool blackout;
    bool has_image;
    std::vector<std::array<float, 4>> rects;
};

// GoogleTest finds this overload by argument lookup and prints the name instead of the raw bytes
// of the struct.
void PrintTo(const CompositeCase& c, std::ostream* os) { *os << c.name; }

class CompositeMatches : public ::testing::TestWithParam<CompositeCase> {};

TEST_P(CompositeMatches, FastEqualsReference) {
    const auto& c = GetParam();
    constexpr std::uint32_t W = 640, H = 360;
    Texture frame(PixelFormat::BGRA8Unorm, W, H);
    fill_pattern(frame.view(), 3);
    // 32 x 18 is the frame divided by 20. The reference kernels alone produce it, so both
    // composite kernels start from identical input.
    Texture small(PixelFormat::RGBA16Float, 32, 18), tmp(PixelFormat::RGBA16Float, 32, 18);
    reference::downsample(device(), frame.view(), small.view());
    BlurParams bp;
    bp.sigma = 2.5f;
    bp.radius = 6;
    bp.dir = {1, 0};
    // The blur is two passes, horizontal into tmp and then vertical back into small. Each pass
    // needs a target other than its source, and the finished result must end up in small, which
    // the composite reads.
    reference::blur(device(), small.view(), tmp.view(), bp);
    bp.dir = {0, 1};
    reference::blur(device(), tmp.view(), small.view(), bp);
    // The kernels take an image view in every case, so a 1 x 1 texture fills the place when there
    // is none; has_image tells them not to use it.
    Texture img = c.has_image ? test_image(50, 30) : Texture(PixelFormat::RGBA8Unorm, 1, 1);

    CompositeParams p{};
    p.out_size = {W, H};
    p.style = c.style;
    p.full = c.full ? 1 : 0;
    p.blackout = c.blackout ? 1 : 0;
    // Same formula as the render tests, for a strength of 0.8: 640 / 1920 * (44.8 + 16) gives
    // blocks of about 20.27 pixels, deliberately not a whole number.
    p.pixel_block = 640.0f / 1920.0f * (0.8f * 56.0f + 16.0f);
    p.color = {0.9f, 0.2f, 0.4f, 1.0f};
    p.image_size = c.has_image ? Float2{50, 30} : Float2{1, 1};
    p.has_image = c.has_image ? 1 : 0;
    // The count must not exceed the fixed array in the parameters; the sets used here have at most
    // eight.
    p.rect_count = static_cast<std::uint32_t>(c.rects.size());
    for (std::size_t i = 0; i < c.rects.size(); ++i)
        p.rects[i].r = {c.rects[i][0], c.rects[i][1], c.rects[i][2], c.rects[i][3]};

    // NV12 stores one chroma pair for each 2 x 2 block, so the second plane has half the width and
    // height, and both frame dimensions must be even.
    Texture y_want(PixelFormat::R8Unorm, W, H), uv_want(PixelFormat::RG8Unorm, W / 2, H / 2);
    Texture y_got(PixelFormat::R8Unorm, W, H), uv_got(PixelFormat::RG8Unorm, W / 2, H / 2);
    reference::composite_nv12(device(), frame.view(), small.view(), y_want.view(), uv_want.view(),
                              img.view(), p);
    KernelScratch scratch;
    fast::composite_nv12(device(), scratch, frame.view(), small.view(), y_got.view(), uv_got.view(),
                         img.view(), p);
    EXPECT_LE(max_byte_diff(y_want.view(), y_got.view()), 1);
    EXPECT_LE(max_byte_diff(uv_want.view(), uv_got.view()), 1);
}

const std::vector<std::array<float, 4>> kEightRects = {
    {0.05f, 0.05f, 0.2f, 0.3f},   {0.15f, 0.2f, 0.25f, 0.2f},  {0.5f, 0.5f, 0.1f, 0.1f},
    {0.52f, 0.52f, 0.06f, 0.06f}, {0.7f, 0.1f, 0.4f, 0.3f},    {-0.05f, 0.8f, 0.2f, 0.3f},
    {0.3f, 0.6f, 0.0f, 0.2f},     {0.4f, 0.05f, 0.013f, 0.02f}};

// Some cases set several options at once, such as blackout together with full and rects, so that
// both kernels must also agree on which option takes precedence.
INSTANTIATE_TEST_SUITE_P(
    RectSets, CompositeMatches,
    ::testing::Values(
        CompositeCase{"plain", 0, false, false, false, {}},
        CompositeCase{"blur_rects", 0, false, false, false, kEightRects},
        CompositeCase{"pixelate_rects", 1, false, false, false, kEightRects},
        CompositeCase{"color_rects", 2, false, false, false, kEightRects},
        CompositeCase{"image_rects", 3, false, false, true, kEightRects},
        CompositeCase{"image_rects_without_image", 3, false, false, false, kEightRects},
        CompositeCase{"blur_full", 0, true, false, false, kEightRects},
        CompositeCase{"pixelate_full", 1, true, false, false, {}},
        CompositeCase{"image_full", 3, true, false, true, {}},
        CompositeCase{"blackout", 0, true, true, false, kEightRects},
        CompositeCase{"unknown_style_samples_small", 7, false, false, false, kEightRects},
        CompositeCase{"whole_frame_rect", 2, false, false, false, {{0, 0, 1, 1}}},
        // Rects that are not finite hide nothing and break nothing.
        CompositeCase{"broken_rects",
                      0,
                      false,
                      false,
                      false,
                      {{std::numeric_limits<float>::quiet_NaN(), 0.1f, 0.2f, 0.2f},
                       {0.1f, 0.1f, std::numeric_limits<float>::infinity(), 0.2f},
                       {-std::numeric_limits<float>::infinity(), 0.0f, 0.5f, 0.5f},
                       {0.5f, 0.5f, 0.2f, 0.2f}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Equal masks: the first rect supplies the censor colour, a later one must be strictly higher.
TEST(CompositeTies, FirstRectWinsOnEqualMasks) {
    constexpr std::uint32_t W = 200, H = 100;
    Texture frame(PixelFormat::BGRA8Unorm, W, H);
    fill_solid(frame.view(), 0, 0, 0);
    Texture small(PixelFormat::RGBA16Float, 4, 4);
    // Left half of the image red, right half blue, opaque.
    Texture img(PixelFormat::RGBA8Unorm, 2, 1);
    auto* px = reinterpret_cast<std::uint8_t*>(img.view().row(0));
    // Bytes are R, G, B, A: texel 0 gets red and alpha, texel 1 blue and alpha.
    px[0] = 255, px[3] = 255, px[6] = 255, px[7] = 255;
    CompositeParams p{};
    p.out_size = {W, H};
    p.style = 3;
    // Given as square although the texture is 2 x 1. With the image covering 0.8 of the rect, as
    // in the render tests, it spans 10..90 in rect 0 and 59..139 in rect 1, so pixel 74.5 falls at
    // 0.81 and 0.19 of its width.
    p.image_size = {2, 2};
    p.has_image = 1;
    p.rect_count = 2;
    // Pixel 74 (centre 74.5) lies 25.5 px inside both rects: equal masks (1).
    p.rects[0].r = {0.0f, 0.0f, 100.0f / W, 1.0f};
    p.rects[1].r = {49.0f / W, 0.0f, 100.0f / W, 1.0f};
    Texture y_ref(PixelFormat::R8Unorm, W, H), uv_ref(PixelFormat::RG8Unorm, W / 2, H / 2);
    Texture y_fast(PixelFormat::R8Unorm, W, H), uv_fast(PixelFormat::RG8Unorm, W / 2, H / 2);
    reference::composite_nv12(device(), frame.view(), small.view(), y_ref.view(), uv_ref.view(),
                              img.view(), p);
    KernelScratch scratch;
    fast::composite_nv12(device(), scratch, frame.view(), small.view(), y_fast.view(),
                         uv_fast.view(), img.view(), p);
    // In rect 0 the pixel falls on the image's right (blue) half, in rect 1 on its left (red) half.
    for (const auto* y : {&y_ref, &y_fast}) {
        // Both outputs are checked against the fixed value, because comparing them with each other
        // would miss a tie rule that both got wrong.
        const auto* row = reinterpret_cast<const std::uint8_t*>(y->view().row(50));
        EXPECT_NEAR(row[74], 18, 1);  // blue luma, not red (54)
    }
}

// Here scale counts frame pixels per output pixel. At 2.0 the 1280 x 720 frame fills 640 x 360,
// which leaves 280 padding rows in the square input and 24 in the 640 x 384 one. The last two
// cases add an origin and a fractional scale.
TEST(DetectInputKernel, FastEqualsReference) {
    Texture frame(PixelFormat::BGRA8Unorm, 1280, 720);
    fill_pattern(frame.view(), 5);
    for (const auto& [w, h, scale, ox, oy] :
         {std::tuple{640u, 640u, 2.0f, 0.0f, 0.0f}, std::tuple{640u, 384u, 2.0f, 0.0f, 0.0f},
          std::tuple{320u, 320u, 3.0f, 160.0f, 0.0f}, std::tuple{100u, 60u, 12.8f, 0.0f, 7.0f}}) {
        DetectParams p;
        p.w = w, p.h = h, p.scale = scale, p.origin = {ox, oy};
        // One packed 32-bit word per output pixel, compared byte by byte below.
        std::vector<std::uint32_t> want(w * h), got(w * h);
        reference::detect_input(device(), frame.view(), want.data(), p);
        KernelScratch scratch;
        fast::detect_input(device(), scratch, frame.view(), got.data(), p);
        EXPECT_LE(max_packed_diff(want, got), 1) << w << "x" << h;
    }
}

TEST(TextInputKernel, FastEqualsReference) {
    Texture frame(PixelFormat::BGRA8Unorm, 1280, 720);
    fill_pattern(frame.view(), 9);
    // Scale runs the other way from the detector input: output pixels per frame pixel. 720 * 0.75
    // is 540 rows in an output of 544, so each size also includes a few padding rows.
    for (const auto& [w, h, scale] : {std::tuple{960u, 544u, 0.75f}, std::tuple{1280u, 736u, 1.0f},
                                      std::tuple{320u, 192u, 0.25f}}) {
        TextParams p;
        p.w = w, p.h = h, p.scale = scale;
        std::vector<std::uint32_t> want(w * h), got(w * h);
        reference::text_input(device(), frame.view(), want.data(), p);
        KernelScratch scratch;
        fast::text_input(device(), scratch, frame.view(), got.data(), p);
        EXPECT_LE(max_packed_diff(want, got), 1) << w << "x" << h;
    }
}

TEST(ClassifyInputKernel, FastEqualsReference) {
    Texture frame(PixelFormat::BGRA8Unorm, 1280, 720);
    fill_pattern(frame.view(), 11);
    // Each crop is x, y and the side of a square. The second touches the right edge exactly, the
    // third starts between pixels, the fourth reaches past the right and bottom edges, and the
    // last is enlarged from 60 to 224.
    const std::vector<Float4Block> crops = {{0, 0, 720, 0},
                                            {560, 0, 720, 0},
                                            {100.5f, 50.25f, 224, 0},
                                            {1100, 600, 300, 0},
                                            {10, 10, 60, 0}};
    ClassifyParams p;
    p.size = 224;
    p.count = static_cast<std::uint32_t>(crops.size());
    // Crops times three colour planes times 224 x 224 values.
    const std::size_t n = crops.size() * 3 * 224 * 224;
    std::vector<float> want(n), got(n);
    reference::classify_input(device(), frame.view(), want.data(), p, crops.data());
    KernelScratch scratch;
    fast::classify_input(device(), scratch, frame.view(), got.data(), p, crops.data());
    EXPECT_LE(max_diff(want, got), 1e-3);
}

TEST(TextLinesKernel, FastEqualsReference) {
    Texture frame(PixelFormat::BGRA8Unorm, 1280, 720);
    fill_pattern(frame.view(), 13);
    // Each line is x, y, width and height, scaled to 48 rows. The second starts between pixels and
    // the last is only 4 pixels wide.
    const std::vector<Float4Block> lines = {
        {10, 20, 400, 30}, {600.5f, 300.25f, 120, 18}, {0, 700, 1280, 20}, {5, 5, 4, 48}};
    // Columns that each line fills out of 320; fractional values such as 213.5 test the partly
    // covered last column.
    const std::vector<float> widths = {320, 213.5f, 320, 4};
    LinesParams p;
    p.width = 320;
    p.count = static_cast<std::uint32_t>(lines.size());
    const std::size_t n = lines.size() * 3 * 48 * 320;
    std::vector<float> want(n), got(n);
    reference::text_lines(device(), frame.view(), want.data(), p, lines.data(), widths.data());
    KernelScratch scratch;
    fast::text_lines(device(), scratch, frame.view(), got.data(), p, lines.data(), widths.data());
    EXPECT_LE(max_diff(want, got), 2e-3);  // values span -1..1: twice the 0..1 tolerance
}

TEST(TextSigKernel, FastEqualsReference) {
    Texture frame(PixelFormat::BGRA8Unorm, 640, 360);
    fill_pattern(frame.view(), 17);
    // The second rect starts left of and above the frame, and the third ends past its right and
    // bottom edges, so reads outside the picture must agree too.
    const std::vector<Float4Block> lines = {
        {10.7f, 20.2f, 300, 24}, {-5, -3, 100, 10}, {600, 350, 200, 40}, {3, 4, 16, 4}};
    // Each line yields 256 values.
    std::vector<float> want(lines.size() * 256), got(lines.size() * 256);
    reference::text_sig(device(), frame.view(), want.data(),
                        static_cast<std::uint32_t>(lines.size()), lines.data());
    KernelScratch scratch;
    fast::text_sig(device(), scratch, frame.view(), got.data(),
                   static_cast<std::uint32_t>(lines.size()), lines.data());
    EXPECT_LE(max_diff(want, got), 1e-5);
}

}  // namespace
}  // namespace kestrovane::media
