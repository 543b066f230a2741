/*
 * Turns five settings into sliders: slider_reading maps a stored value to a position and a text,
 * SliderTrack paints the bar and reports the pointer, and Slider lays out track, text and knob.
 * Nothing here writes a setting. The track hands presses, moves and releases to MainView in the
 * view's coordinates, and a changed setting becomes visible when refresh() reads it back.
 * refresh() passes the position to the track, whose knob_changed signal makes the slider place the
 * knob again. The track also keeps its bounds in the view up to date whenever it or a widget above
 * it moves.
 */
#include "view/form/slider.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QRadialGradient>
#include <algorithm>
#include <cmath>

#include "ui/blocks/labels.hpp"
#include "ui/color.hpp"
#include "view/form/palette.hpp"
#include "view/main_model.hpp"

namespace kestrovane::view::form {

namespace {

// The size hints in the header repeat this height as 18, so the two change together.
constexpr int kTrackHeight = 18;
constexpr int kBarHeight = 4;
constexpr int kKnob = 12;
// The knob widget is wider than the knob so that its shadow has room at the sides.
constexpr int kKnobBox = 24;
constexpr int kValueWidth = 44;
constexpr int kGap = 12;

// A number as the value text shows it; a hand-edited file can hold values that are not numbers,
// and those read as they are stored.
QString fixed(float value, int decimals) {
    // Callers still append their unit, so a threshold that is not a number reads "NaN%".
    if (std::isnan(value)) return QStringLiteral("NaN");
    if (std::isinf(value)) return value > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    return QString::number(static_cast<double>(value), 'f', decimals);
}

// The index of the first step that is not below the delay in whole seconds. Fractions are cut
// first, so 2999 ms counts as 2 s; a delay above every step gets the last index.
std::size_t delay_step(std::uint32_t ms) {
    const std::uint32_t seconds = ms / 1000;
    const auto it = std::find_if(DELAY_STEPS.begin(), DELAY_STEPS.end(),
                                 [seconds](std::uint32_t step) { return step >= seconds; });
    return it == DELAY_STEPS.end() ? DELAY_STEPS.size() - 1
                                   : static_cast<std::size_t>(it - DELAY_STEPS.begin());
}

// The knob: a white circle with a soft two-layer shadow, drawn above the track's bar.
class Knob final : public QWidget {
public:
    explicit Knob(QWidget* parent) : QWidget(parent) {
        // The knob lies over the track. If it took the mouse, the pointer reaching it would leave
        // the track, which hides the knob, and presses on it would miss the track.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        resize(kKnobBox, kTrackHeight);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        const QPointF centre(width() / 2.0, height() / 2.0);
        // (y offset, blur, spread), black at 10 %.
        struct Layer {
            qreal dy, blur, spread;
        };
        // The first layer has radius 6 - 1 = 5 and fades out at 5 + 3 = 8; it is solid up to (5 -
        // 3) / 8 = 0.25 of that. The second has radius 4, ends at 6 and is solid up to a third.
        for (const Layer& layer : {Layer{4, 6, -1}, Layer{2, 4, -2}}) {
            const qreal radius = kKnob / 2.0 + layer.spread;
            const qreal outer = radius + layer.blur / 2.0;
            const QPointF at = centre + QPointF(0, layer.dy);
            QRadialGradient shade(at, outer);
            shade.setColorAt(0, QColor(0, 0, 0, 26));
            // A gradient stop must lie within 0 to 1; the lower bound matters once half the blur
            // exceeds the radius.
            shade.setColorAt(std::max<qreal>(0, (radius - layer.blur / 2.0) / outer),
                             QColor(0, 0, 0, 26));
            shade.setColorAt(1, QColor(0, 0, 0, 0));
            painter.setBrush(shade);
            painter.drawEllipse(at, outer, outer);
        }
        // Drawn last, so the circle covers the middle of both shadows.
        painter.setBrush(ui::color(kWhite));
        painter.drawEllipse(centre, kKnob / 2.0, kKnob / 2.0);
    }
};

}  // namespace

SliderReading slider_reading(SliderKind kind, const core::Settings& s) {
    float p = 0.0f;
    QString text;
    switch (kind) {
        case SliderKind::Threshold:
            // The track spans 0.15 to 0.85: a threshold of 0.5 gives 0.35 / 0.7, the middle.
            p = (s.threshold - 0.15f) / 0.7f;
            text = fixed(s.threshold * 100.0f, 0) + "%";
            break;
        case SliderKind::Strength:
            p = s.strength;
            text = fixed(s.strength * 100.0f, 0) + "%";
            break;
        case SliderKind::Hold:
            // The track spans 100 to 2000 ms: 575 ms gives 475 / 1900 = 0.25 and reads "0.6s".
            p = (static_cast<float>(s.hold_ms) - 100.0f) / 1900.0f;
            text = fixed(static_cast<float>(s.hold_ms) / 1000.0f, 1) + "s";
            break;
        case SliderKind::Padding:
            // The text is one higher than the stored value: 3 sits at 0.6 and reads "×4.0".
            p = s.censor_area / 5.0f;
            text = QStringLiteral("×") + fixed(s.censor_area + 1.0f, 1);
            break;
        case SliderKind::Delay:
            // Steps are spaced evenly whatever their length, and index 13 is the right end, so the
            // divisor must stay the last index of DELAY_STEPS. The text uses the stored time, not
            // the step.
            p = static_cast<float>(delay_step(s.stream_delay_ms)) / 13.0f;
            text = QString::fromStdString(delay_label(s.stream_delay_ms));
            break;
    }
    // std::clamp would let NaN through, and NaN never equals itself, so refresh() would then see a
    // change each time. Infinities need no such step; they clamp to an end.
    if (std::isnan(p)) p = 0.0f;
    return {std::clamp(p, 0.0f, 1.0f), text};
}

float pointer_position(const TrackBounds& track, float x) {
    // Both x values must be in the same coordinates. With the track at 100 and 200 wide, x = 150
    // gives 0.25; the minimum width of 1 avoids dividing by zero before the first layout.
    const float p = (x - track.x) / std::max(track.width, 1.0f);
    return std::clamp(p, 0.0f, 1.0f);
}

const char* slider_kind_name(SliderKind kind) {
    switch (kind) {
        case SliderKind::Threshold:
            return "Threshold";
        case SliderKind::Strength:
            return "Strength";
        case SliderKind::Hold:
            return "Hold";
        case SliderKind::Padding:
            return "Padding";
        case SliderKind::Delay:
            return "Delay";
    }
    // Reached only by a value outside the enum.
    return "";
}

// --- the track ------------------------------------------------------------------------------

SliderTrack::SliderTrack(MainView& view, SliderKind kind, QWidget* parent)
    : QWidget(parent), view_(view), kind_(kind) {
    setObjectName(QStringLiteral("slider-") + slider_kind_name(kind));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    // Moves without a button still arrive, so a drag whose release was lost ends on the next move.
    setMouseTracking(true);
    // Ignored lets the layout set the width freely, since the size hint's width is 0.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setFixedHeight(kTrackHeight);
}

void SliderTrack::set_position(float position) {
    // An unchanged position neither repaints nor signals.
    if (position == position_) return;
    position_ = position;
    update();
    emit knob_changed();
}

bool SliderTrack::event(QEvent* event) {
    switch (event->type()) {
        case QEvent::Enter:
        case QEvent::Leave:
            // Set before the signal, because place_knob reads hovered() while handling it.
            hovered_ = event->type() == QEvent::Enter;
            update();
            emit knob_changed();
            break;
        case QEvent::Show:
        // A new parent means a new chain of ancestors and a new offset in the view, so both are
        // renewed.
        case QEvent::ParentChange:
            watch_ancestors();
            write_bounds();
            break;
        case QEvent::Move:
        case QEvent::Resize:
            write_bounds();
            break;
        default:
            break;
    }
    return QWidget::event(event);
}

bool SliderTrack::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Move) write_bounds();
    // An ancestor that moved house changes the chain to watch.
    if (event->type() == QEvent::ParentChange) watch_ancestors();
    // The base returns false, so the watched widget still gets its event.
    return QWidget::eventFilter(watched, event);
}

