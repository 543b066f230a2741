// The compositor through its public operations: ingest placement and errors,
// render output in NV12, pools and small textures, the censor image, and the
// analysis inputs with their caches and errors.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "compositor_fixtures.hpp"
#include "kestrovane/media/compositor/compositor.hpp"
#include "kestrovane/media/compositor/kernels.hpp"
#include "kestrovane/media/compositor/rects.hpp"

namespace kestrovane::media {
namespace {

using namespace testing;

// Two worker threads, the number the device name test expects. The compositor is moved out of the
// result because the tests own it.
Compositor make() {
    auto c = Compositor::create(2);
    EXPECT_TRUE(c.has_value());
    return std::move(*c);
}

// Takes red, green, blue, while fill_solid takes the bytes in memory order; the call below swaps
// them.
PixelBuffer solid(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g,
                  std::uint8_t b) {
    auto made = PixelBuffer::create(PixelFormat::BGRA, w, h);
    EXPECT_TRUE(made.has_value());
    fill_solid(view_of(*made), b, g, r);
    return std::move(*made);
}

// Returns the bytes as stored, blue first: a frame made with solid(w, h, 200, 100, 50) reads back
// as {50, 100, 200, 255}. The frame must still hold its texture.
std::array<std::uint8_t, 4> texel(const StagedFrame& f, std::uint32_t x, std::uint32_t y) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(f.texture()->view().row(y)) + 4 * x;
    return {p[0], p[1], p[2], p[3]};
}

std::uint8_t luma_at(const PixelBuffer& b, std::uint32_t x, std::uint32_t y) {
    // Uses the row stride, which may be wider than the picture.
    return b.plane_data(0)[y * b.bytes_per_row(0) + x];
}

std::pair<std::uint8_t, std::uint8_t> chroma_at(const PixelBuffer& b, std::uint32_t x,
                                                std::uint32_t y) {
    // Takes luma coordinates. Halving before multiplying picks the shared pair of the 2 x 2 block:
    // (161, 91) reads row 45, bytes 160 and 161.
    const std::uint8_t* p = b.plane_data(1) + (y / 2) * b.bytes_per_row(1) + (x / 2) * 2;
    return {p[0], p[1]};
}

TEST(Compositor, NamesTheCpuAndItsThreads) { EXPECT_EQ(make().device_name(), "CPU (2 threads)"); }

TEST(CompositorIngest, RejectsNv12Input) {
    auto c = make();
    auto nv12 = PixelBuffer::create(PixelFormat::NV12, 64, 64);
    ASSERT_TRUE(nv12.has_value());
    auto r = c.ingest(*nv12, 64, 64);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().full_text(), "Unerwartetes Pixelformat 34323066");
}

TEST(CompositorIngest, PillarboxesANarrowerSource) {
    auto c = make();
    // The height already fits, so the scale is 1 and (1920 - 1440) / 2 leaves 240 columns on each
    // side. Content covers 240..1679, and the loops below test the pixels on both sides of each
    // edge.
    auto r = c.ingest(solid(1440, 1080, 200, 100, 50), 1920, 1080, std::pair{640u, 640u});
    ASSERT_TRUE(r.has_value());
    const StagedFrame& f = r->first;
    EXPECT_EQ(f.width(), 1920u);
    EXPECT_EQ(f.height(), 1080u);
    for (const std::uint32_t x : {0u, 239u, 1680u, 1919u})
        EXPECT_EQ(texel(f, x, 540), (std::array<std::uint8_t, 4>{0, 0, 0, 255})) << x;
    for (const std::uint32_t x : {240u, 960u, 1679u})
        EXPECT_EQ(texel(f, x, 540), (std::array<std::uint8_t, 4>{50, 100, 200, 255})) << x;
    ASSERT_TRUE(r->second.has_value());
    // The origin is in output frame pixels and skips the bar, so the detector input begins at the
    // content.
    EXPECT_FLOAT_EQ(r->second->origin_x, 240.0f);
    EXPECT_FLOAT_EQ(r->second->origin_y, 0.0f);
}

TEST(CompositorIngest, SameAspectFillsTheOutput) {
    auto c = make();
    // Enlarged by exactly 2 with no bars, so both corners must show the content colour.
    auto r = c.ingest(solid(640, 360, 10, 20, 30), 1280, 720, std::pair{64u, 64u});
    ASSERT_TRUE(r.has_value());
    EXPECT_FLOAT_EQ(r->second->origin_x, 0.0f);
    EXPECT_FLOAT_EQ(r->second->origin_y, 0.0f);
    EXPECT_EQ(texel(r->first, 0, 0), (std::array<std::uint8_t, 4>{30, 20, 10, 255}));
    EXPECT_EQ(texel(r->first, 1279, 719), (std::array<std::uint8_t, 4>{30, 20, 10, 255}));
}

TEST(CompositorIngest, ContentEdgeBlendsWithTheBar) {
    // 4000 x 2002 in 640 x 360: content 640 x 320.32 from row 20; its bottom
    // edge at 340.32 lies between the sub-samples of row 340 (340.25, 340.75).
    auto c = make();
    auto r = c.ingest(solid(4000, 2002, 255, 255, 255), 640, 360);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(texel(r->first, 320, 339)[1], 255);
    // One of the two sub-sample rows is inside the content, so white covers half the pixel: 255 /
    // 2 rounds to 128.
    EXPECT_NEAR(texel(r->first, 320, 340)[1], 128, 1);
    EXPECT_EQ(texel(r->first, 320, 341)[1], 0);
    // The top edge is sharp: 19.84 was rounded to row 20, so row 19 is all bar and row 20 all
    // content.
    EXPECT_EQ(texel(r->first, 320, 19)[1], 0);
    EXPECT_EQ(texel(r->first, 320, 20)[1], 255);
}

