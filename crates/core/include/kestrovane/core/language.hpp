#pragma once
// The UI language as stored in the settings; the lookup itself lives in i18n.hpp.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrovane::core {

enum class Language : std::uint8_t {
    Auto = 0,
    English = 1,
    German = 2,
    Spanish = 3,
    French = 4,
    PortugueseBr = 5,
    Turkish = 6,
    Arabic = 7,
    Hindi = 8,
    Japanese = 9,
    ChineseSimplified = 10,
    ChineseTraditional = 11,
};

inline constexpr std::array<Language, 12> kAllLanguages = {
    Language::Auto,
    Language::English,
    Language::German,
    Language::Spanish,
    Language::French,
    Language::PortugueseBr,
    Language::Turkish,
    Language::Arabic,
    Language::Hindi,
    Language::Japanese,
    Language::ChineseSimplified,
    Language::ChineseTraditional,
};

// Variant name as written to the settings file ("Auto", "PortugueseBr", ...).
std::string_view name(Language lang);
std::optional<Language> language_from_name(std::string_view name);

// Locale code: "de", "es", ..., "pt-BR", "zh-CN", "zh-TW"; empty for Auto and English.
std::string_view language_code(Language lang);

// Maps a locale code such as "en_US.UTF-8", "zh-Hant-HK" or "pt-PT" to a language; none for
// anything not recognised ("C", "POSIX", "eng", "").
std::optional<Language> language_from_code(std::string_view code);

}  // namespace kestrovane::core
