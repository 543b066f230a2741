/*
 * Paints synthetic 1280 × 720 BGRA screens with FreeType and records which pixels the characters
 * of each placed text inked. make seeds one random generator and picks a layout; the layout fills
 * the background, asks text_lines for its lines and hands them to draw. text_lines appends items
 * and decoys to the screen's pieces and refers to them by index, and draw uses that index to
 * collect ink or to blank a piece that found no room. One generator runs through a whole screen,
 * so adding or moving a random call changes whatever is drawn after it. make needs the four faces
 * the constructor opens, so ready() has to be true first.
 */
#include "recall_screens.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <span>
#include <string_view>

namespace kestrovane::engine::tools {
namespace {

// open_face appends the file name directly, so the closing slash has to stay.
constexpr const char* kFontDir = "/usr/share/fonts/truetype/dejavu/";
// Ink at or above this cover (of 255) is visible; the faint fringe of anti-aliasing is not.
constexpr std::uint8_t kInk = 64;

// recall_terms and item both read this list, so a term added here is configured and placed
// together.
const std::vector<std::string> kLongTerms = {"Viktor Hansen", "Mireille Dubois", "Kowalczyk",
                                             "Lindenstrasse 12"};
// Each of these sits inside at least one entry of kDecoys: Hanse in Hansestadt, Ilse in Ilsenburg,
// Mara in Marathon and, ignoring case, in Tamara. A new short term needs a decoy there to be
// tested the same way.
const std::vector<std::string> kShortTerms = {"Hanse", "Mara", "Ilse"};
const std::vector<std::string> kSystemNames = {"kv-ws-hansen07"};
// Ordinary words that hold a short term: the check must leave them readable.
const std::vector<std::string> kDecoys = {"Hansestadt", "Hanseaten", "Marathon",
                                          "Tamara",     "Ilsenburg", "Marathonlauf"};
// User and domain are picked independently, so six of each give 36 possible addresses with dots,
// hyphens, underscores and digits among them.
const std::vector<std::string> kMailUsers = {"ravi-patel46", "j.schmidt",   "anna_k",
                                             "m.lindqvist",  "lena.vogt88", "tom.oconnor"};
const std::vector<std::string> kMailDomains = {"uni-koeln.de", "example.org",        "posteo.de",
                                               "gmx.net",      "mail.example.co.uk", "web.de"};
// D: a digit of its own.
const std::vector<std::string> kPhoneForms = {
    "+49 30 DDDDDDD",   "0171 DDDDDDD",      "+1 (DDD) DDD-DDDD", "(DDD) DDD-DDDD",
    "+44 20 DDDD DDDD", "+33 D DD DD DD DD", "0D DD DD DD DD",    "+49 (0)89 DDDDDD-DD",
    "030/DDDDDDD",      "+41 44 DDD DD DD",  "+31 20 DDD DDDD",   "DDD-DDD-DDDD"};
// No entry contains a space, so dropping text up to a space in draw takes away one whole entry.
// Bare numbers such as 49 are ordinary text here and are not recorded as pieces.
const std::vector<std::string> kWords = {
    "the",         "and",      "meeting", "tomorrow", "heute",    "Abend",       "wir",
    "treffen",     "uns",      "am",      "Bahnhof",  "Kaffee",   "bitte",       "schreibt",
    "mir",         "later",    "release", "notes",    "build",    "failed",      "again",
    "Kuchen",      "Wetter",   "morgen",  "besser",   "Karten",   "gekauft",     "project",
    "update",      "deadline", "Freitag", "Montag",   "Zug",      "Verspaetung", "minutes",
    "review",      "merge",    "branch",  "Laden",    "Markt",    "Eingang",     "Gruesse",
    "Vorstellung", "Stunden",  "essen",   "Tisch",    "bestellt", "Plan",        "schedule",
    "pizza",       "weekend",  "stream",  "tonight",  "um",       "8",           "Uhr",
    "room",        "12",       "Hamburg", "Koeln",    "Berlin",   "nach",        "Haus",
    "Danke",       "thanks",   "okay",    "ja",       "nein",     "vielleicht",  "sure",
    "cool",        "see",      "you",     "there",    "price",    "49",          "Euro",
    "Seite",       "Kapitel",  "menu"};
const std::vector<std::string> kSpeakers = {"Jonas",  "Priya",  "Alex K", "mod_bot",
                                            "Sophie", "Dmitri", "Lea"};
const std::vector<std::string> kCode = {"for (const auto& item : items) {",
                                        "    total += item.price * item.count;",
                                        "}",
                                        "if (!result) return fail(result.error());",
                                        "std::vector<int> values(size, 0);",
                                        "return std::move(out);",
                                        "auto session = build_session(path, overrides);",
                                        "// keep the order: the cache looks lines up by key",
                                        "while (running) poll(events, 16);",
                                        "const int height = rows * pitch + margin;",
                                        "#include <vector>",
                                        "namespace app::ui {",
                                        "void Layout::apply(Rect r) { bounds_ = r; }",
                                        "log.info(\"ready in {} ms\", elapsed);"};

// The list must not be empty: size() - 1 would wrap round to a huge upper bound. The result refers
// into the list and lives as long as it does.
template <class T>
const T& pick(const std::vector<T>& from, std::mt19937_64& rng) {
    return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(rng)];
}

// Both ends are included and lo must not exceed hi: between(rng, 0, 3) can give 0, 1, 2 or 3.
int between(std::mt19937_64& rng, int lo, int hi) {
    return std::uniform_int_distribution<int>(lo, hi)(rng);
}

// Puts spaces only between words, so callers add the one that joins the text to a piece. A count
// of 0 gives an empty string.
std::string words(std::mt19937_64& rng, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) out += ' ';
        out += pick(kWords, rng);
    }
    return out;
}

