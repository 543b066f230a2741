#pragma once

// The UI font at a size in logical pixels (fractional sizes such as 13.5 px included) and a numeric
// weight (400 regular … 800 extra bold).

#include <QFont>

namespace kestrovane::ui {

inline constexpr const char* kFontFamily = "Noto Sans";

QFont font(double px, int weight = 400);

}  // namespace kestrovane::ui
