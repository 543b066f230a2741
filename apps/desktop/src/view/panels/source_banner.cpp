/*
 * Stacks an alert heading, a body text and a button over a painted tint. The button comes
 * ready-made with its handler, and set_texts leaves it alone, so whoever changes the language
 * relabels the button separately.
 */
#include "view/panels/source_banner.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "ui/blocks/labels.hpp"
#include "ui/blocks/pill_button.hpp"
#include "ui/color.hpp"
#include "ui/icon.hpp"

namespace kestrovane::view::panels {

SourceBanner::SourceBanner(const QString& title, const QString& body, ui::PillButton* button,
                           QWidget* parent)
    : QWidget(parent), button_(button) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);

    auto* heading = new QHBoxLayout;
    heading->setSpacing(6);
    heading->addWidget(new ui::IconView("alert", ui::color("#FFB547"), 14), 0, Qt::AlignVCenter);
    title_ = ui::text_label(title, 12.5, 600, "#FFFFFF");
    heading->addWidget(title_, 1, Qt::AlignVCenter);
    column->addLayout(heading);

    body_ = ui::text_label(body, 11.5, 400, "#B3B3B3");
    // Lets a long body grow in height; without it the text would ask for its full length on one
    // line.
    body_->setWordWrap(true);
    column->addWidget(body_);
    // Left alignment keeps the button at its own width instead of stretching it across the column.
    column->addWidget(button_, 0, Qt::AlignLeft);
}

void SourceBanner::set_texts(const QString& title, const QString& body) {
    if (title_->text() != title) title_->setText(title);
    if (body_->text() != body) body_->setText(body);
}

void SourceBanner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ui::color("#FFB54724"));
    painter.drawRoundedRect(QRectF(rect()), 8, 8);
}

// The banner has no parent yet, so the caller must put it into a layout or delete it.
SourceBanner* banner(const QString& title, const QString& body, ui::PillButton* button) {
    return new SourceBanner(title, body, button);
}

}  // namespace kestrovane::view::panels