TEST(CompositorIngest, DetectorInputIsPaddedBlackBelowTheContent) {
    auto c = make();
    auto r = c.ingest(solid(1920, 1080, 255, 0, 0), 1920, 1080, std::pair{640u, 640u});
    ASSERT_TRUE(r.has_value() && r->second.has_value());
    const DetectInput& d = *r->second;
    EXPECT_EQ(d.width, 640u);
    EXPECT_EQ(d.height, 640u);
    // 1920 / 640 = 3 frame pixels per input pixel, so the content fills 640 x 360 and rows
    // 360..639 are padding.
    EXPECT_FLOAT_EQ(d.scale, 3.0f);
    ASSERT_EQ(d.pixels.size(), 640u * 640u * 4u);
    const auto at = [&](std::uint32_t x, std::uint32_t y) {
        const std::uint8_t* p = d.pixels.data() + (static_cast<std::size_t>(y) * 640 + x) * 4;
        return std::array<std::uint8_t, 4>{p[0], p[1], p[2], p[3]};
    };
    // Red comes first here, unlike in the staged frame, and the fourth byte is 0 in content and
    // padding alike.
    EXPECT_EQ(at(0, 0), (std::array<std::uint8_t, 4>{255, 0, 0, 0}));
    EXPECT_EQ(at(639, 359), (std::array<std::uint8_t, 4>{255, 0, 0, 0}));
    EXPECT_EQ(at(0, 360), (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
    EXPECT_EQ(at(639, 639), (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
}

TEST(CompositorIngest, DetectorInputTooLargeForMemoryFails) {
    // More elements than a vector can hold is an error, not an exception out
    // of ingest; the next ingest with a sane size works.
    auto c = make();
    // The product of the two sizes is just below 2^64, so it does not wrap, yet it exceeds what a
    // vector can hold.
    auto r = c.ingest(solid(64, 36, 1, 2, 3), 64, 36, std::pair{0xFFFFFFFFu, 0xFFFFFFFFu});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().full_text(), "Detect-Puffer");
    // Uses the same compositor, to show that the failure left it in a usable state.
    auto ok = c.ingest(solid(64, 36, 1, 2, 3), 64, 36, std::pair{32u, 32u});
    ASSERT_TRUE(ok.has_value() && ok->second.has_value());
    EXPECT_EQ(ok->second->pixels.size(), 32u * 32u * 4u);
}

// An input colour and the NV12 bytes expected for it.
struct PureColour {
    std::uint8_t r, g, b;
    std::uint8_t y, cb, cr;
};

TEST(CompositorRender, PureColoursInBt709FullRange) {
    // Y = 0.2126 R + 0.7152 G + 0.0722 B; Cb = (B - Y) / 1.8556 + 0.5; Cr = (R - Y) / 1.5748 + 0.5.
    const std::array<PureColour, 6> cases = {{{255, 0, 0, 54, 98, 255},
                                              {0, 255, 0, 182, 29, 12},
                                              {0, 0, 255, 18, 255, 116},
                                              {255, 255, 255, 255, 128, 128},
                                              {0, 0, 0, 0, 128, 128},
                                              {128, 128, 128, 128, 128, 128}}};
    auto c = make();
    for (const auto& pc : cases) {
        auto staged = c.ingest(solid(64, 36, pc.r, pc.g, pc.b), 64, 36);
        ASSERT_TRUE(staged.has_value());
        // Default parameters hide nothing, so the output is the colour conversion alone and must
        // match exactly.
        auto out = c.render(staged->first, RenderParams{});
        ASSERT_TRUE(out.has_value());
        EXPECT_EQ(out->format(), PixelFormat::NV12);
        EXPECT_EQ(out->attachments(), Attachments::bt709());
        // The copy has no row padding: 64 * 36 luma bytes, followed by interleaved Cb and Cr
        // pairs. That is why the loops can use plain indices.
        const auto tight = out->to_nv12();
        ASSERT_TRUE(tight.has_value());
        for (std::size_t i = 0; i < 64 * 36; ++i)
            ASSERT_EQ((*tight)[i], pc.y) << int{pc.r} << "," << int{pc.g} << "," << int{pc.b};
        for (std::size_t i = 64 * 36; i < tight->size(); i += 2) {
            ASSERT_EQ((*tight)[i], pc.cb) << int{pc.r} << "," << int{pc.g} << "," << int{pc.b};
            ASSERT_EQ((*tight)[i + 1], pc.cr) << int{pc.r} << "," << int{pc.g} << "," << int{pc.b};
        }
    }
}

// Blackout must win over full and over the rect, both also set here. Neutral chroma is 128; zero
// would tint the black picture.
TEST(CompositorRender, BlackoutIsBlackWithNeutralChroma) {
    auto c = make();
    auto staged = c.ingest(bgra_frame(128, 72), 128, 72);
    ASSERT_TRUE(staged.has_value());
    RenderParams p;
    p.blackout = true;
    p.full = true;
    p.rects = {{0.1f, 0.1f, 0.5f, 0.5f}};
    auto out = c.render(staged->first, p);
    ASSERT_TRUE(out.has_value());
    const auto tight = *out->to_nv12();
    for (std::size_t i = 0; i < 128 * 72; ++i) ASSERT_EQ(tight[i], 0);
    for (std::size_t i = 128 * 72; i < tight.size(); ++i) ASSERT_EQ(tight[i], 128);
    // Nothing to blur: only the 4 x 4 placeholders exist.
    EXPECT_EQ(c.small_size(), (std::pair{4u, 4u}));
}

TEST(CompositorRender, SmallTextureSizeFollowsTheStrength) {
    struct Case {
        std::uint32_t w, h;
        float strength;
        std::uint32_t sw, sh;
    };
    for (const Case& k : {Case{1920, 1080, 0.8f, 96, 54}, Case{1920, 1080, 0.125f, 274, 154},
                          Case{1920, 1080, 0.0f, 480, 270}, Case{64, 64, 1.0f, 4, 4},
                          Case{1920, 1080, std::numeric_limits<float>::quiet_NaN(), 80, 45}}) {
        // A new compositor for each case, so no small textures remain from the previous one.
        auto c = make();
        auto staged = c.ingest(solid(k.w, k.h, 1, 2, 3), k.w, k.h);
        ASSERT_TRUE(staged.has_value());
        RenderParams p;
        p.strength = k.strength;
        p.rects = {{0.25f, 0.25f, 0.5f, 0.5f}};
        ASSERT_TRUE(c.render(staged->first, p).has_value());
        EXPECT_EQ(c.small_size(), (std::pair{k.sw, k.sh})) << k.strength;
    }
}

TEST(CompositorRender, RectMaskHasRoundedCornersAndFeather) {
    // White rect colour on black. 100 x 40 rect at (200, 200): radius 10, feather 3.2.
    // 10 x 10 rect at (400, 100): feather raised to 2.
    auto c = make();
    auto staged = c.ingest(solid(640, 360, 0, 0, 0), 640, 360);
    ASSERT_TRUE(staged.has_value());
    RenderParams p;
    p.style = 2;
    p.color = {255, 255, 255};
    // Rects are fractions of the output size, so pixel values are divided by width and height.
    p.rects = {{200.0f / 640, 200.0f / 360, 100.0f / 640, 40.0f / 360},
               {400.0f / 640, 100.0f / 360, 10.0f / 640, 10.0f / 360}};
    auto out = c.render(staged->first, p);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(luma_at(*out, 250, 220), 255);      // deep inside
    EXPECT_EQ(luma_at(*out, 199, 220), 0);        // outside
    // Pixel centres count: 200.5 lies 0.5 inside, t = 0.5 / 3.2 = 0.156, and the smooth step t * t
    // * (3 - 2t) gives 0.066, or 17 of 255.
    EXPECT_NEAR(luma_at(*out, 200, 220), 17, 1);  // last pixel inside: mask 0.066
    EXPECT_EQ(luma_at(*out, 203, 220), 255);      // 3.5 px in: past the feather
    // The pixel centre is 9.5 away from the corner circle's centre in both directions, about 13.4
    // in all and more than the radius of 10.
    EXPECT_EQ(luma_at(*out, 200, 200), 0);        // cut off by the rounded corner
    EXPECT_EQ(luma_at(*out, 404, 104), 255);
    EXPECT_NEAR(luma_at(*out, 401, 104), 215, 1);  // mask 0.84: a 2-pixel feather
}

// Render end to end against the reference kernels run the way the render
// steps describe: small size from the strength, downsample and blur for the
// styles that need them, merged rects for the image style.
struct RenderCase {
    const char* name;
    std::uint8_t style;
    bool full;
    float strength;
    std::vector<core::CensorRect> rects;
};

void PrintTo(const RenderCase& c, std::ostream* os) { *os << c.name; }

class RenderMatchesReference : public ::testing::TestWithParam<RenderCase> {};

TEST_P(RenderMatchesReference, Nv12Planes) {
    using namespace kernels;
    using compute::PixelFormat;
    using compute::Texture;
    const RenderCase& rc = GetParam();
    constexpr std::uint32_t kWidth = 640, kHeight = 360;
    auto c = make();
    // Image bytes that vary in colour and alpha, wrapping modulo 256, so blending and filtering
    // both affect the result.
    std::vector<std::uint8_t> img(30 * 20 * 4);
    for (std::size_t i = 0; i < img.size(); ++i) img[i] = static_cast<std::uint8_t>(i * 37 + 11);
    ASSERT_TRUE(c.set_image(ImagePixels{30, 20, img}).has_value());
    // The picture has the output's size, so ingest adds no bars, and the staged texture below
    // serves as the reference's input too.
    auto staged = c.ingest(bgra_frame(kWidth, kHeight, 21), kWidth, kHeight);
    ASSERT_TRUE(staged.has_value());
    RenderParams p;
    p.style = rc.style;
    p.full = rc.full;
    p.strength = rc.strength;
    p.rects = rc.rects;
    p.color = {40, 200, 90};
    auto out = c.render(staged->first, p);
    ASSERT_TRUE(out.has_value());

    // The reference runs on a device of its own and shares just the staged frame with the
    // compositor.
    compute::Device dev(2);
    const auto& frame = staged->first.texture()->view();
    // Must follow the same rule as the compositor, or the small textures differ in size and the
    // comparison fails. For 640 x 360, strength 0.8 gives 32 x 18 and strength 1 gives 26 x 15.
    const auto d =
        static_cast<std::uint32_t>(std::round(std::clamp(rc.strength, 0.0f, 1.0f) * 20.0f + 4.0f));
    Texture a(PixelFormat::RGBA16Float, std::max(kWidth / d, 4u), std::max(kHeight / d, 4u));
    Texture b(PixelFormat::RGBA16Float, a.width(), a.height());
    if (rc.style <= 1) reference::downsample(dev, frame, a.view());
    // The horizontal pass goes into b and the vertical one back into a, because a is what the
    // composite reads for every style. Pixelate uses the unblurred version.
    if (rc.style == 0) {
        BlurParams bp;
        bp.sigma = 2.5f, bp.radius = 6, bp.dir = {1, 0};
        reference::blur(dev, a.view(), b.view(), bp);
        bp.dir = {0, 1};
        reference::blur(dev, b.view(), a.view(), bp);
    }
    Texture image(PixelFormat::RGBA8Unorm, 30, 20);
    for (std::uint32_t y = 0; y < 20; ++y)
        std::memcpy(image.view().row(y), img.data() + y * 120, 120);
    // Overlapping rects are joined for the image style, so one picture is drawn over the group;
    // the other styles keep the rects as given.
    const auto rects = rc.style == 3 ? merge_overlapping(rc.rects) : rc.rects;
    CompositeParams cp{};
    cp.out_size = {kWidth, kHeight};
    cp.rect_count = static_cast<std::uint32_t>(std::min<std::size_t>(rects.size(), 64));
    cp.style = rc.style;
    cp.full = rc.full ? 1 : 0;
    // The strength is not clamped here as it is for the divisor above, which works because the
    // cases stay within 0..1.
    cp.pixel_block = static_cast<float>(kWidth) / 1920.0f * (rc.strength * 56.0f + 16.0f);
    cp.color = {40 / 255.0f, 200 / 255.0f, 90 / 255.0f, 1.0f};
    cp.image_size = {30, 20};
    cp.has_image = 1;
    for (std::uint32_t i = 0; i < cp.rect_count; ++i)
        cp.rects[i].r = {rects[i].x, rects[i].y, rects[i].w, rects[i].h};
    Texture y(PixelFormat::R8Unorm, kWidth, kHeight),
        uv(PixelFormat::RG8Unorm, kWidth / 2, kHeight / 2);
    reference::composite_nv12(dev, frame, a.view(), y.view(), uv.view(), image.view(), cp);

    const auto tight = out->to_nv12();
    ASSERT_TRUE(tight.has_value());
    int worst = 0;
    for (std::uint32_t row = 0; row < kHeight; ++row)
        for (std::uint32_t x = 0; x < kWidth; ++x)
            worst = std::max(
                worst, std::abs(int{(*tight)[row * kWidth + x]} -
                                int{reinterpret_cast<const std::uint8_t*>(y.view().row(row))[x]}));
    // Chroma starts after kWidth * kHeight bytes. It has half the rows, but each is still kWidth
    // bytes long: 320 pairs of two bytes.
    for (std::uint32_t row = 0; row < kHeight / 2; ++row)
        for (std::uint32_t x = 0; x < kWidth; ++x)
            worst = std::max(
                worst, std::abs(int{(*tight)[kWidth * kHeight + row * kWidth + x]} -
                                int{reinterpret_cast<const std::uint8_t*>(uv.view().row(row))[x]}));
    EXPECT_LE(worst, 1);
}

// The first two overlap and merge to the box from 0.1 to 0.6 in both directions; the third stays
// apart. The merged image case therefore draws two rects, not three.
const std::vector<core::CensorRect> kRenderRects = {
    {0.1f, 0.1f, 0.3f, 0.4f}, {0.3f, 0.3f, 0.3f, 0.3f}, {0.7f, 0.6f, 0.2f, 0.3f}};

INSTANTIATE_TEST_SUITE_P(Styles, RenderMatchesReference,
                         ::testing::Values(RenderCase{"blur", 0, false, 0.8f, kRenderRects},
                                           RenderCase{"blur_weak", 0, false, 0.125f, kRenderRects},
                                           RenderCase{"pixelate_full", 1, true, 1.0f, {}},
                                           RenderCase{"pixelate", 1, false, 0.3f, kRenderRects},
                                           RenderCase{"color", 2, false, 0.8f, kRenderRects},
                                           RenderCase{"image_merged", 3, false, 0.8f, kRenderRects},
                                           RenderCase{"image_full", 3, true, 0.8f, {}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CompositorRender, OnlyTheFirst64RectsAreDrawn) {
    auto c = make();
    auto staged = c.ingest(solid(640, 360, 0, 0, 0), 640, 360);
    ASSERT_TRUE(staged.has_value());
    RenderParams p;
    p.style = 2;
    p.color = {255, 255, 255};
    // Each is 8 pixels wide at steps of 10, so the last begins at 630 and its centre is at 634.
    // The extra rect lies well below them, at 320..480 by 180..270, where none of the 64 could
    // cover its centre.
    for (int i = 0; i < 64; ++i)  // 64 small rects along the top rows
        p.rects.push_back({static_cast<float>(i) * 10.0f / 640, 0.0f, 8.0f / 640, 8.0f / 360});
    p.rects.push_back({0.5f, 0.5f, 0.25f, 0.25f});  // the 65th
    auto out = c.render(staged->first, p);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(luma_at(*out, 634, 4), 255);  // centre of the 64th rect
    EXPECT_EQ(luma_at(*out, 400, 225), 0);  // centre of the 65th: not drawn
}

TEST(CompositorRender, ImageIsContainedAndCentredOnTheBackground) {
    // An opaque green 100 x 50 image over the whole 1920 x 1080 frame:
    // k = min(19.2, 21.6) * 0.8 = 15.36, drawn 1536 x 768 at (192, 156) on red.
    auto c = make();
    std::vector<std::uint8_t> green(100 * 50 * 4);
    // Sets green and alpha in each RGBA pixel; the other two bytes stay zero.
    for (std::size_t i = 0; i < green.size(); i += 4) green[i + 1] = 255, green[i + 3] = 255;
    ASSERT_TRUE(c.set_image(ImagePixels{100, 50, green}).has_value());
    EXPECT_TRUE(c.has_image());
    // The source is blue, with luma 18, so a spot where the frame shows through would match
    // neither the image nor the background.
    auto staged = c.ingest(solid(1920, 1080, 0, 0, 255), 1920, 1080);
    ASSERT_TRUE(staged.has_value());
    RenderParams p;
    p.style = 3;
    p.full = true;
    p.color = {255, 0, 0};
    auto out = c.render(staged->first, p);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(luma_at(*out, 960, 540), 182);  // green
    EXPECT_EQ(luma_at(*out, 192, 540), 182);
    // Last column of the image: 192 + 1536 = 1728 is the first column outside it. The rows work
    // the same way, with 156 + 768 = 924.
    EXPECT_EQ(luma_at(*out, 1727, 540), 182);
    EXPECT_EQ(luma_at(*out, 960, 156), 182);
    EXPECT_EQ(luma_at(*out, 960, 923), 182);
    EXPECT_EQ(luma_at(*out, 191, 540), 54);  // red background
    EXPECT_EQ(luma_at(*out, 1728, 540), 54);
    EXPECT_EQ(luma_at(*out, 960, 155), 54);
    EXPECT_EQ(luma_at(*out, 960, 924), 54);
}

TEST(CompositorRender, ImageStyleWithoutImageFillsWithTheBackground) {
    auto c = make();
    std::vector<std::uint8_t> px(4 * 4 * 4, 255);
    // An image is set and then removed, so the test also shows that the old pixels are no longer
    // drawn.
    ASSERT_TRUE(c.set_image(ImagePixels{4, 4, px}).has_value());
    ASSERT_TRUE(c.set_image(std::nullopt).has_value());
    EXPECT_FALSE(c.has_image());
    auto staged = c.ingest(solid(320, 180, 0, 0, 0), 320, 180);
    ASSERT_TRUE(staged.has_value());
    RenderParams p;
    p.style = 3;
    p.color = {0, 255, 0};
    p.rects = {{0.25f, 0.25f, 0.5f, 0.5f}};
    auto out = c.render(staged->first, p);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(luma_at(*out, 160, 90), 182);
    // Chroma of pure green. Luma alone would not prove the colour, as other colours share the
    // value 182.
    EXPECT_EQ(chroma_at(*out, 160, 90), (std::pair<std::uint8_t, std::uint8_t>{29, 12}));
    EXPECT_EQ(luma_at(*out, 10, 10), 0);
}

TEST(CompositorRender, ImageStyleDrawsOneImageOverOverlappingRects) {
    // Two overlapping rects become their bounding box: a centred image of the box,
    // so the box's centre (inside only the right rect's half) shows the image.
    auto c = make();
    std::vector<std::uint8_t> white(2 * 2 * 4, 255);
    ASSERT_TRUE(c.set_image(ImagePixels{2, 2, white}).has_value());
    auto staged = c.ingest(solid(400, 200, 0, 0, 0), 400, 200);
    ASSERT_TRUE(staged.has_value());
    RenderParams p;
    p.style = 3;
    p.color = {0, 0, 0};
    p.rects = {{0.0f, 0.0f, 0.6f, 1.0f}, {0.4f, 0.0f, 0.6f, 1.0f}};
    auto out = c.render(staged->first, p);
    ASSERT_TRUE(out.has_value());
    // Box 400 x 200: image 160 x 160 at (120, 20). Per rect it would sit at (40, 60) and (200, 60).
    EXPECT_EQ(luma_at(*out, 200, 100), 255);
    EXPECT_EQ(luma_at(*out, 121, 25), 255);
    // Tells the two layouts apart: an image centred in the left rect alone would cover columns
    // 40..199 and be white here, while the merged one starts at 120.
    EXPECT_EQ(luma_at(*out, 100, 100), 0);
}

TEST(CompositorRender, SetImageRejectsBadPixelsAndKeepsTheOldImage) {
    auto c = make();
    std::vector<std::uint8_t> px(4 * 4 * 4, 255);
    ASSERT_TRUE(c.set_image(ImagePixels{4, 4, px}).has_value());
    // 5 x 4 pixels need 80 bytes and px holds 64. The size is checked before the stored image is
    // replaced.
    auto r = c.set_image(ImagePixels{5, 4, px});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().full_text(), "Bild-Textur 5×4");
    EXPECT_TRUE(c.has_image());
}

TEST(CompositorPool, ReturnsTexturesAndEmptiesOnAnOutputSizeChange) {
    auto c = make();
    auto src = bgra_frame(320, 180);
    {
        // Holding all 17 frames at once prevents reuse, so each ingest must create a texture. They
        // all return when the vector goes out of scope, one more than the pool keeps.
        std::vector<StagedFrame> held;
        for (int i = 0; i < 17; ++i) {
            auto r = c.ingest(src, 320, 180);
            ASSERT_TRUE(r.has_value());
            held.push_back(std::move(r->first));
        }
        EXPECT_EQ(c.pooled_textures(), 0u);
    }
    EXPECT_EQ(c.pooled_textures(), 16u);  // the 17th is released
    {
        // The inner block ends the frame's life, which puts its texture back before the next
        // count.
        auto r = c.ingest(src, 320, 180);
        EXPECT_EQ(c.pooled_textures(), 15u);  // taken, last in first out
    }
    EXPECT_EQ(c.pooled_textures(), 16u);

    // A frame of the old size still held across the change.
    auto old_made = c.ingest(src, 320, 180);
    ASSERT_TRUE(old_made.has_value());
    // Held in an optional so that the test can choose the moment when the texture returns.
    std::optional<StagedFrame> old = std::move(old_made->first);
    RenderParams p;
    p.rects = {{0.1f, 0.1f, 0.2f, 0.2f}};
    // Makes the small textures exist, so that their removal on the size change below can be
    // observed.
    ASSERT_TRUE(c.render(*old, p).has_value());
    ASSERT_TRUE(c.small_size().has_value());

    // The new output size empties the pool and drops the small textures. Frames still held are
    // untouched, because they own their textures.
    auto bigger = c.ingest(src, 640, 360);
    ASSERT_TRUE(bigger.has_value());
    EXPECT_EQ(c.pooled_textures(), 0u);
    EXPECT_FALSE(c.small_size().has_value());
    EXPECT_EQ(c.output_size(), (std::pair{640u, 360u}));

    // The old frame's texture goes back to the pool, but ingest at the new
    // size never hands it out.
    old.reset();
    EXPECT_EQ(c.pooled_textures(), 1u);
    auto next = c.ingest(src, 640, 360);
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->first.texture()->width(), 640u);
    EXPECT_EQ(next->first.texture()->height(), 360u);
    // Zero shows that the texture of the old size was removed rather than left behind: the new
    // frame needed a texture of its own, and the previous 640 x 360 one is still held by bigger.
    EXPECT_EQ(c.pooled_textures(), 0u);
}

TEST(CompositorPool, FramesDroppedOnOtherThreadsReturnToThePool) {
    // The engine thread ingests while analysis threads read and drop shared frames.
    auto c = make();
    auto src = bgra_frame(320, 180);
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::shared_ptr<StagedFrame>> queue;
    bool done = false;
    std::atomic<int> read{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 2; ++t)
        readers.emplace_back([&] {
            // Each reader has its own FrameInputs, because its output buffers are reused from call
            // to call.
            FrameInputs in = c.inputs();
            const std::array<std::array<float, 4>, 1> line = {{{10, 10, 100, 20}}};
            for (;;) {
                std::shared_ptr<StagedFrame> f;
                {
                    std::unique_lock lock(m);
                    cv.wait(lock, [&] { return done || !queue.empty(); });
                    // Leaves only when the queue is empty, even after done is set. Remaining
                    // frames are still processed, which the final count of 60 relies on.
                    if (queue.empty()) return;
                    f = std::move(queue.front());
                    queue.pop_front();
                }
                // Runs outside the lock, so readers work in parallel with each other and with the
                // ingesting thread. If f is the last reference, the texture returns to the pool
                // from this thread.
                if (in.text_sigs(*f, line).has_value()) ++read;
            }
        });
    for (int i = 0; i < 60; ++i) {
        auto r = c.ingest(src, 320, 180);
        ASSERT_TRUE(r.has_value());
        // Shared because this thread renders the frame while a reader may be using it; whichever
        // finishes last releases it.
        auto shared = std::make_shared<StagedFrame>(std::move(r->first));
        {
            std::lock_guard lock(m);
            queue.push_back(shared);
        }
        cv.notify_one();
        ASSERT_TRUE(c.render(*shared, RenderParams{}).has_value());
        EXPECT_LE(c.pooled_textures(), TexturePool::kMaxPooled);
    }
    {
        std::lock_guard lock(m);
        // Set under the mutex, so a reader cannot check the condition, miss the change and then
        // sleep through the notification.
        done = true;
    }
    cv.notify_all();
    for (auto& t : readers) t.join();
    EXPECT_EQ(read.load(), 60);
    // All frames are gone once the readers have joined, so at least one texture must have come
    // back.
    EXPECT_GE(c.pooled_textures(), 1u);
    EXPECT_LE(c.pooled_textures(), TexturePool::kMaxPooled);
}

TEST(CompositorPool, StagedFramesOutliveTheCompositor) {
    std::optional<StagedFrame> kept;
    {
        auto c = make();
        auto r = c.ingest(bgra_frame(64, 36), 64, 36);
        ASSERT_TRUE(r.has_value());
        // Moves the frame out of the block, so it is still alive when the compositor is destroyed
        // at the brace.
        kept = std::move(r->first);
    }
    ASSERT_NE(kept->texture(), nullptr);
    kept.reset();  // returns the texture to the pool the frame still holds
}

TEST(CompositorRender, EmptyStagedFrameFails) {
    auto c = make();
    auto r = c.ingest(bgra_frame(64, 36), 64, 36);
    ASSERT_TRUE(r.has_value());
    // Taking the texture leaves the frame object behind without one; render must report that as an
    // error instead of reading through it.
    auto taken = r->first.take_texture();
    ASSERT_TRUE(taken.has_value());
    auto out = c.render(r->first, RenderParams{});
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().full_text(), "leeres Bild");
}

// ---------------------------------------------------------------------------
// Analysis inputs

class FrameInputsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Seed 4 matters: the scroll test below rebuilds this same picture one pixel further
        // right.
        auto r = comp.ingest(bgra_frame(1280, 720, 4), 1280, 720);
        ASSERT_TRUE(r.has_value());
        frame = std::make_shared<StagedFrame>(std::move(r->first));
    }
    Compositor comp = make();
    std::shared_ptr<StagedFrame> frame;
};

