#include "ui/font.hpp"

namespace kestrovane::ui {

QFont font(double px, int weight) {
    QFont f(kFontFamily);
    f.setPixelSize(static_cast<int>(px));
    f.setWeight(static_cast<QFont::Weight>(weight));
    return f;
}

}  // namespace kestrovane::ui
