// End to end with the real text models: a line of text drawn with a real font is found by the
// text detector, cut into a line image, read by the recogniser, and the name and the e-mail
// address are spotted where they were drawn.

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "helpers.hpp"
#include "kestrovane/detect/text.hpp"

namespace kestrovane::detect::text {
namespace {

constexpr std::uint32_t W = 800, H = 128;

// A white RGBx picture with black text; remembers where each character was drawn.
struct Picture {
    std::vector<std::uint8_t> rgba = std::vector<std::uint8_t>(std::size_t{4} * W * H, 255);
    std::vector<std::pair<float, float>> char_x;  // left and right edge of each character's advance

    // Pixel span covered by the characters [from, to) of the drawn text.
    [[nodiscard]] std::pair<float, float> span(std::size_t from, std::size_t to) const {
        return {char_x[from].first, char_x[to - 1].second};
    }
};

Picture draw(const std::string& text, int pixel_size, int left, int baseline) {
    Picture pic;
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    EXPECT_EQ(FT_Init_FreeType(&lib), 0);
    EXPECT_EQ(FT_New_Face(lib, KESTROVANE_TEST_FONT, 0, &face), 0) << KESTROVANE_TEST_FONT;
    if (face == nullptr) return pic;
    FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixel_size));
    int pen = left;
    for (char ch : text) {
        if (FT_Load_Char(face, static_cast<unsigned char>(ch), FT_LOAD_RENDER) != 0) continue;
        const FT_GlyphSlot g = face->glyph;
        const int advance = static_cast<int>(g->advance.x >> 6);
        for (unsigned row = 0; row < g->bitmap.rows; ++row) {
            for (unsigned col = 0; col < g->bitmap.width; ++col) {
                const int x = pen + g->bitmap_left + static_cast<int>(col);
                const int y = baseline - g->bitmap_top + static_cast<int>(row);
                if (x < 0 || y < 0 || x >= static_cast<int>(W) || y >= static_cast<int>(H))
                    continue;
                const std::uint8_t cover =
                    g->bitmap.buffer[row * static_cast<unsigned>(g->bitmap.pitch) + col];
                for (int c = 0; c < 3; ++c) {
                    auto& v =
                        pic.rgba[(static_cast<std::size_t>(y) * W + static_cast<std::size_t>(x)) *
                                     4 +
                                 static_cast<std::size_t>(c)];
                    v = static_cast<std::uint8_t>(std::min<int>(v, 255 - cover));
                }
            }
        }
        pic.char_x.emplace_back(static_cast<float>(pen), static_cast<float>(pen + advance));
        pen += advance;
    }
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
    return pic;
}

// The recogniser's line image of box (x, y, w, h): 48 rows, `t` columns scaled from the box
// (bilinear), planar blue, green, red as (c − 0.5) / 0.5, columns from t to `width` zero.
std::vector<float> line_image(const Picture& pic, float x, float y, float w, float h,
                              std::uint32_t t, std::uint32_t width) {
    const std::size_t plane = 48u * width;
    std::vector<float> out(3 * plane, 0.0f);
    const auto sample = [&](float sx, float sy, int c) {
        sx = std::clamp(sx, 0.0f, static_cast<float>(W - 1));
        sy = std::clamp(sy, 0.0f, static_cast<float>(H - 1));
        const auto x0 = static_cast<std::uint32_t>(sx), y0 = static_cast<std::uint32_t>(sy);
        const std::uint32_t x1 = std::min(x0 + 1, W - 1), y1 = std::min(y0 + 1, H - 1);
        const float fx = sx - static_cast<float>(x0), fy = sy - static_cast<float>(y0);
        const auto at = [&](std::uint32_t px, std::uint32_t py) {
            return static_cast<float>(
                       pic.rgba[(std::size_t{py} * W + px) * 4 + static_cast<std::size_t>(c)]) /
                   255.0f;
        };
        return (at(x0, y0) * (1 - fx) + at(x1, y0) * fx) * (1 - fy) +
               (at(x0, y1) * (1 - fx) + at(x1, y1) * fx) * fy;
    };
    for (std::uint32_t v = 0; v < 48; ++v) {
        for (std::uint32_t u = 0; u < t && u < width; ++u) {
            const float sx = x + (static_cast<float>(u) + 0.5f) * w / static_cast<float>(t) - 0.5f;
            const float sy = y + (static_cast<float>(v) + 0.5f) * h / 48.0f - 0.5f;
            for (int p = 0; p < 3; ++p) {
                // Plane 0 blue (byte 2), 1 green, 2 red.
                out[static_cast<std::size_t>(p) * plane + v * width + u] =
                    (sample(sx, sy, 2 - p) - 0.5f) / 0.5f;
            }
        }
    }
    return out;
}

