/*
 * Checks the JPEG step of the delay: single grey planes are encoded and decoded, and whole NV12
 * frames are split into planes and joined again. Round trips compare against a smooth ramp within
 * a small tolerance, because JPEG is lossy. A marker walker reads the encoded bytes directly to
 * pin down the format, and the failure tests check the messages as well as the refusal. The last
 * tests cover the black frame and the upper bound of the delay.
 */
#include "kestrovane/engine/delay/jpeg.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "kestrovane/engine/delay_line.hpp"

namespace kestrovane::engine::delay {
namespace {

// A smooth diagonal ramp from 20 to 220: what JPEG keeps well, so a round trip stays close.
std::vector<std::uint8_t> ramp(std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> plane(std::size_t{width} * height);
    // The largest x + y is width + height - 2, below the span, so the brightness cannot reach 220
    // and the division is never by zero.
    const std::size_t span = std::size_t{width} + height;
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            plane[std::size_t{y} * width + x] =
                static_cast<std::uint8_t>(20 + (std::size_t{x} + y) * 200 / span);
    return plane;
}

// Walks the length of the first plane, so the second must be at least as long. The bytes are
// promoted to int before subtracting, so a negative difference does not wrap.
int largest_difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    int most = 0;
    for (std::size_t i = 0; i < a.size(); ++i) most = std::max(most, std::abs(a[i] - b[i]));
    return most;
}

// The segment that follows the first occurrence of a marker (0xFF, code), without its length.
std::vector<std::uint8_t> segment(const std::vector<std::uint8_t>& jpeg, std::uint8_t code) {
    // Starts behind the two-byte start marker and goes on only while a marker and its length field
    // are both readable.
    for (std::size_t i = 2; i + 4 <= jpeg.size();) {
        if (jpeg[i] != 0xFF) return {};
        // The length is stored high byte first and counts its own two bytes: a quantisation table
        // segment of length 67 carries 65 bytes of content. The next marker therefore sits at i +
        // 2 + length.
        const std::size_t length = (std::size_t{jpeg[i + 2]} << 8) | jpeg[i + 3];
        if (jpeg[i + 1] == code)
            return {jpeg.begin() + static_cast<std::ptrdiff_t>(i + 4),
                    jpeg.begin() + static_cast<std::ptrdiff_t>(i + 2 + length)};
        // Entropy-coded data has no length fields to step over, so the walk must end here.
        if (jpeg[i + 1] == 0xDA) return {};  // image data follows
        i += 2 + length;
    }
    // An empty result stands for a marker that was not found, which the checks for absent segments
    // rely on.
    return {};
}

TEST(DelayJpeg, PlanesOfManySizesComeBackCloseToTheOriginal) {
    // 1 x 1 and 7 x 5 do not fill whole 8 x 8 blocks, so they show that padding is cut off again
    // after decoding.
    const std::array<std::array<std::uint32_t, 2>, 6> sizes = {
        {{1, 1}, {8, 8}, {7, 5}, {64, 48}, {640, 360}, {1920, 1080}}};
    for (const auto& [w, h] : sizes) {
        const std::vector<std::uint8_t> plane = ramp(w, h);
        auto jpeg = encode_plane(plane, w, h);
        ASSERT_TRUE(jpeg) << w << "x" << h << ": " << jpeg.error().full_text();
        ASSERT_GE(jpeg->size(), 4u);
        EXPECT_EQ((*jpeg)[0], 0xFF);
        EXPECT_EQ((*jpeg)[1], 0xD8);
        // The decoder is told only the expected byte count; width and height come from the JPEG
        // itself.
        auto back = decode_plane(*jpeg, plane.size());
        ASSERT_TRUE(back) << w << "x" << h << ": " << back.error().full_text();
        ASSERT_EQ(back->size(), plane.size());
        EXPECT_LE(largest_difference(plane, *back), 8) << w << "x" << h;
    }
}

TEST(DelayJpeg, WritesBaselineGreyJfifAtQuality82WithTheStandardTables) {
    auto jpeg = encode_plane(ramp(64, 64), 64, 64);
    ASSERT_TRUE(jpeg);

    const std::vector<std::uint8_t> app0 = segment(*jpeg, 0xE0);
    ASSERT_GE(app0.size(), 5u) << "no JFIF header";
    EXPECT_EQ(std::string(app0.begin(), app0.begin() + 4), "JFIF");

    // The nine bytes are precision, height (2), width (2), component count, then id, sampling and
    // table number of the one component. That puts the count at index 5 and the sampling at 7.
    const std::vector<std::uint8_t> sof = segment(*jpeg, 0xC0);  // baseline
    ASSERT_EQ(sof.size(), 9u) << "not a baseline frame with one component";
    EXPECT_EQ(sof[5], 1) << "components";
    EXPECT_EQ(sof[7], 0x11) << "sampling";
    EXPECT_TRUE(segment(*jpeg, 0xC2).empty()) << "progressive";
    EXPECT_TRUE(segment(*jpeg, 0xDD).empty()) << "restart markers";

    // The luminance table of the standard scaled for quality 82: scale 36.
    constexpr std::array<int, 64> kLuminance = {
        16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
        14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
        18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
        49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
    std::vector<int> expected;
    // The scale is 200 - 2 * 82 = 36 percent with rounding: the first entry, 16, becomes (576 +
    // 50) / 100 = 6. The clamp keeps an entry from becoming 0, which is not a valid divisor.
    for (int entry : kLuminance) expected.push_back(std::clamp((entry * 36 + 50) / 100, 1, 255));
    const std::vector<std::uint8_t> dqt = segment(*jpeg, 0xDB);
    ASSERT_EQ(dqt.size(), 65u);
    EXPECT_EQ(dqt[0], 0) << "8-bit table 0";
    // The DC entry comes first in either order, so it can be compared directly, but only before
    // the sorting below.
    EXPECT_EQ(dqt[1], expected[0]) << "DC entry";
    std::vector<int> written(dqt.begin() + 1, dqt.end());
    // The file stores the table in zigzag order and the array above is in rows; sorting both
    // compares the values without depending on the order.
    std::ranges::sort(written);
    std::ranges::sort(expected);
    EXPECT_EQ(written, expected);

    // The standard DC luminance code lengths, not ones optimised for this image.
    const std::vector<std::uint8_t> dht = segment(*jpeg, 0xC4);
    ASSERT_GE(dht.size(), 17u);
    EXPECT_EQ(dht[0], 0x00) << "DC table 0 first";
    const std::vector<std::uint8_t> lengths(dht.begin() + 1, dht.begin() + 17);
    // Entry n counts the codes of n + 1 bits: none of one bit, one of two, five of three. Together
    // they make the 12 DC categories.
    EXPECT_EQ(lengths, (std::vector<std::uint8_t>{0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(DelayJpeg, RefusesWhatItCannotEncode) {
    struct Case {
        const char* name;
        std::uint32_t width;
        std::uint32_t height;
        std::size_t bytes;
    };
    // Each case breaks one rule. The first three supply exactly width * height bytes, so only the
    // dimension can be at fault: JPEG has 16 bits for each side, at most 65535. The last lacks one
    // of 64 pixels.
    const Case cases[] = {
        {"zero width", 0, 8, 0},
        {"zero height", 8, 0, 0},
        {"wider than JPEG can say", 70000, 1, 70000},
        {"fewer pixels than the size", 8, 8, 63},
    };
    for (const Case& c : cases) {
        const std::vector<std::uint8_t> pixels(c.bytes, 100);
        auto jpeg = encode_plane(pixels, c.width, c.height);
        ASSERT_FALSE(jpeg) << c.name;
        EXPECT_EQ(jpeg.error().message(), "JPEG kodieren") << c.name;
        // The chain holds the general message and the specific reason beneath it.
        EXPECT_EQ(jpeg.error().chain().size(), 2u) << c.name;
    }
}

TEST(DelayJpeg, DecodingChecksTheDataAndTheSize) {
    auto good = encode_plane(ramp(32, 16), 32, 16);
    ASSERT_TRUE(good);
    std::vector<std::uint8_t> garbage(500);
    // The fixed seed gives the same garbage on every run.
    std::mt19937 random(7);
    for (auto& b : garbage) b = static_cast<std::uint8_t>(random());
    const std::vector<std::uint8_t> truncated(good->begin(), good->begin() + good->size() / 2);
    // Encoding this width works while decoding refuses it. Its expected size below is correct, so
    // the refusal comes from the width.
    auto wide = encode_plane(std::vector<std::uint8_t>(16385, 50), 16385, 1);
    ASSERT_TRUE(wide);

    struct Case {
        const char* name;
        std::vector<std::uint8_t> jpeg;
        std::size_t expected;
        const char* message;
    };
    // The wrong-size case is a valid JPEG of 512 pixels with 511 expected, hence its own message.
    // The empty input fails although its expected size of 0 matches.
    const Case cases[] = {
        {"wrong size", *good, 32 * 16 - 1, "JPEG-Größe passt nicht"},
        {"garbage", garbage, 100, "JPEG dekodieren"},
        {"empty", {}, 0, "JPEG dekodieren"},
        {"cut short", truncated, 32 * 16, "JPEG dekodieren"},
        {"wider than the decoder allows", *wide, 16385, "JPEG dekodieren"},
    };
    for (const Case& c : cases) {
        auto plane = decode_plane(c.jpeg, c.expected);
        ASSERT_FALSE(plane) << c.name;
        EXPECT_EQ(plane.error().message(), c.message) << c.name;
        if (std::string_view(c.message) == "JPEG dekodieren") {
            EXPECT_EQ(plane.error().chain().size(), 2u) << c.name << ": the decoder's reason";
        }
    }
}

TEST(DelayJpeg, AFailedDecodeDoesNotSpoilTheNext) {
    const std::vector<std::uint8_t> plane = ramp(32, 32);
    auto good = encode_plane(plane, 32, 32);
    ASSERT_TRUE(good);
    const std::vector<std::uint8_t> truncated(good->begin(), good->begin() + good->size() / 2);
    // Alternating bad and good input shows up anything a failed decode leaves behind for the next
    // call.
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(decode_plane(truncated, plane.size()));
        auto back = decode_plane(*good, plane.size());
        ASSERT_TRUE(back) << back.error().full_text();
        EXPECT_LE(largest_difference(plane, *back), 8);
    }
}

// A frame whose Cb and Cr planes differ everywhere: swapping or misreading the interleaved pairs
// shows at once.
TEST(DelayFrame, JobPlanesSplitAndJoinTheChromaPairs) {
    constexpr std::uint32_t kWidth = 48;
    constexpr std::uint32_t kHeight = 32;
    std::vector<std::uint8_t> nv12 = ramp(kWidth, kHeight);
    // The chroma part is half as long as the luma: 768 bytes here, or 384 pairs, with i counting
    // bytes.
    for (std::size_t i = 0; i < std::size_t{kWidth} * kHeight / 2; i += 2) {
        nv12.push_back(60);
        nv12.push_back(200);
    }
    const DelayJob job{3, 1, nv12, kWidth, kHeight};
    auto planes = encode_job(job);
    ASSERT_TRUE(planes) << planes.error().full_text();
    EXPECT_EQ(planes->width, kWidth);
    EXPECT_EQ(planes->height, kHeight);
    auto back = decode_frame(*planes);
    ASSERT_TRUE(back) << back.error().full_text();
    ASSERT_EQ(back->size(), nv12.size());
    // Swapped chroma would differ by 140, far beyond the tolerance of 8.
    EXPECT_LE(largest_difference(nv12, *back), 8);

    DelayJob short_job = job;
    // A single missing byte is enough for the job to be refused.
    short_job.nv12.resize(nv12.size() - 1);
    EXPECT_FALSE(encode_job(short_job));

    Planes damaged = *planes;
    // Only one of the three planes is cut, so the whole frame must fail even though the other two
    // still decode.
    damaged.v.resize(damaged.v.size() / 3);
    auto broken = decode_frame(damaged);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().message(), "JPEG dekodieren");
}

TEST(DelayFrame, BlackIsZeroLumaAndNeutralChroma) {
    const std::vector<std::uint8_t> black = black_nv12(4, 2);
    // 4 x 2 pixels give eight luma bytes and two chroma pairs. Chroma is neutral at 128; zeros
    // there would tint the picture.
    EXPECT_EQ(black, (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 128, 128, 128, 128}));
}

TEST(DelayFrame, DelayIsBoundedByTwoMinutes) {
    using std::chrono::milliseconds;
    struct Case {
        std::uint32_t ms;
        core::Duration delay;
    };
    // 120,001 is the first value to be cut back. 4,000,000,000 does not fit a signed 32-bit
    // integer, so it would expose a narrowing before the bound is applied.
    const Case cases[] = {{0, milliseconds(0)},
                          {1, milliseconds(1)},
                          {120'000, milliseconds(120'000)},
                          {120'001, milliseconds(120'000)},
                          {4'000'000'000u, milliseconds(120'000)}};
    for (const Case& c : cases) EXPECT_EQ(delay_for(c.ms), c.delay) << c.ms;
}

}  // namespace
}  // namespace kestrovane::engine::delay