TEST_F(FrameInputsTest, EveryOperationFailsOnAnEmptyFrame) {
    FrameInputs in = comp.inputs();
    // A default-constructed frame has no texture. The other arguments are valid, so the error can
    // come only from the frame.
    StagedFrame empty;
    const std::array<std::array<float, 4>, 1> lines = {{{0, 0, 10, 10}}};
    const std::array<std::uint32_t, 1> widths = {10};
    const std::array<std::array<float, 3>, 1> crops = {{{0, 0, 10}}};
    EXPECT_EQ(in.text_input(empty, 32, 32, 1.0f).error().full_text(), "leeres Bild");
    EXPECT_EQ(in.text_lines(empty, lines, widths, 32).error().full_text(), "leeres Bild");
    EXPECT_EQ(in.classify_input(empty, crops, 8).error().full_text(), "leeres Bild");
    EXPECT_EQ(in.text_sigs(empty, lines).error().full_text(), "leeres Bild");
}

TEST_F(FrameInputsTest, ClassifyInputSizes) {
    FrameInputs in = comp.inputs();
    const std::array<std::array<float, 3>, 5> crops = {
        {{0, 0, 720}, {560, 0, 720}, {100, 100, 300}, {0, 0, 224}, {900, 400, 300}}};
    auto r = in.classify_input(*frame, crops, 224);
    ASSERT_TRUE(r.has_value());
    // 5 crops * 3 planes * 224 * 224 values.
    EXPECT_EQ(r->size(), 752640u);
    auto none = in.classify_input(*frame, {}, 224);
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
    // A size of 0 succeeds with an empty result, just as an empty crop list does.
    EXPECT_TRUE(in.classify_input(*frame, crops, 0)->empty());
}