// Replaces each D by itself and keeps the other characters, so 030/DDDDDDD may become 030/4071926.
// A new form must not use a capital D for anything but a digit.
std::string phone(std::mt19937_64& rng) {
    std::string out = pick(kPhoneForms, rng);
    for (char& c : out) {
        if (c == 'D') c = static_cast<char>('0' + between(rng, 0, 9));
    }
    return out;
}

Piece item(std::mt19937_64& rng) {
    // The range 0 to 4 must match the enumerators of ItemKind, which count from 0. A sixth kind
    // would never be drawn until the upper bound grows.
    const auto kind = static_cast<ItemKind>(between(rng, 0, 4));
    switch (kind) {
        case ItemKind::Term:
            return {pick(kLongTerms, rng), kind, false, {}};
        case ItemKind::ShortTerm:
            return {pick(kShortTerms, rng), kind, false, {}};
        case ItemKind::SystemName:
            return {pick(kSystemNames, rng), kind, false, {}};
        case ItemKind::Email:
            return {pick(kMailUsers, rng) + "@" + pick(kMailDomains, rng), kind, false, {}};
        case ItemKind::Phone:
            break;
    }
    return {phone(rng), ItemKind::Phone, false, {}};
}

// Only ever clears ok, so one flag can be passed through several calls and stays false after the
// first failure.
FT_Face open_face(FT_Library lib, const char* file, bool& ok) {
    FT_Face face = nullptr;
    const std::string path = std::string(kFontDir) + file;
    if (FT_New_Face(lib, path.c_str(), 0, &face) != 0) {
        std::fprintf(stderr, "font not found: %s\n", path.c_str());
        ok = false;
        return nullptr;
    }
    return face;
}

// Drops the last word of a text (with the space before it); false when it is empty.
bool drop_last_word(std::string& text) {
    // A text without a space is erased whole and still counts as a success; the next call then
    // returns false, which lets the loop in draw end. " heute Abend" becomes " heute", then empty.
    if (text.empty()) return false;
    const auto at = text.find_last_of(' ');
    text.erase(at == std::string::npos ? 0 : at);
    return true;
}

// Erases up to and including the first space, so "wir am " becomes "am " and the space before the
// following piece survives.
bool drop_first_word(std::string& text) {
    if (text.empty()) return false;
    const auto at = text.find(' ');
    text.erase(0, at == std::string::npos ? text.size() : at + 1);
    return true;
}

}  // namespace

