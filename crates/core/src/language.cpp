/*
 * Converts languages to and from their names and codes. Both arrays are indexed by the
 * enumerator's value, so their order must match the enum and each other. Names are matched
 * exactly, while codes are parsed leniently, because they may come from locale variables or a
 * hand-written file.
 */
#include "kestrovane/core/language.hpp"

#include <string>

#include "kestrovane/core/utf8.hpp"

namespace kestrovane::core {

namespace {
constexpr std::array<std::string_view, 12> kLanguageNames = {
    "Auto",
    "English",
    "German",
    "Spanish",
    "French",
    "PortugueseBr",
    "Turkish",
    "Arabic",
    "Hindi",
    "Japanese",
    "ChineseSimplified",
    "ChineseTraditional",
};
// Auto and English have no code, so callers must expect an empty string for them.
constexpr std::array<std::string_view, 12> kLanguageCodes = {
    "", "", "de", "es", "fr", "pt-BR", "tr", "ar", "hi", "ja", "zh-CN", "zh-TW",
};
}  // namespace

std::string_view name(Language lang) {
    const auto i = static_cast<std::size_t>(lang);
    return i < kLanguageNames.size() ? kLanguageNames[i] : std::string_view{};
}

std::optional<Language> language_from_name(std::string_view s) {
    for (std::size_t i = 0; i < kLanguageNames.size(); ++i) {
        if (kLanguageNames[i] == s) return static_cast<Language>(i);
    }
    return std::nullopt;
}

std::string_view language_code(Language lang) {
    const auto i = static_cast<std::size_t>(lang);
    return i < kLanguageCodes.size() ? kLanguageCodes[i] : std::string_view{};
}

// Accepts forms such as "de_DE.UTF-8", which becomes "de-de.utf-8" and is cut at the first '-',
// '.' or '@' to "de". A primary part that is not two bytes long, such as the one in "C" or
// "POSIX", gives nothing.
std::optional<Language> language_from_code(std::string_view code) {
    std::string norm(utf8::trim_whitespace(code));
    for (char& c : norm) {
        if (c == '_')
            c = '-';
        else if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    const std::string_view text = norm;
    const std::string_view primary = text.substr(0, text.find_first_of("-.@"));
    if (primary.size() != 2) return std::nullopt;
    if (primary == "en") return Language::English;
    if (primary == "de") return Language::German;
    if (primary == "es") return Language::Spanish;
    if (primary == "fr") return Language::French;
    if (primary == "pt") return Language::PortugueseBr;
    if (primary == "tr") return Language::Turkish;
    if (primary == "ar") return Language::Arabic;
    if (primary == "hi") return Language::Hindi;
    if (primary == "ja") return Language::Japanese;
    if (primary == "zh") {
        // Script or region decides for Chinese: "zh_Hant" and "zh-HK" are Traditional, while "zh"
        // and "zh-CN" are Simplified.
        for (std::string_view mark : {"hant", "-tw", "-hk", "-mo"}) {
            if (text.find(mark) != std::string_view::npos) return Language::ChineseTraditional;
        }
        return Language::ChineseSimplified;
    }
    return std::nullopt;
}

}  // namespace kestrovane::core
