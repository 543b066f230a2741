// The text threads with the real models on a drawn chat screen: every placed item is found and
// covered, a word that merely contains a short term is not, a scrolled screen reads only the
// lines that came into view, and a reading job that fails is answered and the thread goes on.

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include <stdexcept>
#include "kestrovane/core/channel.hpp"

#include "kestrovane/core/testing/env_guard.hpp"
#include "kestrovane/core/testing/log_capture.hpp"
#include "kestrovane/engine/testing/text_screen.hpp"
#include "kestrovane/engine/text/lines.hpp"
#include "kestrovane/engine/text/read_worker.hpp"
#include "kestrovane/engine/text/spawn.hpp"

namespace kestrovane::engine::text {
namespace {

using core::testing::EnvGuard;
using core::testing::LogCapture;
using engine::testing::chat_rows;
using engine::testing::TextScreen;
using Rect = std::array<float, 4>;

// Model loads build ONNX Runtime sessions: slow under the sanitizers.
constexpr auto kReplyWait = std::chrono::seconds(120);
constexpr std::uint32_t kWidth = 1280;
constexpr std::uint32_t kHeight = 720;
constexpr int kFont = 22;

// Each placed item, with a piece of its row where it is not unique.
const std::vector<std::pair<std::string, std::string>> kItems = {{"Viktor Hansen", ""},
                                                                 {"ravi.patel46@uni-koeln.de", ""},
                                                                 {"+49 30 1234567", ""},
                                                                 {"Hanse", "Gruss von"},
                                                                 {"0171 2345678", ""}};

// The guard's rectangle of a span: a quarter of the line height beyond it on each side and a
// tenth above and below.
std::vector<Rect> rects_of(const TextResult::Read& read) {
    std::vector<Rect> out;
    for (std::size_t i = 0; i < std::min(read.lines.size(), read.spans.size()); ++i) {
        const Line& l = read.lines[i];
        for (const Span& s : read.spans[i]) {
            out.push_back({l.x + l.w * s[0] - l.h / 4, l.y - 0.1f * l.h,
                           l.w * (s[1] - s[0]) + l.h / 2, 1.2f * l.h});
        }
    }
    return out;
}

std::string show(const Rect& r) {
    return "(" + std::to_string(r[0]) + ", " + std::to_string(r[1]) + ", " + std::to_string(r[2]) +
           ", " + std::to_string(r[3]) + ")";
}

std::string describe(const TextResult::Read& read) {
    std::string out = "\nlines and spans:";
    for (std::size_t i = 0; i < read.lines.size(); ++i) {
        const Line& l = read.lines[i];
        out += "\n  (" + std::to_string(l.x) + ", " + std::to_string(l.y) + ", " +
               std::to_string(l.w) + ", " + std::to_string(l.h) + ")";
        for (const Span& s : read.spans[i])
            out += " [" + std::to_string(s[0]) + ", " + std::to_string(s[1]) + "]";
    }
    return out;
}

// Whether the rectangles together cover the ink box's middle row from end to end.
bool covered(const std::vector<Rect>& rects, const Rect& box) {
    const float mid = box[1] + 0.5f * box[3];
    std::vector<std::pair<float, float>> xs;
    for (const Rect& r : rects) {
        if (r[1] <= box[1] + 0.2f * box[3] && r[1] + r[3] >= box[1] + 0.8f * box[3] &&
            r[1] <= mid && mid <= r[1] + r[3])
            xs.emplace_back(r[0], r[0] + r[2]);
    }
    std::sort(xs.begin(), xs.end());
    // A pixel is hidden when the cover holds its centre.
    float reach = box[0] + 0.5f;
    for (const auto& [a, b] : xs) {
        if (a > reach) break;
        reach = std::max(reach, b);
    }
    return reach >= box[0] + box[2] - 0.5f;
}

bool touches(const std::vector<Rect>& rects, const Rect& box) {
    return std::ranges::any_of(rects, [&](const Rect& r) {
        return r[0] < box[0] + box[2] && box[0] < r[0] + r[2] && r[1] < box[1] + box[3] &&
               box[1] < r[1] + r[3];
    });
}

class TextThreadsTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto made = media::Compositor::create(2);
        ASSERT_TRUE(made) << made.error().full_text();
        compositor_.emplace(std::move(*made));
    }

