#include "view/form/slider.hpp"

#include <QLabel>

namespace kestrovane::view::form {

SliderReading slider_reading(SliderKind, const core::Settings&) { return {}; }
float pointer_position(const TrackBounds&, float) { return 0.0f; }
const char* slider_kind_name(SliderKind) { return ""; }

Slider::Slider(MainView& view, SliderKind kind, QWidget* parent)
    : QWidget(parent), view_(view), kind_(kind) {
    track_ = new QWidget(this);
    value_ = new QLabel(this);
}

void Slider::refresh() {}

}  // namespace kestrovane::view::form