TEST_F(FrameInputsTest, TextLinesPadEachLineWithZeros) {
    FrameInputs in = comp.inputs();
    const std::array<std::array<float, 4>, 3> lines = {
        {{10, 10, 300, 30}, {50, 100, 120, 24}, {0, 600, 1280, 40}}};
    const std::array<std::uint32_t, 3> widths = {100, 60, 320};
    auto r = in.text_lines(*frame, lines, widths, 320);
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->size(), 3u * 3 * 48 * 320);
    const std::size_t plane = 48 * 320;
    for (std::size_t line = 0; line < 3; ++line)
        for (std::size_t p = 0; p < 3; ++p)
            for (std::size_t y = 0; y < 48; ++y)
                for (std::size_t x = 0; x < 320; ++x) {
                    const float v = (*r)[line * 3 * plane + p * plane + y * 320 + x];
                    if (x >= widths[line]) {
                        // Exact zero, not a tolerance: columns past the line's width are padding
                        // and must hold no filtered picture.
                        ASSERT_EQ(v, 0.0f) << line << " " << x;
                    } else {
                        ASSERT_GE(v, -1.0f);
                        ASSERT_LE(v, 1.0f);
                    }
                }
}

TEST_F(FrameInputsTest, TextLinesWithoutWidthsFail) {
    FrameInputs in = comp.inputs();
    const std::array<std::array<float, 4>, 2> lines = {{{10, 10, 300, 30}, {10, 50, 300, 30}}};
    EXPECT_EQ(in.text_lines(*frame, lines, {}, 320).error().full_text(), "leere Daten");
    // Fewer widths than lines would read past the list: refused the same way.
    const std::array<std::uint32_t, 1> one = {100};
    EXPECT_EQ(in.text_lines(*frame, lines, one, 320).error().full_text(), "leere Daten");
    // Missing widths matter only when there are lines; with none, the call succeeds and returns
    // nothing.
    EXPECT_TRUE(in.text_lines(*frame, {}, {}, 320)->empty());
}

