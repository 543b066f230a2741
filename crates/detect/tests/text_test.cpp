/*
 * Checks the path from picture to text in stages: pixels become the detector's input tensor, the
 * probability map is cut into boxes, and line images become class scores. The det_tensor and boxes
 * tests work on hand-made data with expected values that can be recomputed on paper. The model
 * tests load a detector or reader at a fixed size, look at the session's input shape, and then run
 * it with inputs of right and wrong length. Those that use the real models call
 * require_text_models() before any load, and the model folder is switched through the
 * KESTROVANE_MODELS variable.
 */
#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "helpers.hpp"
#include "kestrovane/detect/text.hpp"

namespace kestrovane::detect::text {
namespace {

using testing::EnvGuard;

// ---------------------------------------------------------------------------------------------
// det_tensor

TEST(DetTensor, NormalisesIntoBlueGreenRedPlanes) {
    // White, black, and a pixel whose three bytes differ so the plane order shows; byte 3 ignored.
    const std::vector<std::uint8_t> px = {255, 255, 255, 7, 0, 0, 0, 200, 10, 20, 30, 0};
    // The result is planar: with 3 pixels, value i of plane p sits at t[p * 3 + i], so t[0], t[3]
    // and t[6] all belong to the white pixel.
    const auto t = det_tensor(px, 3, 1);
    ASSERT_EQ(t.size(), 9u);
    const auto norm = [](int v, float mean, float sd) {
        return (static_cast<float>(v) / 255.0f - mean) / sd;
    };
    // Plane 0 (blue), 1 (green), 2 (red), each holding the three pixels.
    EXPECT_NEAR(t[0], 2.2489f, 1e-4f);
    // Each plane has its own mean and deviation, so white gives three different values: (1 -
    // 0.485) / 0.229 = 2.2489 in plane 0, but (1 - 0.456) / 0.224 = 2.4286 here.
    EXPECT_NEAR(t[3], 2.4286f, 1e-4f);
    EXPECT_NEAR(t[6], 2.64f, 1e-4f);
    EXPECT_NEAR(t[1], -2.1179f, 1e-4f);
    EXPECT_NEAR(t[4], -2.0357f, 1e-4f);
    EXPECT_NEAR(t[7], -1.8044f, 1e-4f);
    // Byte 2 of the third pixel (30) must land in plane 0 and byte 0 (10) in plane 2. The
    // comparison is exact, so a change in how det_tensor rounds also shows up here.
    EXPECT_EQ(t[2], norm(30, 0.485f, 0.229f));
    EXPECT_EQ(t[5], norm(20, 0.456f, 0.224f));
    EXPECT_EQ(t[8], norm(10, 0.406f, 0.225f));
}

TEST(DetTensor, EveryPixelOfEveryRunAndShortInputs) {
    // 37 × 3 pixels do not split evenly over the workers; each pixel's value is its index mod 256.
    constexpr std::uint32_t kWidth = 37, kHeight = 3;
    std::vector<std::uint8_t> px(4 * kWidth * kHeight);
    // The byte is i * 7 mod 256, for example 259 mod 256 = 3 for pixel 37. As 7 is odd and there
    // are only 111 pixels, no two share a value, so a pixel written to the wrong place is noticed.
    for (std::size_t i = 0; i < kWidth * kHeight; ++i)
        px[4 * i] = px[4 * i + 1] = px[4 * i + 2] = static_cast<std::uint8_t>(i * 7);
    const auto full = det_tensor(px, kWidth, kHeight);
    for (std::size_t i = 0; i < kWidth * kHeight; ++i) {
        // A 1 × 1 picture of the same grey is the reference: its three values are what the big
        // picture must hold at index i of each plane, bit for bit.
        const auto one =
            det_tensor(std::vector<std::uint8_t>{px[4 * i], px[4 * i], px[4 * i], 0}, 1, 1);
        ASSERT_EQ(full[i], one[0]) << i;
        ASSERT_EQ(full[kWidth * kHeight + i], one[1]) << i;
        ASSERT_EQ(full[2 * kWidth * kHeight + i], one[2]) << i;
    }
    // A picture shorter than the size (10 whole pixels and a stray byte): the rest stays 0.0.
    std::vector<std::uint8_t> short_px(px.begin(), px.begin() + 41);
    // 41 bytes are 10 pixels of 4 bytes plus one; the tensor still has its full size, and the
    // incomplete eleventh pixel counts as missing.
    const auto part = det_tensor(short_px, kWidth, kHeight);
    ASSERT_EQ(part.size(), 3u * kWidth * kHeight);
    for (std::size_t i = 0; i < kWidth * kHeight; ++i) {
        for (std::size_t p = 0; p < 3; ++p) {
            if (i < 10)
                EXPECT_EQ(part[p * kWidth * kHeight + i], full[p * kWidth * kHeight + i]);
            else
                EXPECT_EQ(part[p * kWidth * kHeight + i], 0.0f) << i;
        }
    }
    // No input at all still gives 3 × 4 × 2 = 24 zeros, while a width of 0 gives an empty tensor.
    EXPECT_EQ(det_tensor({}, 4, 2), std::vector<float>(24, 0.0f));
    EXPECT_TRUE(det_tensor(px, 0, 5).empty());
}

// ---------------------------------------------------------------------------------------------
// boxes

struct Map {
    std::uint32_t w, h;
    // Row by row, w values to a row, as boxes() reads it.
    std::vector<float> v;
    Map(std::uint32_t width, std::uint32_t height)
        : w(width), h(height), v(std::size_t{width} * height, 0.0f) {}
    // Overwrites a rectangle and returns the map so that calls can be chained. There is no bounds
    // check: the rectangle must lie inside the map.
    Map& fill(std::uint32_t x, std::uint32_t y, std::uint32_t fw, std::uint32_t fh, float p) {
        for (std::uint32_t j = y; j < y + fh; ++j)
            for (std::uint32_t i = x; i < x + fw; ++i) v[j * w + i] = p;
        return *this;
    }
};

TEST(Boxes, HandMadeMaps) {
    struct Case {
        const char* what;
        Map map;
        std::vector<Box> expected;
    };
    std::vector<Case> cases;
    // A box is the component's bounding box grown on each side by area × 1.5 / perimeter. For 2 ×
    // 2 that is 4 × 1.5 / 8 = 0.75, so columns 10 to 12 (end exclusive) become 9.25 to 12.75.
    cases.push_back({"a 2 x 2 component at column 10, row 5",
                     Map(20, 10).fill(10, 5, 2, 2, 0.9f),
                     {{9.25f, 4.25f, 12.75f, 7.75f}}});
    // The pixel threshold is strict (a pixel must exceed 0.2), whereas the box threshold further
    // down admits a mean equal to it.
    cases.push_back({"probability equal to the bin threshold is no text",
                     Map(20, 10).fill(10, 5, 2, 2, 0.2f),
                     {}});
    cases.push_back({"one pixel high or wide is dropped",
                     Map(20, 10).fill(1, 1, 10, 1, 0.9f).fill(15, 2, 1, 6, 0.9f),
                     {}});
    cases.push_back({"mean equal to the box threshold is kept",
                     Map(20, 10).fill(3, 3, 2, 2, 0.4f),
                     {{2.25f, 2.25f, 5.75f, 5.75f}}});
    cases.push_back(
        {"mean below the box threshold is dropped", Map(20, 10).fill(3, 3, 2, 2, 0.39f), {}});
    // The growth is 8 × 1.5 / 12 = 1, which takes x0 to -1: boxes() does not clip to the map, so a
    // caller that cuts pictures from the boxes has to.
    cases.push_back({"a component along the left edge grows past it",
                     Map(20, 10).fill(0, 2, 4, 2, 0.9f),
                     {{-1.0f, 1.0f, 5.0f, 5.0f}}});
    {
        // Two 2 x 2 squares touching only at a corner stay two components.
        Map m(10, 10);
        // The grown boxes overlap between 3.25 and 4.75, yet they stay separate: joining is
        // decided on pixels sharing a side, not on the finished boxes.
        m.fill(2, 2, 2, 2, 0.9f).fill(4, 4, 2, 2, 0.9f);
        cases.push_back({"diagonal neighbours do not join",
                         m,
                         {{1.25f, 1.25f, 4.75f, 4.75f}, {3.25f, 3.25f, 6.75f, 6.75f}}});
    }
    {
        // Components come out in the raster order of their first pixel: the lower one starts first
        // because its top row is higher up on the left.
        Map m(30, 10);
        m.fill(20, 1, 3, 2, 0.9f).fill(2, 0, 2, 6, 0.9f);
        // An L shape: mean of mixed probabilities, bounding box over both arms.
        m.fill(10, 4, 6, 2, 0.5f).fill(10, 6, 2, 3, 0.5f);
        // The growth comes from the bounding box, not the pixel count: the L has 18 pixels, but d3
        // uses its 6 × 5 box, 45 / 22 or about 2.05.
        const float d1 = 2 * 6 * 1.5f / (2 * 8), d2 = 3 * 2 * 1.5f / (2 * 5),
                    d3 = 6 * 5 * 1.5f / (2 * 11);
        cases.push_back({"raster order and a bounding box over an L",
                         m,
                         {{2 - d1, 0 - d1, 4 + d1, 6 + d1},
                          {20 - d2, 1 - d2, 23 + d2, 3 + d2},
                          {10 - d3, 4 - d3, 16 + d3, 9 + d3}}});
    }
    cases.push_back({"an empty map", Map(0, 7), {}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto got = boxes(c.map.v, c.map.w, c.map.h, 0.2f, 0.4f);
        // Boxes are compared by position, so their order matters; a differing count must stop the
        // test here, before the loop indexes past the expected list.
        ASSERT_EQ(got.size(), c.expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_FLOAT_EQ(got[i].x0, c.expected[i].x0) << i;
            EXPECT_FLOAT_EQ(got[i].y0, c.expected[i].y0) << i;
            EXPECT_FLOAT_EQ(got[i].x1, c.expected[i].x1) << i;
            EXPECT_FLOAT_EQ(got[i].y1, c.expected[i].y1) << i;
        }
    }
}

TEST(Boxes, MapShorterThanItsSizeGivesNothing) {
    // 10 values cannot fill a 4 × 4 map, so even high probabilities give no box.
    const std::vector<float> v(10, 0.9f);
    EXPECT_TRUE(boxes(v, 4, 4, 0.2f, 0.4f).empty());
    // Only the first W × H values count.
    std::vector<float> longer(20, 0.0f);
    // The first 8 values are the top two rows, one 4 × 2 component; values 16 to 19 lie beyond the
    // 16 that the map holds.
    for (std::size_t i = 0; i < 8; ++i) longer[i] = 0.9f;
    for (std::size_t i = 16; i < 20; ++i) longer[i] = 0.9f;
    EXPECT_EQ(boxes(longer, 4, 4, 0.2f, 0.4f).size(), 1u);
}

// ---------------------------------------------------------------------------------------------
// Text detector and reader on the real models.

TEST(TextDetector, LoadsAtAFixedSizeAndRuns) {
    testing::require_text_models();
    // The capture has to exist before load(), whose message is checked below.
    testing::LogCapture log;
    auto det = TextDetector::load(320, 96);
    ASSERT_TRUE(det.has_value()) << det.error().full_text();
    // The shape is batch, channels, height, width, so the 320 × 96 passed to load() appears with
    // its sides swapped.
    EXPECT_EQ(det->session().input_shape(0).value(), (std::vector<std::int64_t>{1, 3, 96, 320}));
    const auto path = std::filesystem::canonical(testing::real_models() / "ocr-det.onnx");
    EXPECT_TRUE(log.has("info", "kestrovane_detect::text",
                        "Text-Erkennung geladen: " + path.string() + " (320×96)"))
        << log.text();

    // One row short, 960 floats too few: run() must report an error instead of padding the input.
    auto wrong = det->run(std::vector<float>(3 * 320 * 95, 0.0f));
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error().full_text(), "falsche Eingabegröße");

    // A blank white picture: one probability per pixel, and no text in it.
    const std::vector<std::uint8_t> white(4 * 320 * 96, 255);
    auto out = det->run(det_tensor(white, 320, 96));
    ASSERT_TRUE(out.has_value()) << out.error().full_text();
    ASSERT_EQ(out->probabilities.size(), 320u * 96u);
    EXPECT_TRUE(boxes(out->probabilities, 320, 96, 0.2f, 0.4f).empty());
}

TEST(TextReader, LoadsAndRunsTheRealLineCount) {
    testing::require_text_models();
    testing::LogCapture log;
    auto reader = TextReader::load(2, 320);
    ASSERT_TRUE(reader.has_value()) << reader.error().full_text();
    // On the CPU provider the batch stays free: a run costs only its real lines.
    ASSERT_EQ(reader->session().provider(), Provider::Cpu);
    EXPECT_FALSE(reader->padded_batch());
    // -1 marks the free batch dimension; the line count given to load() is only an upper limit
    // here, while height and width are fixed.
    EXPECT_EQ(reader->session().input_shape(0).value(),
              (std::vector<std::int64_t>{-1, 3, 48, 320}));
    EXPECT_EQ(reader->charset()->class_count(), 6625u);
    // The space is the last class, index 6624 of 6625.
    EXPECT_EQ(reader->charset()->space, 6624u);
    const auto path = std::filesystem::canonical(testing::real_models() / "ocr-rec.onnx");
    EXPECT_TRUE(log.has("info", "kestrovane_detect::text",
                        "Text-Lesemodell geladen: " + path.string() + " (2×320, 6625 Zeichen)"))
        << log.text();

    const std::size_t line = 3 * 48 * 320;
    auto none = reader->run({});
    ASSERT_TRUE(none.has_value()) << none.error().full_text();
    EXPECT_TRUE(none->lines.empty());

    // The line count is the number of whole lines in the input, so the 5 extra floats are ignored
    // and one line is read.
    auto one = reader->run(std::vector<float>(line + 5, 1.0f));
    ASSERT_TRUE(one.has_value()) << one.error().full_text();
    ASSERT_EQ(one->lines.size(), 1u);
    EXPECT_EQ(one->lines[0].size(), 40u * 6625u);  // 320 / 8 steps

    // Three lines are more than the two the reader was loaded for, and the whole call is refused
    // rather than cut short.
    auto too_many = reader->run(std::vector<float>(3 * line, 0.0f));
    ASSERT_FALSE(too_many.has_value());
    EXPECT_EQ(too_many.error().full_text(), "zu viele Zeilen");
}

TEST(TextReader, ALineReadsTheSameAloneAndInAFullBatch) {
    // Leaving the batch free must not change what a line reads: the same line alone and as the
    // second of two gives the same scores.
    testing::require_text_models();
    auto reader = TextReader::load(2, 320);
    ASSERT_TRUE(reader.has_value()) << reader.error().full_text();
    const std::size_t line = 3 * 48 * 320;
    std::vector<float> two(2 * line);
    // Fills both lines with a repeatable pattern from -1.0 to 0.99. The first starts at -1.0 and
    // the second at 0.2, so the two lines differ and mixing them up would change the scores.
    for (std::size_t i = 0; i < two.size(); ++i)
        two[i] = static_cast<float>((i * 7919) % 200) / 100.0f - 1.0f;
    // A view of the second line only, which is why its scores are compared with lines[1] of the
    // batch.
    auto alone = reader->run(std::span<const float>(two).subspan(line));
    ASSERT_TRUE(alone.has_value()) << alone.error().full_text();
    auto batch = reader->run(two);
    ASSERT_TRUE(batch.has_value()) << batch.error().full_text();
    ASSERT_EQ(alone->lines.size(), 1u);
    ASSERT_EQ(batch->lines.size(), 2u);
    ASSERT_EQ(alone->lines[0].size(), batch->lines[1].size());
    // Compares by the largest single difference; a small tolerance is left because floating-point
    // results may vary slightly with the batch size.
    float worst = 0.0f;
    for (std::size_t i = 0; i < alone->lines[0].size(); ++i)
        worst = std::max(worst, std::abs(alone->lines[0][i] - batch->lines[1][i]));
    EXPECT_LT(worst, 1e-3f);
}

TEST(TextModels, EitherSpellingOfTheFreeDimensionsIsFixed) {
    // The shipped files name their free dimensions "p2o.DynamicDimension.N"; the generated pair
    // names them "DynamicDimension.N". Both load with static shapes and run.
    testing::require_text_models();
    struct Case {
        const char* what;
        std::filesystem::path folder;
    };
    const Case cases[] = {{"shipped spelling", testing::real_models()},
                          {"plain spelling", testing::test_models() / "text-plain"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Must be set before both loads, since load() takes only sizes and the folder reaches it
        // through this variable.
        EnvGuard models("KESTROVANE_MODELS", c.folder.string());
        auto det = TextDetector::load(64, 32);
        ASSERT_TRUE(det.has_value()) << det.error().full_text();
        EXPECT_EQ(det->session().input_shape(0).value(), (std::vector<std::int64_t>{1, 3, 32, 64}));
        auto map = det->run(det_tensor(std::vector<std::uint8_t>(4 * 64 * 32, 90), 64, 32));
        ASSERT_TRUE(map.has_value()) << map.error().full_text();
        EXPECT_EQ(map->probabilities.size(), 64u * 32u);

        auto reader = TextReader::load(2, 64);
        ASSERT_TRUE(reader.has_value()) << reader.error().full_text();
        EXPECT_EQ(reader->session().input_shape(0).value(),
                  (std::vector<std::int64_t>{-1, 3, 48, 64}));
        auto read = reader->run(std::vector<float>(3 * 48 * 64, 0.5f));
        ASSERT_TRUE(read.has_value()) << read.error().full_text();
        ASSERT_EQ(read->lines.size(), 1u);
        // Only whole steps are required: the scores must divide evenly into rows of one value per
        // class.
        EXPECT_EQ(read->lines[0].size() % reader->charset()->class_count(), 0u);
    }
}

// The mismatch does not stop load(); it is reported by the first run, with the model's class count
// first and the dictionary's second.
TEST(TextReader, ModelWithAnotherDictionaryIsRefused) {
    EnvGuard models("KESTROVANE_MODELS", (testing::test_models() / "rec-6624").string());
    auto reader = TextReader::load(2, 64);
    ASSERT_TRUE(reader.has_value()) << reader.error().full_text();
    auto run = reader->run(std::vector<float>(3 * 48 * 64, 0.5f));
    ASSERT_FALSE(run.has_value());
    EXPECT_EQ(run.error().full_text(), "Wörterbuch passt nicht zum Modell (6624 ≠ 6625)");
}

}  // namespace
}  // namespace kestrovane::detect::text
