/*
 * Draws round colour buttons and reports clicks to the view. A click changes nothing in the swatch
 * itself: the colour goes to the view, and the mark moves only when refresh() is called with the
 * current colour. Each swatch compares for itself, so equal palette entries are marked together.
 */
#include "view/form/color_swatches.hpp"

#include <QMouseEvent>
#include <QPainter>

#include "ui/color.hpp"
#include "view/form/palette.hpp"

namespace kestrovane::view::form {

namespace {
constexpr int kSize = 26;
constexpr qreal kBorder = 2;
}  // namespace

ColorSwatch::ColorSwatch(MainView& view, std::size_t position, Rgb colour, QWidget* parent)
    : QWidget(parent), view_(view), colour_(colour) {
    setObjectName(QStringLiteral("color-%1").arg(position));
    setFixedSize(kSize, kSize);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    refresh(view.settings().censor_color);
}

// `marked_` starts false, so the constructor's call sets the first state; later calls repaint only
// on a change.
void ColorSwatch::refresh(const Rgb& current) {
    const bool marked = current == colour_;
    if (marked == marked_) return;
    marked_ = marked;
    update();
}

void ColorSwatch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(colour_[0], colour_[1], colour_[2]));
    painter.drawEllipse(QRectF(rect()));
    if (marked_) {
        // The border lies inside the circle, over the colour's edge.
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(ui::color(kWhite), kBorder));
        // A pen is centred on its path, so moving the path in by half the 2 px border puts the
        // stroke between 0 and 2 px from the edge.
        const qreal inset = kBorder / 2;
        painter.drawEllipse(QRectF(rect()).adjusted(inset, inset, -inset, -inset));
    }
}

// Accepting the left press keeps it from passing on to the parent, so this widget receives the
// matching release.
void ColorSwatch::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void ColorSwatch::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    event->accept();
    // The colour drawn is the one handed on, whatever is stored by now.
    if (rect().contains(event->position().toPoint())) view_.swatch_clicked(colour_);
}

// The swatches have no parent yet; the caller takes them over by placing them in a parented
// layout.
std::vector<ColorSwatch*> color_swatches(MainView& view, const std::vector<Rgb>& palette) {
    std::vector<ColorSwatch*> swatches;
    swatches.reserve(palette.size());
    for (std::size_t n = 0; n < palette.size(); ++n)
        swatches.push_back(new ColorSwatch(view, n, palette[n]));
    return swatches;
}

}  // namespace kestrovane::view::form