void SliderTrack::watch_ancestors() {
    // Old filters go first, so widgets no longer above the track stop reporting. An entry is null
    // when its widget was destroyed.
    for (const auto& widget : watched_)
        if (widget) widget->removeEventFilter(this);
    watched_.clear();
    // Stops below the view: moving the view itself does not change offsets inside it.
    for (QWidget* w = parentWidget(); w && w != &view_ && !w->isWindow(); w = w->parentWidget()) {
        w->installEventFilter(this);
        watched_.emplace_back(w);
    }
}

void SliderTrack::write_bounds() {
    // Within the view the widgets' own offsets are exact; a track shown elsewhere goes through the
    // screen.
    const QPoint origin = view_.isAncestorOf(this) ? mapTo(&view_, QPoint(0, 0))
                                                   : view_.mapFromGlobal(mapToGlobal(QPoint(0, 0)));
    view_.slider_track(kind_) = {static_cast<float>(origin.x()), static_cast<float>(origin.y()),
                                 static_cast<float>(width()), static_cast<float>(height())};
}

float SliderTrack::view_x(const QMouseEvent& event) const {
    // Chooses between the same two mappings as write_bounds, so the pointer and the stored bounds
    // can be compared.
    const QPointF at = view_.isAncestorOf(this) ? mapTo(&view_, event.position())
                                                : view_.mapFromGlobal(event.globalPosition());
    return static_cast<float>(at.x());
}

