/*
 * Tests the scanner that measures how deeply a TOML text nests and reports where it passes a
 * limit. The table cases turn that yes-or-no scan into a depth by trying rising limits, then
 * compare it with a count made by hand. The remaining tests check the reported offset and very
 * large inputs.
 */
#include "toml_nesting.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kestrovane::core::toml_nesting {
namespace {

// The depth the scanner counts for a text: the smallest limit it accepts.
std::size_t counted_depth(std::string_view text) {
    // For "a.b.c = 1" the limits 0, 1 and 2 are exceeded and 3 is accepted, so the depth is 3. A
    // result of 100 means 100 or more.
    for (std::size_t limit = 0; limit < 100; ++limit) {
        if (!find_excess(text, limit)) return limit;
    }
    return 100;
}

struct DepthCase {
    const char* name;
    std::string text;
    std::size_t depth;
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of DepthCase. Without
// it, failures would print the raw bytes of the struct.
void PrintTo(const DepthCase& c, std::ostream* os) { *os << c.name; }

class CountedDepth : public ::testing::TestWithParam<DepthCase> {};

// A key part or an open bracket adds one level, a header part two: "[a.b]" with "c" gives 2 * 2 +
// 1 = 5. In "x = {a = {b.c = 1}}" the levels are x, brace, a, brace, b, c, so 6. A comma in an
// inline table drops the previous key's parts. A multi-line string may end in up to two extra
// quotes; taking one as a new opening quote would hide the keys after it.
TEST_P(CountedDepth, MatchesTheKeyPartsAndBrackets) {
    EXPECT_EQ(counted_depth(GetParam().text), GetParam().depth) << GetParam().text;
}

// Each case ends in a key whose depth is the count, unless strings or comments fool the scanner
// into counting too much or too little.
const DepthCase kDepthCases[] = {
    {"Empty", "", 0},
    {"PlainKey", "a = 1\n", 1},
    {"DottedKey", "a.b.c = 1\n", 3},
    {"BlanksAroundDots", "a . b\t. c = 1\n", 3},
    {"QuotedPartsHoldDots", "a.\"b.c\".'d.e' = 1\n", 3},
    {"QuotedKeyWithEscapedQuote", "\"a\\\".b\".c = 1\n", 2},
    {"HeaderPartsCountTwice", "[a.b]\nc = 1\n", 5},
    {"ArrayOfTablesHeader", "[[a.b]]\nc.d = 1\n", 6},
    {"QuotedHeaderPart", "[\"a.b\"]\nc = 1\n", 3},
    {"LaterHeaderReplacesEarlier", "[a.b.c]\n[d]\ne = 1\n", 6},
    {"HeaderTrailingComment", "[a] # [b.c.d]\ne = 1\n", 3},
    {"DecimalPointsAreNoKeyParts", "x = [0.5, 0.5, 1.5e3, 0.25, -0.0]\n", 2},
    {"DateTimeWithBlankAndFraction", "x = 1979-05-27 07:32:00.999\ny = 07:32:00.5\n", 1},
    {"NestedArrays", "x = [[1], [[2]], []]\n", 4},
    {"ArrayOverLines", "x = [\n  1, # ]]] a.b.c\n  [2],\n]\nk.a = 1\n", 3},
    {"InlineTables", "x = {a = {b.c = 1}}\n", 6},
    {"EmptyInlineTable", "x = {}\ny.z = 1\n", 2},
    {"TablesInArray", "x = [{a = 1}, {b.c = 2}]\n", 5},
    {"BasicStringHoldsDotsAndBrackets", "s = \"a.b.c [[ {{ # \\\" '\"\nk = 1\n", 1},
    {"LiteralStringEndsAtQuoteAfterBackslash", "s = 'a\\'\nk.a = 1\n", 2},
    {"CommentHoldsEverything", "# a.b.c \"\"\" [[[\nk = 1 # ''' {{{\n", 1},
    {"MultiLineBasic", "s = \"\"\"\nline.a\n\"\" .b.c\n\"\"\"\nk.a = 1\n", 2},
    {"MultiLineBasicEscapedQuotes", "s = \"\"\"a\\\"\"\"\"\nk.a.a = 1\n", 3},
    {"MultiLineBasicEscapedBackslashBeforeEnd", "s = \"\"\"a\\\\\"\"\"\nk.a.a = 1\n", 3},
    {"MultiLineBasicOneExtraQuote", "s = \"\"\"a\"\"\"\"\nk.a.a = 1\n", 3},
    {"MultiLineBasicTwoExtraQuotes", "s = \"\"\"a\"\"\"\"\"\nk.a.a = 1\n", 3},
    {"MultiLineBasicStartsWithQuotes", "s = \"\"\"\"\"a\"\"\"\nk.a.a = 1\n", 3},
    {"MultiLineBasicEmpty", "s = \"\"\"\"\"\"\nk.a.a = 1\n", 3},
    {"MultiLineLiteralOneExtraQuote", "s = '''a''''\nk.a.a = 1\n", 3},
    {"MultiLineLiteralTwoExtraQuotes", "s = '''a'''''\nk.a.a = 1\n", 3},
    {"MultiLineLiteralKeepsBackslash", "s = '''a\\'''\nk.a.a = 1\n", 3},
    {"ExtraQuoteInsideInlineTable", "x = { s = \"\"\"a\"\"\"\", k.a.a = 1 }\n", 5},
    {"ExtraLiteralQuoteInsideInlineTable", "x = { s = '''a'''', k.a.a = 1 }\n", 5},
    {"EmptyStrings", "s = \"\"\nt = ''\nk.a = 1\n", 2},
    {"CrLfLines", "a.b = 1\r\n[c]\r\nd = 2\r\n", 3},
};

// The case name becomes part of the test name, so it must be unique and hold only letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Texts, CountedDepth, ::testing::ValuesIn(kDepthCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FindExcess, PointsAtThePartOrBracketThatGoesTooDeep) {
    // The offset counts bytes from 0 and points at the first part or bracket past the limit, here
    // the "d" at 6.
    EXPECT_EQ(find_excess("a.b.c.d = 1\n", 3), 6u);
    EXPECT_EQ(find_excess("x = [[[1]]]\n", 3), 6u);
    EXPECT_EQ(find_excess("x = {a = {b = 1}}\n", 3), 9u);
    // The part a already takes two levels, so b reaches 4 and is reported at offset 3.
    EXPECT_EQ(find_excess("[a.b]\n", 3), 3u);
    // A depth equal to the limit is still accepted.
    EXPECT_EQ(find_excess("a.b.c = 1\n", 3), std::nullopt);
}

TEST(FindExcess, HugeInputsAreCountedWithoutRecursion) {
    // The key grows to 200001 parts. A scanner that called itself once per level could run out of
    // stack on this or on the brackets below.
    std::string key = "k";
    for (int i = 0; i < 200000; ++i) key += ".a";
    EXPECT_TRUE(find_excess(key + " = 1\n", 64));
    EXPECT_TRUE(find_excess("x = " + std::string(200000, '[') + "\n", 64));
    // A string that never ends swallows the rest of the text, as it does for the reader.
    EXPECT_FALSE(find_excess("s = \"\"\"" + key + " = 1\n", 64));
}

}  // namespace
}  // namespace kestrovane::core::toml_nesting
