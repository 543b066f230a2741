#include <string_view>
#include <unordered_set>

#include "kestrovane/core/settings.hpp"
#include "kestrovane/core/utf8.hpp"
#include "kestrovane/engine/text/messages.hpp"
#include "kestrovane/engine/text/system_names.hpp"
#include "text/unicode.hpp"

namespace kestrovane::engine {

TextConfig TextConfig::from_settings(const core::Settings& settings) {
    std::vector<std::string> terms;
    for (const std::string& term : settings.text_terms) {
        const std::string_view trimmed = core::utf8::trim_whitespace(term);
        if (!trimmed.empty()) terms.emplace_back(trimmed);
    }
    if (settings.text_system_names)
        for (std::string& name : text::system_names()) terms.push_back(std::move(name));

    TextConfig config;
    std::unordered_set<std::string> seen;
    for (std::string& term : terms)
        if (seen.insert(text::unicode::lower(term)).second) config.terms.push_back(std::move(term));
    config.emails = settings.text_emails;
    config.phones = settings.text_phones;
    return config;
}

}  // namespace kestrovane::engine
