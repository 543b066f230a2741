// Boxes of one row joined on a drawn screen: a phone number the detector splits in two is read
// as one line and hidden whole, and a word holding a short term stays readable.

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "kestrovane/core/testing/env_guard.hpp"
#include "kestrovane/detect/text.hpp"
#include "kestrovane/engine/testing/text_screen.hpp"
#include "kestrovane/engine/text/lines.hpp"
#include "kestrovane/engine/text/read_worker.hpp"
#include "kestrovane/engine/text/scans.hpp"

namespace kestrovane::engine::text {
namespace {

using core::testing::EnvGuard;
using engine::testing::TextScreen;
using Rect = std::array<float, 4>;

constexpr std::uint32_t kWidth = 1280;
constexpr std::uint32_t kHeight = 720;
constexpr std::uint32_t kDetectHeight = 736;
// At this size the detector breaks the number at its wide gap into two boxes that overlap.
constexpr int kFont = 30;
constexpr const char* kNumber = "+1 (448)    395-4030";

// The part of the box's pixels inside the rectangles. The recogniser places a number's ends to
// a step of eight of its pixels, so a few columns at an end may stay out either way.
float hidden_share(const std::vector<Rect>& rects, const Rect& box) {
    std::size_t in = 0;
    std::size_t all = 0;
    for (float y = box[1] + 0.5f; y < box[1] + box[3]; y += 1.0f) {
        for (float x = box[0] + 0.5f; x < box[0] + box[2]; x += 1.0f) {
            ++all;
            in += std::ranges::any_of(rects, [&](const Rect& r) {
                return x >= r[0] && x < r[0] + r[2] && y >= r[1] && y < r[1] + r[3];
            });
        }
    }
    return all == 0 ? 0.0f : static_cast<float>(in) / static_cast<float>(all);
}

bool touched(const std::vector<Rect>& rects, const Rect& box) {
    return std::ranges::any_of(rects, [&](const Rect& r) {
        return r[0] < box[0] + box[2] && box[0] < r[0] + r[2] && r[1] < box[1] + box[3] &&
               box[1] < r[1] + r[3];
    });
}

class TextRowsScreen : public ::testing::Test {
protected:
    void SetUp() override {
        auto compositor = media::Compositor::create(2);
        ASSERT_TRUE(compositor) << compositor.error().full_text();
        compositor_.emplace(std::move(*compositor));
        auto detector = detect::text::TextDetector::load(kWidth, kDetectHeight);
        ASSERT_TRUE(detector) << detector.error().full_text();
        detector_.emplace(std::move(*detector));
        std::vector<detect::text::TextReader> readers;
        for (const Variant& v : kVariants) {
            auto r = detect::text::TextReader::load(v.batch, v.width);
            ASSERT_TRUE(r) << r.error().full_text();
            readers.push_back(std::move(*r));
        }
        worker_.emplace(std::move(readers), compositor_->inputs());
        worker_->configure(TextConfig{{"Hanse"}, false, true});
    }

    std::vector<detect::text::Box> detect(const std::shared_ptr<const media::StagedFrame>& frame) {
        media::FrameInputs inputs = compositor_->inputs();
        auto rgba = inputs.text_input(*frame, kWidth, kDetectHeight, 1.0f);
        EXPECT_TRUE(rgba) << rgba.error().full_text();
        if (!rgba) return {};
        auto map = detector_->run(detect::text::det_tensor(*rgba, kWidth, kDetectHeight));
        EXPECT_TRUE(map) << map.error().full_text();
        if (!map) return {};
        return detect::text::boxes(map->probabilities, kWidth, kDetectHeight, kBinThreshold,
                                   kBoxThreshold);
    }

    std::vector<Rect> read(const std::shared_ptr<const media::StagedFrame>& frame,
                           std::vector<Line> lines, std::uint64_t seq) {
        worker_->clear_cache();
        TextResult result = worker_->read(TextJob::Read{std::move(lines), frame, seq, 2.0f});
        const auto* read = std::get_if<TextResult::Read>(&result.result);
        EXPECT_NE(read, nullptr) << "the reading failed";
        if (read == nullptr) return {};
        return span_rects(read->lines, read->spans);
    }

    std::optional<media::Compositor> compositor_;
    std::optional<detect::text::TextDetector> detector_;
    std::optional<Worker> worker_;
};

TEST_F(TextRowsScreen, ASplitNumberIsJoinedAndHiddenWhole) {
    EnvGuard models("KESTROVANE_MODELS", KESTROVANE_SOURCE_MODELS);
    TextScreen screen(kWidth, kHeight, kFont);
    screen.draw({{60, 100, kNumber}, {60, 200, "Der Hansestadt Hafen ist voll"}});
    const auto frame = screen.stage(*compositor_);
    const Rect number = screen.box_of(kNumber);
    const Rect decoy = screen.box_of("Hansestadt");

    const std::vector<detect::text::Box> boxes = detect(frame);
    // Specks too low to be lines are left out: the line cutting drops them.
    const auto on_number_row = [&](const detect::text::Box& b) {
        return b.y0 < number[1] + number[3] && number[1] < b.y1 && b.y1 - b.y0 >= 7.0f;
    };
    // The fault being mended must be there: the detector gives the number as two boxes.
    ASSERT_EQ(std::ranges::count_if(boxes, on_number_row), 2);

    const std::vector<Rect> split = read(frame, cut_lines(boxes, 1.0f, kWidth, kHeight), 1);
    EXPECT_LT(hidden_share(split, number), 0.6f) << "as detected, only a part reads as a number";

    const std::vector<detect::text::Box> joined = join_rows(boxes);
    EXPECT_EQ(std::ranges::count_if(joined, on_number_row), 1);
    const std::vector<Rect> rects = read(frame, cut_lines(joined, 1.0f, kWidth, kHeight), 2);
    EXPECT_GT(hidden_share(rects, number), 0.95f);
    EXPECT_FALSE(touched(rects, decoy)) << "a word holding a short term";
}

}  // namespace
}  // namespace kestrovane::engine::text
