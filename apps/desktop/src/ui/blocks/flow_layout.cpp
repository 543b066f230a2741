/*
 * Wraps items into lines, with one routine for both measuring and placing. heightForWidth runs
 * arrange without moving anything and setGeometry runs it again to place the items, so the
 * promised height and the real lines follow the same rules. The layout owns its items until takeAt
 * hands one out.
 */
#include "ui/blocks/flow_layout.hpp"

#include <algorithm>

namespace kestrovane::ui {

FlowLayout::FlowLayout(int across, int down, QWidget* parent)
    : QLayout(parent), across_(across), down_(down) {
    setContentsMargins(0, 0, 0, 0);
}

// takeAt gives nullptr once the list is empty, which ends the loop.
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

QSize FlowLayout::sizeHint() const {
    int width = 0;
    int height = 0;
    for (const QLayoutItem* item : items_) {
        if (item->isEmpty()) continue;
        const QSize hint = item->sizeHint();
        width += (width > 0 ? across_ : 0) + hint.width();
        height = std::max(height, hint.height());
    }
    return {width, height};
}

// The largest single item sets the minimum, as each can have a line to itself.
QSize FlowLayout::minimumSize() const {
    QSize size;
    for (const QLayoutItem* item : items_)
        if (!item->isEmpty()) size = size.expandedTo(item->minimumSize());
    return size;
}

int FlowLayout::arrange(const QRect& rect, bool place) const {
    int x = rect.x();
    int y = rect.y();
    int line = 0;
    bool any = false;
    for (QLayoutItem* item : items_) {
        if (item->isEmpty()) continue;
        const QSize hint = item->sizeHint();
        // QRect::right() is x + width - 1, hence the + 1. In a width of 100 with gaps of 8 across
        // and 6 down, items 40, 40 and 30 wide and 20 high put the third at 96 + 30 > 100, so it
        // wraps to y = 26 and the height is 46. An item too wide for any line stays where it is
        // when it is already first.
        if (x > rect.x() && x + hint.width() > rect.right() + 1) {
            x = rect.x();
            y += line + down_;
            line = 0;
        }
        if (place) item->setGeometry({QPoint(x, y), hint});
        x += hint.width() + across_;
        line = std::max(line, hint.height());
        any = true;
    }
    return any ? y + line - rect.y() : 0;
}

}  // namespace kestrovane::ui
