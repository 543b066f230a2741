/*
 * Checks how settings become a TextConfig. The user's terms are trimmed and deduplicated, the
 * system names follow them if enabled, and the e-mail and phone flags are copied. The result is
 * active once it has a term or a flag to act on, and comparing two of them is stricter than the
 * deduplication.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "kestrovane/core/settings.hpp"
#include "kestrovane/engine/text/messages.hpp"
#include "kestrovane/engine/text/system_names.hpp"

namespace kestrovane::engine {
namespace {

using Terms = std::vector<std::string>;

core::Settings settings_with(Terms terms, bool system_names) {
    core::Settings s;
    s.text_terms = std::move(terms);
    s.text_system_names = system_names;
    return s;
}

TEST(TextConfig, TrimsDropsEmptyTermsAndKeepsTheFirstSpellingOfEach) {
    const TextConfig c = TextConfig::from_settings(settings_with(
        {"  Anna Berg ", "", " \t", "ANNA BERG", "Hauptstraße 5", "\u3000Zoë\u00a0", "zoë"},
        false));
    // The ideographic and no-break spaces around Zoë are trimmed too, and zoë then counts as a
    // repeat despite its non-ASCII letter.
    EXPECT_EQ(c.terms, (Terms{"Anna Berg", "Hauptstraße 5", "Zoë"}));
}

TEST(TextConfig, CopiesTheFlags) {
    core::Settings s = settings_with({}, false);
    for (bool emails : {false, true}) {
        for (bool phones : {false, true}) {
            s.text_emails = emails;
            s.text_phones = phones;
            const TextConfig c = TextConfig::from_settings(s);
            EXPECT_EQ(c.emails, emails);
            EXPECT_EQ(c.phones, phones);
            // Without terms or system names, the flags alone decide.
            EXPECT_EQ(c.active(), emails || phones);
        }
    }
}

TEST(TextConfig, AppendsTheSystemNamesAfterTheUserWordsWithoutRepeatingOne) {
    const Terms names = text::system_names();
    // Calling front() on an empty list would be undefined.
    if (names.empty()) GTEST_SKIP() << "this machine gives no system names";
    // The user already has the first name, in another case: it stays where the user put it.
    std::string upper = names.front();
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF.
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    const TextConfig c = TextConfig::from_settings(settings_with({"own words", upper}, true));
    Terms expected{"own words", upper};
    // Skips the first name, already present in upper case: names {anna, box} give own words, ANNA,
    // box.
    expected.insert(expected.end(), names.begin() + 1, names.end());
    EXPECT_EQ(c.terms, expected);
    EXPECT_TRUE(c.active());

    EXPECT_EQ(TextConfig::from_settings(settings_with({"own words"}, false)).terms,
              Terms{"own words"});
}

TEST(TextConfig, EqualOnlyWithTheSameTermsInTheSameOrder) {
    const TextConfig a{{"one", "two"}, true, false};
    EXPECT_EQ(a, (TextConfig{{"one", "two"}, true, false}));
    EXPECT_NE(a, (TextConfig{{"two", "one"}, true, false}));
    // Equality respects case, unlike the removal of repeats.
    EXPECT_NE(a, (TextConfig{{"one", "Two"}, true, false}));
    EXPECT_NE(a, (TextConfig{{"one"}, true, false}));
    EXPECT_NE(a, (TextConfig{{"one", "two"}, true, true}));
    EXPECT_FALSE(TextConfig{}.active());
}

}  // namespace
}  // namespace kestrovane::engine
