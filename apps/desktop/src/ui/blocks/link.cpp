/*
 * A clickable text sized to its caption: the click handler opens the stored address, and painting
 * adds an underline while hovered. The handler reads url_ at click time, so a later set_url takes
 * effect without rewiring.
 */
#include "ui/blocks/link.hpp"

#include <QPainter>

#include "shell/shell.hpp"
#include "ui/color.hpp"
#include "ui/font.hpp"

namespace kestrovane::ui {

Link::Link(const QString& id, const QString& text, std::string url, QWidget* parent)
    : Clickable(parent), text_(text), url_(std::move(url)) {
    setObjectName(id);
    setFont(ui::font(13, 500));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    set_handler([this] { shell::open_url(url_); });
}

void Link::set_text(const QString& text) {
    if (text == text_) return;
    text_ = text;
    updateGeometry();
    update();
}

QSize Link::sizeHint() const {
    return {fontMetrics().horizontalAdvance(text_), fontMetrics().height()};
}

void Link::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QColor colour = color("#8B6CFF");
    painter.setPen(colour);
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, text_);
    if (hovered()) {
        // One pixel below the baseline of the vertically centred text: an ascent of 14 in a widget
        // as high as the font gives y = 15.
        const int y = fontMetrics().ascent() + (height() - fontMetrics().height()) / 2 + 1;
        painter.fillRect(QRect(0, y, fontMetrics().horizontalAdvance(text_), 1), colour);
    }
}

}  // namespace kestrovane::ui
