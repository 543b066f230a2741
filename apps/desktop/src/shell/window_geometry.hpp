#pragma once

// Where the main window opens and how large: pure rules, so they can be checked without a screen.

#include <QPoint>
#include <QRect>
#include <QSize>
#include <optional>
#include <string_view>

namespace kestrovane::shell {

inline constexpr QSize kDefaultWindowSize{1440, 900};
inline constexpr QSize kMinimumWindowSize{1180, 720};

// KESTROVANE_WINDOW_SIZE's value ("1440x900", floats in the standard syntax, optional sign and
// exponent, no spaces) as a size in logical pixels. Anything else, and any value that is not
// finite or is below 1, gives the default; huge values are capped at Qt's largest widget size.
// The window's minimum size applies afterwards.
[[nodiscard]] QSize window_size_from(std::optional<std::string_view> value);

// The origin that centres a window of `size` on `screen` (the primary screen's geometry); (0, 0)
// without a screen.
[[nodiscard]] QPoint centred_origin(const std::optional<QRect>& screen, QSize size);

}  // namespace kestrovane::shell
