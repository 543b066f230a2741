#include "kestrovane/core/error.hpp"

#include <gtest/gtest.h>

namespace kestrovane::core {
namespace {

Result<int> parse_positive(int value) {
    if (value <= 0) return fail("nicht positiv");
    return value;
}

TEST(Error, FullTextListsEveryCauseOutermostFirst) {
    Error error = Error("Datei fehlt").context("Modell lesen").context("Modell laden");
    EXPECT_EQ(error.message(), "Modell laden");
    EXPECT_EQ(error.full_text(), "Modell laden: Modell lesen: Datei fehlt");
    ASSERT_EQ(error.chain().size(), 3u);
    EXPECT_EQ(error.chain().back(), "Datei fehlt");
}

TEST(Error, SingleMessageHasNoSeparator) { EXPECT_EQ(Error("kaputt").full_text(), "kaputt"); }

TEST(Error, ContextOnConstCopyLeavesOriginal) {
    const Error inner("innen");
    Error outer = inner.context("außen");
    EXPECT_EQ(inner.full_text(), "innen");
    EXPECT_EQ(outer.full_text(), "außen: innen");
}

TEST(Error, WithContextWrapsOnlyFailures) {
    auto ok = with_context(parse_positive(3), "Zahl lesen");
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, 3);

    auto bad = with_context(parse_positive(-1), "Zahl lesen");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().full_text(), "Zahl lesen: nicht positiv");
}

TEST(Error, WithContextOnVoidResult) {
    Result<void> failed = fail("weg");
    auto wrapped = with_context(std::move(failed), "Verbindung");
    ASSERT_FALSE(wrapped);
    EXPECT_EQ(wrapped.error().full_text(), "Verbindung: weg");
    EXPECT_TRUE(with_context(Result<void>{}, "Verbindung"));
}

}  // namespace
}  // namespace kestrovane::core
