#include "ui/icon.hpp"

#include <QPainter>

namespace kestrovane::ui {

QPixmap icon_pixmap(std::string_view, const QColor&, int, qreal) { return {}; }

IconView::IconView(std::string name, QColor colour, int size, QWidget* parent)
    : QWidget(parent), name_(std::move(name)), colour_(colour), size_(size) {
    setFixedSize(size, size);
}

void IconView::set_icon(std::string name, QColor colour) {
    name_ = std::move(name);
    colour_ = colour;
    update();
}

void IconView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawPixmap(0, 0, icon_pixmap(name_, colour_, size_, devicePixelRatioF()));
}

}  // namespace kestrovane::ui
