#pragma once

// Word spotting over the recogniser's per-step class scores, the greedy reading of a line, and the
// e-mail and phone patterns found in it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kestrovane::detect::text::spot {

// The recogniser's classes: 0 is the CTC blank (empty text), then one per dictionary line, then
// the space; and the index from a character's comparison key to the single-character classes.
struct Charset {
    std::vector<std::string> classes;
    std::size_t space = 0;
    std::unordered_map<std::string, std::vector<std::uint32_t>> index;

    static Charset create(std::string_view dictionary);

    [[nodiscard]] std::size_t class_count() const { return classes.size(); }
};

// Comparison key of a character: lower-cased, canonically decomposed, combining marks dropped.
std::string fold(char32_t c);

// Candidate classes of a character: its key's classes and those of its look-alikes, ascending.
std::vector<std::uint32_t> char_candidates(const Charset& charset, char32_t c);

// A search term ready for spotting.
struct Term {
    std::string text;                               // as entered
    std::vector<std::vector<std::uint32_t>> cands;  // per non-white-space character

    // None when fewer than 3 characters remain without white space, or more than one in five has
    // no candidate class.
    static std::optional<Term> create(std::string_view text, const Charset& charset);
};

struct Spot {
    float score = 0.0f;  // mean log score per term character
    std::size_t first = 0;
    std::size_t last = 0;
    bool operator==(const Spot&) const = default;
};

// Best local alignment of the term against a line's scores (T × C values, step by step). Nothing
// when the space class or one of the term's candidate classes is not below C (a term made for
// another character set).
std::optional<Spot> spot(const Term& term, std::span<const float> scores, std::size_t classes,
                         std::size_t space);

// One character of a greedy reading and the step it was read at.
struct Decoded {
    char32_t ch = 0;
    std::size_t step = 0;
    bool operator==(const Decoded&) const = default;
};

std::vector<Decoded> greedy(std::span<const float> scores, const Charset& charset);

// True when the span of steps [first, last] stands as a word of its own in the decoded line.
bool isolated(std::span<const Decoded> line, std::size_t first, std::size_t last);

enum class Pattern : std::uint8_t { Email = 0, Phone = 1 };

struct PatternMatch {
    Pattern pattern = Pattern::Email;
    std::size_t start = 0;  // index into the decoded line
    std::size_t end = 0;    // inclusive
    bool operator==(const PatternMatch&) const = default;
};

// How the line is brought to the pattern rules' form. Both are on in the product; a measurement
// turns them off one by one to see what each is worth.
struct FormRules {
    bool fold_fullwidth = true;
    bool drop_space_at = true;
};

// E-mail addresses, then phone numbers, found in the line's pattern form; start and end index
// the line as given.
std::vector<PatternMatch> patterns(std::span<const Decoded> line, bool emails, bool phones,
                                   FormRules rules = {});

// The line as the pattern rules read it: fullwidth forms (U+FF01..U+FF5E) folded to ASCII and a
// space right beside "@" dropped, each character keeping its step. With `origin`, it receives
// for every character kept its index in `line`.
std::vector<Decoded> pattern_form(std::span<const Decoded> line,
                                  std::vector<std::size_t>* origin = nullptr, FormRules rules = {});

// Characters of a UTF-8 text (invalid bytes become U+FFFD).
std::u32string code_points(std::string_view text);

}  // namespace kestrovane::detect::text::spot
