#include "preview/preview.hpp"

#include <QPainter>

namespace kestrovane::preview {

Preview::Preview(std::shared_ptr<engine::Shared> shared, Look look, QWidget* parent)
    : QWidget(parent), shared_(std::move(shared)), look_(look) {}

Preview::~Preview() = default;

void Preview::set_look(const Look& look) {
    if (look == look_) return;
    look_ = look;
    update();
}

void Preview::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
}

}  // namespace kestrovane::preview
