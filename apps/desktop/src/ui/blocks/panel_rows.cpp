/*
 * Builds the card and the two label-and-control layouts, and re-texts their labels in place. The
 * controls are made by the caller and become children of the row through its layout, so they are
 * deleted with it. A hint label is created only at construction; the setters change its text but
 * never add one.
 */
#include "ui/blocks/panel_rows.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "ui/blocks/labels.hpp"
#include "ui/color.hpp"

namespace kestrovane::ui {

SectionCard::SectionCard(const QString& title, QWidget* parent) : QWidget(parent) {
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(16, 16, 16, 16);
    column_->setSpacing(14);
    title_ = text_label(title, 15, 700, "#FFFFFF");
    column_->addWidget(title_);
}

// Bodies stack under the title in call order.
void SectionCard::add_body(QWidget* body) { column_->addWidget(body); }

void SectionCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color("#1F1F1F"));
    painter.drawRoundedRect(QRectF(rect()), 8, 8);
}

SettingRow::SettingRow(const QString& label, const std::optional<QString>& hint, QWidget* control,
                       QWidget* parent)
    : QWidget(parent), control_(control) {
    setMinimumHeight(30);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(14);

    text_column_ = new QWidget;
    // Ignored makes the layout disregard the column's width hint, so a long label cannot push the
    // control out of the row; the labels wrap into whatever width is left.
    text_column_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* column = new QVBoxLayout(text_column_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    label_ = wrapping(text_label(label, 13.5, 500, "#FFFFFF"));
    column->addWidget(label_);
    // An optional that holds an empty string still makes a label, which set_hint can fill later;
    // only nullopt leaves hint_ null.
    if (hint) {
        hint_ = wrapping(text_label(*hint, 12, 400, "#B3B3B3"));
        column->addWidget(hint_);
    }
    row->addWidget(text_column_, 1, Qt::AlignVCenter);

    // Holds the control at its size hint, replacing any policy the caller had set on it.
    control_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    row->addWidget(control_, 0, Qt::AlignVCenter | Qt::AlignRight);
}

SettingField::SettingField(const QString& label, const QString& hint, QWidget* control,
                           QWidget* parent)
    : QWidget(parent), control_(control) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(6);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    label_ = text_label(label, 13.5, 500, "#FFFFFF");
    texts->addWidget(label_);
    // Here an empty text means no hint label at all, unlike in SettingRow.
    if (!hint.isEmpty()) {
        hint_ = text_label(hint, 12, 400, "#B3B3B3");
        texts->addWidget(hint_);
    }
    outer->addLayout(texts);
    outer->addWidget(control_);
}

namespace {

// A null label is skipped, so setting the hint of a row built without one has no effect.
void set_text_if_changed(QLabel* label, const QString& text) {
    if (label && label->text() != text) label->setText(text);
}

}  // namespace

void SettingRow::set_label(const QString& text) { set_text_if_changed(label_, text); }
void SettingRow::set_hint(const QString& text) { set_text_if_changed(hint_, text); }
void SettingField::set_label(const QString& text) { set_text_if_changed(label_, text); }
void SettingField::set_hint(const QString& text) { set_text_if_changed(hint_, text); }

}  // namespace kestrovane::ui
