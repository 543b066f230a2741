/*
 * Picks the interface language and looks up translated text for it. set_language resolves a choice
 * to one concrete language and keeps it in a process-wide atomic, which tr and privacy_url read on
 * each call. English and German texts come straight from the caller of tr; the other languages use
 * embedded tables that are parsed on first use.
 */
#include "kestrovane/core/i18n.hpp"

#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include "i18n_tables.hpp"
#include "kestrovane/core/utf8.hpp"

#ifndef KESTROVANE_SITE_URL
// A build may define its own address; it should have no trailing slash, because privacy_url
// appends parts that begin with one.
#define KESTROVANE_SITE_URL "https://kestrovane.app"
#endif

namespace kestrovane::core::i18n {

namespace {

// Relaxed order is enough, since no other data is published through this value. It never holds
// Auto, because set_language stores only resolved languages.
std::atomic<std::uint8_t> g_language{static_cast<std::uint8_t>(Language::English)};

// Table languages in the order of the embedded tables.
constexpr std::size_t kFirstTable = static_cast<std::size_t>(Language::Spanish);

// Gives nothing for Auto, English and German, which have no table. Spanish maps to index 0, and
// the enumerators after it must stay in the order of the embedded tables.
std::optional<std::size_t> table_index(Language lang) {
    const auto n = static_cast<std::size_t>(lang);
    if (n < kFirstTable || n >= kFirstTable + detail::kTableCount) return std::nullopt;
    return n - kFirstTable;
}

const TranslationMap& translations(std::size_t index) {
    static std::array<std::once_flag, detail::kTableCount> once;
    static std::array<TranslationMap, detail::kTableCount> maps;
    // Each table has its own flag, so threads asking for one language build its map once and then
    // read it without a lock. If parsing throws, the flag stays unset and the next call tries
    // again.
    std::call_once(once[index],
                   [index] { maps[index] = parse_table(detail::embedded_table(index)); });
    return maps[index];
}

// A language file bigger than this cannot hold a language code; it is not read whole.
constexpr std::uintmax_t kMaxLanguageFile = 64 * 1024;

std::optional<Language> from_language_file() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return std::nullopt;
    const auto path = exe.parent_path() / "language";
    if (!std::filesystem::is_regular_file(path, ec) || ec) return std::nullopt;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec || size > kMaxLanguageFile) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad() || !utf8::valid(text)) return std::nullopt;
    return language_from_code(text);
}

Language store(Language lang) {
    g_language.store(static_cast<std::uint8_t>(lang), std::memory_order_relaxed);
    return lang;
}

}  // namespace

// Each entry is a line of English text, a tab and the translation. Only the first tab separates,
// so later ones stay in the translation. Blank lines, lines without a tab and lines with '#' in
// the first column are skipped. When a key occurs twice, the last line wins.
TranslationMap parse_table(std::string_view table) {
    TranslationMap map;
    while (!table.empty()) {
        const auto nl = table.find('\n');
        std::string_view line = table.substr(0, nl);
        table = nl == std::string_view::npos ? std::string_view{} : table.substr(nl + 1);
        // Only a carriage return that comes right before a line feed belongs to the line break.
        if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        if (utf8::trim_whitespace(line).empty() || line.starts_with('#')) continue;
        const auto tab = line.find('\t');
        if (tab == std::string_view::npos) continue;
        map.insert_or_assign(line.substr(0, tab), line.substr(tab + 1));
    }
    return map;
}

std::string_view table_text(Language lang) {
    const auto index = table_index(lang);
    return index ? detail::embedded_table(*index) : std::string_view{};
}

namespace detail {
// Returns candidates in order of preference: the colon-separated parts of LANGUAGE, then the three
// locale variables. Unset and empty values add nothing.
std::vector<std::string> system_languages() {
    std::vector<std::string> out;
    if (const char* list = std::getenv("LANGUAGE")) {
        std::string_view rest = list;
        while (!rest.empty()) {
            const auto colon = rest.find(':');
            const auto entry = rest.substr(0, colon);
            if (!entry.empty()) out.emplace_back(entry);
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(var);
        if (value != nullptr && *value != '\0') out.emplace_back(value);
    }
    return out;
}
}  // namespace detail

// An explicit valid language wins. Auto or an out-of-range value tries the environment variable,
// then the file named language beside the executable, then the system's list, and ends at English.
// A source whose text names no supported language falls through to the next.
Language set_language(Language lang) {
    if (lang != Language::Auto && static_cast<std::size_t>(lang) < kAllLanguages.size()) {
        return store(lang);
    }
    if (const char* env = std::getenv("KESTROVANE_LANG")) {
        if (utf8::valid(env)) {
            if (auto found = language_from_code(env)) return store(*found);
        }
    }
    if (auto found = from_language_file()) return store(*found);
    for (const auto& entry : detail::system_languages()) {
        if (!utf8::valid(entry)) break;
        if (auto found = language_from_code(entry)) return store(*found);
    }
    return store(Language::English);
}

Language current_language() {
    return static_cast<Language>(g_language.load(std::memory_order_relaxed));
}

std::string_view tr(std::string_view english, std::string_view german) {
    const Language lang = current_language();
    if (lang == Language::German) return german;
    if (const auto index = table_index(lang)) {
        const auto& map = translations(*index);
        if (const auto it = map.find(english); it != map.end()) return it->second;
    }
    // A text missing from the table shows in English instead of failing.
    return english;
}

}  // namespace kestrovane::core::i18n

namespace kestrovane::core::legal {

std::string privacy_url() {
    std::string url = KESTROVANE_SITE_URL;
    const Language lang = i18n::current_language();
    const std::string_view code = language_code(lang);
    if (lang != Language::Auto && lang != Language::English && !code.empty()) {
        url += '/';
        // Path parts are lower case, so pt-BR gives "/pt-br/privacy" while English gives just
        // "/privacy".
        for (char c : code) url += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    url += "/privacy";
    return url;
}

}  // namespace kestrovane::core::legal
