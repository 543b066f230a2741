/*
 * Draws a rounded button of constant height whose width follows its caption. The look depends on
 * the kind, fixed at construction, and on the hover state read at each paint; clicks run the
 * handler passed on to Clickable.
 */
#include "ui/blocks/pill_button.hpp"

#include <QPainter>

#include "ui/color.hpp"
#include "ui/font.hpp"

namespace kestrovane::ui {

namespace {
constexpr int kHeight = 34;
constexpr int kPadding = 18;
}  // namespace

PillButton::PillButton(const QString& id, const QString& label, Kind kind,
                       std::function<void()> handler, QWidget* parent)
    : Clickable(parent), label_(label), kind_(kind) {
    setObjectName(id);
    setFont(ui::font(13.5, 700));
    set_handler(std::move(handler));
    setFixedHeight(kHeight);
    // Fixed makes layouts take sizeHint as the exact size, so the button neither stretches nor
    // shrinks below its caption.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void PillButton::set_label(const QString& label) {
    if (label == label_) return;
    label_ = label;
    // A new caption changes sizeHint, so the layout has to be told as well; a repaint alone would
    // draw the new text in the old width.
    updateGeometry();
    update();
}

QSize PillButton::sizeHint() const {
    // A caption 60 px wide gives 60 + 2 * 18 = 96 px.
    return {fontMetrics().horizontalAdvance(label_) + 2 * kPadding, kHeight};
}

void PillButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal radius = height() / 2.0;
    if (kind_ == Kind::Accent) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color(hovered() ? "#A58DFF" : "#8B6CFF"));
        painter.drawRoundedRect(QRectF(rect()), radius, radius);
    } else {
        painter.setPen(QPen(color(hovered() ? "#FFFFFF" : "#7A7A7A"), 1.0));
        painter.setBrush(Qt::NoBrush);
        // A 1 px stroke is centred on its path, so the path moves in by half a pixel to keep the
        // whole stroke inside the widget. The radius shrinks with it, from 17 to 16.5 at height
        // 34.
        const QRectF inner = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.drawRoundedRect(inner, radius - 0.5, radius - 0.5);
    }
    painter.setPen(color("#FFFFFF"));
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, label_);
}

PillButton* outline_button(const QString& id, const QString& label, std::function<void()> handler,
                           QWidget* parent) {
    return new PillButton(id, label, PillButton::Kind::Outline, std::move(handler), parent);
}

PillButton* accent_button(const QString& id, const QString& label, std::function<void()> handler,
                          QWidget* parent) {
    return new PillButton(id, label, PillButton::Kind::Accent, std::move(handler), parent);
}

}  // namespace kestrovane::ui
