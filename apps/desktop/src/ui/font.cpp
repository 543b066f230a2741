#include "ui/font.hpp"

#include <cmath>

namespace kestrovane::ui {

QFont font(double px, int weight) {
    QFont f(kFontFamily);
    if (std::nearbyint(px) == px) {
        f.setPixelSize(static_cast<int>(px));
    } else {
        // Pixel sizes are whole numbers in Qt; a point size at the pinned 96 DPI keeps the half.
        f.setPointSizeF(px * 72.0 / 96.0);
    }
    f.setWeight(static_cast<QFont::Weight>(weight));
    return f;
}

}  // namespace kestrovane::ui
