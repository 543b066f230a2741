#pragma once

// Screens of text drawn with a real font for the text check's tests: black text on white, with
// the ink box of every piece of text the test asks about.

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestrovane/media/compositor/compositor.hpp"
#include "kestrovane/media/pixel_buffer.hpp"

namespace kestrovane::engine::testing {

// One line of text: where its baseline starts and what it says.
struct TextRow {
    int x = 0;
    int baseline = 0;
    std::string text;
};

class TextScreen {
public:
    TextScreen(std::uint32_t width, std::uint32_t height, int pixel_size)
        : width_(width),
          height_(height),
          size_(pixel_size),
          bgra_(std::size_t{4} * width * height, 255) {}

    // Draws the rows moved up by `scroll` pixels (rows leaving the screen are cut).
    void draw(const std::vector<TextRow>& rows, int scroll = 0) {
        FT_Library lib = nullptr;
        FT_Face face = nullptr;
        ASSERT_EQ(FT_Init_FreeType(&lib), 0);
        ASSERT_EQ(FT_New_Face(lib, KESTROVANE_TEST_FONT, 0, &face), 0) << KESTROVANE_TEST_FONT;
        FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(size_));
        for (const TextRow& row : rows) {
            int pen = row.x;
            const int baseline = row.baseline - scroll;
            std::vector<Ink> ink;
            for (unsigned char ch : row.text) {
                if (FT_Load_Char(face, ch, FT_LOAD_RENDER) != 0) continue;
                const FT_GlyphSlot g = face->glyph;
                blit(g, pen, baseline);
                const int left = pen + g->bitmap_left;
                const int top = baseline - g->bitmap_top;
                ink.push_back({left, top, left + static_cast<int>(g->bitmap.width),
                               top + static_cast<int>(g->bitmap.rows)});
                pen += static_cast<int>(g->advance.x >> 6);
            }
            placed_.push_back({row.text, std::move(ink)});
        }
        FT_Done_Face(face);
        FT_Done_FreeType(lib);
    }

    // The ink box (x, y, w, h) of `piece` in the first row that holds it (and `row`, when
    // given): every pixel its characters drew lies inside.
    [[nodiscard]] std::array<float, 4> box_of(const std::string& piece,
                                              const std::string& row = {}) const {
        for (const Placed& p : placed_) {
            if (!row.empty() && p.text.find(row) == std::string::npos) continue;
            const auto at = p.text.find(piece);
            if (at == std::string::npos) continue;
            Ink all{1 << 20, 1 << 20, -(1 << 20), -(1 << 20)};
            for (std::size_t i = at; i < at + piece.size(); ++i) {
                const Ink& k = p.ink[i];
                if (k.x1 <= k.x0 || k.y1 <= k.y0) continue;  // a space draws nothing
                all = {std::min(all.x0, k.x0), std::min(all.y0, k.y0), std::max(all.x1, k.x1),
                       std::max(all.y1, k.y1)};
            }
            return {static_cast<float>(all.x0), static_cast<float>(all.y0),
                    static_cast<float>(all.x1 - all.x0), static_cast<float>(all.y1 - all.y0)};
        }
        ADD_FAILURE() << "not drawn: " << piece;
        return {};
    }

    // The picture, BGRA rows of width × 4 bytes without padding.
    [[nodiscard]] const std::vector<std::uint8_t>& bgra() const { return bgra_; }

    [[nodiscard]] std::shared_ptr<const media::StagedFrame> stage(
        media::Compositor& compositor) const {
        auto buffer = media::PixelBuffer::create(media::PixelFormat::BGRA, width_, height_);
        EXPECT_TRUE(buffer);
        for (std::uint32_t y = 0; y < height_; ++y) {
            std::copy_n(bgra_.data() + std::size_t{4} * width_ * y, std::size_t{4} * width_,
                        buffer->plane_data(0) + y * buffer->bytes_per_row(0));
        }
        auto ingested = compositor.ingest(*buffer, width_, height_);
        EXPECT_TRUE(ingested) << ingested.error().full_text();
        return std::make_shared<const media::StagedFrame>(std::move(ingested->first));
    }

private:
    // Where one character drew: [x0, x1) × [y0, y1).
    struct Ink {
        int x0 = 0;
        int y0 = 0;
        int x1 = 0;
        int y1 = 0;
    };
    struct Placed {
        std::string text;
        std::vector<Ink> ink;  // one per byte of text (the texts are ASCII)
    };

    void blit(FT_GlyphSlot g, int pen, int baseline) {
        for (unsigned r = 0; r < g->bitmap.rows; ++r) {
            for (unsigned c = 0; c < g->bitmap.width; ++c) {
                const int x = pen + g->bitmap_left + static_cast<int>(c);
                const int y = baseline - g->bitmap_top + static_cast<int>(r);
                if (x < 0 || y < 0 || x >= static_cast<int>(width_) ||
                    y >= static_cast<int>(height_))
                    continue;
                const std::uint8_t cover =
                    g->bitmap.buffer[r * static_cast<unsigned>(g->bitmap.pitch) + c];
                std::uint8_t* px =
                    bgra_.data() +
                    (static_cast<std::size_t>(y) * width_ + static_cast<std::size_t>(x)) * 4;
                for (int k = 0; k < 3; ++k)
                    px[k] = static_cast<std::uint8_t>(std::min<int>(px[k], 255 - cover));
            }
        }
    }

    std::uint32_t width_;
    std::uint32_t height_;
    int size_;
    std::vector<std::uint8_t> bgra_;
    std::vector<Placed> placed_;
};

}  // namespace kestrovane::engine::testing
