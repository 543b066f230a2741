/*
 * Turns a stored hotkey string into display text: three mouse names are matched whole, and
 * anything else is split at each "+" and labelled token by token.
 */
#include "hotkeys/label.hpp"

#include "kestrovane/core/i18n.hpp"

namespace kestrovane::hotkeys {

namespace {

// Changes only A to Z, independent of the locale.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace

std::string hotkey_token_label(std::string_view token) {
    const std::string lower = ascii_lower(token);
    if (lower == "alt" || lower == "option") return "Alt";
    if (lower == "ctrl" || lower == "control") return "Ctrl";
    if (lower == "shift") return "Shift";
    if (lower == "cmd" || lower == "command" || lower == "meta" || lower == "super") return "Super";
    // From here on the original spelling counts: "KeyB" gives "B", but "keyb" falls through
    // unchanged.
    if (token.size() >= 3 && token.starts_with("Key")) return std::string(token.substr(3));
    if (token.size() > 4 && token.starts_with("Digit")) return std::string(token.substr(5));
    return std::string(token);
}

std::string hotkey_label(std::string_view text) {
    using core::i18n::tr;
    if (text == "Mouse3") return std::string(tr("Middle click", "Mittelklick"));
    if (text == "Mouse4") return std::string(tr("Mouse 4", "Maus 4"));
    if (text == "Mouse5") return std::string(tr("Mouse 5", "Maus 5"));
    std::string out;
    std::size_t start = 0;
    while (true) {
        const std::size_t plus = text.find('+', start);
        // start is 0 only for the first token, so separators go between tokens.
        if (start != 0) out += '+';
        // For the last token the count runs past the end, and substr cuts it to the rest.
        out += hotkey_token_label(text.substr(start, plus - start));
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    return out;
}

}  // namespace kestrovane::hotkeys
