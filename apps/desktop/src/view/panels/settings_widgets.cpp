#include "view/panels/settings_widgets.hpp"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/blocks/labels.hpp"
#include "ui/color.hpp"

namespace kestrovane::view::panels {

void set_text(QLabel* label, const QString& text) {
    if (label->text() != text) label->setText(text);
}

void set_colour(QLabel* label, std::string_view hex) {
    if (label->palette().color(QPalette::WindowText) != ui::color(hex))
        ui::set_text_colour(label, hex);
}

void set_shown(QWidget* widget, bool shown) {
    if (widget->isHidden() == shown) widget->setVisible(shown);
}

QLabel* wrapping_label(const QString& text, double px, int weight, std::string_view hex) {
    QLabel* label = ui::text_label(text, px, weight, hex);
    label->setWordWrap(true);
    // The column decides the width; the text wraps into it instead of widening the panel, and
    // its height follows the lines it takes.
    QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    label->setSizePolicy(policy);
    label->setMinimumWidth(0);
    return label;
}

// --- FlowLayout ----------------------------------------------------------------------------

FlowLayout::FlowLayout(int gap, QWidget* parent) : QLayout(parent), gap_(gap) {
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) { items_.append(item); }
int FlowLayout::count() const { return static_cast<int>(items_.size()); }
QLayoutItem* FlowLayout::itemAt(int index) const {
    return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}
QLayoutItem* FlowLayout::takeAt(int index) {
    return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

int FlowLayout::heightForWidth(int width) const { return arrange({0, 0, width, 0}, false); }

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

QSize FlowLayout::sizeHint() const { return minimumSize(); }

QSize FlowLayout::minimumSize() const {
    QSize size;
    for (const QLayoutItem* item : items_)
        if (!item->isEmpty()) size = size.expandedTo(item->minimumSize());
    return size;
}

int FlowLayout::arrange(const QRect& rect, bool apply) const {
    int x = rect.x();
    int y = rect.y();
    int line_height = 0;
    bool any = false;
    for (QLayoutItem* item : items_) {
        if (item->isEmpty()) continue;  // hidden widgets take no place
        const QSize size = item->sizeHint();
        if (line_height > 0 && x + size.width() > rect.right() + 1) {
            x = rect.x();
            y += line_height + gap_;
            line_height = 0;
        }
        if (apply) item->setGeometry({QPoint(x, y), size});
        x += size.width() + gap_;
        line_height = std::max(line_height, size.height());
        any = true;
    }
    return any ? y + line_height - rect.y() : 0;
}

// --- NoticeBox -----------------------------------------------------------------------------

NoticeBox::NoticeBox(const QString& id, std::string text_colour, std::string background,
                     QWidget* parent)
    : QWidget(parent), background_(std::move(background)) {
    setObjectName(id);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    label_ = wrapping_label({}, 12.5, 400, text_colour);
    column->addWidget(label_);
}

void NoticeBox::set_text(const QString& text) { panels::set_text(label_, text); }

void NoticeBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ui::color(background_));
    painter.drawRoundedRect(QRectF(rect()), 8, 8);
}

}  // namespace kestrovane::view::panels
