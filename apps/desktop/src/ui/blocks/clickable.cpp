/*
 * Turns raw mouse events into a hover state and a click for the controls derived from it. Entering
 * and leaving set the flag and then call hover_changed, which a subclass can override. A click
 * needs a left press and a left release inside the widget, and then runs the handler if one is
 * set.
 */
#include "ui/blocks/clickable.hpp"

#include <QEnterEvent>
#include <QMouseEvent>

namespace kestrovane::ui {

Clickable::Clickable(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
}

void Clickable::set_clickable(bool clickable) {
    clickable_ = clickable;
    if (clickable) {
        setCursor(Qt::PointingHandCursor);
    } else {
        unsetCursor();
    }
}

void Clickable::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    hover_changed();
    QWidget::enterEvent(event);
}

void Clickable::leaveEvent(QEvent* event) {
    hovered_ = false;
    hover_changed();
    QWidget::leaveEvent(event);
}

void Clickable::hover_changed() { update(); }

void Clickable::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        pressed_ = true;
        // Accepting the press keeps it from the parent widget.
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void Clickable::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    // Cleared before the handler runs, so one press gives at most one click.
    const bool was_pressed = pressed_;
    pressed_ = false;
    event->accept();
    // The handler may rebuild or delete this widget's surroundings: copy it first.
    if (was_pressed && rect().contains(event->position().toPoint()) && handler_) {
        auto handler = handler_;
        // Must stay the last step: the handler may delete this widget, so no member may be touched
        // afterwards.
        handler();
    }
}

}  // namespace kestrovane::ui