// A value outside the enumerators falls through the switch and gets the question mark.
const char* kind_name(ItemKind kind) {
    switch (kind) {
        case ItemKind::Term:
            return "term";
        case ItemKind::ShortTerm:
            return "short term";
        case ItemKind::SystemName:
            return "system name";
        case ItemKind::Email:
            return "e-mail";
        case ItemKind::Phone:
            return "phone";
    }
    return "?";
}

// Built on the first call and shared afterwards, in the order long terms, short terms, system
// names. It copies the lists above, so it must not be called before they are constructed.
const std::vector<std::string>& recall_terms() {
    static const std::vector<std::string> terms = [] {
        std::vector<std::string> all = kLongTerms;
        all.insert(all.end(), kShortTerms.begin(), kShortTerms.end());
        all.insert(all.end(), kSystemNames.begin(), kSystemNames.end());
        return all;
    }();
    return terms;
}

ScreenMaker::ScreenMaker() {
    if (FT_Init_FreeType(&lib_) != 0) {
        std::fprintf(stderr, "FreeType does not start\n");
        return;
    }
    // All four fonts are tried even after one fails, so stderr names every missing file in one
    // run. An early return above leaves ready_ false.
    bool ok = true;
    sans_ = open_face(lib_, "DejaVuSans.ttf", ok);
    mono_ = open_face(lib_, "DejaVuSansMono.ttf", ok);
    serif_ = open_face(lib_, "DejaVuSerif.ttf", ok);
    bold_ = open_face(lib_, "DejaVuSans-Bold.ttf", ok);
    ready_ = ok;
}

ScreenMaker::~ScreenMaker() {
    // Faces go before the library, because FT_Done_FreeType also destroys the faces still open in
    // it. The null checks cover a constructor that stopped halfway.
    for (FT_Face f : {sans_, mono_, serif_, bold_}) {
        if (f != nullptr) FT_Done_Face(f);
    }
    if (lib_ != nullptr) FT_Done_FreeType(lib_);
}

void ScreenMaker::fill(Screen& s, Colour c) const {
    for (std::size_t i = 0; i < s.bgra.size(); i += 4) {
        s.bgra[i] = c.b;
        s.bgra[i + 1] = c.g;
        s.bgra[i + 2] = c.r;
        s.bgra[i + 3] = 255;
    }
}

// FreeType gives advances in 1/64 pixel, so the shift by 6 turns 832 into 13. draw rounds each
// glyph down and skips unloadable ones in the same way; if the two differed, the measured width
// would no longer match the drawn line. Each byte is taken as one character code, so texts should
// stay ASCII.
int ScreenMaker::advance(FT_Face face, int size, const std::string& text) const {
    FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(size));
    int pen = 0;
    for (unsigned char ch : text) {
        if (FT_Load_Char(face, ch, FT_LOAD_DEFAULT) != 0) continue;
        pen += static_cast<int>(face->glyph->advance.x >> 6);
    }
    return pen;
}

