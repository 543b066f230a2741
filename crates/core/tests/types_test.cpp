/*
 * Pins the values and rules of the core types: detector input sizes, label and enum numbering,
 * name lookup, source equality, box clamping and default hotkeys. Most expectations are literals
 * written out here, so a change to a table or an enum order shows up as a failure. The size tests
 * go from fixed shapes to exact ties between ratios and then to degenerate frames. The tests share
 * no fixture data, but the display language is state that outlives a single call, so the test that
 * switches it also sets it back.
 */
#include "kestrovane/core/types.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

#include "kestrovane/core/i18n.hpp"

namespace kestrovane::core {
namespace {

// One frame size and the input size expected for it from each detector model. The fields are
// filled by position, so their order must match the rows below.
struct DimsCase {
    float width;
    float height;
    InputDims fast;
    InputDims accurate;
    InputDims max;
};

class InputDimsTest : public ::testing::TestWithParam<DimsCase> {};

TEST_P(InputDimsTest, MatchesReferenceSizes) {
    const auto& c = GetParam();
    EXPECT_EQ(input_dims_for(DetectorModel::Fast, c.width, c.height), c.fast);
    EXPECT_EQ(input_dims_for(DetectorModel::Accurate, c.width, c.height), c.accurate);
    EXPECT_EQ(input_dims_for(DetectorModel::Max, c.width, c.height), c.max);
}

// The expected sizes follow from a pixel area and a ratio, each side rounded to a multiple of 32.
// For 1440x1080 with Fast, the area is 480 x 480 = 230400 and the ratio 1.333: sqrt(230400 *
// 1.333) / 32 is about 17.3, giving 544, and sqrt(230400 / 1.333) / 32 is about 12.99, giving 416.
// The 1080x1920 row with Max pins the rounding of halves: sqrt(921600 * 0.5625) / 32 is exactly
// 22.5 and must give 736, where rounding to even would give 704.
INSTANTIATE_TEST_SUITE_P(
    CommonShapes, InputDimsTest,
    ::testing::Values(
        // 16:9 with Max gives 704 rows: sqrt(921600 / 1.778) / 32 is just below 22.5.
        DimsCase{1920, 1080, {640, 352}, {1024, 576}, {1280, 704}},
        DimsCase{1280, 720, {640, 352}, {1024, 576}, {1280, 704}},
        DimsCase{1366, 768, {640, 352}, {1024, 576}, {1280, 704}},
        // 16:10 is closer to 1.778 than to 1.333 in log space.
        DimsCase{1920, 1200, {640, 352}, {1024, 576}, {1280, 704}},
        DimsCase{1440, 1080, {544, 416}, {896, 672}, {1120, 832}},
        DimsCase{1080, 1080, {480, 480}, {768, 768}, {960, 960}},
        DimsCase{2560, 1080, {736, 320}, {1184, 512}, {1472, 640}},
        DimsCase{3440, 1440, {736, 320}, {1184, 512}, {1472, 640}},
        DimsCase{3840, 1080, {960, 256}, {1536, 384}, {1920, 480}},
        DimsCase{5120, 1440, {960, 256}, {1536, 384}, {1920, 480}},
        DimsCase{1080, 1920, {352, 640}, {576, 1024}, {736, 1280}},
        // Height 0 counts as 1, so the ratio is the width itself, clamped to 5.5.
        DimsCase{6, 0, {1120, 192}, {1792, 320}, {2240, 416}},
        DimsCase{4000, 0, {1120, 192}, {1792, 320}, {2240, 416}},
        DimsCase{10000, 10, {1120, 192}, {1792, 320}, {2240, 416}},
        // Very tall frames clamp to the narrowest ratio.
        DimsCase{10, 10000, {352, 640}, {576, 1024}, {736, 1280}},
        // A height that is not a number counts as 1.
        DimsCase{
            1920, std::numeric_limits<float>::quiet_NaN(), {1120, 192}, {1792, 320}, {2240, 416}}));

// A frame whose ratio lies at exactly the same single-precision log distance from two
// neighbouring ratios gets the smaller one. Such ties exist only for a few float ratios near the
// geometric mean of a pair, so they are searched for ulp by ulp.
TEST(InputDims, TieBetweenRatiosKeepsTheSmallerOne) {
    // A copy of the ratios the sizes are chosen from. It must stay in ascending order, because the
    // loop takes entries i and i + 1 as neighbours, and it has to change together with the ratios
    // behind input_dims_for.
    constexpr std::array<float, 9> kRatios = {0.5625f, 0.75f, 1.0f, 1.333f, 1.778f,
                                              2.333f,  3.0f,  4.0f, 5.5f};
    int ties = 0;
    for (std::size_t i = 0; i + 1 < kRatios.size(); ++i) {
        const float smaller = kRatios[i];
        const float larger = kRatios[i + 1];
        // The point halfway between two ratios in log space is their geometric mean, about 1.1546
        // for 1.0 and 1.333. Rounding can move the exact tie a little to either side, so the walk
        // starts 20000 floats below this point and covers 40000 upwards.
        float r = std::sqrt(smaller * larger);
        for (int k = 0; k < 20000; ++k) r = std::nextafter(r, 0.0f);
        for (int k = 0; k < 40000; ++k, r = std::nextafter(r, 100.0f)) {
            const float ln_r = std::log(r);
            // The exact comparison is intended: with a tolerance, ratios that are really nearer to
            // the larger neighbour would pass as ties and fail the check below.
            if (std::fabs(std::log(smaller) - ln_r) != std::fabs(std::log(larger) - ln_r)) continue;
            ++ties;
            for (auto model : {DetectorModel::Fast, DetectorModel::Accurate, DetectorModel::Max}) {
                const auto want = input_dims_for(model, smaller, 1.0f);
                // If both neighbours gave the same size, the next check would hold whichever one
                // was chosen, so the test stops here instead.
                ASSERT_NE(want, input_dims_for(model, larger, 1.0f));
                // A height of 1 makes the width the ratio itself.
                EXPECT_EQ(input_dims_for(model, r, 1.0f), want)
                    << "tie between " << smaller << " and " << larger << " at " << r;
            }
        }
    }
    // Without a tie the loop checks nothing and would pass silently. The count covers all pairs
    // together, so a single pair without a tie is accepted.
    ASSERT_GT(ties, 0) << "no ratio found at equal distance from two neighbours";

    // Just off the midpoint the nearer ratio must win: a width of about 1153.4 to a height of 1000
    // is still square, while about 1155.7 is already 4:3.
    const float mid = std::sqrt(1.0f * 1.333f);
    const auto square = input_dims_for(DetectorModel::Fast, 1000.0f, 1000.0f);
    const auto four_three = input_dims_for(DetectorModel::Fast, 1333.0f, 1000.0f);
    EXPECT_EQ(input_dims_for(DetectorModel::Fast, mid * 0.999f * 1000.0f, 1000.0f), square);
    EXPECT_EQ(input_dims_for(DetectorModel::Fast, mid * 1.001f * 1000.0f, 1000.0f), four_three);
}

TEST(InputDims, AlwaysMultiplesOf32AndAtLeast32) {
    for (auto model : {DetectorModel::Fast, DetectorModel::Accurate, DetectorModel::Max}) {
        // Zero and negative sides are included on purpose: a degenerate frame size must still give
        // a usable input size.
        for (float w : {0.0f, 1.0f, 17.0f, 640.0f, 1919.0f, 7680.0f, -5.0f}) {
            for (float h : {0.0f, 1.0f, 33.0f, 1080.0f, 4320.0f, -1.0f}) {
                const auto d = input_dims_for(model, w, h);
                EXPECT_EQ(d.width % 32, 0u) << w << "x" << h;
                EXPECT_EQ(d.height % 32, 0u) << w << "x" << h;
                // Zero is a multiple of 32 as well, so the remainder checks alone would let an
                // empty side through.
                EXPECT_GE(d.width, 32u);
                EXPECT_GE(d.height, 32u);
            }
        }
    }
}

TEST(Labels, NumberedInDetectorClassOrder) {
    // The position in this list is the detector's class number, so reordering entries changes
    // which label a class is read as.
    const std::array<std::string_view, kLabelCount> expected = {"FemaleGenitaliaCovered",
                                                                "FaceFemale",
                                                                "ButtocksExposed",
                                                                "FemaleBreastExposed",
                                                                "FemaleGenitaliaExposed",
                                                                "MaleBreastExposed",
                                                                "AnusExposed",
                                                                "FeetExposed",
                                                                "BellyCovered",
                                                                "FeetCovered",
                                                                "ArmpitsCovered",
                                                                "ArmpitsExposed",
                                                                "FaceMale",
                                                                "BellyExposed",
                                                                "MaleGenitaliaExposed",
                                                                "AnusCovered",
                                                                "FemaleBreastCovered",
                                                                "ButtocksCovered"};
    for (std::size_t i = 0; i < kLabelCount; ++i) {
        // Enum value, position in kAllLabels, name and index lookup must all agree; for i = 1 each
        // of them has to lead to FaceFemale.
        EXPECT_EQ(static_cast<std::size_t>(kAllLabels[i]), i);
        EXPECT_EQ(name(kAllLabels[i]), expected[i]);
        EXPECT_EQ(from_name<Label>(expected[i]), kAllLabels[i]);
        EXPECT_EQ(label_from_index(i), kAllLabels[i]);
    }
    // 18 is the first index past the last label. It is written as a literal, so adding a label
    // fails here until the list above is extended too.
    EXPECT_FALSE(label_from_index(18).has_value());
    // Names are matched exactly: no case folding, no partial names.
    EXPECT_FALSE(from_name<Label>("Feet").has_value());
    EXPECT_FALSE(from_name<Label>("feetexposed").has_value());
}

TEST(Labels, DisplayNamesFollowTheLanguage) {
    i18n::set_language(Language::English);
    EXPECT_EQ(label(Label::ButtocksExposed), "Buttocks");
    EXPECT_EQ(label(Label::FemaleGenitaliaCovered), "Genitals (covered)");
    EXPECT_EQ(label(Label::AnusExposed), "Anus");
    i18n::set_language(Language::German);
    EXPECT_EQ(label(Label::ButtocksExposed), "Gesäß");
    EXPECT_EQ(label(Label::FeetExposed), "Füße");
    EXPECT_EQ(label(Label::AnusExposed), "Anus");
    // Leaves English set for tests that run later in the same process. The checks above are
    // EXPECT, not ASSERT, so a failing one still reaches this line.
    i18n::set_language(Language::English);
}

TEST(Enumerations, NumbersAndNames) {
    EXPECT_EQ(static_cast<int>(Resolution::P2160), 3);
    EXPECT_EQ(output_size(Resolution::P720), (Size2f{1280, 720}));
    EXPECT_EQ(output_size(Resolution::P1080), (Size2f{1920, 1080}));
    EXPECT_EQ(output_size(Resolution::P1440), (Size2f{2560, 1440}));
    EXPECT_EQ(output_size(Resolution::P2160), (Size2f{3840, 2160}));
    EXPECT_EQ(frames_per_second(FrameRate::Fps30), 30u);
    EXPECT_EQ(frames_per_second(FrameRate::Fps60), 60u);
    // The style codes are pinned as plain numbers, so reordering the styles cannot shift them
    // unnoticed.
    EXPECT_EQ(style_code(CensorStyle::Blur), 0);
    EXPECT_EQ(style_code(CensorStyle::Pixelate), 1);
    EXPECT_EQ(style_code(CensorStyle::Color), 2);
    EXPECT_EQ(style_code(CensorStyle::Image), 3);
    EXPECT_EQ(name(CensorStyle::Color), "Color");
    // "Solid" is accepted as a second spelling when reading, while name() gives "Color"; reading a
    // name and writing it back may therefore change it.
    EXPECT_EQ(from_name<CensorStyle>("Solid"), CensorStyle::Color);
    EXPECT_FALSE(from_name<CensorStyle>("blur").has_value());
    EXPECT_EQ(from_name<CensorScope>("FullFrame"), CensorScope::FullFrame);
    EXPECT_EQ(from_name<DetectorModel>("Max"), DetectorModel::Max);
    EXPECT_EQ(from_name<FrameRate>("Fps30"), FrameRate::Fps30);
    EXPECT_EQ(from_name<Resolution>("P1440"), Resolution::P1440);
    EXPECT_FALSE(from_name<Resolution>("1080p").has_value());
}

TEST(SourceIdTest, EqualityComparesVariantAndEveryField) {
    EXPECT_EQ(SourceId::test_pattern(), SourceId::test_pattern());
    EXPECT_EQ(SourceId::display(2), SourceId::display(2));
    EXPECT_NE(SourceId::display(2), SourceId::display(3));
    EXPECT_EQ(SourceId::window(7, "OBS", "Main"), SourceId::window(7, "OBS", "Main"));
    // Each pair differs in one field only, so a field left out of the comparison is caught. Text
    // is compared exactly: a trailing space or different case makes another source.
    EXPECT_NE(SourceId::window(7, "OBS", "Main"), SourceId::window(7, "OBS", "Main "));
    EXPECT_NE(SourceId::window(7, "OBS", "Main"), SourceId::window(7, "obs", "Main"));
    EXPECT_NE(SourceId::window(7, "OBS", "Main"), SourceId::window(8, "OBS", "Main"));
    EXPECT_NE(SourceId::camera("usb-1"), SourceId::camera("usb-2"));
    // Same payload in different variants is still different.
    EXPECT_NE(SourceId::camera(""), SourceId::test_pattern());
    EXPECT_NE(SourceId::display(0), SourceId::window(0, "", ""));
}

TEST(DetectionTest, CornersAreClampedBeforeTheSizeIsTaken) {
    struct Case {
        float x0, y0, x1, y1;
        Detection expected;
    };
    // In the second row x runs from -0.5 to 0.5: clamping first gives x = 0 and w = 0.5, while
    // subtracting first would give a width of 1.0. In the last row both corners lie past the edge
    // and collapse to an empty box at (1, 1).
    const Case cases[] = {
        {0.1f, 0.2f, 0.5f, 0.6f, {0.9f, 0.1f, 0.2f, 0.4f, 0.4f, Label::FaceMale}},
        {-0.5f, -0.25f, 0.5f, 0.5f, {0.9f, 0.0f, 0.0f, 0.5f, 0.5f, Label::FaceMale}},
        {0.5f, 0.75f, 1.5f, 2.0f, {0.9f, 0.5f, 0.75f, 0.5f, 0.25f, Label::FaceMale}},
        {-1.0f, -1.0f, 2.0f, 2.0f, {0.9f, 0.0f, 0.0f, 1.0f, 1.0f, Label::FaceMale}},
        {1.2f, 1.3f, 1.5f, 1.6f, {0.9f, 1.0f, 1.0f, 0.0f, 0.0f, Label::FaceMale}},
    };
    for (const auto& c : cases) {
        const auto d = Detection::from_corners(0.9f, c.x0, c.y0, c.x1, c.y1, Label::FaceMale);
        EXPECT_FLOAT_EQ(d.x, c.expected.x);
        EXPECT_FLOAT_EQ(d.y, c.expected.y);
        EXPECT_FLOAT_EQ(d.w, c.expected.w);
        EXPECT_FLOAT_EQ(d.h, c.expected.h);
        // EXPECT_FLOAT_EQ tolerates a few units in the last place, so the far edges are checked
        // separately to stay within the frame without any tolerance.
        EXPECT_LE(d.x + d.w, 1.0f);
        EXPECT_LE(d.y + d.h, 1.0f);
        EXPECT_EQ(d.label, Label::FaceMale);
    }
    // Comparisons with NaN are false, so a clamp built on them can hand NaN through. Only the
    // absence of NaN in x and w is required here, not particular values.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const auto d = Detection::from_corners(0.5f, nan, 0.0f, nan, 1.0f, Label::FeetExposed);
    EXPECT_FALSE(std::isnan(d.x));
    EXPECT_FALSE(std::isnan(d.w));
}

TEST(HotkeysTest, Defaults) {
    const Hotkeys h;
    EXPECT_EQ(h.blackout, "Alt+Shift+KeyB");
    EXPECT_EQ(h.protection, "Alt+Shift+KeyP");
    EXPECT_EQ(h.dump, "Alt+Shift+KeyD");
    // A default-constructed Hotkeys and defaults() must stay equal, so a changed shortcut has to
    // show up in both.
    EXPECT_EQ(Hotkeys::defaults(), h);
}

}  // namespace
}  // namespace kestrovane::core
