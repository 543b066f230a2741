/*
 * Checks the error type, its chain of contexts and the two ways to pass failures on: with_context,
 * which wraps a finished result, and KV_TRY, which leaves the calling function early. Small
 * helpers that reject numbers below 1 supply the failures. The tests compare the joined text,
 * which runs from the outermost context to the original cause.
 */
#include "kestrovane/core/error.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace kestrovane::core {
namespace {

Result<int> parse_positive(int value) {
    if (value <= 0) return fail("nicht positiv");
    return value;
}

TEST(Error, FullTextListsEveryCauseOutermostFirst) {
    // Each context() call adds a new outermost message, so the last one added is what message()
    // returns.
    Error error = Error("Datei fehlt").context("Modell lesen").context("Modell laden");
    EXPECT_EQ(error.message(), "Modell laden");
    EXPECT_EQ(error.full_text(), "Modell laden: Modell lesen: Datei fehlt");
    ASSERT_EQ(error.chain().size(), 3u);
    EXPECT_EQ(error.chain().back(), "Datei fehlt");
}

TEST(Error, SingleMessageHasNoSeparator) { EXPECT_EQ(Error("kaputt").full_text(), "kaputt"); }

TEST(Error, ContextOnConstCopyLeavesOriginal) {
    // Being const, it can only be read by context(), which therefore has to return a new error.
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

Result<void> check_positive(int value) {
    if (value <= 0) return fail("nicht positiv");
    return {};
}

// Each step runs only when the one before succeeded; `steps` records how far it got.
Result<int> doubled_sum(int a, int b, int& steps) {
    const int first = KV_TRY(parse_positive(a));
    ++steps;
    KV_TRY(check_positive(b), "Zweite Zahl");
    ++steps;
    // The context is unreachable because check_positive has already rejected the same values of b.
    const int second = KV_TRY(parse_positive(b), "nie erreicht");
    ++steps;
    return 2 * (first + second);
}

TEST(Error, TryPassesValuesOnAndReturnsTheFirstFailureWithItsContext) {
    struct Case {
        int a, b;
        int steps;
        const char* error;  // nullptr: success
    };
    // For a = 2, b = 0 the first step succeeds and raises steps to 1, then the check of b fails
    // and adds its context. That leaves steps at 1.
    const Case cases[] = {
        {2, 3, 3, nullptr},
        {-1, 3, 0, "nicht positiv"},
        {2, 0, 1, "Zweite Zahl: nicht positiv"},
    };
    for (const Case& c : cases) {
        int steps = 0;
        auto result = doubled_sum(c.a, c.b, steps);
        EXPECT_EQ(steps, c.steps) << c.a << "," << c.b;
        if (c.error == nullptr) {
            ASSERT_TRUE(result);
            // The only successful case is 2 and 3, giving 2 * (2 + 3) = 10.
            EXPECT_EQ(*result, 10);
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().full_text(), c.error);
        }
    }
}

TEST(Error, TryMovesMoveOnlyValuesOut) {
    auto make = []() -> Result<std::unique_ptr<int>> { return std::make_unique<int>(7); };
    auto use = [&]() -> Result<int> {
        // A unique_ptr cannot be copied, so this compiles only if KV_TRY moves the value out of
        // the result.
        std::unique_ptr<int> value = KV_TRY(make());
        return *value;
    };
    EXPECT_EQ(use().value(), 7);
}

}  // namespace
}  // namespace kestrovane::core
