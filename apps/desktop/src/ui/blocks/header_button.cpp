/*
 * Builds a rounded button from a HeaderButtonLook and keeps it in step with later ones. The
 * constructor only creates the parts with placeholders and lets set_look fill them, so first and
 * later looks take the same path. Painting takes its fill from the stored look and Clickable's
 * hover flag.
 */
#include "ui/blocks/header_button.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "ui/blocks/key_cap.hpp"
#include "ui/blocks/labels.hpp"
#include "ui/color.hpp"
#include "ui/icon.hpp"

namespace kestrovane::ui {

HeaderButton::HeaderButton(const QString& id, const HeaderButtonLook& look, QWidget* parent)
    : Clickable(parent) {
    setObjectName(id);
    setFixedHeight(46);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    row_ = new QHBoxLayout(this);
    row_->setSpacing(10);
    icon_ = new IconView("", color("#B3B3B3"), 18);
    row_->addWidget(icon_, 0, Qt::AlignVCenter);
    auto* column = new QVBoxLayout;
    column->setSpacing(0);
    label_ = text_label("", 13.5, 700, "#FFFFFF");
    state_ = text_label("", 11, 500, "#7A7A7A");
    column->addWidget(label_);
    column->addWidget(state_);
    row_->addLayout(column);
    key_cap_ = new KeyCap("");
    row_->addWidget(key_cap_, 0, Qt::AlignVCenter);
    // Comes last because set_look uses the row, icon, labels and key cap created above.
    set_look(look);
}

void HeaderButton::set_look(const HeaderButtonLook& look) {
    // Without applied_, a first look equal to a default-constructed one would be skipped and the
    // placeholders would stay.
    if (applied_ && look == look_) return;
    applied_ = true;
    look_ = look;
    const std::string_view tint = look.on ? std::string_view(look.on_colour) : "#B3B3B3";
    icon_->set_icon(look.icon, color(tint));
    if (label_->text() != look.label) label_->setText(look.label);
    if (state_->text() != look.state_text) state_->setText(look.state_text);
    set_text_colour(state_, look.on ? std::string_view(look.on_colour) : "#7A7A7A");
    key_cap_->set_text(look.key_cap);
    const bool has_cap = !look.key_cap.isEmpty();
    key_cap_->setVisible(has_cap);
    // The right margin is 10 beside a key cap and 16 when the text ends the row.
    row_->setContentsMargins(14, 0, has_cap ? 10 : 16, 0);
    // Measured after texts, cap visibility and margins are set, since all of them change the
    // width.
    adjustSize();
    update();
}

QColor HeaderButton::background() const {
    if (look_.on) {
        QColor tint = color(look_.on_colour);
        // On, the fill is the switch's own colour at 16% opacity, and hovering does not change it.
        tint.setAlphaF(0.16f);
        return tint;
    }
    return color(hovered() ? "#2A2A2A" : "#1F1F1F");
}

void HeaderButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(background());
    painter.drawRoundedRect(QRectF(rect()), 10, 10);
}

}  // namespace kestrovane::ui
