#include "view/form/color_swatches.hpp"

namespace kestrovane::view::form {

ColorSwatch::ColorSwatch(MainView& view, std::size_t, Rgb colour, QWidget* parent)
    : QWidget(parent), view_(view), colour_(colour) {}
void ColorSwatch::refresh(const Rgb&) {}
void ColorSwatch::paintEvent(QPaintEvent*) {}
void ColorSwatch::mouseReleaseEvent(QMouseEvent*) {}

std::vector<ColorSwatch*> color_swatches(MainView&, const std::vector<Rgb>&) { return {}; }

}  // namespace kestrovane::view::form