void ScreenMaker::draw(Screen& s, FT_Face face, int size, int x, int baseline,
                       const std::vector<Segment>& segments, Colour fg, int right) const {
    // Plain words give way until the line fits; a piece is never cut.
    std::vector<Segment> line = segments;
    // Measures the line again after every dropped word, since the segments shrink in place.
    const auto width = [&] {
        int w = 0;
        for (const Segment& seg : line) w += advance(face, size, seg.text);
        return w;
    };
    while (x + width() > right) {
        // Words go from the end first and from the front only once the last segment is empty or a
        // piece. Emptied segments stay in the line, so only its first and last segments are ever
        // trimmed. Each pass removes at least one character or leaves the loop.
        if (!line.empty() && line.back().piece < 0 && drop_last_word(line.back().text)) continue;
        if (!line.empty() && line.front().piece < 0 && drop_first_word(line.front().text)) continue;
        // Still too wide: the pieces on it are not drawn and do not count.
        for (const Segment& seg : line) {
            // An empty text marks a piece as not drawn. Its ink stays empty too, because the whole
            // line is given up before any glyph is rendered.
            if (seg.piece >= 0) s.pieces[static_cast<std::size_t>(seg.piece)].text.clear();
        }
        return;
    }
    FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(size));
    int pen = x;
    for (const Segment& seg : line) {
        // The pointer stays valid through the segment because draw never adds to or removes from
        // s.pieces.
        std::vector<std::uint32_t>* ink =
            seg.piece >= 0 ? &s.pieces[static_cast<std::size_t>(seg.piece)].ink : nullptr;
        for (unsigned char ch : seg.text) {
            if (FT_Load_Char(face, ch, FT_LOAD_RENDER) != 0) continue;
            const FT_GlyphSlot g = face->glyph;
            for (unsigned r = 0; r < g->bitmap.rows; ++r) {
                for (unsigned c = 0; c < g->bitmap.width; ++c) {
                    // bitmap_top counts upwards from the baseline, hence the subtraction: with
                    // baseline 100 and bitmap_top 12, row 0 lands on y = 88. Pixels outside the
                    // screen are skipped, so they never reach the buffer or the ink.
                    const int px = pen + g->bitmap_left + static_cast<int>(c);
                    const int py = baseline - g->bitmap_top + static_cast<int>(r);
                    if (px < 0 || py < 0 || px >= static_cast<int>(ScreenMaker::kWidth) ||
                        py >= static_cast<int>(ScreenMaker::kHeight))
                        continue;
                    // Bitmap rows are pitch bytes apart, which may be more than the glyph's width.
                    // Each byte is the cover from 0 to 255.
                    const std::uint8_t a =
                        g->bitmap.buffer[r * static_cast<unsigned>(g->bitmap.pitch) + c];
                    if (a == 0) continue;
                    // A pixel index, the form Piece::ink keeps; the buffer offset is four times
                    // that. Pixel (10, 2) gives 2570 and byte 10280.
                    const std::uint32_t at = static_cast<std::uint32_t>(py) * ScreenMaker::kWidth +
                                             static_cast<std::uint32_t>(px);
                    std::uint8_t* p = s.bgra.data() + std::size_t{4} * at;
                    // Blue, green, red, as in the buffer. Blending 30 over 246 at cover 128 gives
                    // (246 × 127 + 30 × 128) / 255 = 137. The alpha byte is left alone.
                    const std::array<std::uint8_t, 3> to = {fg.b, fg.g, fg.r};
                    for (std::size_t k = 0; k < 3; ++k)
                        p[k] = static_cast<std::uint8_t>((p[k] * (255 - a) + to[k] * a) / 255);
                    // Where two glyph bitmaps of a piece overlap, a pixel can be entered twice, so
                    // ink is not a set of unique positions.
                    if (ink != nullptr && a >= kInk) ink->push_back(at);
                }
            }
            const int adv = static_cast<int>(g->advance.x >> 6);
            // The centre is half an advance right of the pen and 0.35 of the size above the
            // baseline: pen 100, advance 12, baseline 200 and size 20 give (106, 193). Spaces are
            // recorded as well.
            s.glyphs.push_back({static_cast<char>(ch), static_cast<float>(pen) + 0.5f * adv,
                                static_cast<float>(baseline) - 0.35f * static_cast<float>(size)});
            pen += adv;
        }
    }
}

