/*
 * Widgets that paint their own rounded background and leave any content to child widgets on top.
 * Colour texts are parsed at each paint, and the corners outside the rounding are left unpainted.
 */
#include "ui/blocks/surfaces.hpp"

#include <QLinearGradient>
#include <QPainter>

#include "ui/color.hpp"
#include "ui/icon.hpp"

namespace kestrovane::ui {

RoundedPanel::RoundedPanel(std::string hex, qreal radius, QWidget* parent)
    : QWidget(parent), hex_(std::move(hex)), radius_(radius) {}

void RoundedPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color(hex_));
    painter.drawRoundedRect(QRectF(rect()), radius_, radius_);
}

PreviewCard::PreviewCard(QWidget* parent) : QWidget(parent) {}

void PreviewCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    QLinearGradient gradient(0, 0, 0, height());
    gradient.setColorAt(0.0, color("#2C2152"));
    // The dark is reached at 45 % and repeated at the end, so the rest stays flat: on a card 200
    // px high the fade ends at y = 90.
    gradient.setColorAt(0.45, color("#121212"));
    gradient.setColorAt(1.0, color("#121212"));
    painter.setBrush(gradient);
    painter.drawRoundedRect(QRectF(rect()), 10, 10);
}

StateSquare::StateSquare(QWidget* parent) : QWidget(parent) {
    setFixedSize(48, 48);
    icon_ = new IconView("", color("#B3B3B3"), 22, this);
    // There is no layout, so the icon is centred by hand, 13 px from the left and the top.
    icon_->move((48 - 22) / 2, (48 - 22) / 2);
}

void StateSquare::set(const std::string& icon, const std::string& accent, const std::string& tint) {
    // Comes before the early return because the icon or accent can change while the tint stays the
    // same; the icon view schedules its own repaint.
    icon_->set_icon(icon, color(accent));
    if (tint == tint_) return;
    tint_ = tint;
    update();
}

void StateSquare::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color(tint_));
    painter.drawRoundedRect(QRectF(rect()), 10, 10);
}

}  // namespace kestrovane::ui
