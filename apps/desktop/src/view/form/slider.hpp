#pragma once

// The slider of the five continuous settings: a track (id "slider-<Kind>") with a bar, its fill and
// a knob, and the value text at the right. It reads the setting from the view on refresh(); a left
// press on the track starts a drag in the view (MainView::slider_pressed), and moves and the
// release reach the view while the track holds the mouse. After every layout the track writes its
// bounds in the view's coordinates into MainView::slider_track(kind).
//
// Thread rules: UI thread only.

#include <QString>
#include <QWidget>

class QLabel;

#include "view/main_view.hpp"

namespace kestrovane::view::form {

// Where the knob sits (0 to 1, the stored value mapped; outside values clamp) and the value text
// ("30%", "0.6s", "×4.0", delay_label). A value that is not a number sits at 0 and reads as stored.
struct SliderReading {
    float position = 0.0f;
    QString text;
};
[[nodiscard]] SliderReading slider_reading(SliderKind kind, const core::Settings& settings);

// The position for a pointer x over a track: (x − left) / max(width, 1), clamped to [0, 1].
[[nodiscard]] float pointer_position(const TrackBounds& track, float x);

// The element id's name part ("Threshold", … "Delay").
[[nodiscard]] const char* slider_kind_name(SliderKind kind);

class Slider final : public QWidget {
    Q_OBJECT

public:
    Slider(MainView& view, SliderKind kind, QWidget* parent = nullptr);
    void refresh();
    [[nodiscard]] QWidget* track() const { return track_; }
    [[nodiscard]] const SliderReading& reading() const { return reading_; }

private:
    MainView& view_;
    SliderKind kind_;
    QWidget* track_ = nullptr;
    QLabel* value_ = nullptr;
    SliderReading reading_;
};

}  // namespace kestrovane::view::form
