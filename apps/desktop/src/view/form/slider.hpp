#pragma once

// The slider of the five continuous settings: a track (id "slider-<Kind>") with a bar, its fill and
// a knob, and the value text at the right. It reads the setting from the view on refresh(); a left
// press on the track starts a drag in the view (MainView::slider_pressed), and moves and the
// release reach the view while the track holds the mouse. After every layout the track writes its
// bounds in the view's coordinates into MainView::slider_track(kind).
//
// Thread rules: UI thread only.

#include <QPointer>
#include <QString>
#include <QWidget>
#include <vector>

class QLabel;

#include "view/main_view.hpp"

namespace kestrovane::view::form {

// Where the knob sits (0 to 1, the stored value mapped; outside values clamp) and the value text
// ("30%", "0.6s", "×4.0", delay_label). A value that is not a number sits at 0 and reads as stored.
struct SliderReading {
    float position = 0.0f;
    QString text;
    bool operator==(const SliderReading&) const = default;
};
[[nodiscard]] SliderReading slider_reading(SliderKind kind, const core::Settings& settings);

// The position for a pointer x over a track: (x − left) / max(width, 1), clamped to [0, 1].
[[nodiscard]] float pointer_position(const TrackBounds& track, float x);

// The element id's name part ("Threshold", … "Delay").
[[nodiscard]] const char* slider_kind_name(SliderKind kind);

// The track: bar and fill, the pointer's press, moves and release, and the bounds it reports.
class SliderTrack final : public QWidget {
    Q_OBJECT

public:
    SliderTrack(MainView& view, SliderKind kind, QWidget* parent = nullptr);
    void set_position(float position);
    [[nodiscard]] float position() const { return position_; }
    [[nodiscard]] bool hovered() const { return hovered_; }
    [[nodiscard]] QSize sizeHint() const override { return {0, 18}; }
    [[nodiscard]] QSize minimumSizeHint() const override { return {0, 18}; }

signals:
    // The knob follows the position and shows only under the pointer.
    void knob_changed();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // The pointer's x in the view's coordinates.
    [[nodiscard]] float view_x(const QMouseEvent& event) const;
    void write_bounds();
    // Watches every widget between the track and the view for moves: a scrolled panel moves the
    // track within the view without moving it within its parent.
    void watch_ancestors();

    MainView& view_;
    SliderKind kind_;
    float position_ = 0.0f;
    bool hovered_ = false;
    std::vector<QPointer<QWidget>> watched_;
};

class Slider final : public QWidget {
    Q_OBJECT

public:
    Slider(MainView& view, SliderKind kind, QWidget* parent = nullptr);
    void refresh();
    [[nodiscard]] SliderTrack* track() const { return track_; }
    [[nodiscard]] QLabel* value_label() const { return value_; }
    [[nodiscard]] QWidget* knob() const { return knob_; }
    [[nodiscard]] const SliderReading& reading() const { return reading_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void place_knob();

    MainView& view_;
    SliderKind kind_;
    SliderTrack* track_ = nullptr;
    QWidget* knob_ = nullptr;
    QLabel* value_ = nullptr;
    SliderReading reading_;
    bool first_refresh_ = true;
};

}  // namespace kestrovane::view::form
