/*
 * Parses text such as "Alt+Shift+KeyB" into a modifier bit mask and one X11 keysym. parse_hotkey
 * splits at "+", upper-cases each token and asks modifier first, then key; the lookups compare
 * against upper-case names, so the spelling's case does not matter. Modifiers must come before the
 * key, and exactly one key is required.
 */
#include "hotkeys/parse.hpp"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <string>
#include <utility>

namespace kestrovane::hotkeys {

namespace {

// The lambda takes unsigned char because std::toupper is undefined for negative values other than
// EOF, which a signed char could produce.
std::string upper(std::string_view token) {
    std::string out(token);
    std::ranges::transform(out, out.begin(),
                           [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return out;
}

// Expects an upper-cased token. Several spellings share one bit, and the combined names such as
// CMDORCTRL mean Super here, not Control.
std::optional<std::uint8_t> modifier(std::string_view token) {
    static constexpr std::array<std::pair<std::string_view, std::uint8_t>, 13> kModifiers{{
        {"ALT", kModAlt},
        {"OPTION", kModAlt},
        {"CONTROL", kModControl},
        {"CTRL", kModControl},
        {"SHIFT", kModShift},
        {"SUPER", kModSuper},
        {"COMMAND", kModSuper},
        {"CMD", kModSuper},
        {"META", kModSuper},
        {"CMDORCTRL", kModSuper},
        {"CMDORCONTROL", kModSuper},
        {"COMMANDORCTRL", kModSuper},
        {"COMMANDORCONTROL", kModSuper},
    }};
    for (const auto& [name, bit] : kModifiers)
        if (name == token) return bit;
    return std::nullopt;
}

// Key names other than the letter, digit and function-key families, upper-cased.
constexpr std::array<std::pair<std::string_view, std::uint32_t>, 60> kNamedKeys{{
    {"SPACE", XK_space},
    {"ENTER", XK_Return},
    {"TAB", XK_Tab},
    {"ESCAPE", XK_Escape},
    {"BACKSPACE", XK_BackSpace},
    {"DELETE", XK_Delete},
    {"INSERT", XK_Insert},
    {"HOME", XK_Home},
    {"END", XK_End},
    {"PAGEUP", XK_Prior},
    {"PAGEDOWN", XK_Next},
    {"ARROWUP", XK_Up},
    {"ARROWDOWN", XK_Down},
    {"ARROWLEFT", XK_Left},
    {"ARROWRIGHT", XK_Right},
    {"MINUS", XK_minus},
    {"EQUAL", XK_equal},
    {"BRACKETLEFT", XK_bracketleft},
    {"BRACKETRIGHT", XK_bracketright},
    {"BACKSLASH", XK_backslash},
    {"INTLBACKSLASH", XK_less},
    {"SEMICOLON", XK_semicolon},
    {"QUOTE", XK_apostrophe},
    {"BACKQUOTE", XK_grave},
    {"COMMA", XK_comma},
    {"PERIOD", XK_period},
    {"SLASH", XK_slash},
    {"CAPSLOCK", XK_Caps_Lock},
    {"NUMLOCK", XK_Num_Lock},
    {"SCROLLLOCK", XK_Scroll_Lock},
    {"PRINTSCREEN", XK_Print},
    {"PAUSE", XK_Pause},
    {"CONTEXTMENU", XK_Menu},
    {"NUMPAD0", XK_KP_0},
    {"NUMPAD1", XK_KP_1},
    {"NUMPAD2", XK_KP_2},
    {"NUMPAD3", XK_KP_3},
    {"NUMPAD4", XK_KP_4},
    {"NUMPAD5", XK_KP_5},
    {"NUMPAD6", XK_KP_6},
    {"NUMPAD7", XK_KP_7},
    {"NUMPAD8", XK_KP_8},
    {"NUMPAD9", XK_KP_9},
    {"NUMPADADD", XK_KP_Add},
    {"NUMPADSUBTRACT", XK_KP_Subtract},
    {"NUMPADMULTIPLY", XK_KP_Multiply},
    {"NUMPADDIVIDE", XK_KP_Divide},
    {"NUMPADDECIMAL", XK_KP_Decimal},
    {"NUMPADENTER", XK_KP_Enter},
    {"NUMPADEQUAL", XK_KP_Equal},
    {"AUDIOVOLUMEUP", XF86XK_AudioRaiseVolume},
    {"AUDIOVOLUMEDOWN", XF86XK_AudioLowerVolume},
    {"AUDIOVOLUMEMUTE", XF86XK_AudioMute},
    {"MEDIAPLAYPAUSE", XF86XK_AudioPlay},
    {"MEDIASTOP", XF86XK_AudioStop},
    {"MEDIATRACKNEXT", XF86XK_AudioNext},
    {"MEDIATRACKPREVIOUS", XF86XK_AudioPrev},
    {"MEDIAPLAY", XF86XK_AudioPlay},
    {"MEDIAPAUSE", XF86XK_AudioPause},
    {"LAUNCHMAIL", XF86XK_Mail},
}};

// Tries the three regular families first, whose keysyms are consecutive and can be computed, then
// the table. A bare "B" or "7" matches none of them and is unknown; the accepted forms are "KEYB"
// and "DIGIT7".
std::optional<std::uint32_t> key(const std::string& token) {
    // "KEYA" … "KEYZ": the lower-case letter's keysym, which is what the keyboard map lists.
    if (token.size() == 4 && token.starts_with("KEY") && token[3] >= 'A' && token[3] <= 'Z')
        return XK_a + static_cast<std::uint32_t>(token[3] - 'A');
    // The size check keeps out longer tokens such as "DIGIT10". "DIGIT7" gives XK_0 + 7.
    if (token.size() == 6 && token.starts_with("DIGIT") && token[5] >= '0' && token[5] <= '9')
        return XK_0 + static_cast<std::uint32_t>(token[5] - '0');
    // An F followed by one or two digits without a leading zero, so "F05" is not taken for F5.
    if (token.size() >= 2 && token.size() <= 3 && token[0] == 'F' &&
        std::all_of(token.begin() + 1, token.end(),
                    [](unsigned char c) { return std::isdigit(c) != 0; }) &&
        token[1] != '0') {
        // At most two digits get here, so stoi can neither fail to parse nor overflow.
        const int n = std::stoi(token.substr(1));
        // F12 gives XK_F1 + 11. Numbers from 25 to 99 are refused here; no table name has this
        // form.
        if (n >= 1 && n <= 24) return XK_F1 + static_cast<std::uint32_t>(n - 1);
        return std::nullopt;
    }
    for (const auto& [name, keysym] : kNamedKeys)
        if (name == token) return keysym;
    return std::nullopt;
}

}  // namespace

// For "Alt+Shift+KeyB" the first two rounds set the Alt and Shift bits, and the third stores the
// keysym of b. The first token that does not fit ends the parse with an error, so no half-filled
// hotkey is returned.
core::Result<Hotkey> parse_hotkey(std::string_view text) {
    Hotkey hotkey;
    bool have_key = false;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find('+', start);
        // Keeps the user's own spelling for the error messages; only the copy used for lookup is
        // upper-cased.
        const std::string_view raw = text.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        const std::string token = upper(raw);
        // Catches an empty text as well as a leading, trailing or doubled "+": "Alt+" leaves an
        // empty second token.
        if (token.empty()) return core::fail("leeres Element in \"" + std::string(text) + "\"");
        if (const auto bit = modifier(token)) {
            if (have_key)
                return core::fail("Modifikator nach der Taste: \"" + std::string(raw) + "\"");
            // Combined with or, so a repeated modifier, as in "Ctrl+Control+KeyA", changes
            // nothing.
            hotkey.modifiers |= *bit;
        } else if (const auto keysym = key(token)) {
            // have_key, not the keysym's value, records that a key was seen; "KeyA+KeyB" fails at
            // its second token.
            if (have_key) return core::fail("zweite Taste: \"" + std::string(raw) + "\"");
            hotkey.keysym = *keysym;
            have_key = true;
        } else {
            return core::fail("unbekannte Taste: \"" + std::string(raw) + "\"");
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    // Reached by texts made only of modifiers, such as "Ctrl+Shift".
    if (!have_key) return core::fail("keine Taste in \"" + std::string(text) + "\"");
    return hotkey;
}

}  // namespace kestrovane::hotkeys