TEST_F(FrameInputsTest, TextSigsAre256PerLine) {
    FrameInputs in = comp.inputs();
    const std::array<std::array<float, 4>, 3> lines = {
        {{10, 10, 300, 30}, {50, 100, 120, 24}, {0, 600, 1280, 40}}};
    auto r = in.text_sigs(*frame, lines);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->size(), 768u);
    auto none = in.text_sigs(*frame, {});
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
    EXPECT_EQ(in.cache_info().sigs, 768u);  // the empty call made no buffer
    // One buffer of 3 * 256 values was made, and the empty call neither replaced nor shrank it.
    EXPECT_EQ(in.cache_info().made, 1u);
}

TEST_F(FrameInputsTest, TextSigIgnoresSubPixelOffsetsOfWholePixelScrolls) {
    // The same content one pixel further right, the line rect moved with it:
    // 10.7 -> 11.7 keeps the fractional part, so every value is identical.
    auto shifted_src = PixelBuffer::create(PixelFormat::BGRA, 1280, 720);
    ASSERT_TRUE(shifted_src.has_value());
    const auto v = view_of(*shifted_src);
    for (std::uint32_t y = 0; y < 720; ++y) {
        auto* row = reinterpret_cast<std::uint8_t*>(v.row(y));
        for (std::uint32_t x = 0; x < 1280; ++x)
            for (int ch = 0; ch < 4; ++ch)
                row[4 * x + ch] = pattern_byte(x == 0 ? 0 : x - 1, y, ch, 4);
    }
    auto shifted = comp.ingest(*shifted_src, 1280, 720);
    ASSERT_TRUE(shifted.has_value());
    FrameInputs in = comp.inputs();
    const std::array<std::array<float, 4>, 1> a = {{{10.7f, 20.3f, 300.0f, 24.0f}}};
    const std::array<std::array<float, 4>, 1> b = {{{11.7f, 20.3f, 300.0f, 24.0f}}};
    auto sa = in.text_sigs(*frame, a);
    ASSERT_TRUE(sa.has_value());
    // The next call of the same size writes the same cached buffer: keep a copy of the first.
    const std::vector<float> first(sa->begin(), sa->end());
    auto sb = in.text_sigs(shifted->first, b);
    ASSERT_TRUE(sb.has_value());
    // Exact equality is intended: the same pixels with the same fractional offset must give the
    // same sums.
    EXPECT_EQ(first, std::vector<float>(sb->begin(), sb->end()));
}

