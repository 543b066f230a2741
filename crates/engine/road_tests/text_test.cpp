// The text check on the whole road: a drawn chat screen shown on an X server of its own and
// captured as a display, with the real text models. Every placed item leaves the engine hidden,
// and a word that merely holds a short term stays readable.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "engine_fixture.hpp"
#include "kestrovane/engine/testing/drawn_display.hpp"
#include "kestrovane/engine/testing/text_screen.hpp"

namespace kestrovane::engine::testing {
namespace {

constexpr std::uint32_t kWidth = 1280;
constexpr std::uint32_t kHeight = 720;
constexpr int kFont = 22;
// Black ink on white under a mid-grey cover: a pixel this dark is ink that shows. Glyph edges
// blended into the cover's soft rim stay lighter.
constexpr std::uint8_t kInk = 60;
// A readable word shows many ink pixels, not a stray edge.
constexpr int kReadable = 20;
// Sanitized builds scan a frame in most of a second: every frame is older than the release
// step's drop age by the time its scan is done and leaves covered whole. There only the hiding is
// checked, not that the rest of the screen stays readable.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kScansInTime = false;
#else
constexpr bool kScansInTime = true;
#endif

// A piece of the screen, with a piece of its row where the piece alone is not unique.
struct Piece {
    std::string text;
    std::string row;
};

const std::vector<Piece> kPlaced = {{"Viktor Hansen", ""},
                                    {"ravi.patel46@uni-koeln.de", ""},
                                    {"+49 30 1234567", ""},
                                    {"Hanse", "Gruss von"},
                                    {"0171 2345678", ""}};

// Ordinary words, one of them holding the term "Hanse".
const std::vector<Piece> kOrdinary = {{"Hansestadt", ""}, {"Kaffee", ""}, {"Bahnhof", ""}};

core::Settings text_settings(std::uint32_t display) {
    core::Settings s = pattern_settings();
    s.source = core::SourceId::display(display);
    s.text_guard = true;
    s.text_terms = {"Viktor Hansen", "Hanse"};
    s.text_emails = true;
    s.text_phones = true;
    // This machine's names would add terms the screen does not plan for.
    s.text_system_names = false;
    s.scan_before_show = true;
    s.censor_color = {128, 128, 128};
    return s;
}

class TextRoadTest : public EngineTest {
protected:
    void SetUp() override {
        screen_.draw(chat_rows(10));
        std::string why;
        display_ = DrawnDisplay::start(kWidth, kHeight, screen_.bgra(), &why);
        if (!display_) GTEST_SKIP() << why;
    }

    void TearDown() override {
        // The engine captures the display: it goes before the server does.
        engine_.reset();
        display_.reset();
    }

    // The luma plane of the last output frame, when one of the screen's size is kept.
    std::optional<std::vector<std::uint8_t>> output_luma() {
        auto frame = engine_->shared()->frame();
        if (!frame->has_value()) return std::nullopt;
        const media::PixelBuffer& b = **frame;
        if (b.width() != kWidth || b.height() != kHeight) return std::nullopt;
        std::vector<std::uint8_t> luma(std::size_t{kWidth} * kHeight);
        for (std::uint32_t y = 0; y < kHeight; ++y)
            std::copy_n(b.plane_data(0) + y * b.bytes_per_row(0), kWidth,
                        luma.data() + std::size_t{y} * kWidth);
        return luma;
    }

    // Ink pixels of the output inside a piece's ink box.
    int ink_in(const std::vector<std::uint8_t>& luma, const Piece& piece) const {
        const auto box = screen_.box_of(piece.text, piece.row);
        int ink = 0;
        for (auto y = static_cast<std::uint32_t>(box[1]);
             y < static_cast<std::uint32_t>(box[1] + box[3]); ++y) {
            for (auto x = static_cast<std::uint32_t>(box[0]);
                 x < static_cast<std::uint32_t>(box[0] + box[2]); ++x) {
                if (luma[std::size_t{y} * kWidth + x] < kInk) ++ink;
            }
        }
        return ink;
    }

    // The placed pieces that still show ink.
    std::string showing(const std::vector<std::uint8_t>& luma) const {
        std::string out;
        for (const Piece& p : kPlaced) {
            if (const int ink = ink_in(luma, p); ink > 0)
                out += " '" + p.text + "' (" + std::to_string(ink) + " ink pixels)";
        }
        return out;
    }

    bool ordinary_readable(const std::vector<std::uint8_t>& luma) const {
        return std::ranges::all_of(kOrdinary,
                                   [&](const Piece& p) { return ink_in(luma, p) >= kReadable; });
    }

    TextScreen screen_{kWidth, kHeight, kFont};
    std::unique_ptr<DrawnDisplay> display_;
};

TEST_F(TextRoadTest, EveryPlacedItemLeavesHiddenAndAWordHoldingATermStaysReadable) {
    start(text_settings(display_->id()));
    engine_->shared()->preview_on = true;
    ASSERT_TRUE(wait_until([&] { return status().text_ready || status().text_error; }));
    ASSERT_TRUE(status().text_ready) << status().text_error.value_or("");

    // A frame that shows the screen with the items hidden, not a frame covered whole.
    std::string last;
    ASSERT_TRUE(wait_until([&] {
        const auto luma = output_luma();
        if (!luma) return false;
        last = showing(*luma);
        return last.empty() && stats().text_ms > 0.0f &&
               (!kScansInTime || ordinary_readable(*luma));
    })) << "still showing:"
        << last;

    // From then on, frame after frame, no placed item shows.
    const auto until = std::chrono::steady_clock::now() + 2s;
    while (std::chrono::steady_clock::now() < until) {
        const auto luma = output_luma();
        ASSERT_TRUE(luma);
        const std::string shown = showing(*luma);
        ASSERT_TRUE(shown.empty()) << "showing:" << shown;
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_FALSE(status().text_error);
}

}  // namespace
}  // namespace kestrovane::engine::testing