std::vector<std::vector<ScreenMaker::Segment>> ScreenMaker::text_lines(Screen& s,
                                                                       std::mt19937_64& rng,
                                                                       std::size_t count,
                                                                       std::size_t words_min,
                                                                       std::size_t words_max) {
    std::vector<std::vector<Segment>> lines(count);
    const auto n = [&](std::size_t lo, std::size_t hi) {
        return std::uniform_int_distribution<std::size_t>(lo, hi)(rng);
    };
    // Items and decoys on lines of their own, at least two lines apart where there is room.
    std::vector<std::size_t> free(count);
    // Shuffled line numbers are dealt out from the front, so no two pieces can get the same line.
    for (std::size_t i = 0; i < count; ++i) free[i] = i;
    std::shuffle(free.begin(), free.end(), rng);
    // Capping items at count keeps count - items from wrapping below zero. A single line gets one
    // item and no decoy.
    const std::size_t items = std::min<std::size_t>(n(2, 4), count);
    const std::size_t decoys = std::min<std::size_t>(n(0, 2), count - items);
    for (std::size_t k = 0; k < items + decoys; ++k) {
        // The first rounds place items, the rest decoys. A decoy carries the kind ShortTerm, so
        // the decoy flag is what tells the two apart.
        Piece p = k < items ? item(rng) : Piece{pick(kDecoys, rng), ItemKind::ShortTerm, true, {}};
        s.pieces.push_back(std::move(p));
        // An index survives the growth of s.pieces, where a pointer to the new piece might not.
        const int index = static_cast<int>(s.pieces.size() - 1);
        // With words_max 9 this gives 0 to 4 words before the piece and 1 to 4 after it. The
        // joining spaces belong to the word segments, so the piece's text and ink hold nothing but
        // its own characters.
        const std::size_t before = n(0, words_max / 2);
        const std::size_t after = n(1, std::max<std::size_t>(words_max / 2, 1));
        std::vector<Segment>& line = lines[free[k]];
        if (before > 0) line.push_back({words(rng, before) + " ", -1});
        line.push_back({s.pieces.back().text, index});
        line.push_back({" " + words(rng, after), -1});
    }
    for (std::vector<Segment>& line : lines) {
        if (line.empty()) line.push_back({words(rng, n(words_min, words_max)), -1});
    }
    return lines;
}

void ScreenMaker::chat(Screen& s, std::mt19937_64& rng) {
    fill(s, {246, 244, 242});
    // A channel list at the left, messages with the speaker in bold.
    const std::array<std::string, 5> channels = {"# allgemein", "# stream", "# dev", "# random",
                                                 "# hilfe"};
    // The channel names end at x = 200 and the messages start at 230, so the two columns never
    // overlap.
    for (std::size_t i = 0; i < channels.size(); ++i)
        draw(s, sans_, 15, 16, 40 + 30 * static_cast<int>(i), {{channels[i], -1}}, {110, 100, 90},
             200);
    // Size 20 with 4 extra pixels gives a pitch of 34 and 680 / 34 = 20 lines, the last with its
    // baseline at 30 + 20 + 34 × 19 = 696.
    const int size = between(rng, 15, 22);
    const int pitch = size * 3 / 2 + between(rng, 2, 6);
    const auto count = static_cast<std::size_t>((ScreenMaker::kHeight - 40) / pitch);
    const auto lines = text_lines(s, rng, count, 3, 9);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const int baseline = 30 + size + pitch * static_cast<int>(i);
        const std::string who = pick(kSpeakers, rng) + ":";
        draw(s, bold_, size, 230, baseline, {{who, -1}}, {120, 60, 40}, 1260);
        // The message starts half a font size after the speaker's name, which must be measured in
        // the bold face it was drawn with.
        const int x = 230 + advance(bold_, size, who) + size / 2;
        draw(s, sans_, size, x, baseline, lines[i], {30, 30, 30}, 1260);
    }
}

void ScreenMaker::code(Screen& s, std::mt19937_64& rng) {
    fill(s, {36, 30, 30});
    const int size = between(rng, 13, 17);
    const int pitch = size + between(rng, 5, 8);
    const auto count = static_cast<std::size_t>((ScreenMaker::kHeight - 20) / pitch);
    // Not const, because the segments of lines with a piece are moved out below.
    auto lines = text_lines(s, rng, count, 2, 6);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const int baseline = 10 + size + pitch * static_cast<int>(i);
        draw(s, mono_, size, 10, baseline, {{std::to_string(i + 120), -1}}, {120, 120, 120}, 70);
        std::vector<Segment> line;
        // True for decoys too. Lines without a piece lose the words text_lines gave them and show
        // a line of code instead.
        const bool placed =
            std::ranges::any_of(lines[i], [](const Segment& seg) { return seg.piece >= 0; });
        if (placed) {
            // Items in a comment or a string, as they stand in real sources.
            line.push_back({between(rng, 0, 1) == 0 ? "    // " : "    note = \"", -1});
            for (Segment& seg : lines[i]) line.push_back(std::move(seg));
        } else {
            // Adds 0, 4 or 8 spaces in front of whatever indent the code line already has.
            line.push_back({std::string(4 * static_cast<std::size_t>(between(rng, 0, 2)), ' ') +
                                pick(kCode, rng),
                            -1});
        }
        draw(s, mono_, size, 90, baseline, line, {220, 220, 210}, 1270);
    }
}

