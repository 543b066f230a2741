#pragma once

// Screens for the text check's recall measurement: 1280 × 720 pictures of ordinary text in a few
// layouts (a chat, a code editor, a browser page, lines of mixed sizes), drawn with real fonts,
// with the personal items the check must hide placed among the text and words that merely contain
// a short term as decoys. Every placed piece keeps the pixels its own characters inked.

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace kestrovane::engine::tools {

enum class ItemKind : std::uint8_t { Term, ShortTerm, SystemName, Email, Phone };

[[nodiscard]] const char* kind_name(ItemKind kind);

// The terms the check is configured with for every screen.
[[nodiscard]] const std::vector<std::string>& recall_terms();

// A placed piece of text (an item or a decoy) and the pixels (y × width + x) its characters
// inked at least a quarter.
struct Piece {
    std::string text;
    ItemKind kind = ItemKind::Term;
    bool decoy = false;
    std::vector<std::uint32_t> ink;
};

// A drawn character and the middle of its advance box, to tell what a cover hid.
struct Glyph {
    char ch = 0;
    float x = 0;
    float y = 0;
};

struct Screen {
    std::string layout;
    std::vector<Glyph> glyphs;
    std::vector<std::uint8_t> bgra;  // width × height × 4, rows without padding
    std::vector<Piece> pieces;
};

class ScreenMaker {
public:
    static constexpr std::uint32_t kWidth = 1280;
    static constexpr std::uint32_t kHeight = 720;

    ScreenMaker();
    ~ScreenMaker();
    ScreenMaker(const ScreenMaker&) = delete;
    ScreenMaker& operator=(const ScreenMaker&) = delete;

    // False when a font could not be opened (the reason on stderr).
    [[nodiscard]] bool ready() const { return ready_; }

    // Screen `index` of the run seeded with `seed`: the same pair always draws the same screen.
    [[nodiscard]] Screen make(std::uint64_t seed, std::uint64_t index);

private:
    struct Segment {
        std::string text;
        int piece = -1;  // index into the screen's pieces, or none
    };
    struct Colour {
        std::uint8_t b, g, r;
    };

    void fill(Screen& s, Colour c) const;
    [[nodiscard]] int advance(FT_Face face, int size, const std::string& text) const;
    // Draws the segments from (x, baseline) on; stops before the right margin.
    void draw(Screen& s, FT_Face face, int size, int x, int baseline,
              const std::vector<Segment>& segments, Colour fg, int right) const;

    void chat(Screen& s, std::mt19937_64& rng);
    void code(Screen& s, std::mt19937_64& rng);
    void browser(Screen& s, std::mt19937_64& rng);
    void mixed(Screen& s, std::mt19937_64& rng);

    // Ordinary text with the screen's items and decoys spread over its lines: each line gets
    // its words, and a line chosen for an item gets the item at a word boundary.
    [[nodiscard]] std::vector<std::vector<Segment>> text_lines(Screen& s, std::mt19937_64& rng,
                                                               std::size_t count,
                                                               std::size_t words_min,
                                                               std::size_t words_max);

    FT_Library lib_ = nullptr;
    FT_Face sans_ = nullptr;
    FT_Face mono_ = nullptr;
    FT_Face serif_ = nullptr;
    FT_Face bold_ = nullptr;
    bool ready_ = false;
};

}  // namespace kestrovane::engine::tools
