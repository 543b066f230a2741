#pragma once

// The UI's colours are written "#RRGGBB" or "#RRGGBBAA" with the alpha LAST. QColor reads an
// eight-digit string as #AARRGGBB, so every colour goes through here, never QColor's own parser.

#include <QColor>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrovane::ui {

struct Rgba {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 255;
    bool operator==(const Rgba&) const = default;
};

// "#RRGGBB" (alpha 255) or "#RRGGBBAA"; nothing for any other form.
std::optional<Rgba> parse_hex(std::string_view text);

// The colour of a fixed palette text; an invalid text is a programming error (transparent black
// in release builds, so a typo never crashes a stream).
QColor color(std::string_view hex);

}  // namespace kestrovane::ui
