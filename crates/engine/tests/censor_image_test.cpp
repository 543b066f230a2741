/*
 * Checks how a picture file becomes RGBA pixels scaled to the censor image box, and which files
 * are refused. The size rule is tested on its own with plain numbers; the other tests write files
 * into the fixture's directory and load them from there. The drawn pictures have a colour edge at
 * a known column, so single output pixels can be predicted.
 */
#include "kestrovane/engine/censor_image.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include "kestrovane/core/testing/temp_dir.hpp"

namespace kestrovane::engine {
namespace {

namespace fs = std::filesystem;

class CensorImageTest : public ::testing::Test {
protected:
    // A picture whose left third is red and the rest blue.
    fs::path write_png(const std::string& name, int width, int height) {
        // The vector starts zeroed, which is why green is never written below.
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                std::uint8_t* px = &pixels[(static_cast<std::size_t>(y) * width + x) * 4];
                // Integer division puts the edge at column 100 for a width of 300 and at 1000 for
                // 3000; the edge column itself is blue.
                const bool left = x < width / 3;
                px[0] = left ? 255 : 0;
                px[2] = left ? 0 : 255;
                px[3] = 255;
            }
        }
        const fs::path path = dir_.path() / name;
        // EXPECT rather than ASSERT, because ASSERT can only be used in functions that return
        // void.
        EXPECT_NE(stbi_write_png(path.c_str(), width, height, 4, pixels.data(), width * 4), 0);
        return path;
    }

    // Only a PNG signature and header chunk claiming the given size: what a picture too large
    // to decode looks like to the size check, without making one.
    fs::path write_png_header(const std::string& name, std::uint32_t width, std::uint32_t height) {
        // PNG stores its integers with the highest byte first: 16385 becomes 00 00 40 01.
        auto be32 = [](std::uint32_t v) {
            return std::array<char, 4>{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                                       static_cast<char>(v >> 8), static_cast<char>(v)};
        };
        const fs::path path = dir_.path() / name;
        // The stream closes when the function returns, so the file is complete before a caller
        // opens it.
        std::ofstream out(path, std::ios::binary);
        out.write("\x89PNG\r\n\x1a\n", 8);
        // The chunk length counts only the data after the type: 4 bytes of width, 4 of height and
        // 5 of format.
        out.write(be32(13).data(), 4);
        out.write("IHDR", 4);
        out.write(be32(width).data(), 4);
        out.write(be32(height).data(), 4);
        out.write("\x08\x06\x00\x00\x00", 5);  // 8-bit RGBA
        out.write("\0\0\0\0", 4);              // CRC, not checked by the size probe
        return path;
    }

    core::testing::TempDir dir_;
};

TEST(FitWithin, KeepsTheAspectRatioAndFillsTheBox) {
    struct Case {
        ImageSize picture;
        ImageSize fitted;
    };
    // The longer side becomes 1024 and the other follows, rounded down: 100 * 1024 / 300 = 341.3
    // gives 341. For 100000 x 1 that would give 0, so the result is raised to 1.
    const Case cases[] = {
        {{300, 100}, {1024, 341}},                               // enlarged
        {{4000, 3000}, {1024, 768}},                             // reduced
        {{1024, 1024}, {1024, 1024}}, {{100000, 1}, {1024, 1}},  // never below one pixel
        {{1, 100000}, {1, 1024}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fit_within(c.picture, kCensorImageBox), c.fitted)
            << c.picture.width << "x" << c.picture.height;
    }
}

TEST_F(CensorImageTest, DecodesAndScalesIntoTheBox) {
    auto image = load_censor_image(write_png("wide.png", 300, 100));
    ASSERT_TRUE(image) << image.error().full_text();
    EXPECT_EQ(image->width, 1024u);
    EXPECT_EQ(image->height, 341u);
    ASSERT_EQ(image->pixels.size(), 1024u * 341u * 4u);
    // The row length of 1024 is fixed here; the size assertion above keeps the reads inside the
    // vector. Widening to int makes a failure print numbers instead of characters.
    auto pixel = [&](std::uint32_t x, std::uint32_t y) {
        const std::uint8_t* px = &image->pixels[(static_cast<std::size_t>(y) * 1024 + x) * 4];
        return std::array<int, 4>{px[0], px[1], px[2], px[3]};
    };
    // Row 170 is the middle. The edge lies near output column 341, so columns 10 and 1000 are far
    // enough away for scaling not to mix the colours.
    EXPECT_EQ(pixel(10, 170), (std::array<int, 4>{255, 0, 0, 255}));
    EXPECT_EQ(pixel(1000, 170), (std::array<int, 4>{0, 0, 255, 255}));
}

TEST_F(CensorImageTest, ReducesLargePicturesByAveraging) {
    auto image = load_censor_image(write_png("large.png", 3000, 2250));
    ASSERT_TRUE(image) << image.error().full_text();
    EXPECT_EQ(image->width, 1024u);
    EXPECT_EQ(image->height, 768u);
    // Output column 341 covers input columns 999 and 1000, on both sides of the colour edge.
    const std::uint8_t* edge = &image->pixels[(384u * 1024 + 341) * 4];
    // One red and one blue column average to 127.5, which rounds up to 128 in both channels.
    // Picking a single nearest pixel would give 0 or 255 instead.
    EXPECT_EQ(edge[0], 128);
    EXPECT_EQ(edge[2], 128);
    // Output column 340 starts at input column 996 and ends before 999, so it must stay pure red.
    const std::uint8_t* red = &image->pixels[(384u * 1024 + 340) * 4];
    EXPECT_EQ(red[0], 255);
    EXPECT_EQ(red[2], 0);
}

TEST_F(CensorImageTest, RefusesWhatItCannotOrMustNotDecode) {
    std::ofstream(dir_.path() / "text.png") << "not a picture";
    struct Case {
        fs::path path;
        const char* error_start;
    };
    // The first two size cases break the side limit, 16385 by a single pixel. 9000 x 9000 keeps
    // both sides legal but needs 324,000,000 bytes at four per pixel, above the 268,435,456 of 256
    // MiB.
    const Case cases[] = {
        {dir_.path() / "missing.png", "Datei nicht lesbar: "},
        {dir_.path() / "text.png", "Datei nicht lesbar: "},
        {write_png_header("wide.png", 16385, 10),
         "Bild zu groß: 16385 × 10 (höchstens 16384 × 16384)"},
        {write_png_header("tall.png", 10, 20000),
         "Bild zu groß: 10 × 20000 (höchstens 16384 × 16384)"},
        {write_png_header("many.png", 9000, 9000),
         "Bild zu groß: 9000 × 9000 (mehr als 256 MiB entpackt)"},
    };
    for (const Case& c : cases) {
        auto image = load_censor_image(c.path);
        ASSERT_FALSE(image) << c.path;
        // Only the start is compared, since the reason after "Datei nicht lesbar: " differs
        // between a missing file and a file that is no picture.
        EXPECT_TRUE(image.error().full_text().starts_with(c.error_start))
            << c.path << ": " << image.error().full_text();
    }
}

}  // namespace
}  // namespace kestrovane::engine