struct Found {
    float x0, x1;  // picture pixels
};

TEST(TextEndToEnd, FindsTheNameAndTheAddressWhereTheyAreDrawn) {
    testing::require_text_models();
    const std::string text = "Viktor Hansen    mail: kontakt@example.org";
    const Picture pic = draw(text, 30, 24, 74);
    ASSERT_EQ(pic.char_x.size(), text.size());

    // Detection.
    auto detector = TextDetector::load(W, H);
    ASSERT_TRUE(detector.has_value()) << detector.error().full_text();
    auto probs = detector->run(det_tensor(pic.rgba, W, H));
    ASSERT_TRUE(probs.has_value()) << probs.error().full_text();
    const auto found_boxes = boxes(probs->probabilities, W, H, 0.2f, 0.4f);
    ASSERT_FALSE(found_boxes.empty());

    // Reading every box that is a line, the way the engine cuts them.
    constexpr std::uint32_t kWidth = 1280;
    auto reader = TextReader::load(4, kWidth);
    ASSERT_TRUE(reader.has_value()) << reader.error().full_text();
    const spot::Charset& charset = *reader->charset();
    const auto term = spot::Term::create("Hansen", charset);
    ASSERT_TRUE(term.has_value());
    // A term that is not in the picture.
    const auto absent = spot::Term::create("Gretchen", charset);
    ASSERT_TRUE(absent.has_value());
    float absent_best = -1e9f;

    std::vector<Found> names, addresses;
    std::string read_back;
    for (const Box& b : found_boxes) {
        const float x0 = std::max(b.x0, 0.0f), y0 = std::max(b.y0, 0.0f);
        const float x1 = std::min(b.x1, static_cast<float>(W)),
                    y1 = std::min(b.y1, static_cast<float>(H));
        const float bw = x1 - x0, bh = y1 - y0;
        if (bh < 7 || bw < 0.5f * bh) continue;
        const auto t = static_cast<std::uint32_t>(std::max(std::lround(bw * 48 / bh), 8L));
        ASSERT_LE(t, kWidth);
        auto out = reader->run(line_image(pic, x0, y0, bw, bh, t, kWidth));
        ASSERT_TRUE(out.has_value()) << out.error().full_text();
        ASSERT_EQ(out->lines.size(), 1u);
        const std::vector<float>& scores = out->lines[0];

        const float steps = std::max(static_cast<float>(t) * 0.125f, 1.0f);
        const auto to_x = [&](float step) { return x0 + std::min(step / steps, 1.0f) * bw; };
        const auto decoded = spot::greedy(scores, charset);
        for (const auto& d : decoded) read_back += static_cast<char>(d.ch < 0x80 ? d.ch : '?');
        read_back += " | ";

        const auto s = spot::spot(*term, scores, charset.class_count(), charset.space);
        if (s && s->score >= -2.0f && spot::isolated(decoded, s->first, s->last)) {
            names.push_back(
                {to_x(static_cast<float>(s->first)), to_x(static_cast<float>(s->last + 1))});
        }
        if (const auto a = spot::spot(*absent, scores, charset.class_count(), charset.space)) {
            absent_best = std::max(absent_best, a->score);
        }
        for (const auto& m : spot::patterns(decoded, true, true)) {
            ASSERT_EQ(m.pattern, spot::Pattern::Email) << read_back;
            addresses.push_back({to_x(static_cast<float>(decoded[m.start].step)),
                                 to_x(static_cast<float>(decoded[m.end].step + 1))});
        }
    }

    // Within a character or so of where they were drawn.
    const auto [name_x0, name_x1] = pic.span(7, 13);   // "Hansen"
    const auto [mail_x0, mail_x1] = pic.span(23, 42);  // "kontakt@example.org"
    const float slack = 20.0f;
    ASSERT_EQ(names.size(), 1u) << read_back;
    EXPECT_NEAR(names[0].x0, name_x0, slack) << read_back;
    EXPECT_NEAR(names[0].x1, name_x1, slack) << read_back;
    ASSERT_EQ(addresses.size(), 1u) << read_back;
    EXPECT_NEAR(addresses[0].x0, mail_x0, slack) << read_back;
    EXPECT_NEAR(addresses[0].x1, mail_x1, slack) << read_back;
    EXPECT_LT(absent_best, -2.0f) << read_back;
}

}  // namespace
}  // namespace kestrovane::detect::text
