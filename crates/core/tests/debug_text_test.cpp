/*
 * Checks that debug_quoted wraps text in quotes and escapes quotes, backslashes and control
 * characters while leaving printable non-ASCII text alone.
 */
#include "kestrovane/core/debug_text.hpp"

#include <gtest/gtest.h>

namespace kestrovane::core {
namespace {

TEST(DebugQuoted, EscapesLikeADebugPrint) {
    struct Case {
        std::string in;
        std::string out;
    };
    // The NUL case passes its length, 5, because construction from a plain literal would stop at
    // the NUL.
    const Case cases[] = {
        {"", "\"\""},
        {"plain", "\"plain\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a\\b", "\"a\\\\b\""},
        {"l1\nl2\r\t", "\"l1\\nl2\\r\\t\""},
        {std::string("nul\0x", 5), "\"nul\\0x\""},
        {"\x01\x1f\x7f", "\"\\u{1}\\u{1f}\\u{7f}\""},
        {"\xc2\x80\xc2\x9f", "\"\\u{80}\\u{9f}\""},  // C1 controls
        {"Grüße €", "\"Grüße €\""},                  // printable non-ASCII stays as it is
    };
    for (const Case& c : cases) EXPECT_EQ(debug_quoted(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace kestrovane::core