    void start() {
        auto [dtx, drx] = core::unbounded<TextJob>();
        auto [rtx, rrx] = core::unbounded<TextJob>();
        auto [otx, orx] = core::unbounded<TextResult>();
        detect_tx_ = std::move(dtx);
        read_tx_ = std::move(rtx);
        results_ = std::move(orx);
        thread_ = spawn(std::move(drx), std::move(rrx), std::move(otx), compositor_->inputs(),
                        compositor_->inputs(), {kWidth, 736});
    }

    void TearDown() override {
        detect_tx_.reset();
        read_tx_.reset();
        if (thread_.joinable()) thread_.join();
    }

    TextResult next() {
        auto result = results_.recv_for(kReplyWait);
        if (!result) {
            ADD_FAILURE() << "no answer from the text threads";
            return TextResult{TextResult::Failed{}};
        }
        return std::move(*result);
    }

    template <class T>
    T expect_next() {
        TextResult r = next();
        if (!std::holds_alternative<T>(r.result)) {
            ADD_FAILURE() << "another answer came: variant " << r.result.index();
            return T{};
        }
        return std::get<T>(std::move(r.result));
    }

    // One frame through both threads.
    TextResult::Read scan(const TextScreen& screen, std::uint64_t seq) {
        const auto frame = screen.stage(*compositor_);
        (void)detect_tx_->try_send(
            TextJob{TextJob::Detect{frame, seq, {kWidth, 736}, {kWidth, kHeight}, 1.0f}});
        auto detected = expect_next<TextResult::Detected>();
        EXPECT_EQ(detected.seq, seq);
        (void)read_tx_->try_send(
            TextJob{TextJob::Read{std::move(detected.lines), frame, seq, 2.0f}});
        auto read = expect_next<TextResult::Read>();
        EXPECT_EQ(read.seq, seq);
        return read;
    }

    std::optional<media::Compositor> compositor_;
    std::optional<core::Sender<TextJob>> detect_tx_;
    std::optional<core::Sender<TextJob>> read_tx_;
    core::Receiver<TextResult> results_;
    core::NamedThread thread_;
};

TEST_F(TextThreadsTest, CoversEveryPlacedItemAndFollowsAScroll) {
    EnvGuard models("KESTROVANE_MODELS", KESTROVANE_SOURCE_MODELS);
    start();
    EXPECT_FALSE(expect_next<TextResult::Status>().error.has_value());
    (void)read_tx_->try_send(
        TextJob{TextJob::Config{TextConfig{{"Viktor Hansen", "Hanse"}, true, true}}});

    TextScreen first(kWidth, kHeight, kFont);
    first.draw(chat_rows(20));
    const TextResult::Read read = scan(first, 1);
    EXPECT_GE(read.lines.size(), 19u);
    EXPECT_EQ(read.fresh, read.lines.size());
    const std::vector<Rect> rects = rects_of(read);
    for (const auto& [item, row] : kItems)
        EXPECT_TRUE(covered(rects, first.box_of(item, row)))
            << item << " at " << show(first.box_of(item, row)) << describe(read);
    EXPECT_FALSE(touches(rects, first.box_of("stadt-Hafen"))) << "a part of a longer word";

    // The same chat scrolled up by 37 px with a new line at the bottom: the moved lines come
    // from the cache and keep their hits.
    TextScreen scrolled(kWidth, kHeight, kFont);
    scrolled.draw(chat_rows(21), 37);
    const TextResult::Read again = scan(scrolled, 2);
    EXPECT_GE(again.lines.size(), 19u);
    // The new line at the bottom is read; so may be a line or two whose detected box moved by
    // more than the matching tolerance, but not the screen.
    EXPECT_GE(again.fresh, 1u);
    EXPECT_LE(again.fresh, 5u) << describe(again);
    const std::vector<Rect> moved = rects_of(again);
    for (const auto& [item, row] : kItems) {
        const Rect box = scrolled.box_of(item, row);
        if (box[1] < 0) continue;  // scrolled out of view
        EXPECT_TRUE(covered(moved, box)) << item << " at " << show(box) << describe(again);
    }

    // Unchanged: everything from the cache.
    const TextResult::Read steady = scan(scrolled, 3);
    EXPECT_EQ(steady.fresh, 0u);
    EXPECT_EQ(rects_of(steady).size(), moved.size());
}

