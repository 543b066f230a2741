#pragma once
// UI language selection and text lookup. Every user-visible text goes through i18n::tr with its
// English and German wording; the other languages come from translation tables compiled into the
// program, keyed by the English text.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kestrovane/core/language.hpp"

namespace kestrovane::core::i18n {

// Stores the UI language and returns the one now in force (never Auto). Auto is resolved from
// KESTROVANE_LANG, then a file "language" next to the executable, then the locale variables
// (LANGUAGE as a colon list, LC_ALL, LC_MESSAGES, LANG), then English.
Language set_language(Language lang);

// The language in force; English until set_language is first called.
Language current_language();

// The text in the current language. Both arguments must outlive every use of the result (string
// literals do): the result is one of them or points into a table compiled into the program.
std::string_view tr(std::string_view english, std::string_view german);

// The translation table text compiled in for a table language (empty for Auto, English, German).
std::string_view table_text(Language lang);

using TranslationMap = std::unordered_map<std::string_view, std::string_view>;

// Builds the lookup map of a table's text: one line per text, the English text, a TAB and the
// translation; blank lines and lines starting with "#" are skipped, a line without a TAB is
// ignored, and a later line wins over an earlier one with the same key. Keys and values point
// into `table`.
TranslationMap parse_table(std::string_view table);

// Steps of the Auto resolution, exposed for testing with explicit inputs.
namespace detail {
// The preferred languages from the locale variables, in order: each entry of LANGUAGE (a colon
// list), then LC_ALL, LC_MESSAGES and LANG.
std::vector<std::string> system_languages();
}  // namespace detail

}  // namespace kestrovane::core::i18n

namespace kestrovane::core::legal {

// Address of the privacy page in the current language: the site address followed by "/privacy",
// or by "/", the lower-cased language code and "/privacy" for languages other than English.
std::string privacy_url();

}  // namespace kestrovane::core::legal
