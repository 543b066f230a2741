/*
 * Looks for given terms, e-mail addresses and phone numbers in the output of a CTC text
 * recogniser, a matrix of steps by classes in which class 0 is the blank. Charset::create()
 * numbers the classes and indexes them by folded character, Term::create() turns a term into
 * candidate classes per character, and spot() aligns those with the scores directly, so a term can
 * be found even where the plain reading is wrong. greedy() produces that plain reading, which
 * isolated() and patterns() work on. Term and scores must come from the same character set.
 */
#include "kestrovane/detect/spot.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <utility>

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

namespace kestrovane::detect::text::spot {

namespace {

void append_utf8(std::string& out, char32_t c) {
    char buf[4];
    std::int32_t len = 0;
    UBool error = false;
    U8_APPEND(reinterpret_cast<std::uint8_t*>(buf), len, 4, static_cast<UChar32>(c), error);
    // A surrogate or a value beyond U+10FFFF cannot be encoded; the replacement character U+FFFD
    // is written in its place.
    if (error) {
        out += "\xEF\xBF\xBD";
        return;
    }
    out.append(buf, static_cast<std::size_t>(len));
}

std::u16string to_utf16(std::u32string_view text) {
    std::u16string out;
    for (char32_t c : text) {
        if (c >= 0x10000 && c <= 0x10FFFF) {
            out.push_back(static_cast<char16_t>(U16_LEAD(c)));
            out.push_back(static_cast<char16_t>(U16_TRAIL(c)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return out;
}

std::u32string from_utf16(std::u16string_view text) {
    std::u32string out;
    std::size_t i = 0;
    while (i < text.size()) {
        UChar32 c = 0;
        U16_NEXT(text.data(), i, text.size(), c);
        out.push_back(static_cast<char32_t>(c));
    }
    return out;
}

// Covers only the general combining blocks. Marks that belong to one script lie outside these
// ranges and stay part of a folded key.
bool combining_mark(char32_t c) {
    return (c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) ||
           (c >= 0x1DC0 && c <= 0x1DFF) || (c >= 0x20D0 && c <= 0x20FF) ||
           (c >= 0xFE20 && c <= 0xFE2F);
}

// Unicode default lower-case mapping (the root locale, so no language-specific rules).
std::u16string lower(std::u16string_view text) {
    // Lower-casing can lengthen text, as U+0130 becomes "i" plus a combining dot, so the buffer is
    // larger than the input. On failure the text comes back unchanged.
    std::u16string out(text.size() * 3 + 4, u'\0');
    UErrorCode status = U_ZERO_ERROR;
    const std::int32_t len =
        u_strToLower(out.data(), static_cast<std::int32_t>(out.size()), text.data(),
                     static_cast<std::int32_t>(text.size()), "", &status);
    if (U_FAILURE(status)) return std::u16string(text);
    out.resize(static_cast<std::size_t>(len));
    return out;
}

std::u16string nfd(const std::u16string& text) {
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* norm = unorm2_getNFDInstance(&status);
    if (U_FAILURE(status)) return text;
    // One character can decompose into four units, as U+1F82 does, hence the factor.
    std::u16string out(text.size() * 4 + 8, u'\0');
    status = U_ZERO_ERROR;
    const std::int32_t len =
        unorm2_normalize(norm, text.data(), static_cast<std::int32_t>(text.size()), out.data(),
                         static_cast<std::int32_t>(out.size()), &status);
    if (U_FAILURE(status)) return text;
    out.resize(static_cast<std::size_t>(len));
    return out;
}

bool alphanumeric(char32_t c) {
    if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) return true;
    const auto type = u_charType(static_cast<UChar32>(c));
    // Other numbers such as a superscript two count here as well, not just decimal digits.
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool letter(char32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

// Phone numbers are counted with this, so digits of other scripts do not contribute to them.
bool ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }

bool white_space(char32_t c) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

// A row matches only if its key is spelled the way fold() returns it: lower case and without
// accents. The relation is one-way: "ß" may be read as "b", but "b" does not list "ß".
struct Lookalike {
    std::string_view key;
    std::u32string_view alternatives;
};

// Characters the recogniser may read in place of a key's character.
constexpr Lookalike LOOKALIKES[] = {
    {"0", U"o\u00D8\u00F8"},
    {"o", U"0"},
    {"1", U"li|!"},
    {"l", U"1i|!"},
    {"i", U"l1|!"},
    {"5", U"s$"},
    {"s", U"5$"},
    {"8", U"b"},
    {"b", U"8"},
    {"2", U"z"},
    {"z", U"2"},
    {"6", U"g"},
    {"g", U"69q"},
    {"9", U"gq"},
    {"\u00DF", U"b"},
    {".", U",\u00B7\u2022:"},
    {",", U".;"},
    {"-", U"_\u2013\u2014~"},
    {"_", U"-"},
    {"@", U"&\u00A9\u00AE"},
    {"+", U"t\u00B1"},
};

// The logarithm of this is about -27.6: a zero score becomes very costly but not minus infinity,
// which would end every path through it.
constexpr float kFloor = 1e-12f;
// A character costs at most 9.2 per step, as if its score were about 0.0001. One unreadable letter
// on a single step thus lowers the mean of a six-letter term by at most about 1.5. Blanks are
// limited only by kFloor.
constexpr float kMinCharScore = -9.2f;

}  // namespace

std::u32string code_points(std::string_view text) {
    std::u32string out;
    std::int32_t i = 0;
    const auto n = static_cast<std::int32_t>(text.size());
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    while (i < n) {
        UChar32 c = 0;
        U8_NEXT(s, i, n, c);
        // Malformed bytes become U+FFFD instead of being dropped, so the damage stays visible as a
        // character.
        out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
    }
    return out;
}

// Reduces a character to its lookup key: "É" is lowered to "é", decomposed, and loses its accent,
// giving "e". Letters without a decomposition, such as "ø", keep their own key.
std::string fold(char32_t c) {
    const std::u16string lowered = lower(to_utf16(std::u32string_view(&c, 1)));
    std::string key;
    for (char32_t d : from_utf16(nfd(lowered))) {
        if (!combining_mark(d)) append_utf8(key, d);
    }
    if (!key.empty()) return key;
    // A character that is itself a combining mark would leave an empty key, so it keeps its
    // lowered form.
    for (char32_t d : from_utf16(lowered)) append_utf8(key, d);
    return key;
}

Charset Charset::create(std::string_view dictionary) {
    Charset set;
    // Class 0 is the blank, so the first dictionary line becomes class 1. For "a\nb\n" the classes
    // are blank, "a", "b" and the space, and space is 3.
    set.classes.emplace_back();
    std::size_t pos = 0;
    while (pos < dictionary.size()) {
        const std::size_t nl = dictionary.find('\n', pos);
        std::string_view line = nl == std::string_view::npos ? dictionary.substr(pos)
                                                             : dictionary.substr(pos, nl - pos);
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // An empty line still takes up a class; skipping it would shift the number of each class
        // after it.
        set.classes.emplace_back(line);
        if (nl == std::string_view::npos) break;
        pos = nl + 1;
    }
    set.space = set.classes.size();
    set.classes.emplace_back(" ");
    for (std::size_t i = 1; i < set.classes.size(); ++i) {
        const std::u32string chars = code_points(set.classes[i]);
        // Such a class keeps its number and can still be read by greedy(), but no single character
        // of a term can point to it.
        if (chars.size() != 1) continue;
        // Upper and lower case and accented forms share one key, so a search for "e" also accepts
        // "É".
        set.index[fold(chars.front())].push_back(static_cast<std::uint32_t>(i));
    }
    return set;
}

std::vector<std::uint32_t> char_candidates(const Charset& charset, char32_t c) {
    const std::string key = fold(c);
    std::vector<std::uint32_t> out;
    if (auto it = charset.index.find(key); it != charset.index.end()) out = it->second;
    for (const Lookalike& row : LOOKALIKES) {
        if (row.key != key) continue;
        // Each alternative is folded as well, so it brings in all classes that share its key.
        for (char32_t g : row.alternatives) {
            if (auto it = charset.index.find(fold(g)); it != charset.index.end()) {
                out.insert(out.end(), it->second.begin(), it->second.end());
            }
        }
        break;
    }
    // Sorted lists without duplicates let spot() compare two characters' candidates with a plain
    // !=.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::optional<Term> Term::create(std::string_view text, const Charset& charset) {
    std::vector<char32_t> chars;
    for (char32_t c : code_points(text)) {
        // Spaces inside a term are left out, because spot() lets a space in the line pass as a
        // blank.
        if (!white_space(c)) chars.push_back(c);
    }
    if (chars.size() < 3) return std::nullopt;
    Term term;
    term.text = std::string(text);
    std::size_t unknown = 0;
    for (char32_t c : chars) {
        term.cands.push_back(char_candidates(charset, c));
        if (term.cands.back().empty()) ++unknown;
    }
    // At most a fifth of the characters may lack a class: one in five passes, one in four does
    // not. An unknown character stays in the term with an empty list and gets the lowest character
    // score.
    if (5 * unknown > chars.size()) return std::nullopt;
    return term;
}

// Finds the best alignment of the term anywhere in the line by dynamic programming over the steps.
// The result holds the path's summed log scores divided by the number of characters, and its first
// and last step.
std::optional<Spot> spot(const Term& term, std::span<const float> scores, std::size_t classes,
                         std::size_t space) {
    const std::size_t d = term.cands.size();
    if (d == 0 || classes == 0 || scores.size() < classes) return std::nullopt;
    // A class at or beyond the row's end would read the next step's scores, or past the last one:
    // term and scores come from different character sets, and there is nothing to spot.
    if (space >= classes) return std::nullopt;
    const auto beyond_row = [classes](std::uint32_t c) { return c >= classes; };
    for (const std::vector<std::uint32_t>& cands : term.cands) {
        if (std::ranges::any_of(cands, beyond_row)) return std::nullopt;
    }
    const std::size_t steps = scores.size() / classes;
    // Even states are blanks and odd state s is character (s - 1) / 2. Three characters give seven
    // states, with the characters at 1, 3 and 5.
    const std::size_t states = 2 * d + 1;
    constexpr float kNegInf = -std::numeric_limits<float>::infinity();

    // May character k be entered straight from character k − 1, skipping the blank between?
    std::vector<char> skip(d, 0);
    // Two neighbours with the same candidates would merge into one run, so the blank between them
    // stays mandatory. This holds for "ll" and also for "il", as "i" and "l" accept the same
    // look-alikes.
    for (std::size_t k = 1; k < d; ++k) skip[k] = term.cands[k] != term.cands[k - 1] ? 1 : 0;

    // Minus infinity marks states not reached yet, so the last character cannot be scored before
    // there were enough steps for all the ones before it.
    std::vector<float> prev(states, kNegInf), cur(states, kNegInf);
    std::vector<std::size_t> prev_start(states, 0), cur_start(states, 0);
    std::vector<float> char_score(d);
    const float df = static_cast<float>(d);
    Spot result;

    for (std::size_t t = 0; t < steps; ++t) {
        const float* r = scores.data() + t * classes;
        // fmax: a step whose scores are not numbers counts as floor, instead of leaving NaN in the
        // blank states for the rest of the line, where no later path could pass through them.
        const float blank = std::log(std::fmax(r[0] + r[space], kFloor));
        for (std::size_t k = 0; k < d; ++k) {
            float best = 0.0f;
            // The best candidate counts, not the sum. A score that is not a number loses the
            // comparison and is ignored.
            for (std::uint32_t c : term.cands[k]) best = std::max(best, r[c]);
            char_score[k] = std::max(std::log(std::max(best, kFloor)), kMinCharScore);
        }

        // A path may start afresh at any step at no cost: the search is local to the term.
        cur[0] = std::max(prev[0], 0.0f) + blank;
        cur_start[0] = prev[0] < 0.0f ? t : prev_start[0];
        {
            float v = prev[1];
            std::size_t st = prev_start[1];
            if (prev[0] > v) {
                v = prev[0];
                st = prev_start[0];
            }
            // Dropping a negative sum means starting here. If the first letter scores 0.9 on step
            // 4 and 0.95 on step 5, log 0.9 is below 0, so the path at step 5 begins anew and its
            // start is 5.
            if (v < 0.0f) {
                v = 0.0f;
                st = t;
            }
            cur[1] = v + char_score[0];
            cur_start[1] = st;
        }
        // Each further state is reached by staying, from the state before, or, for a character
        // whose blank may be skipped, from the previous character two states back. The start step
        // travels along with the chosen path.
        for (std::size_t s = 2; s < states; ++s) {
            float v = prev[s];
            std::size_t st = prev_start[s];
            if (prev[s - 1] > v) {
                v = prev[s - 1];
                st = prev_start[s - 1];
            }
            const bool odd = (s & 1) != 0;
            if (odd && skip[(s - 1) / 2] && prev[s - 2] > v) {
                v = prev[s - 2];
                st = prev_start[s - 2];
            }
            cur[s] = v + (odd ? char_score[(s - 1) / 2] : blank);
            cur_start[s] = st;
        }

        const std::size_t last_char = 2 * d - 1;
        const float last_char_score = cur[last_char] / df;
        // The first step sets the result even at minus infinity, so a line too short for the term
        // returns that score instead of no spot. Dividing by the length makes terms of different
        // lengths comparable.
        if (t == 0 || last_char_score > result.score)
            result = {last_char_score, cur_start[last_char], t};
        const float end_score = cur[2 * d] / df;
        // The path may also end in the blank after the last character. Only a strictly better
        // score replaces the result, so the earliest end wins a tie.
        if (end_score > result.score) result = {end_score, cur_start[2 * d], t};

        // The next step overwrites all states of cur, so the old values need no clearing.
        std::swap(prev, cur);
        std::swap(prev_start, cur_start);
    }
    if (steps == 0) return std::nullopt;
    return result;
}

std::vector<Decoded> greedy(std::span<const float> scores, const Charset& charset) {
    const std::size_t classes = charset.class_count();
    std::vector<Decoded> out;
    if (classes == 0 || scores.size() < classes) return out;
    const std::size_t steps = scores.size() / classes;
    // No class has this number, so the first step is not taken for a repetition.
    std::size_t previous = std::numeric_limits<std::size_t>::max();
    for (std::size_t t = 0; t < steps; ++t) {
        const float* r = scores.data() + t * classes;
        // The first class with the highest score: a maximum pass the compiler can vectorise, then
        // the first class that holds it. Nothing above the lowest finite value leaves the blank.
        float lanes[8] = {-FLT_MAX, -FLT_MAX, -FLT_MAX, -FLT_MAX,
                          -FLT_MAX, -FLT_MAX, -FLT_MAX, -FLT_MAX};
        std::size_t c = 0;
        for (; c + 8 <= classes; c += 8) {
            for (std::size_t k = 0; k < 8; ++k)
                lanes[k] = r[c + k] > lanes[k] ? r[c + k] : lanes[k];
        }
        float best = -FLT_MAX;
        for (float v : lanes) best = v > best ? v : best;
        for (; c < classes; ++c) best = r[c] > best ? r[c] : best;
        std::size_t winner = 0;
        if (best > -FLT_MAX) {
            while (r[winner] != best) ++winner;
        }
        // A class is emitted when it first wins, not while it keeps winning. Winners 0, 5, 5, 0, 5
        // give class 5 at steps 1 and 4, since the blank in between resets previous.
        if (winner != 0 && winner != previous) {
            // A class of several characters yields several entries with the same step.
            for (char32_t ch : code_points(charset.classes[winner])) out.push_back({ch, t});
        }
        previous = winner;
    }
    return out;
}

// Tells whether the span from first to last stands apart from other letters and digits. It needs
// the line in step order and looks only at the nearest character on each side.
bool isolated(std::span<const Decoded> line, std::size_t first, std::size_t last) {
    // Characters right next to the span (one step away) are the CTC tail of its own letters.
    const Decoded* before = nullptr;
    for (const Decoded& d : line) {
        if (d.step + 1 < first) before = &d;
    }
    // With first = 10, a letter at step 8 or 7 means the span is part of a longer word; step 9 was
    // passed over above, and step 6 is far enough away.
    if (before != nullptr && alphanumeric(before->ch) && first - before->step < 4) return false;
    for (const Decoded& d : line) {
        if (d.step > last + 1) {
            if (alphanumeric(d.ch) && d.step - last < 4) return false;
            break;
        }
    }
    return true;
}

namespace {

// Returns matches as inclusive positions in the given line, e-mail addresses before phone numbers.
std::vector<PatternMatch> find_patterns(std::span<const Decoded> line, bool emails, bool phones) {
    std::vector<PatternMatch> out;
    const std::size_t n = line.size();
    const auto at = [&](std::size_t i) { return line[i].ch; };

    if (emails) {
        const auto local_ok = [](char32_t c) {
            return alphanumeric(c) || c == '.' || c == '_' || c == '%' || c == '+' || c == '-';
        };
        const auto domain_ok = [](char32_t c) { return alphanumeric(c) || c == '.' || c == '-'; };
        for (std::size_t f = 0; f < n; ++f) {
            if (at(f) != '@') continue;
            // From "@" the local part grows to the left and the domain to the right. Punctuation
            // at the domain's end is then cut, so a full stop after an address does not belong to
            // it.
            std::size_t g = f;
            while (g > 0 && local_ok(at(g - 1))) --g;
            std::size_t j = f + 1;
            while (j < n && domain_ok(at(j))) ++j;
            while (j > f + 1 && !alphanumeric(at(j - 1))) --j;
            // Domain: positions f + 1 .. j − 1.
            std::size_t last_dot = n;
            for (std::size_t i = f + 1; i < j; ++i) {
                if (at(i) == '.') last_dot = i;
            }
            bool ok = last_dot != n && last_dot != f + 1 && j - (last_dot + 1) >= 2;
            for (std::size_t i = last_dot + 1; ok && i < j; ++i) ok = letter(at(i));
            if (g < f && ok) out.push_back({Pattern::Email, g, j - 1});
        }
    }

    if (phones) {
        const auto separator = [](char32_t c) {
            return c == ' ' || c == '-' || c == '/' || c == '(' || c == ')' || c == '.';
        };
        std::size_t i = 0;
        while (i < n) {
            const bool plus = at(i) == '+' && i + 1 < n && ascii_digit(at(i + 1));
            if (!ascii_digit(at(i)) && !plus) {
                ++i;
                continue;
            }
            std::size_t pos = plus ? i + 1 : i;
            // Separators after the last digit are consumed but stay outside the match.
            std::size_t last_digit = i;
            while (pos < n && (ascii_digit(at(pos)) || separator(at(pos)))) {
                if (ascii_digit(at(pos))) last_digit = pos;
                ++pos;
            }
            std::size_t digits = 0;
            bool has_separator = false;
            for (std::size_t k = i; k <= last_digit; ++k) {
                if (ascii_digit(at(k)))
                    ++digits;
                else if (k > i && separator(at(k)))
                    has_separator = true;
            }
            // A bare run of digits is not enough: a plus, a separator or a leading zero must mark
            // it as a phone number. "030 1234567" has ten digits and a space and matches from 0 to
            // 10, while "12345678" does not match.
            if (digits >= 7 && digits <= 15 && (plus || has_separator || at(i) == '0')) {
                out.push_back({Pattern::Phone, i, last_digit});
            }
            // The whole run is skipped even without a match, so a number with too many digits does
            // not yield a shorter one from its middle.
            i = std::max(pos, i + 1);
        }
    }
    return out;
}

}  // namespace

std::vector<Decoded> pattern_form(std::span<const Decoded> line, std::vector<std::size_t>* origin,
                                  FormRules rules) {
    constexpr char32_t kFullwidthFirst = 0xFF01;
    constexpr char32_t kFullwidthLast = 0xFF5E;
    constexpr char32_t kFullwidthOffset = 0xFEE0;
    // The neighbours are folded the same way, so a space beside a fullwidth "@" is recognised too:
    // U+FF20 minus 0xFEE0 is U+0040.
    const auto folded = [&](std::size_t i) {
        const char32_t c = line[i].ch;
        const bool fullwidth = c >= kFullwidthFirst && c <= kFullwidthLast;
        return rules.fold_fullwidth && fullwidth ? c - kFullwidthOffset : c;
    };
    std::vector<Decoded> out;
    out.reserve(line.size());
    if (origin != nullptr) origin->clear();
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char32_t c = folded(i);
        const bool at_before = i > 0 && folded(i - 1) == U'@';
        const bool at_after = i + 1 < line.size() && folded(i + 1) == U'@';
        // Only the space directly beside "@" goes; of two spaces in a row the farther one stays.
        if (rules.drop_space_at && c == U' ' && (at_before || at_after)) continue;
        out.push_back({c, line[i].step});
        // One entry per kept character, so origin[k] is the place in line of out[k].
        if (origin != nullptr) origin->push_back(i);
    }
    return out;
}

std::vector<PatternMatch> patterns(std::span<const Decoded> line, bool emails, bool phones,
                                   FormRules rules) {
    // This recogniser reads some ASCII punctuation as its fullwidth form and puts a space beside
    // "@"; the rules take ASCII and an address without spaces, so they run on the line as it was
    // meant and report positions in the line as it was read.
    std::vector<std::size_t> origin;
    const std::vector<Decoded> form = pattern_form(line, &origin, rules);
    std::vector<PatternMatch> out = find_patterns(form, emails, phones);
    for (PatternMatch& m : out) {
        m.start = origin[m.start];
        m.end = origin[m.end];
    }
    return out;
}

}  // namespace kestrovane::detect::text::spot
