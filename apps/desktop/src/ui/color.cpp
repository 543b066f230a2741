/*
 * Parses hex colour texts strictly into channels and turns them into a QColor. A malformed text is
 * an empty result for parse_hex, but a failed assertion for color where assertions are enabled.
 */
#include "ui/color.hpp"

#include <cassert>

namespace kestrovane::ui {

namespace {

std::optional<std::uint8_t> hex_digit(char c) {
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
    return std::nullopt;
}

// Needs a view of at least two characters, which the caller's length check ensures. "B3" gives 11
// * 16 + 3 = 179.
std::optional<std::uint8_t> hex_byte(std::string_view two) {
    const auto high = hex_digit(two[0]);
    const auto low = hex_digit(two[1]);
    if (!high || !low) return std::nullopt;
    return static_cast<std::uint8_t>(*high * 16 + *low);
}

}  // namespace

std::optional<Rgba> parse_hex(std::string_view text) {
    // The length is tested first, so text[0] is not read from an empty view.
    if ((text.size() != 7 && text.size() != 9) || text[0] != '#') return std::nullopt;
    Rgba out;
    std::uint8_t* channels[] = {&out.r, &out.g, &out.b, &out.a};
    // Seven characters fill three channels and leave alpha at its default of 255; nine fill all
    // four.
    const std::size_t count = (text.size() - 1) / 2;
    for (std::size_t i = 0; i < count; ++i) {
        const auto byte = hex_byte(text.substr(1 + 2 * i, 2));
        if (!byte) return std::nullopt;
        *channels[i] = *byte;
    }
    return out;
}

QColor color(std::string_view hex) {
    const auto rgba = parse_hex(hex);
    assert(rgba && "palette colour must be #RRGGBB or #RRGGBBAA");
    if (!rgba) return QColor(0, 0, 0, 0);
    return QColor(rgba->r, rgba->g, rgba->b, rgba->a);
}

}  // namespace kestrovane::ui
