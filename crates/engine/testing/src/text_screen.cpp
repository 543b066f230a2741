/*
 * Renders text with FreeType into a white BGRA picture in memory and remembers where the pixels of
 * each character landed. Drawing a row both darkens the picture and appends a record of its ink;
 * asking for a box later joins those records and does not look at the pixels. Staging copies the
 * picture as drawn so far into a pixel buffer and passes it through the compositor.
 */
#include "kestrovane/engine/testing/text_screen.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <stdexcept>

#include "kestrovane/media/pixel_buffer.hpp"

namespace kestrovane::engine::testing {
namespace {

// FreeType's library and face, released together whichever way drawing ends.
class Font {
public:
    explicit Font(int pixel_size) {
        if (FT_Init_FreeType(&lib_) != 0) throw std::runtime_error("FreeType does not start");
        // A constructor that throws gets no destructor call, so the library is released by hand
        // here.
        if (FT_New_Face(lib_, KESTROVANE_TEST_FONT, 0, &face_) != 0) {
            FT_Done_FreeType(lib_);
            throw std::runtime_error(std::string("font not loaded: ") + KESTROVANE_TEST_FONT);
        }
        // Width 0 tells FreeType to use the height for both.
        FT_Set_Pixel_Sizes(face_, 0, static_cast<FT_UInt>(pixel_size));
    }
    ~Font() {
        // The face goes first: closing the library also destroys the faces it still owns.
        FT_Done_Face(face_);
        FT_Done_FreeType(lib_);
    }
    // A copy would release the same handles twice.
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    [[nodiscard]] FT_Face face() const { return face_; }

private:
    FT_Library lib_ = nullptr;
    FT_Face face_ = nullptr;
};

}  // namespace

// Asking for more rows than there are texts gives all the texts; 0 gives an empty list.
std::vector<TextRow> chat_rows(std::size_t rows) {
    static const std::vector<std::string> kText = {
        "Viktor Hansen: guten Morgen zusammen",
        "Wer kommt heute Abend mit ins Kino?",
        "Schreibt mir an ravi.patel46@uni-koeln.de bitte",
        "Der Hansestadt-Hafen ist heute voll",
        "Telefon +49 30 1234567 ab neun Uhr",
        "Ich bringe Kuchen und Kaffee mit",
        "Gruss von Hanse und den anderen",
        "Das Wetter soll morgen besser werden",
        "Neue Nummer: 0171 2345678 seit Montag",
        "Bis spaeter, wir sehen uns am Bahnhof",
        "Der Zug hat wieder zehn Minuten Verspaetung",
        "Habt ihr die Karten schon gekauft?",
        "Ja, gestern Abend im Laden am Markt",
        "Dann treffen wir uns um acht vor dem Eingang",
        "Super, bis nachher und viele Gruesse",
        "Vergesst die Regenschirme nicht",
        "Die Vorstellung dauert zwei Stunden",
        "Danach gehen wir noch etwas essen",
        "Ich habe einen Tisch fuer sechs bestellt",
        "Perfekt, das klingt nach einem guten Plan",
        "Wer faehrt uns danach nach Hause?",
    };
    constexpr int kPitch = 34;
    std::vector<TextRow> out;
    // Row index 20, the last, has its baseline at 40 + 34 × 20 = 720, so a 720 px high screen cuts
    // off whatever hangs below that baseline.
    for (std::size_t i = 0; i < rows && i < kText.size(); ++i)
        out.push_back({60, 40 + kPitch * static_cast<int>(i), kText[i]});
    return out;
}

TextScreen::TextScreen(std::uint32_t width, std::uint32_t height, int pixel_size)
    : width_(width),
      height_(height),
      size_(pixel_size),
      bgra_(std::size_t{4} * width * height, 255) {}

// Nothing is cleared first: a second call draws over the same picture and adds its rows behind the
// earlier ones, where box_of finds the earlier match first.
void TextScreen::draw(const std::vector<TextRow>& rows, int scroll) {
    const Font font(size_);
    const FT_Face face = font.face();
    for (const TextRow& row : rows) {
        int pen = row.x;
        const int baseline = row.baseline - scroll;
        std::vector<Ink> ink;
        for (unsigned char ch : row.text) {
            if (FT_Load_Char(face, ch, FT_LOAD_RENDER) != 0) {
                // An empty box keeps ink in step with the bytes of the text, which box_of relies
                // on. The pen stays where it is.
                ink.push_back({});
                continue;
            }
            const FT_GlyphSlot g = face->glyph;
            // The pen is a point on the baseline; FreeType gives the bitmap's left edge to the
            // right of it and its top edge upwards, while y grows downwards here. Baseline 40 with
            // bitmap_top 12 puts the first row at y 28.
            const int left = pen + g->bitmap_left;
            const int top = baseline - g->bitmap_top;
            blit(g->bitmap.buffer, g->bitmap.rows, g->bitmap.width, g->bitmap.pitch, left, top);
            // Recorded before any clipping, so the box of a character scrolled off the screen can
            // have negative coordinates.
            ink.push_back({left, top, left + static_cast<int>(g->bitmap.width),
                           top + static_cast<int>(g->bitmap.rows)});
            // The advance is in 1/64 pixel: 640 moves the pen by 10.
            pen += static_cast<int>(g->advance.x >> 6);
        }
        placed_.push_back({row.text, std::move(ink)});
    }
}

std::array<float, 4> TextScreen::box_of(const std::string& piece, const std::string& row) const {
    for (const Placed& p : placed_) {
        // The row filter lets a caller choose between rows that share a piece, such as "Hanse" in
        // its own row and inside "Hansestadt".
        if (!row.empty() && p.text.find(row) == std::string::npos) continue;
        const auto at = p.text.find(piece);
        if (at == std::string::npos) continue;
        // Starts inside out, so the first character with ink sets all four edges.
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
    throw std::runtime_error("not drawn: " + piece);
}

std::shared_ptr<const media::StagedFrame> TextScreen::stage(media::Compositor& compositor) const {
    auto buffer = media::PixelBuffer::create(media::PixelFormat::BGRA, width_, height_);
    if (!buffer) throw std::runtime_error(buffer.error().full_text());
    // Copied row by row because the buffer's rows may be longer than width × 4 bytes.
    for (std::uint32_t y = 0; y < height_; ++y) {
        std::copy_n(bgra_.data() + std::size_t{4} * width_ * y, std::size_t{4} * width_,
                    buffer->plane_data(0) + y * buffer->bytes_per_row(0));
    }
    auto ingested = compositor.ingest(*buffer, width_, height_);
    if (!ingested) throw std::runtime_error(ingested.error().full_text());
    return std::make_shared<const media::StagedFrame>(std::move(ingested->first));
}

void TextScreen::blit(const std::uint8_t* bitmap, unsigned rows, unsigned width, int pitch,
                      int left, int top) {
    for (unsigned r = 0; r < rows; ++r) {
        for (unsigned c = 0; c < width; ++c) {
            const int x = left + static_cast<int>(c);
            const int y = top + static_cast<int>(r);
            // Checked per pixel, so a glyph half outside still draws its visible part.
            if (x < 0 || y < 0 || x >= static_cast<int>(width_) || y >= static_cast<int>(height_))
                continue;
            const std::uint8_t cover = bitmap[r * static_cast<unsigned>(pitch) + c];
            std::uint8_t* px =
                bgra_.data() +
                (static_cast<std::size_t>(y) * width_ + static_cast<std::size_t>(x)) * 4;
            // Coverage 200 turns white into 55, coverage 0 leaves the pixel alone. Taking the
            // minimum keeps the darker value where glyphs overlap. The fourth byte, alpha, stays
            // 255.
            for (int k = 0; k < 3; ++k)
                px[k] = static_cast<std::uint8_t>(std::min<int>(px[k], 255 - cover));
        }
    }
}

}  // namespace kestrovane::engine::testing
