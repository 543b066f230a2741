/*
 * Helpers that compare a widget's present state with the wanted one before touching it, and the
 * notice box, which paints its tint behind a single label.
 */
#include "view/panels/settings_widgets.hpp"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/blocks/labels.hpp"
#include "ui/color.hpp"

namespace kestrovane::view::panels {

void set_text(QLabel* label, const QString& text) {
    if (label->text() != text) label->setText(text);
}

void set_colour(QLabel* label, std::string_view hex) {
    if (label->palette().color(QPalette::WindowText) != ui::color(hex))
        ui::set_text_colour(label, hex);
}

void set_shown(QWidget* widget, bool shown) {
    // isHidden() is the widget's own flag, while isVisible() is also false whenever a parent is
    // hidden. Hidden is the opposite of shown, so equal values mean a change is due: hidden true
    // and shown true calls setVisible(true).
    if (widget->isHidden() == shown) widget->setVisible(shown);
}

QLabel* wrapping_label(const QString& text, double px, int weight, std::string_view hex) {
    return ui::wrapping(ui::text_label(text, px, weight, hex));
}

// --- NoticeBox -----------------------------------------------------------------------------

NoticeBox::NoticeBox(const QString& id, std::string text_colour, std::string background,
                     QWidget* parent)
    : QWidget(parent), background_(std::move(background)) {
    setObjectName(id);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    label_ = wrapping_label({}, 12.5, 400, text_colour);
    column->addWidget(label_);
}

// The qualified name reaches the free function; unqualified, the lookup would stop at this
// one-argument member.
void NoticeBox::set_text(const QString& text) { panels::set_text(label_, text); }

void NoticeBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ui::color(background_));
    painter.drawRoundedRect(QRectF(rect()), 8, 8);
}

}  // namespace kestrovane::view::panels
