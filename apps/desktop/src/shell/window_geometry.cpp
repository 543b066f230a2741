#include "shell/window_geometry.hpp"

#include <QWidget>
#include <charconv>
#include <cmath>

#include "kestrovane/core/utf8.hpp"

namespace kestrovane::shell {
namespace {

// One side: the whole text must be a number (from_chars takes no "+", the standard syntax does).
std::optional<double> side(std::string_view text) {
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('+') || text.starts_with('-')) return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    double value = 0;
    const auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Finite and at least 1, else nothing; capped before the conversion to int, which would be
// undefined for a value like 1e30.
std::optional<int> pixels(double value) {
    if (!std::isfinite(value) || value < 1.0) return std::nullopt;
    return static_cast<int>(std::lround(std::min(value, double{QWIDGETSIZE_MAX})));
}

}  // namespace

QSize window_size_from(std::optional<std::string_view> value) {
    if (!value || !core::utf8::valid(*value)) return kDefaultWindowSize;
    const std::size_t x = value->find('x');
    if (x == std::string_view::npos) return kDefaultWindowSize;
    const auto width = side(value->substr(0, x));
    const auto height = side(value->substr(x + 1));
    if (!width || !height) return kDefaultWindowSize;
    const auto w = pixels(*width);
    const auto h = pixels(*height);
    if (!w || !h) return kDefaultWindowSize;
    return {*w, *h};
}

QPoint centred_origin(const std::optional<QRect>& screen, QSize size) {
    if (!screen) return {0, 0};
    return screen->topLeft() +
           QPoint(screen->width() / 2 - size.width() / 2, screen->height() / 2 - size.height() / 2);
}

}  // namespace kestrovane::shell
