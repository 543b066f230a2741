/*
 * Checks how Detector turns model output into labelled boxes, and which files, inputs and output
 * shapes it refuses. Most decoding tests write the wanted output with RawOutput, pass it as the
 * picture through a model that hands it back, and compare the detections after thresholding, label
 * filtering, mapping, clamping and overlap suppression. The magenta test instead looks for a drawn
 * square, and the last test calls nms and decode without a model.
 */
#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "helpers.hpp"
#include "kestrovane/detect/detector.hpp"

namespace kestrovane::detect {
namespace {

using core::Detection;
using core::Label;
namespace fs = std::filesystem;

fs::path model(const char* name) { return testing::test_models() / "detector" / name; }

std::vector<Label> all_labels() { return {core::kAllLabels.begin(), core::kAllLabels.end()}; }

// The "raw" test models return their input reshaped to [1, rows, N]: a test writes the output it
// wants decoded straight into the picture. With height = rows and width = a, N = 3 × a anchors.
class RawOutput {
public:
    // Starts with all zeros, so an anchor that a test leaves alone is a zero-sized box with score
    // 0 for each class. Such anchors vanish at a positive threshold but show up at threshold 0.
    RawOutput(std::size_t rows, std::size_t anchors)
        : rows_(rows), anchors_(anchors), data_(rows * anchors, 0.0f) {}
    // Box (centre and size in input pixels) and the scores of anchor j.
    RawOutput& anchor(std::size_t j, float cx, float cy, float w, float h,
                      std::vector<std::pair<std::size_t, float>> scores) {
        // Rows 0 to 3 hold the box and row 4 + c the score of class c, so 18 classes need 22 rows.
        at(0, j) = cx;
        at(1, j) = cy;
        at(2, j) = w;
        at(3, j) = h;
        for (auto [c, s] : scores) at(4 + c, j) = s;
        return *this;
    }
    // Stored row by row, so the values of one anchor lie anchors_ apart: with 3 anchors, class 2
    // of anchor 1 is at 6 × 3 + 1 = 19.
    float& at(std::size_t row, std::size_t j) { return data_[row * anchors_ + j]; }
    [[nodiscard]] std::vector<float> data() const { return data_; }
    [[nodiscard]] std::uint32_t height() const { return static_cast<std::uint32_t>(rows_); }
    // The picture has 3 × height × width values and must match rows × anchors, so the anchor count
    // has to be a multiple of 3. 22 rows and 3 anchors make a picture 1 wide and 22 high with 66
    // values.
    [[nodiscard]] std::uint32_t width() const { return static_cast<std::uint32_t>(anchors_ / 3); }

private:
    std::size_t rows_, anchors_;
    std::vector<float> data_;
};

Detector load(const char* name, std::uint32_t w, std::uint32_t h) {
    auto d = Detector::load_from(core::DetectorModel::Fast, w, h, model(name));
    EXPECT_TRUE(d.has_value()) << d.error().full_text();
    return std::move(*d);
}

// Boxes in pixels mapped with 1/64 so every coordinate stays exact in f32.
constexpr Mapping kPixels64{1.0f / 64, 1.0f / 64, 0.0f, 0.0f};

TEST(Detector, DecodingOnRealRuns) {
    struct Case {
        const char* what;
        RawOutput raw;
        std::vector<Label> wanted;
        float threshold;
        std::vector<Detection> expected;
    };
    const auto px = [](float v) { return v / 64.0f; };
    std::vector<Case> cases;
    // The centre becomes a corner: 16 − 8 / 2 = 12. Expected entries list score, x, y, width,
    // height and label.
    cases.push_back({"score equal to the threshold is kept",
                     RawOutput(22, 3).anchor(0, 16, 16, 8, 8, {{2, 0.5f}}),
                     all_labels(),
                     0.5f,
                     {{0.5f, px(12), px(12), px(8), px(8), Label::ButtocksExposed}}});
    cases.push_back({"score just below the threshold is dropped",
                     RawOutput(22, 3).anchor(0, 16, 16, 8, 8, {{2, 0.49999f}}),
                     all_labels(),
                     0.5f,
                     {}});
    // Classes 5, 7 and 9 share the top score and class 5 is reported. Anchors 0 and 2 stay at 0,
    // below the threshold.
    cases.push_back({"tie between classes: the lower class wins",
                     RawOutput(22, 3).anchor(1, 16, 16, 8, 8, {{7, 0.8f}, {5, 0.8f}, {9, 0.8f}}),
                     all_labels(),
                     0.3f,
                     {{0.8f, px(12), px(12), px(8), px(8), Label::MaleBreastExposed}}});
    cases.push_back({"empty wanted list gives nothing",
                     RawOutput(22, 3).anchor(0, 16, 16, 8, 8, {{2, 0.9f}}),
                     {},
                     0.1f,
                     {}});
    // The wanted list is applied after the winner is chosen, so the 0.8 of the second class does
    // not stand in for the 0.9 of the first.
    cases.push_back({"winning class not wanted: anchor dropped even if a wanted class scored",
                     RawOutput(22, 3).anchor(0, 16, 16, 8, 8, {{2, 0.9f}, {4, 0.8f}}),
                     {Label::FemaleGenitaliaExposed},
                     0.1f,
                     {}});
    // The −1 loses to the zeros of the other classes, and the first of those is class 0. Anchors 1
    // and 2 are untouched; their empty boxes do not suppress each other despite having the same
    // label and place.
    cases.push_back(
        {"no positive score: class 0 with score 0, kept at threshold 0 like the empty anchors",
         RawOutput(22, 3).anchor(0, 16, 16, 8, 8, {{3, -1.0f}}),
         {Label::FemaleGenitaliaCovered},
         0.0f,
         {{0.0f, px(12), px(12), px(8), px(8), Label::FemaleGenitaliaCovered},
          {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, Label::FemaleGenitaliaCovered},
          {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, Label::FemaleGenitaliaCovered}}});
    // The box spans −2 to 6 in x. Its left edge moves to 0 and the width shrinks from 8 to 6, so
    // the right edge stays put.
    cases.push_back({"box partly left of the frame is clamped",
                     RawOutput(22, 3).anchor(0, 2, 16, 8, 8, {{1, 0.9f}}),
                     all_labels(),
                     0.5f,
                     {{0.9f, 0.0f, px(12), px(6), px(8), Label::FaceFemale}}});
    // The box spans 96 to 104, or 1.5 to 1.625 after mapping; both edges clamp to 1.
    cases.push_back({"box wholly right of the frame becomes zero wide on the edge",
                     RawOutput(22, 3).anchor(0, 100, 16, 8, 8, {{1, 0.9f}}),
                     all_labels(),
                     0.5f,
                     {{0.9f, 1.0f, px(12), 0.0f, px(8), Label::FaceFemale}}});
    // The larger box spans (7, 6) to (15, 16) and contains the smaller one, so the overlap is 36
    // and the union 80. The limit itself already suppresses.
    cases.push_back({"same label, IoU exactly 0.45: the lower score is suppressed",
                     RawOutput(22, 3)
                         .anchor(0, 11, 11, 6, 6, {{3, 0.9f}})    // 6 x 6 at (8, 8)
                         .anchor(1, 11, 11, 8, 10, {{3, 0.8f}}),  // 8 x 10 around it: 36 / 80
                     all_labels(),
                     0.5f,
                     {{0.9f, px(8), px(8), px(6), px(6), Label::FemaleBreastExposed}}});
    // One pixel more height lifts the union to 88 and lowers the IoU to about 0.41.
    cases.push_back({"same label, IoU below 0.45: both stay",
                     RawOutput(22, 3)
                         .anchor(0, 11, 11, 6, 6, {{3, 0.9f}})
                         .anchor(1, 11, 11.5f, 8, 11, {{3, 0.8f}}),  // 36 / 88
                     all_labels(),
                     0.5f,
                     {{0.9f, px(8), px(8), px(6), px(6), Label::FemaleBreastExposed},
                      {0.8f, px(7), px(6), px(8), px(11), Label::FemaleBreastExposed}}});
    // The boxes are identical, with an IoU of 1, so only the label can keep them both.
    cases.push_back({"different labels never suppress each other",
                     RawOutput(22, 3)
                         .anchor(0, 11, 11, 6, 6, {{3, 0.9f}})
                         .anchor(1, 11, 11, 6, 6, {{16, 0.8f}}),
                     all_labels(),
                     0.5f,
                     {{0.9f, px(8), px(8), px(6), px(6), Label::FemaleBreastExposed},
                      {0.8f, px(8), px(8), px(6), px(6), Label::FemaleBreastCovered}}});
    // Anchor 3 comes first by score and suppresses anchors 1 and 2, which have the same box;
    // anchor 0 lies apart and stays. The result is in score order, not anchor order.
    cases.push_back({"equal scores keep anchor order; the first one suppresses the second",
                     RawOutput(22, 6)
                         .anchor(0, 40, 40, 4, 4, {{0, 0.7f}})
                         .anchor(1, 11, 11, 6, 6, {{0, 0.7f}})
                         .anchor(2, 11, 11, 6, 6, {{0, 0.7f}})
                         .anchor(3, 11, 11, 6, 6, {{0, 0.9f}}),
                     all_labels(),
                     0.5f,
                     {{0.9f, px(8), px(8), px(6), px(6), Label::FemaleGenitaliaCovered},
                      {0.7f, px(38), px(38), px(4), px(4), Label::FemaleGenitaliaCovered}}});

    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The input size is fixed at load, so each case needs a detector made for its own anchor
        // count.
        Detector d = load("raw-18.onnx", c.raw.width(), c.raw.height());
        auto run = d.run_mapped(c.raw.data(), c.wanted, kPixels64, c.threshold);
        ASSERT_TRUE(run.has_value()) << run.error().full_text();
        // Compares the order of the detections too, and floats exactly, which the mapping by 1/64
        // allows.
        EXPECT_EQ(run->detections, c.expected);
    }
}

TEST(Detector, MappingScalesAndOffsets) {
    RawOutput raw(22, 3);
    raw.anchor(2, 10, 20, 4, 8, {{12, 0.6f}});
    Detector d = load("raw-18.onnx", raw.width(), raw.height());
    // The mapping holds the x and y scales, then the x and y offsets: x = 8 × 0.5 + 0.125 = 4.125
    // and y = 16 × 0.25 + 0.0625 = 4.0625 for the first corner.
    auto run = d.run_mapped(raw.data(), all_labels(), Mapping{0.5f, 0.25f, 0.125f, 0.0625f}, 0.5f);
    ASSERT_TRUE(run.has_value()) << run.error().full_text();
    ASSERT_EQ(run->detections.size(), 1u);
    // Corners (8, 16) and (12, 24): clamped to 1 where the mapping leaves the frame.
    EXPECT_EQ(run->detections[0],
              Detection::from_corners(0.6f, 4.125f, 4.0625f, 6.125f, 6.0625f, Label::FaceMale));
    EXPECT_EQ(run->detections[0].x, 1.0f);
}

TEST(Detector, ClassesBeyondEighteenAreIgnored) {
    // 4 box rows and 20 class rows. The winner is sought among all 20, so a class past 17 can beat
    // a known one and take the whole anchor with it.
    RawOutput raw(24, 6);
    raw.anchor(0, 16, 16, 8, 8, {{18, 0.9f}, {2, 0.8f}});   // winner 18: dropped
    raw.anchor(1, 48, 48, 8, 8, {{19, 0.95f}});             // winner 19: dropped
    raw.anchor(2, 80, 16, 8, 8, {{17, 0.7f}, {19, 0.6f}});  // winner 17: kept
    Detector d = load("raw-20.onnx", raw.width(), raw.height());
    auto run = d.run_mapped(raw.data(), all_labels(), kPixels64, 0.5f);
    ASSERT_TRUE(run.has_value()) << run.error().full_text();
    ASSERT_EQ(run->detections.size(), 1u);
    EXPECT_EQ(run->detections[0].label, Label::ButtocksCovered);
}

TEST(Detector, UnexpectedOutputShapesAreRefused) {
    struct Case {
        const char* model;
        std::uint32_t w, h;
        std::string message;
    };
    // The first picture has 3 × 2 × 4 = 24 values, returned as 4 rows of 6: a box but no class
    // row. The second has enough rows, 22, but lacks the leading batch dimension.
    const Case cases[] = {
        {"raw-0.onnx", 2, 4, "Unerwartete Modell-Ausgabe [1, 4, 6]"},
        {"raw-2d.onnx", 2, 22, "Unerwartete Modell-Ausgabe [22, 6]"},
    };
    for (const Case& c : cases) {
        Detector d = load(c.model, c.w, c.h);
        // The input has the right size for the model, so the refusal comes from the output's
        // shape.
        auto run =
            d.run_mapped(std::vector<float>(3u * c.w * c.h, 0.5f), all_labels(), Mapping{}, 0.1f);
        ASSERT_FALSE(run.has_value()) << c.model;
        EXPECT_EQ(run.error().full_text(), c.message);
    }
}

TEST(Detector, RunErrorsLeaveTheDetectorUsable) {
    Detector d = load("raw-18.onnx", 1, 22);
    // Too short and too long inputs are refused.
    for (std::size_t n : {std::size_t{65}, std::size_t{67}}) {
        auto run = d.run_mapped(std::vector<float>(n, 0.0f), all_labels(), Mapping{}, 0.5f);
        ASSERT_FALSE(run.has_value()) << n;
        EXPECT_FALSE(run.error().full_text().empty());
    }
    RawOutput raw(22, 3);
    raw.anchor(0, 16, 16, 8, 8, {{0, 0.9f}});
    auto ok = d.run_mapped(raw.data(), all_labels(), kPixels64, 0.5f);
    ASSERT_TRUE(ok.has_value()) << ok.error().full_text();
    EXPECT_EQ(ok->detections.size(), 1u);

    // The input fits here as well; it is the element type of the output that is refused, and only
    // once the model has run.
    Detector ints = load("int-output.onnx", 32, 32);
    auto bad =
        ints.run_mapped(std::vector<float>(3 * 32 * 32, 0.0f), all_labels(), Mapping{}, 0.5f);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().full_text(), "Modell-Ausgabe ist nicht f32");
}

