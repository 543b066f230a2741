#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestrovane/detect/spot.hpp"
#include "kestrovane/detect/text.hpp"

namespace kestrovane::detect::text::spot {
namespace {

// ---------------------------------------------------------------------------------------------
// Character set and folding

TEST(Charset, LinesBecomeClasses) {
    struct Case {
        std::string dict;
        std::vector<std::string> classes;
        std::size_t space;
    };
    const Case cases[] = {
        {"a\nb", {"", "a", "b", " "}, 3},       {"a\r\nb\n", {"", "a", "b", " "}, 3},
        {"a\n\nb", {"", "a", "", "b", " "}, 4}, {"", {"", " "}, 1},
        {"ab\nc\n", {"", "ab", "c", " "}, 3},
    };
    for (const Case& c : cases) {
        const Charset set = Charset::create(c.dict);
        EXPECT_EQ(set.classes, c.classes);
        EXPECT_EQ(set.space, c.space);
    }
    // Only single characters are indexed; the blank and multi-character lines are not.
    const Charset set = Charset::create("ab\nc\n\n");
    EXPECT_EQ(set.index.size(), 2u);
    EXPECT_EQ(set.index.at("c"), std::vector<std::uint32_t>{2});
    EXPECT_EQ(set.index.at(" "), std::vector<std::uint32_t>{4});
}

TEST(Charset, CharactersWithOneKeyShareAnEntry) {
    const Charset set = Charset::create("e\nx\n\xC3\xA9\nE\n\xC3\x89");  // e x é E É
    EXPECT_EQ(set.index.at("e"), (std::vector<std::uint32_t>{1, 3, 4, 5}));
    EXPECT_EQ(set.index.at("x"), std::vector<std::uint32_t>{2});
}

TEST(Charset, EmbeddedDictionaryOfTheShippedReader) {
    const Charset set = Charset::create(rec_dict());
    EXPECT_EQ(set.class_count(), 6625u);
    EXPECT_EQ(set.space, 6624u);
    EXPECT_EQ(set.classes.front(), "");
    EXPECT_EQ(set.classes.back(), " ");
    for (std::size_t i = 1; i < set.space; ++i)
        ASSERT_EQ(code_points(set.classes[i]).size(), 1u) << i;
    for (const char* c : {"a", "z", "0", "9", "@", ".", "-", "+"})
        EXPECT_TRUE(set.index.contains(c)) << c;
}

TEST(Fold, ComparisonKeys) {
    struct Case {
        char32_t c;
        std::string key;
    };
    const Case cases[] = {
        {U'A', "a"},           {U'a', "a"},           {U'\u00C9', "e"},  // É
        {U'\u00C4', "a"},                                                // Ä
        {U'\u00DF', "\u00DF"},                                           // ß stays
        {U'\uFB01', "\uFB01"},  // the fi ligature is no canonical decomposition
        {U'\u00D8', "\u00F8"},  // Ø has no decomposition: only lower-cased
        {U'\u0301', "\u0301"},  // a lone mark keeps itself
        {U'\u0130', "i"},       // İ lower-cases to i + U+0307, the mark goes
        {U'\u1E9E', "\u00DF"},  // capital ẞ
        {U'\u00F1', "n"},       // ñ
        {U'\u03A9', "\u03C9"},  // Ω
        {U'7', "7"},           {U'\u4E2D', "\u4E2D"},  // 中
    };
    for (const Case& c : cases) EXPECT_EQ(fold(c.c), c.key) << static_cast<std::uint32_t>(c.c);
}

// ---------------------------------------------------------------------------------------------
// Terms and candidates

// Letters, digits, the look-alike signs and a few accented letters.
const Charset& test_set() {
    static const Charset set = [] {
        std::string dict;
        for (char c = 'a'; c <= 'z'; ++c) (dict += c) += '\n';
        for (char c = 'A'; c <= 'Z'; ++c) (dict += c) += '\n';
        for (char c = '0'; c <= '9'; ++c) (dict += c) += '\n';
        for (const char* s : {".", ",", "@", "-", "_", "+", "|", "!", "$", ":", ";", "~", "&",
                              "\u00E9", "\u00D8", "\u00F8", "\u00DF", "\u00B7"}) {
            (dict += s) += '\n';
        }
        return Charset::create(dict);
    }();
    return set;
}

std::uint32_t cls(std::string_view ch) {
    return test_set().index.at(fold(code_points(ch).front())).front();
}

TEST(Term, Acceptance) {
    struct Case {
        std::string text;
        bool accepted;
        std::size_t chars;
    };
    const Case cases[] = {
        {"Bob", true, 3},
        {"Al", false, 0},
        {"a b", false, 0},
        {" a\tb\u3000c ", true, 3},     // white space of every kind is left out
        {"abcd\u20AC", true, 5},        // one unknown in five
        {"abc\u20AC\u20AC", false, 0},  // two unknown in five
        {"abcdefghi\u20AC", true, 10},  // one in ten
        {"\u20AC\u20AC\u20AC", false, 0},
    };
    for (const Case& c : cases) {
        const auto term = Term::create(c.text, test_set());
        ASSERT_EQ(term.has_value(), c.accepted) << c.text;
        if (term) {
            EXPECT_EQ(term->text, c.text);
            EXPECT_EQ(term->cands.size(), c.chars);
        }
    }
    EXPECT_TRUE(Term::create("abcd\u20AC", test_set())->cands.back().empty());
}

TEST(Term, CandidatesIncludeLookalikes) {
    const Charset& set = test_set();
    const auto sorted = [](std::vector<std::uint32_t> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    EXPECT_EQ(char_candidates(set, U'0'), sorted({cls("0"), cls("o"), set.index.at("o")[1],
                                                  cls("\u00F8"), set.index.at("\u00F8")[1]}));
    // Ø's key ø has no row: only Ø and ø themselves.
    EXPECT_EQ(char_candidates(set, U'\u00D8'), set.index.at("\u00F8"));
    EXPECT_EQ(char_candidates(set, U'B'), sorted({cls("b"), set.index.at("b")[1], cls("8")}));
    EXPECT_EQ(char_candidates(set, U'.'), sorted({cls("."), cls(","), cls("\u00B7"), cls(":")}));
    EXPECT_EQ(char_candidates(set, U'\u20AC'), std::vector<std::uint32_t>{});
}

// ---------------------------------------------------------------------------------------------
// Spotting

// A line of recogniser scores: one text per step ("" = blank); the step's class gets 0.96 and
// the others share the rest.
std::vector<float> line(const std::vector<std::string>& steps, const Charset& set = test_set()) {
    const std::size_t C = set.class_count();
    std::vector<float> p(steps.size() * C, 0.04f / static_cast<float>(C - 1));
    for (std::size_t t = 0; t < steps.size(); ++t) {
        const std::uint32_t c = steps[t].empty()  ? 0
                                : steps[t] == " " ? static_cast<std::uint32_t>(set.space)
                                                  : cls(steps[t]);
        p[t * C + c] = 0.96f;
    }
    return p;
}

std::optional<Spot> find(std::string_view term, const std::vector<float>& scores) {
    const auto t = Term::create(term, test_set());
    EXPECT_TRUE(t.has_value()) << term;
    return spot(*t, scores, test_set().class_count(), test_set().space);
}

TEST(Spot, MatchesThroughFoldingAndLookalikes) {
    const float good = -0.1f;
    struct Case {
        const char* term;
        std::vector<std::string> steps;
        std::size_t first, last;
    };
    const std::vector<Case> cases = {
        {"anna", {"", "A", "n", "", "n", "a", ""}, 1, 5},
        {"Jose", {"J", "o", "s", "\u00E9"}, 0, 3},
        {"b00k", {"", "b", "o", "", "o", "k", ""}, 1, 5},
        {"max",
         {"x", " ", "", "m", "a", "x", " ", "y", "y"},
         3,
         5},  // leading and trailing text cost nothing
        {"a.b", {"a", ",", "b"}, 0, 2},
        {"Sl0", {"5", "|", "o"}, 0, 2},
        {"l1l", {"i", "", "|", "", "!"}, 0, 4},  // l and 1 share their candidates: gaps needed
    };
    for (const Case& c : cases) {
        const auto s = find(c.term, line(c.steps));
        ASSERT_TRUE(s.has_value()) << c.term;
        EXPECT_GT(s->score, good) << c.term;
        EXPECT_EQ(s->first, c.first) << c.term;
        EXPECT_EQ(s->last, c.last) << c.term;
    }
}

TEST(Spot, DoubledLetterNeedsAGap) {
    const auto with_gap = find("hello", line({"h", "e", "l", "", "l", "o"}));
    const auto without = find("hello", line({"h", "e", "l", "l", "o"}));
    ASSERT_TRUE(with_gap && without);
    EXPECT_GT(with_gap->score, -0.1f);
    EXPECT_LT(without->score, -1.0f);
    // Different neighbours follow each other directly.
    const auto helo = find("helo", line({"h", "e", "l", "o"}));
    ASSERT_TRUE(helo);
    EXPECT_GT(helo->score, -0.1f);
}

TEST(Spot, WrongTextScoresLow) {
    const auto s = find("anna", line({"", "o", "t", "t", "o", ""}));
    ASSERT_TRUE(s);
    EXPECT_LT(s->score, -3.0f);
}

TEST(Spot, ShortLines) {
    const auto term = *Term::create("abc", test_set());
    const std::size_t C = test_set().class_count();
    const std::vector<float> too_short(C - 1, 0.5f);
    EXPECT_FALSE(spot(term, too_short, C, test_set().space).has_value());
    // One step: the last-character state at step 0 is the result (unreachable: -inf / 3).
    const auto one = spot(term, line({"a"}), C, test_set().space);
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(one->first, 0u);
    EXPECT_EQ(one->last, 0u);
    // A one-character term is reachable in one step.
    Term single{"c", {{cls("c")}}};
    const auto s = spot(single, line({"c"}), C, test_set().space);
    ASSERT_TRUE(s.has_value());
    EXPECT_NEAR(s->score, std::log(0.96f), 1e-5f);
    EXPECT_FALSE(spot(Term{"", {}}, line({"c"}), C, test_set().space).has_value());
}

TEST(Spot, ClassesBeyondTheRowGiveNothing) {
    // Four classes per step (blank, a, b, space) and two steps: a class index of 4 or more would
    // read the next step's scores, or past the end of the line on the last one.
    constexpr std::size_t kClasses = 4;
    const std::vector<float> scores = {0.1f, 0.8f, 0.05f, 0.05f, 0.1f, 0.05f, 0.8f, 0.05f};
    constexpr std::uint32_t kHuge = std::numeric_limits<std::uint32_t>::max();
    struct Case {
        const char* what;
        std::vector<std::vector<std::uint32_t>> cands;
        std::size_t space;
        bool found;
    };
    const Case cases[] = {
        {"every class inside the row", {{1}, {2}}, 3, true},
        {"the last class of the row as a candidate", {{1}, {3}}, 3, true},
        {"space class one past the row", {{1}, {2}}, 4, false},
        {"space class far beyond the row", {{1}, {2}}, 1000, false},
        {"candidate one past the row", {{1}, {4}}, 3, false},
        {"candidate far beyond the row, after one inside it", {{1, kHuge}, {2}}, 3, false},
    };
    for (const Case& c : cases) {
        const Term term{"ab", c.cands};
        const auto s = spot(term, scores, kClasses, c.space);
        EXPECT_EQ(s.has_value(), c.found) << c.what;
        if (s && c.found) {
            EXPECT_EQ(s->last, 1u) << c.what;
        }
    }
}

TEST(Spot, AStepOfNonNumbersDoesNotBlockTheRestOfTheLine) {
    // A step whose scores are all NaN, well before the word: the doubled letter of "hello" needs
    // the blank state between the two l, which must still be reachable afterwards.
    std::vector<float> p = line({"", "x", ""});
    p.insert(p.end(), test_set().class_count(), std::numeric_limits<float>::quiet_NaN());
    const auto rest = line({"", "h", "e", "l", "", "l", "o", ""});
    p.insert(p.end(), rest.begin(), rest.end());
    const auto s = find("hello", p);
    ASSERT_TRUE(s.has_value());
    EXPECT_GT(s->score, -0.1f);
    EXPECT_EQ(s->first, 5u);
    EXPECT_EQ(s->last, 10u);
}

TEST(Spot, UnknownCharacterCostsAFixedPenalty) {
    // "abcd€": the fifth character can never be read; its step scores -9.2.
    const auto s = find("abcd\u20AC", line({"a", "b", "c", "d", "x"}));
    ASSERT_TRUE(s.has_value());
    const float expected = (4 * std::log(0.96f) - 9.2f) / 5;
    EXPECT_NEAR(s->score, expected, 1e-4f);
}

// ---------------------------------------------------------------------------------------------
// Greedy reading and whole words

TEST(Greedy, CollapsesRepeatsAndSkipsBlanks) {
    const auto d = greedy(line({"", "a", "a", "", "a", "b", " ", "b"}), test_set());
    EXPECT_EQ(d, (std::vector<Decoded>{{U'a', 1}, {U'a', 4}, {U'b', 5}, {U' ', 6}, {U'b', 7}}));
    EXPECT_TRUE(greedy(std::vector<float>(test_set().class_count() - 1, 0.1f), test_set()).empty());

    // A class of several characters gives all of them at its step; ties go to the lower class.
    const Charset multi = Charset::create("ab\nc");
    std::vector<float> p(2 * multi.class_count(), 0.0f);
    p[1] = 0.5f;
    p[2] = 0.5f;
    p[multi.class_count() + 2] = 0.9f;
    EXPECT_EQ(greedy(p, multi), (std::vector<Decoded>{{U'a', 0}, {U'b', 0}, {U'c', 1}}));

    // Rows of nothing but -inf read as blank; NaN never wins; a tie far along the row goes to the
    // first class that reaches it.
    const std::size_t C = test_set().class_count();
    std::vector<float> odd(3 * C, -std::numeric_limits<float>::infinity());
    odd[C + 0] = std::numeric_limits<float>::quiet_NaN();
    odd[C + cls("q")] = 0.3f;
    odd[2 * C + cls("x")] = 0.7f;
    odd[2 * C + test_set().space] = 0.7f;
    EXPECT_EQ(greedy(odd, test_set()), (std::vector<Decoded>{{U'q', 1}, {U'x', 2}}));
}

TEST(Isolated, NeighboursCloserThanFourStepsJoinTheWord) {
    struct Case {
        const char* what;
        std::vector<Decoded> line;
        std::size_t first, last;
        bool isolated;
    };
    const std::vector<Case> cases = {
        {"nothing around", {}, 6, 9, true},
        {"letter four steps before", {{U'a', 2}}, 6, 9, true},
        {"letter three steps before", {{U'a', 3}}, 6, 9, false},
        {"the step right before is the word's own tail", {{U'a', 5}}, 6, 9, true},
        {"only the last character before counts", {{U'a', 3}, {U' ', 4}}, 6, 9, true},
        {"digit before", {{U'7', 3}}, 6, 9, false},
        {"accented letter before", {{U'\u00E9', 3}}, 6, 9, false},
        {"punctuation before", {{U'.', 3}}, 6, 9, true},
        {"letter two steps after", {{U'b', 11}}, 6, 9, false},
        {"letter four steps after", {{U'b', 13}}, 6, 9, true},
        {"the step right after is ignored", {{U'b', 10}}, 6, 9, true},
        {"only the first character after counts", {{U'.', 11}, {U'b', 12}}, 6, 9, true},
        {"span at the start of the line", {{U'a', 0}, {U'b', 1}}, 0, 1, true},
    };
    for (const Case& c : cases) EXPECT_EQ(isolated(c.line, c.first, c.last), c.isolated) << c.what;
}

// ---------------------------------------------------------------------------------------------
// Patterns

std::vector<Decoded> decoded(std::string_view text) {
    std::vector<Decoded> out;
    std::size_t step = 0;
    for (char32_t c : code_points(text)) out.push_back({c, step += 2});
    return out;
}

TEST(Patterns, EmailAddresses) {
    struct Case {
        const char* text;
        std::vector<PatternMatch> expected;
    };
    const std::vector<Case> cases = {
        {"mail max.mustermann@example.com.", {{Pattern::Email, 5, 30}}},
        {"a@b.c", {}},
        {"x@host.c0m", {}},
        {"@example.com", {}},
        {"(@example.com", {}},
        {"a@.com", {}},
        {"a@b.co@c.de", {{Pattern::Email, 0, 5}, {Pattern::Email, 2, 10}}},
        {"j_d%+x-y@sub-d.example.org-", {{Pattern::Email, 0, 25}}},
        {"k\u00FChn@m\u00FCller.de", {{Pattern::Email, 0, 13}}},
        {"a@b.d\u00E9", {{Pattern::Email, 0, 5}}},
        {"name@localhost", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(patterns(decoded(c.text), true, false), c.expected) << c.text;
    EXPECT_TRUE(patterns(decoded("a@b.co"), false, false).empty());
}

TEST(Patterns, PhoneNumbers) {
    struct Case {
        const char* text;
        std::vector<PatternMatch> expected;
    };
    const std::vector<Case> cases = {
        {"+49 30 1234567", {{Pattern::Phone, 0, 13}}},
        {"0123456789", {{Pattern::Phone, 0, 9}}},
        {"123-4567", {{Pattern::Phone, 0, 7}}},
        {"1234567", {}},
        {"12-34", {}},
        {"1234567890123456", {}},
        {"012345678901234", {{Pattern::Phone, 0, 14}}},
        {"Tel. 030 1234567.", {{Pattern::Phone, 5, 15}}},
        {"+ 1234567", {}},
        {"(030) 123 45 67 and 0301234567", {{Pattern::Phone, 1, 14}, {Pattern::Phone, 20, 29}}},
        {"1234567-", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(patterns(decoded(c.text), false, true), c.expected) << c.text;
}

TEST(Patterns, ReadThroughTheRecognisersHabits) {
    // The recogniser reads some punctuation as its fullwidth form and puts a space beside "@";
    // the matches still index the line as it was read.
    struct Case {
        const char* what;
        const char* text;
        std::vector<PatternMatch> expected;
    };
    const std::vector<Case> cases = {
        {"fullwidth bracket", "+1 (448\uFF09 395-4030", {{Pattern::Phone, 0, 16}}},
        {"fullwidth digits and hyphen",
         "\uFF10\uFF13\uFF10\uFF0D1234567",
         {{Pattern::Phone, 0, 10}}},
        {"space after @", "ravi-patel46@ uni-koeln.de", {{Pattern::Email, 0, 25}}},
        {"space before @", "mail ravi @uni-koeln.de", {{Pattern::Email, 5, 22}}},
        {"spaces on both sides", "a @ b.de x", {{Pattern::Email, 0, 7}}},
        {"fullwidth at sign", "a\uFF20b.de", {{Pattern::Email, 0, 5}}},
        {"a space elsewhere still ends the address", "a@b.de fg.hi", {{Pattern::Email, 0, 5}}},
        {"two spaces keep the words apart", "mail  @  b.de", {}},
        {"the ideographic full stop is not folded", "a@b\u3002de", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(patterns(decoded(c.text), true, true), c.expected) << c.what;
}

TEST(Patterns, PatternFormKeepsStepsAndOrigins) {
    const std::vector<Decoded> line = {{U'a', 1}, {U' ', 3}, {U'\uFF20', 4}, {U' ', 6}, {U'b', 7}};
    std::vector<std::size_t> origin;
    EXPECT_EQ(pattern_form(line, &origin), (std::vector<Decoded>{{U'a', 1}, {U'@', 4}, {U'b', 7}}));
    EXPECT_EQ(origin, (std::vector<std::size_t>{0, 2, 4}));
}

TEST(Patterns, EachFormRuleCanBeLeftOut) {
    struct Case {
        const char* what;
        FormRules rules;
        std::vector<PatternMatch> expected;
    };
    // "ab @ c.de +1 (448\uFF09 395-4030": the address needs the space rule, the number's
    // closing bracket the fold.
    const std::vector<Decoded> line = decoded("ab @ c.de +1 (448\uFF09 395-4030");
    const std::vector<Case> cases = {
        {"both", {}, {{Pattern::Email, 0, 8}, {Pattern::Phone, 10, 26}}},
        // The bracket ends the number's digits: only its last part is a number.
        {"no fold", {false, true}, {{Pattern::Email, 0, 8}, {Pattern::Phone, 19, 26}}},
        {"no space rule", {true, false}, {{Pattern::Phone, 10, 26}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(patterns(line, true, true, c.rules), c.expected) << c.what;
    const std::vector<Decoded> wide = {{U'\uFF20', 0}, {U' ', 1}};
    EXPECT_EQ(pattern_form(wide, nullptr, {false, true}), wide) << "an unfolded @ keeps its space";
}

TEST(Patterns, EmailsComeBeforePhones) {
    const auto m = patterns(decoded("0301234567 a@b.de"), true, true);
    EXPECT_EQ(m, (std::vector<PatternMatch>{{Pattern::Email, 11, 16}, {Pattern::Phone, 0, 9}}));
}

}  // namespace
}  // namespace kestrovane::detect::text::spot
