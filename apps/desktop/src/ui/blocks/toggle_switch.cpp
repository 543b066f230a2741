/*
 * A switch that paints its state but does not flip it on a click: the handler gets the displayed
 * value, and the knob moves only once set_on is called with a different one.
 */
#include "ui/blocks/toggle_switch.hpp"

#include <QPainter>

#include "ui/color.hpp"

namespace kestrovane::ui {

namespace {
constexpr int kWidth = 40;
constexpr int kHeight = 22;
constexpr int kPadding = 3;
constexpr int kKnob = 16;
}  // namespace

ToggleSwitch::ToggleSwitch(const QString& id, bool on, std::function<void(bool)> handler,
                           QWidget* parent)
    : Clickable(parent), on_(on) {
    setObjectName(id);
    setFixedSize(kWidth, kHeight);
    // The handler gets what was on screen at the click, not what the state became since.
    set_handler([this, handler = std::move(handler)] {
        // Calling an empty std::function would throw, so a switch built without a handler ignores
        // clicks.
        if (handler) handler(on_);
    });
}

void ToggleSwitch::set_on(bool on) {
    if (on == on_) return;
    on_ = on;
    update();
}

void ToggleSwitch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const char* track =
        on_ ? (hovered() ? "#A58DFF" : "#8B6CFF") : (hovered() ? "#7A7A7A" : "#4D4D4D");
    painter.setBrush(color(track));
    painter.drawRoundedRect(QRectF(0, 0, kWidth, kHeight), kHeight / 2.0, kHeight / 2.0);
    painter.setBrush(color(on_ ? "#FFFFFF" : "#121212"));
    // The knob keeps 3 px from the edge on its side: x is 40 - 3 - 16 = 21 when on and 3 when off.
    const int x = on_ ? kWidth - kPadding - kKnob : kPadding;
    painter.drawEllipse(QRectF(x, kPadding, kKnob, kKnob));
}

}  // namespace kestrovane::ui
