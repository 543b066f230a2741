/*
 * Builds a reusable row whose widgets and number stay fixed while set() swaps the entry it shows.
 * set() stores the entry's id and passes icon, texts and selection on to the child widgets; a
 * click reads the stored id at that moment and gives it to the handler. The row itself paints only
 * its background, from the selection and the hover state.
 */
#include "view/panels/source_row.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <string>

#include "ui/blocks/labels.hpp"
#include "ui/color.hpp"
#include "ui/icon.hpp"
#include "view/panels/source_kind.hpp"

namespace kestrovane::view::panels {

namespace {
constexpr int kSquare = 48;
constexpr int kIcon = 20;
}  // namespace

SourceIconSquare::SourceIconSquare(QWidget* parent) : QWidget(parent) {
    setFixedSize(kSquare, kSquare);
    icon_ = new ui::IconView("", ui::color("#B3B3B3"), kIcon, this);
    // Placed by hand, as the square has no layout: (48 - 20) / 2 = 14 px from the left and the
    // top.
    icon_->move((kSquare - kIcon) / 2, (kSquare - kIcon) / 2);
    // This covers the icon inside as well, so the pointer over the square still counts as over the
    // row.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SourceIconSquare::set(std::string_view icon, bool selected) {
    // Comes before the early return, since a re-used row can get an entry of another kind while
    // its selection stays the same.
    icon_->set_icon(std::string(icon), ui::color(selected ? "#FFFFFF" : "#B3B3B3"));
    if (selected == selected_) return;
    selected_ = selected;
    update();
}

void SourceIconSquare::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ui::color(selected_ ? "#8B6CFF" : "#333333"));
    painter.drawRoundedRect(QRectF(rect()), 6, 6);
}

SourceRow::SourceRow(std::size_t number, std::function<void(const core::SourceId& id)> handler,
                     QWidget* parent)
    : Clickable(parent) {
    setObjectName(QStringLiteral("source-%1").arg(number));
    setFocusPolicy(Qt::NoFocus);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 8, 8, 8);
    row->setSpacing(12);
    square_ = new SourceIconSquare;
    row->addWidget(square_, 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    name_ = new ui::ElidedLabel("", 14.5, 500, "#FFFFFF");
    detail_ = new ui::ElidedLabel("", 12.5, 400, "#B3B3B3");
    // The labels stay out of the way of the row's own hover and click.
    name_->setAttribute(Qt::WA_TransparentForMouseEvents);
    detail_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Equal stretches above and below keep the two lines together in the middle of the row's
    // height.
    texts->addStretch(1);
    texts->addWidget(name_);
    texts->addWidget(detail_);
    texts->addStretch(1);
    row->addLayout(texts, 1);

    // A copy of the id: the handler re-renders, which may show another entry in this very row.
    set_handler([this, handler = std::move(handler)] {
        const core::SourceId shown = id_;
        handler(shown);
    });
}

void SourceRow::set(const SourceRowModel& model) {
    id_ = model.entry.id;
    square_->set(source_icon(model.entry.id), model.selected);
    name_->set_text(QString::fromStdString(model.entry.name));
    name_->set_colour(model.selected ? "#A58DFF" : "#FFFFFF");
    detail_->set_text(QString::fromStdString(model.entry.detail));
    // Only the background is left to paint here; the children have taken their new state above.
    if (model.selected == selected_) return;
    selected_ = model.selected;
    update();
}

void SourceRow::paintEvent(QPaintEvent*) {
    // Selection wins over hover. A row with neither paints nothing and lets the panel's fill show.
    const char* background = selected_ ? "#2A2A2A" : hovered() ? "#1F1F1F" : nullptr;
    if (background == nullptr) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ui::color(background));
    painter.drawRoundedRect(QRectF(rect()), 6, 6);
}

}  // namespace kestrovane::view::panels
