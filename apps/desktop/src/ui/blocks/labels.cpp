/*
 * Creates the program's text labels in two kinds. text_label sets up a plain QLabel, which
 * wrapping can turn into a multi-line one; ElidedLabel paints a single line itself and cuts it to
 * the width it has.
 */
#include "ui/blocks/labels.hpp"

#include <QPainter>

#include "ui/color.hpp"
#include "ui/font.hpp"

namespace kestrovane::ui {

QLabel* text_label(const QString& text, double px, int weight, std::string_view hex,
                   QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // Markup in the text is shown as typed, not interpreted as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setFont(ui::font(px, weight));
    set_text_colour(label, hex);
    return label;
}

// Changes the given label and returns it, so it can be wrapped around a text_label call. With the
// Ignored policy a long text does not widen its column.
QLabel* wrapping(QLabel* label) {
    label->setWordWrap(true);
    // Word wrap asks for height for width; a replaced size policy must keep it.
    QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    label->setSizePolicy(policy);
    label->setMinimumWidth(0);
    return label;
}

void set_text_colour(QLabel* label, std::string_view hex) {
    // Works on a copy of the palette, so the other colour roles stay as they were.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color(hex));
    label->setPalette(palette);
}

ElidedLabel::ElidedLabel(const QString& text, double px, int weight, std::string_view hex,
                         QWidget* parent)
    : QWidget(parent), text_(text), colour_(color(hex)) {
    setFont(ui::font(px, weight));
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void ElidedLabel::set_text(const QString& text) {
    if (text == text_) return;
    text_ = text;
    updateGeometry();
    update();
}

void ElidedLabel::set_colour(std::string_view hex) {
    const QColor next = color(hex);
    if (next == colour_) return;
    colour_ = next;
    update();
}

QString ElidedLabel::shown_text() const {
    // Worked out from the current width at each call, so resizing needs no stored copy to be
    // refreshed.
    return fontMetrics().elidedText(text_, Qt::ElideRight, width());
}

QSize ElidedLabel::sizeHint() const {
    return {fontMetrics().horizontalAdvance(text_), fontMetrics().height()};
}

// A minimum width of 0 lets a layout squeeze the label below its full text.
QSize ElidedLabel::minimumSizeHint() const { return {0, fontMetrics().height()}; }

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(colour_);
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shown_text());
}

}  // namespace kestrovane::ui
