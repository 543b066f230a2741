/*
 * Paints a short text centred on a rounded key and sizes itself to that text. The setters ignore
 * unchanged values; a new text also asks the layout for a new size, while new colours only
 * repaint.
 */
#include "ui/blocks/key_cap.hpp"

#include <QPainter>

#include "ui/color.hpp"
#include "ui/font.hpp"

namespace kestrovane::ui {

namespace {
constexpr int kPadV = 3;
constexpr int kPadH = 7;
}  // namespace

KeyCap::KeyCap(const QString& text, QWidget* parent)
    : QWidget(parent), text_(text), background_(color("#2A2A2A")), text_colour_(color("#B3B3B3")) {
    setFont(ui::font(11.5, 500));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Mouse events pass through to the widget beneath, so a click on the cap still reaches the
    // button that holds it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void KeyCap::set_text(const QString& text) {
    if (text == text_) return;
    text_ = text;
    updateGeometry();
    update();
}

void KeyCap::set_colours(std::string_view background, std::string_view text) {
    const QColor fill = color(background);
    const QColor ink = color(text);
    if (fill == background_ && ink == text_colour_) return;
    background_ = fill;
    text_colour_ = ink;
    update();
}

QSize KeyCap::sizeHint() const {
    // Padding counts on both sides: a text 20 wide and 14 high gives 34 by 20.
    return {fontMetrics().horizontalAdvance(text_) + 2 * kPadH, fontMetrics().height() + 2 * kPadV};
}

void KeyCap::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(background_);
    painter.drawRoundedRect(QRectF(rect()), 5, 5);
    // The fill was drawn with no pen, and text needs one.
    painter.setPen(text_colour_);
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text_);
}

}  // namespace kestrovane::ui