TEST(Detector, LoadLogsAndRefusesBadFiles) {
    testing::LogCapture log;
    auto d = Detector::load_from(core::DetectorModel::Accurate, 64, 32, model("magenta.onnx"));
    ASSERT_TRUE(d.has_value()) << d.error().full_text();
    EXPECT_EQ(d->model(), core::DetectorModel::Accurate);
    EXPECT_TRUE(log.has("info", "kestrovane_detect",
                        "NSFW-Modell geladen: " + model("magenta.onnx").string() + " (images)"))
        << log.text();

    auto garbage = Detector::load_from(core::DetectorModel::Fast, 64, 32,
                                       testing::test_models() / "broken" / "garbage.onnx");
    ASSERT_FALSE(garbage.has_value());
    EXPECT_EQ(garbage.error().message(),
              "Modell laden: " + (testing::test_models() / "broken" / "garbage.onnx").string());

    // Only the failure is required here, not a particular text.
    auto no_input = Detector::load_from(core::DetectorModel::Fast, 64, 32,
                                        testing::test_models() / "broken" / "no-input.onnx");
    ASSERT_FALSE(no_input.has_value());
}

TEST(Detector, FindsAMagentaSquareWhereItIs) {
    constexpr std::uint32_t W = 640, H = 352;
    // Square from (96, 64) to (160, 128), on the model's 32-pixel grid.
    std::vector<float> picture(3u * W * H, 0.2f);
    for (std::uint32_t y = 64; y < 128; ++y) {
        for (std::uint32_t x = 96; x < 160; ++x) {
            picture[0u * W * H + y * W + x] = 1.0f;
            picture[1u * W * H + y * W + x] = 0.0f;
            picture[2u * W * H + y * W + x] = 1.0f;
        }
    }
    Detector d = load("magenta.onnx", W, H);
    const std::vector<Label> wanted = {Label::FemaleBreastExposed};
    // Scaling by 1/W and 1/H turns pixels into fractions of the frame.
    auto run = d.run_mapped(picture, wanted, Mapping{1.0f / W, 1.0f / H, 0.0f, 0.0f}, 0.5f);
    ASSERT_TRUE(run.has_value()) << run.error().full_text();
    // The square is 64 pixels wide and high, so it covers 2 × 2 cells of the 32-pixel grid, one
    // detection for each. The test then joins them and checks the outer edges.
    ASSERT_EQ(run->detections.size(), 4u);
    // Minima start at 1 and maxima at 0, the ends of the frame, so the first detection replaces
    // them.
    float x0 = 1, y0 = 1, x1 = 0, y1 = 0;
    for (const Detection& det : run->detections) {
        EXPECT_EQ(det.label, Label::FemaleBreastExposed);
        EXPECT_FLOAT_EQ(det.score, 1.0f);
        x0 = std::min(x0, det.x);
        y0 = std::min(y0, det.y);
        x1 = std::max(x1, det.x + det.w);
        y1 = std::max(y1, det.y + det.h);
    }
    EXPECT_FLOAT_EQ(x0, 96.0f / W);
    EXPECT_FLOAT_EQ(y0, 64.0f / H);
    EXPECT_FLOAT_EQ(x1, 160.0f / W);
    EXPECT_FLOAT_EQ(y1, 128.0f / H);
    EXPECT_GT(run->elapsed.count(), 0);

    // Other labels wanted: nothing, though the square is still there.
    auto other = d.run_mapped(picture, std::vector<Label>{Label::FaceMale}, Mapping{}, 0.5f);
    ASSERT_TRUE(other.has_value());
    EXPECT_TRUE(other->detections.empty());
}

TEST(Nms, NoCandidatesAndEmptyUnions) {
    EXPECT_TRUE(nms({}).empty());
    // With 0 anchors decode has nothing to read, so even threshold 0 yields no box.
    EXPECT_TRUE(decode({}, 18, 0, all_labels(), Mapping{}, 0.0f).empty());
    // Two zero-area boxes at the same place never suppress each other.
    const Detection a{0.9f, 0.5f, 0.5f, 0.0f, 0.0f, Label::FaceMale};
    const Detection b{0.8f, 0.5f, 0.5f, 0.0f, 0.0f, Label::FaceMale};
    // Their union is 0, so an IoU would be 0 / 0; both have to stay. Passing b first shows that
    // nms sorts by score.
    EXPECT_EQ(nms({b, a}), (std::vector<Detection>{a, b}));
}

}  // namespace
}  // namespace kestrovane::detect
