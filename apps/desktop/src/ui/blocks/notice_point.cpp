/*
 * Sets an icon beside a wrapping text that takes all the spare width.
 */
#include "ui/blocks/notice_point.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "ui/blocks/labels.hpp"
#include "ui/color.hpp"
#include "ui/icon.hpp"

namespace kestrovane::ui {

NoticePoint::NoticePoint(const QString& text, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    auto* mark = new QVBoxLayout;
    // The 2 px above the icon and the stretch below hold it level with the first text line when
    // the text wraps.
    mark->setContentsMargins(0, 2, 0, 0);
    mark->addWidget(new IconView("alert", color("#FFB547"), 14));
    mark->addStretch(1);
    row->addLayout(mark);
    label_ = text_label(text, 13.5, 400, "#B3B3B3");
    label_->setWordWrap(true);
    row->addWidget(label_, 1);
}

}  // namespace kestrovane::ui
