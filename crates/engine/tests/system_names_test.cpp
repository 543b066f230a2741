/*
 * Covers how names for the user and the machine are collected and cleaned. Helpers turn raw text
 * into candidates: one reads an assignment from a file's text, one cuts a string at its first
 * comma, and one captures what a program prints. clean_names then trims, drops and deduplicates
 * candidates, and the list from system_names must already meet its rules. Table cases drive the
 * two parsers with the most edge cases, while the command tests run real programs such as echo,
 * printf and sh.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "kestrovane/engine/text/system_names.hpp"

namespace kestrovane::engine::text {
namespace {

using Candidates = std::vector<std::optional<std::string>>;
using Names = std::vector<std::string>;

// A nullopt candidate adds nothing to the result. The name becomes part of the test's name, so it
// may hold only letters, digits and underscores.
struct CleanCase {
    const char* name;
    Candidates candidates;
    Names expected;
};

class CleanNamesTest : public ::testing::TestWithParam<CleanCase> {};

TEST_P(CleanNamesTest, KeepsTheFirstOfEachNameIgnoringCase) {
    // Order matters, as the first spelling survives. In local_suffixes, the suffix is stripped
    // repeatedly, giving studio, Studio and x: the second repeats the first and x is under three
    // characters, so only studio stays.
    EXPECT_EQ(clean_names(GetParam().candidates), GetParam().expected);
}

// Here Candidates is just the prefix of the test names, not the alias above.
INSTANTIATE_TEST_SUITE_P(
    Candidates, CleanNamesTest,
    ::testing::Values(
        CleanCase{"same_user_twice", {std::nullopt, "anna", "anna"}, {"anna"}},
        CleanCase{"display_name_then_host_name",
                  {std::nullopt, std::nullopt, std::nullopt, "Anna's Laptop", "Annas-Laptop"},
                  {"Anna's Laptop", "Annas-Laptop"}},
        CleanCase{"two_characters_dropped", {"ab", " a b c "}, {"a b c"}},
        CleanCase{"case_folded_duplicate", {"ANNA", "anna", "Anna"}, {"ANNA"}},
        CleanCase{"non_ascii_case", {"ÉLODIE", "élodie"}, {"ÉLODIE"}},
        CleanCase{"local_suffixes", {"studio.local", "Studio.local.local", "x.local"}, {"studio"}},
        CleanCase{"only_suffix", {".local", "  "}, {}},
        // Wide white space counts as white space, not as a character.
        CleanCase{"unicode_white_space", {"\u3000ab\u00a0"}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

struct MachineInfoCase {
    const char* name;
    const char* text;
    std::optional<std::string> expected;
};

class PrettyHostnameTest : public ::testing::TestWithParam<MachineInfoCase> {};

TEST_P(PrettyHostnameTest, ReadsTheAssignmentInShellQuoting) {
    // Inside double quotes a backslash goes only before a character it can escape: \" becomes a
    // quote, while \n keeps both characters. A missing key and an empty value both give nullopt.
    EXPECT_EQ(pretty_hostname(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Files, PrettyHostnameTest,
    ::testing::Values(
        MachineInfoCase{"double_quoted", "CHASSIS=laptop\nPRETTY_HOSTNAME=\"Anna's Laptop\"\n",
                        "Anna's Laptop"},
        MachineInfoCase{"single_quoted", "PRETTY_HOSTNAME='Studio \"B\"'", "Studio \"B\""},
        MachineInfoCase{"escaped", "PRETTY_HOSTNAME=Anna\\'s\\ Box", "Anna's Box"},
        MachineInfoCase{"escape_in_double_quotes", "PRETTY_HOSTNAME=\"say \\\"hi\\\" \\n\"",
                        "say \"hi\" \\n"},
        MachineInfoCase{"comment_and_later_wins",
                        "# PRETTY_HOSTNAME=old\nPRETTY_HOSTNAME=first\nPRETTY_HOSTNAME=second",
                        "second"},
        MachineInfoCase{"other_keys_only", "HOSTNAME=box\nDEPLOYMENT=dev\n", std::nullopt},
        MachineInfoCase{"empty_value", "PRETTY_HOSTNAME=\"\"\n", std::nullopt},
        MachineInfoCase{"empty_file", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// An empty first field gives an empty string, not a missing value.
TEST(FullName, EndsAtTheFirstComma) {
    EXPECT_EQ(full_name_of_gecos("Anna Berg,Room 4,555-1234,,"), "Anna Berg");
    EXPECT_EQ(full_name_of_gecos("Anna Berg"), "Anna Berg");
    EXPECT_EQ(full_name_of_gecos(",,,"), "");
}

TEST(SystemNames, AreComputedOnceAndMeetTheListRules) {
    const Names first = system_names();
    EXPECT_EQ(system_names(), first);
    // Cleaning the list again must change nothing, which also holds for an empty list.
    EXPECT_EQ(clean_names(Candidates(first.begin(), first.end())), first);
}

TEST(CommandOutput, CapturesStandardOutputTrimmed) {
    // echo ends its output with a newline. Trimming removes it and the outer spaces but keeps the
    // two inside.
    EXPECT_EQ(command_output("echo", {"  two words  "}), "two words");
    // Arguments go to the program as they are: nothing interprets them.
    EXPECT_EQ(command_output("echo", {"$HOME", "`id`;", "*"}), "$HOME `id`; *");
}

TEST(CommandOutput, ReplacesInvalidUtf8) {
    // printf turns \377 into the byte FF, which UTF-8 never contains, so U+FFFD (EF BF BD)
    // replaces it. The literal is split because the b would otherwise be read as part of the hex
    // escape.
    EXPECT_EQ(command_output("printf", {"a\\377b"}),
              "a\xEF\xBF\xBD"
              "b");
}

TEST(CommandOutput, NoneWhenTheProgramFailsOrIsMissing) {
    EXPECT_EQ(command_output("false", {}), std::nullopt);
    // The exit status decides: "out" was printed, yet status 3 discards it.
    EXPECT_EQ(command_output("sh", {"-c", "echo out; echo err >&2; exit 3"}), std::nullopt);
    EXPECT_EQ(command_output("kestrovane-no-such-program", {}), std::nullopt);
}

TEST(CommandOutput, IgnoresStandardError) {
    EXPECT_EQ(command_output("sh", {"-c", "echo out; echo err >&2"}), "out");
}

}  // namespace
}  // namespace kestrovane::engine::text