void SliderTrack::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // Accepting makes Qt send the following moves and the release here, even when the pointer
    // leaves the track.
    event->accept();
    view_.slider_pressed(kind_, view_x(*event));
}

void SliderTrack::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
    // Moves without the button are passed on too; the flag tells the view whether the drag still
    // holds.
    view_.slider_dragged(view_x(*event), event->buttons().testFlag(Qt::LeftButton));
}

void SliderTrack::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    event->accept();
    view_.slider_released();
}

void SliderTrack::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const qreal radius = kBarHeight / 2.0;
    // Centred in the track: (18 - 4) / 2 puts the bar 7 px from the top.
    const QRectF bar(0, (height() - kBarHeight) / 2.0, width(), kBarHeight);
    painter.setBrush(ui::color(kTrackOff));
    painter.drawRoundedRect(bar, radius, radius);
    const QRectF fill(bar.x(), bar.y(), bar.width() * position_, bar.height());
    if (fill.width() > 0) {
        painter.setBrush(ui::color(hovered_ ? kAccent : kWhite));
        painter.drawRoundedRect(fill, radius, radius);
    }
}

// --- the slider -----------------------------------------------------------------------------

Slider::Slider(MainView& view, SliderKind kind, QWidget* parent)
    : QWidget(parent), view_(view), kind_(kind) {
    setFocusPolicy(Qt::NoFocus);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kGap);
    track_ = new SliderTrack(view, kind, this);
    row->addWidget(track_, 1, Qt::AlignVCenter);
    value_ = ui::text_label(QString(), 12, 400, kGrey);
    // A fixed width keeps the track from changing length as the text does.
    value_->setFixedWidth(kValueWidth);
    value_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(value_, 0, Qt::AlignVCenter);
    // A child of the slider and outside its layout, so it can reach past the track: at position 1
    // its right half fills the 12 px gap.
    knob_ = new Knob(this);
    knob_->hide();
    connect(track_, &SliderTrack::knob_changed, this, &Slider::place_knob);
    refresh();
}

void Slider::refresh() {
    SliderReading reading = slider_reading(kind_, view_.settings());
    // The text is compared as well, so a language change that leaves the position alone still
    // updates the label. The flag lets the first call through whatever it reads.
    if (!first_refresh_ && reading == reading_) return;
    first_refresh_ = false;
    if (value_->text() != reading.text) value_->setText(reading.text);
    reading_ = std::move(reading);
    track_->set_position(reading_.position);
    place_knob();
}

void Slider::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The layout does not manage the knob, so a new width has to move it here.
    place_knob();
}

void Slider::place_knob() {
    // The knob's centre sits on the position: its left edge at p × width, minus half a knob.
    const int centre = track_->x() + qRound(track_->position() * track_->width());
    knob_->move(centre - kKnobBox / 2, track_->y() + (track_->height() - kTrackHeight) / 2);
    knob_->setVisible(track_->hovered());
    if (knob_->isVisible()) knob_->raise();
}

}  // namespace kestrovane::view::form