void ScreenMaker::browser(Screen& s, std::mt19937_64& rng) {
    fill(s, {255, 255, 255});
    // The address bar, a heading, paragraphs and a column of links at the right.
    for (std::uint32_t y = 0; y < 56; ++y) {
        for (std::uint32_t x = 0; x < ScreenMaker::kWidth; ++x) {
            // Greys the top 56 rows; the alpha byte keeps the 255 that fill wrote.
            std::uint8_t* p = s.bgra.data() + std::size_t{4} * (y * ScreenMaker::kWidth + x);
            p[0] = p[1] = p[2] = 232;
        }
    }
    draw(s, sans_, 15, 90, 34, {{"https://www.example.org/blog/2024/treffen-und-termine", -1}},
         {60, 60, 60}, 900);
    draw(s, bold_, between(rng, 26, 34), 60, 110, {{words(rng, 4), -1}}, {20, 20, 20}, 900);
    const int size = between(rng, 14, 18);
    // Size 15 gives a pitch of 24 and 570 / 24 = 23 lines, the last baseline at 678.
    const int pitch = size * 8 / 5;
    const auto count = static_cast<std::size_t>((ScreenMaker::kHeight - 150) / pitch);
    const auto lines = text_lines(s, rng, count, 6, 12);
    for (std::size_t i = 0; i < lines.size(); ++i)
        draw(s, serif_, size, 60, 150 + pitch * static_cast<int>(i), lines[i], {40, 40, 40}, 930);
    // The links start at x = 980, beyond the article's right margin of 930, and their last
    // baseline is 150 + 34 × 11 = 524.
    for (int i = 0; i < 12; ++i)
        draw(s, sans_, 14, 980, 150 + 34 * i, {{words(rng, 2), -1}}, {200, 90, 20}, 1260);
}

void ScreenMaker::mixed(Screen& s, std::mt19937_64& rng) {
    fill(s, {250, 250, 250});
    std::vector<int> sizes;
    // The sizes are chosen before anything is drawn, because text_lines needs the number of lines.
    // The first size that does not fit ends the list: at y = 680 a size of 30 would reach 725,
    // past 720.
    for (int y = 10;;) {
        const int size = between(rng, 12, 40);
        if (y + size * 3 / 2 > static_cast<int>(ScreenMaker::kHeight)) break;
        sizes.push_back(size);
        y += size * 3 / 2 + 4;
    }
    const auto lines = text_lines(s, rng, sizes.size(), 2, 8);
    int y = 10;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::array<FT_Face, 4> faces = {sans_, mono_, serif_, bold_};
        const FT_Face face = faces[static_cast<std::size_t>(between(rng, 0, 3))];
        draw(s, face, sizes[i], between(rng, 20, 200), y + sizes[i], lines[i], {20, 20, 20}, 1270);
        // Must match the step used when the sizes were chosen, or the lines would drift from the
        // room counted for them.
        y += sizes[i] * 3 / 2 + 4;
    }
}

Screen ScreenMaker::make(std::uint64_t seed, std::uint64_t index) {
    // Seed 2 and index 5 give 2000011. The factor keeps runs with neighbouring seeds from sharing
    // generator states while the index stays below 1000003.
    std::mt19937_64 rng(seed * 1000003u + index);
    Screen s;
    // The buffer needs its full size before a layout runs, since fill only overwrites the bytes
    // already there.
    s.bgra.assign(std::size_t{4} * ScreenMaker::kWidth * ScreenMaker::kHeight, 255);
    // Layouts take turns, so any four consecutive indices, short of the counter wrapping, show
    // each layout once; index 5 is a code screen.
    switch (index % 4) {
        case 0:
            s.layout = "chat", chat(s, rng);
            break;
        case 1:
            s.layout = "code", code(s, rng);
            break;
        case 2:
            s.layout = "browser", browser(s, rng);
            break;
        default:
            s.layout = "mixed", mixed(s, rng);
            break;
    }
    return s;
}

}  // namespace kestrovane::engine::tools
