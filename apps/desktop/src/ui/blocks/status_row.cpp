/*
 * Stacks a caption over a value and refreshes both in place, touching only the parts that differ,
 * so it can be set again with the same state at little cost.
 */
#include "ui/blocks/status_row.hpp"

#include <QLabel>
#include <QVBoxLayout>

#include "ui/blocks/labels.hpp"
#include "ui/color.hpp"

namespace kestrovane::ui {

StatusRow::StatusRow(const QString& label, const QString& value, std::string_view hex,
                     QWidget* parent)
    : QWidget(parent) {
    setMinimumWidth(64);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    label_ = text_label(label, 11, 500, "#7A7A7A");
    value_ = text_label(value, 14, 700, hex);
    column->addWidget(label_);
    column->addWidget(value_);
}

void StatusRow::set(const QString& label, const QString& value, std::string_view hex) {
    if (label_->text() != label) label_->setText(label);
    if (value_->text() != value) value_->setText(value);
    // The label's own palette serves as the record of the current colour, so no field has to be
    // kept in step with it.
    if (value_->palette().color(QPalette::WindowText) != color(hex)) set_text_colour(value_, hex);
}

}  // namespace kestrovane::ui
