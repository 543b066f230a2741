#include "ui/color.hpp"

namespace kestrovane::ui {

std::optional<Rgba> parse_hex(std::string_view) { return std::nullopt; }

QColor color(std::string_view) { return QColor(0, 0, 0, 0); }

}  // namespace kestrovane::ui
