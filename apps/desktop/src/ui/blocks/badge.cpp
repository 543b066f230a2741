/*
 * Draws a pill-shaped badge whose text, colours and cursor come from one BadgeLook. set_look
 * stores the look and passes its parts to the icon and label; painting later reads the fill from
 * the stored look and the hover state kept by Clickable.
 */
#include "ui/blocks/badge.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include "ui/blocks/labels.hpp"
#include "ui/color.hpp"
#include "ui/icon.hpp"

namespace kestrovane::ui {

Badge::Badge(const QString& id, QWidget* parent) : Clickable(parent) {
    setObjectName(id);
    setFixedHeight(26);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 0, 12, 0);
    row->setSpacing(6);
    icon_ = new IconView("sparkles", color("#FFFFFF"), 13);
    label_ = text_label("", 12, 700, "#FFFFFF");
    row->addWidget(icon_, 0, Qt::AlignVCenter);
    row->addWidget(label_, 0, Qt::AlignVCenter);
    // Clickable starts out clickable; the badge shows the arrow cursor until a look says
    // otherwise.
    set_clickable(false);
}

void Badge::set_look(const BadgeLook& look) {
    if (look == look_) return;
    look_ = look;
    icon_->set_icon("sparkles", color(look.foreground));
    label_->setText(look.label);
    set_text_colour(label_, look.foreground);
    set_clickable(look.clickable);
    adjustSize();
    update();
}

QColor Badge::background() const {
    // No background colour means no fill, hovered or not.
    if (look_.background.empty()) return Qt::transparent;
    if (hovered() && !look_.hover_background.empty()) return color(look_.hover_background);
    return color(look_.background);
}

void Badge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(background());
    // A radius of half the height makes the ends round: 13 at the fixed height of 26.
    painter.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
}

}  // namespace kestrovane::ui