TEST_F(TextThreadsTest, AFailingReadingJobIsAnsweredAndReadingGoesOn) {
    EnvGuard models("KESTROVANE_MODELS", KESTROVANE_SOURCE_MODELS);
    std::vector<detect::text::TextReader> readers;
    for (const Variant& v : kVariants) {
        auto r = detect::text::TextReader::load(v.batch, v.width);
        ASSERT_TRUE(r) << r.error().full_text();
        readers.push_back(std::move(*r));
    }
    Worker worker(std::move(readers), compositor_->inputs());
    worker.configure(TextConfig{{"Viktor Hansen"}, true, true});
    TextScreen screen(kWidth, kHeight, kFont);
    screen.draw(chat_rows(3));
    const auto frame = screen.stage(*compositor_);
    std::vector<Line> lines;
    for (const char* row :
         {"Viktor Hansen: guten Morgen zusammen", "Wer kommt heute Abend mit ins Kino?"}) {
        const Rect b = screen.box_of(row);
        const detect::text::Box box{b[0] - 4, b[1] - 4, b[0] + b[2] + 4, b[1] + b[3] + 4};
        const auto cut = cut_lines(std::span(&box, 1), 1.0f, kWidth, kHeight);
        lines.insert(lines.end(), cut.begin(), cut.end());
    }
    ASSERT_EQ(lines.size(), 2u);

    // A program error in a spotting worker: the job is answered as failed, nothing is cached and
    // the previous lines stay as they were.
    worker.set_spotter(
        [](std::span<const float>, std::uint32_t, const SpotSetup&) -> std::vector<Span> {
            throw std::runtime_error("kaputt");
        });
    LogCapture log;
    const TextResult failed = worker.read(TextJob::Read{lines, frame, 7, 2.0f});
    ASSERT_TRUE(std::holds_alternative<TextResult::Failed>(failed.result));
    EXPECT_EQ(std::get<TextResult::Failed>(failed.result).seq, 7u);
    EXPECT_TRUE(
        log.has("warning", "kestrovane_engine::text", "Text lesen: Fundstellen suchen: kaputt"))
        << log.text();
    EXPECT_TRUE(worker.cache().empty());
    EXPECT_TRUE(worker.previous().empty());

    // The next job reads as usual.
    worker.set_spotter(spot_line);
    const TextResult ok = worker.read(TextJob::Read{lines, frame, 8, 2.0f});
    ASSERT_TRUE(std::holds_alternative<TextResult::Read>(ok.result));
    const auto& read = std::get<TextResult::Read>(ok.result);
    EXPECT_EQ(read.fresh, 2u);
    ASSERT_EQ(read.spans.size(), 2u);
    EXPECT_EQ(read.spans[0].size(), 1u);
    EXPECT_TRUE(read.spans[1].empty());
}

TEST_F(TextThreadsTest, TermsTooShortLeaveThePatterns) {
    EnvGuard models("KESTROVANE_MODELS", KESTROVANE_SOURCE_MODELS);
    auto r = detect::text::TextReader::load(8, 320);
    ASSERT_TRUE(r) << r.error().full_text();
    std::vector<detect::text::TextReader> readers;
    readers.push_back(std::move(*r));
    Worker worker(std::move(readers), compositor_->inputs());
    LogCapture log;
    worker.configure(TextConfig{{"ab", "x"}, true, false});
    EXPECT_TRUE(worker.terms().empty());
    EXPECT_TRUE(log.has("info", "kestrovane_engine::text",
                        "Text-Zensur: 0 von 2 Begriffen nutzbar (zu kurz oder unbekannte Schrift)"))
        << log.text();
    EXPECT_TRUE(worker.config().emails);
}

}  // namespace
}  // namespace kestrovane::engine::text
