/*
 * Feeds JSON texts to parse_manifest and checks both outcomes: a manifest whose fields read back
 * as written, or an error whose full text names the trouble. Accepted documents have tests of
 * their own, while refused ones are rows of one table that run through a single parameterised
 * body, so a new refusal needs only a new row. The texts are pasted together from raw strings
 * around one shared digest.
 */
#include <gtest/gtest.h>

#include <string>

#include "kestrovane/updater/check.hpp"

namespace kestrovane::updater {
namespace {

using namespace std::string_literals;

// The sixteen hex digits four times over, which gives the 64 characters of a SHA-256. Nothing is
// hashed here, so no content has to match it.
constexpr const char* kDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

std::string entry(const std::string& members) { return "{" + members + "}"; }

// A valid entry without `url`, for tests whose point lies elsewhere:
// {"name":"K.tar","sha256":"...","size":12}.
std::string full_entry() {
    return entry(std::string(R"("name":"K.tar","sha256":")") + kDigest + R"(","size":12)");
}

TEST(ParseManifest, ReadsEveryFieldAndIgnoresOthers) {
    // Unknown members sit on two levels, `extra` with nested values at the top and `signature`
    // inside an entry. The entry's known members also come in another order than in full_entry.
    const std::string json =
        R"({"version":"0.2.0","notes":"n","page":"https://p","extra":[1,{"a":2}],
        "files":{"linux-x86_64":{"url":"https://u/K.tar","sha256":")" +
        std::string(kDigest) + R"(","name":"K.tar","size":18446744073709551615,
        "signature":"ignored"},"macos":)" +
        full_entry() + "}}";
    const auto manifest = parse_manifest(json);
    ASSERT_TRUE(manifest.has_value()) << manifest.error().full_text();
    EXPECT_EQ(manifest->version, "0.2.0");
    EXPECT_EQ(manifest->notes, "n");
    EXPECT_EQ(manifest->page, "https://p");
    ASSERT_EQ(manifest->files.size(), 2u);
    const ManifestFile& file = manifest->files.at("linux-x86_64");
    EXPECT_EQ(file.url, "https://u/K.tar");
    EXPECT_EQ(file.sha256, kDigest);
    EXPECT_EQ(file.name, "K.tar");
    // 2^64 - 1, the largest unsigned 64-bit number. A parser that went through a double would
    // round it up to 2^64.
    EXPECT_EQ(file.size, 18446744073709551615ULL);
}

// Absent members become empty strings. That holds only for absence: the table below refuses
// `notes` when it is present as null.
TEST(ParseManifest, NotesPageAndUrlMayBeAbsent) {
    const auto manifest =
        parse_manifest(R"({"version":"1","files":{"linux-x86_64":)" + full_entry() + "}}");
    ASSERT_TRUE(manifest.has_value()) << manifest.error().full_text();
    EXPECT_EQ(manifest->notes, "");
    EXPECT_EQ(manifest->page, "");
    EXPECT_EQ(manifest->files.at("linux-x86_64").url, "");
}

struct BadManifest {
    const char* what;
    // A std::string rather than a C string, because the NUL rows go on after their NUL.
    std::string json;
    std::string error_part;  // a piece of the error's text
};

class ParseManifestRefuses : public ::testing::TestWithParam<BadManifest> {};

TEST_P(ParseManifestRefuses, WithAClearText) {
    const auto manifest = parse_manifest(GetParam().json);
    // Must stop the test here, since the next check reads the error, which exists only on failure.
    ASSERT_FALSE(manifest.has_value()) << GetParam().what;
    EXPECT_NE(manifest.error().full_text().find(GetParam().error_part), std::string::npos)
        << GetParam().what << ": " << manifest.error().full_text();
}

// A whole member without a comma, so each row sets the commas around it.
const std::string kSha = std::string(R"("sha256":")") + kDigest + "\"";

// The numbers in the rows are exact. 18446744073709551616 is 2^64, one more than fits.
// {"version":"1","files":{}} has 26 characters at offsets 0 to 25, so a NUL behind it is at 26;
// {"version":"1", has 15, so the next byte is at 15. The `s` suffix keeps the bytes after a NUL,
// which a plain literal would lose on its way into a string. Duplicates are refused even inside
// members that are otherwise ignored.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseManifestRefuses,
    ::testing::Values(
        BadManifest{"no version", R"({"files":{}})", "missing field `version`"},
        BadManifest{"no files", R"({"version":"1"})", "missing field `files`"},
        BadManifest{"no name", R"({"version":"1","files":{"x":{)" + kSha + R"(,"size":1}}})",
                    "missing field `name`"},
        BadManifest{"no sha256", R"({"version":"1","files":{"x":{"name":"a","size":1}}})",
                    "missing field `sha256`"},
        BadManifest{"no size", R"({"version":"1","files":{"x":{"name":"a",)" + kSha + "}}}",
                    "missing field `size`"},
        BadManifest{"version a number", R"({"version":1,"files":{}})", "`version`"},
        BadManifest{"notes not text", R"({"version":"1","notes":null,"files":{}})", "`notes`"},
        BadManifest{"page not text", R"({"version":"1","page":3,"files":{}})", "`page`"},
        BadManifest{"files an array", R"({"version":"1","files":[]})", "`files`"},
        BadManifest{"entry not an object", R"({"version":"1","files":{"x":"a"}})", "`files`"},
        BadManifest{
            "url not text",
            R"({"version":"1","files":{"x":{"url":1,"name":"a",)" + kSha + R"(,"size":1}}})",
            "`url`"},
        BadManifest{"size negative",
                    R"({"version":"1","files":{"x":{"name":"a",)" + kSha + R"(,"size":-1}}})",
                    "`size`"},
        BadManifest{"size a fraction",
                    R"({"version":"1","files":{"x":{"name":"a",)" + kSha + R"(,"size":1.5}}})",
                    "`size`"},
        BadManifest{"size beyond 64 bits",
                    R"({"version":"1","files":{"x":{"name":"a",)" + kSha +
                        R"(,"size":18446744073709551616}}})",
                    "`size`"},
        BadManifest{"size a text",
                    R"({"version":"1","files":{"x":{"name":"a",)" + kSha + R"(,"size":"1"}}})",
                    "`size`"},
        BadManifest{"duplicate at the top", R"({"version":"1","version":"9","files":{}})",
                    "duplicate field `version`"},
        BadManifest{"duplicate platform",
                    R"({"version":"1","files":{"x":{"name":"a",)" + kSha +
                        R"(,"size":1},"x":{"name":"b",)" + kSha + R"(,"size":1}}})",
                    "duplicate field `x`"},
        BadManifest{
            "duplicate in an entry",
            R"({"version":"1","files":{"x":{"name":"a","name":"../b",)" + kSha + R"(,"size":1}}})",
            "duplicate field `name`"},
        BadManifest{"duplicate in an ignored member",
                    R"({"version":"1","extra":[{"k":1,"k":2}],"files":{}})", "duplicate field `k`"},
        BadManifest{"not JSON", "{version", "parse error"},
        BadManifest{"not an object", "[1,2]", "expected a JSON object"},
        BadManifest{"invalid UTF-8", "{\"version\":\"\xff\",\"files\":{}}", "parse error"},
        BadManifest{"NUL after the document",
                    "{\"version\":\"1\",\"files\":{}}\0{\"version\":\"9\"}"s,
                    "NUL byte at offset 26"},
        BadManifest{"NUL between members", "{\"version\":\"1\",\0\"files\":{}}"s,
                    "NUL byte at offset 15"},
        BadManifest{"NUL inside a string", "{\"version\":\"1\0\",\"files\":{}}"s,
                    "NUL byte at offset 13"}));

// Duplicates count per object. Here `name` is a member of the top object, a platform in `files`
// and a field of each entry, and none of these clash.
TEST(ParseManifest, SameKeyInDifferentObjectsIsFine) {
    const auto manifest = parse_manifest(R"({"version":"1","files":{"name":)" + full_entry() +
                                         R"(,"b":)" + full_entry() + R"(},"name":"top"})");
    ASSERT_TRUE(manifest.has_value()) << manifest.error().full_text();
    EXPECT_EQ(manifest->files.size(), 2u);
}

}  // namespace
}  // namespace kestrovane::updater
