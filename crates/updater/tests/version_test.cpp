/*
 * Checks how parse_version turns a text into three numbers, or into nothing, and how the results
 * compare. A table pairs each text with its expected triple; the order is tested on parsed texts,
 * the way an offered version meets the running one.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "kestrovane/updater/check.hpp"

namespace kestrovane::updater {
namespace {

struct VersionCase {
    std::string text;
    // Empty when the text has no usable version.
    std::optional<Version> expected;
};

class ParseVersion : public ::testing::TestWithParam<VersionCase> {};

TEST_P(ParseVersion, GivesTheTripleOrNone) {
    // The quotes make leading and trailing white space visible in the message.
    EXPECT_EQ(parse_version(GetParam().text), GetParam().expected)
        << "\"" << GetParam().text << "\"";
}

// The first number decides: if it is missing, too large or followed by a letter, there is no
// version. A later part that cannot be read counts as 0, so "1.x.3" gives 1, 0, 3.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseVersion,
    ::testing::Values(
        VersionCase{"0.1.14", Version{0, 1, 14}}, VersionCase{"v0.1.15", Version{0, 1, 15}},
        VersionCase{"vv1.2", Version{1, 2, 0}}, VersionCase{"V1.2", std::nullopt},
        VersionCase{"1.2.3-beta", Version{1, 2, 3}}, VersionCase{"1.2.3+build.7", Version{1, 2, 3}},
        VersionCase{"0.1.14-hotfix", Version{0, 1, 14}}, VersionCase{"2", Version{2, 0, 0}},
        VersionCase{"0.2", Version{0, 2, 0}}, VersionCase{"1.2.3.4", Version{1, 2, 3}},
        VersionCase{"  \t1.2.3\n", Version{1, 2, 3}},
        // U+00A0 and U+3000 are white space too.
        VersionCase{"\xC2\xA0"
                    "1.0\xE3\x80\x80",
                    Version{1, 0, 0}},
        VersionCase{"1..3", Version{1, 0, 3}}, VersionCase{"1.x.3", Version{1, 0, 3}},
        VersionCase{"1.99999999999999999999.3", Version{1, 0, 3}},
        VersionCase{"18446744073709551615", Version{18446744073709551615ULL, 0, 0}},
        VersionCase{"18446744073709551616", std::nullopt}, VersionCase{"x1.0", std::nullopt},
        VersionCase{"", std::nullopt}, VersionCase{"v", std::nullopt},
        VersionCase{"-1.0", std::nullopt}, VersionCase{"+1", std::nullopt},
        VersionCase{".1.2", std::nullopt}, VersionCase{"1a.2", std::nullopt}));

TEST(VersionOrder, NewerMeansGreaterFromMajorToPatch) {
    const auto running = *parse_version("0.1.14");
    EXPECT_GT(*parse_version("v0.1.15"), running);
    EXPECT_GT(*parse_version("0.2"), running);
    EXPECT_GT(*parse_version("1"), running);
    EXPECT_FALSE(*parse_version("0.1.14-hotfix") > running);
    EXPECT_FALSE(*parse_version("0.1.14.9") > running);
    // Compared as numbers: 9 is less than 14, though as text "9" would come after "14".
    EXPECT_FALSE(*parse_version("0.1.9") > running);
}

}  // namespace
}  // namespace kestrovane::updater