TEST_F(FrameInputsTest, OutputBuffersAreReusedWhileTheSizeStays) {
    FrameInputs in = comp.inputs();
    ASSERT_TRUE(in.text_input(*frame, 960, 544, 0.75f).has_value());
    EXPECT_EQ(in.cache_info().made, 1u);
    // The cache counts pixels, one word each, while the returned size counts bytes, four times as
    // many.
    EXPECT_EQ(in.cache_info().text, 960u * 544u);
    auto small = in.text_input(*frame, 640, 352, 0.5f);
    ASSERT_TRUE(small.has_value());
    EXPECT_EQ(small->size(), 640u * 352u * 4u);
    // A different size replaces the buffer, so the result of the first call must not be used after
    // this point.
    EXPECT_EQ(in.cache_info().made, 2u);
    for (int i = 0; i < 3; ++i) {
        // The result is the cached buffer itself, handed out again without a copy.
        auto again = in.text_input(*frame, 640, 352, 0.5f);
        ASSERT_TRUE(again.has_value());
        // Comparing addresses proves the reuse. The span in small stays valid because the size
        // does not change, but its contents are rewritten by each call.
        EXPECT_EQ(again->data(), small->data());
        EXPECT_EQ(again->size(), small->size());
    }
    EXPECT_EQ(in.cache_info().made, 2u);
    // A fresh context starts with empty caches.
    EXPECT_EQ(comp.inputs().cache_info().made, 0u);
}

TEST_F(FrameInputsTest, TextInputIsPaddedBlack) {
    FrameInputs in = comp.inputs();
    auto r = in.text_input(*frame, 1024, 736, 0.75f);  // content 960 x 540
    ASSERT_TRUE(r.has_value());
    const auto at = [&](std::size_t x, std::size_t y) {
        const std::uint8_t* p = r->data() + (y * 1024 + x) * 4;
        return std::array<std::uint8_t, 4>{p[0], p[1], p[2], p[3]};
    };
    // First column past the content, and below it the first row past it: 1280 * 0.75 = 960 and 720
    // * 0.75 = 540.
    EXPECT_EQ(at(960, 10), (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
    EXPECT_EQ(at(10, 540), (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
    // The last content pixel: its fourth byte is 0 too, although the frame's own alpha is 255.
    EXPECT_EQ(at(959, 539)[3], 0);
}

TEST_F(FrameInputsTest, ContextsWorkFromSeveralThreadsAtOnce) {
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
            FrameInputs in = comp.inputs();
            const std::array<std::array<float, 3>, 2> crops = {
                {{0, 0, 300}, {100.0f * static_cast<float>(t), 50, 400}}};
            for (int i = 0; i < 20; ++i) {
                auto a = in.classify_input(*frame, crops, 64);
                auto b = in.text_input(*frame, 320, 192, 0.25f);
                // Both results are alive together, so crops and text must use separate buffers.
                // Failures are counted and checked after the join, on the test's own thread.
                if (!a || !b || a->size() != 2u * 3 * 64 * 64) ++failures;
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace kestrovane::media
