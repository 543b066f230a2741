// The sliders: what a stored value shows, where the pointer puts a value, and real drags on a
// laid-out slider inside the main view.
#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <cmath>
#include <limits>

#include "kestrovane/core/i18n.hpp"
#include "kestrovane/core/testing/log_capture.hpp"
#include "view/form/slider.hpp"
#include "view_fixture.hpp"

namespace kestrovane::view::testing {
namespace {

using form::pointer_position;
using form::slider_reading;

// The interface language is process-wide state, and the readings contain translated text. Setting
// English before a test pins the expected strings; setting it again afterwards keeps the German
// case below from leaking into whatever runs next in the same process.
class LanguageReset : public ::testing::Test {
protected:
    void SetUp() override { core::i18n::set_language(core::Language::English); }
    void TearDown() override { core::i18n::set_language(core::Language::English); }
};

using SliderReadingTest = LanguageReset;

// Position and text follow different rules. The position is clamped to 0..1 over the kind's range,
// while the text shows the stored value as it is: a threshold of 0.95 puts the knob at 1 yet reads
// 95%. A value that is not a number puts the knob at 0 and shows up as NaN in the text.
TEST_F(SliderReadingTest, StoredValuesGiveKnobAndText) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        SliderKind kind;
        std::function<void(core::Settings&)> store;
        // Share of the track from its left end, 0 to 1, not the setting's own unit.
        float position;
        const char* text;
    };
    // The fractions spell out (value − low) / (high − low). Threshold runs from 0.15 to 0.85, so
    // 0.3 gives 0.15 / 0.7; hold runs from 100 to 2000 ms, so 600 gives 500 / 1900. Padding shows
    // one more than it stores: 3.0 sits at 3 / 5 and reads ×4.0. Delay has 13 steps after "Off",
    // so its position is a step index over 13, while the text keeps the real time: 7000 ms sits on
    // step 5 but reads +7 s.
    const Case cases[] = {
        {"threshold default", SliderKind::Threshold, [](auto& s) { s.threshold = 0.3f; },
         0.15f / 0.7f, "30%"},
        {"threshold below range", SliderKind::Threshold, [](auto& s) { s.threshold = 0.1f; }, 0,
         "10%"},
        {"threshold above range", SliderKind::Threshold, [](auto& s) { s.threshold = 0.95f; }, 1,
         "95%"},
        {"threshold not a number", SliderKind::Threshold, [nan](auto& s) { s.threshold = nan; }, 0,
         "NaN%"},
        {"strength default", SliderKind::Strength, [](auto& s) { s.strength = 0.8f; }, 0.8f, "80%"},
        {"strength not a number", SliderKind::Strength, [nan](auto& s) { s.strength = nan; }, 0,
         "NaN%"},
        {"hold default", SliderKind::Hold, [](auto& s) { s.hold_ms = 600; }, 500.0f / 1900.0f,
         "0.6s"},
        {"hold top", SliderKind::Hold, [](auto& s) { s.hold_ms = 2000; }, 1, "2.0s"},
        {"hold below range", SliderKind::Hold, [](auto& s) { s.hold_ms = 0; }, 0, "0.0s"},
        {"hold far above range", SliderKind::Hold, [](auto& s) { s.hold_ms = 9000; }, 1, "9.0s"},
        {"padding default", SliderKind::Padding, [](auto& s) { s.censor_area = 3.0f; }, 0.6f,
         "×4.0"},
        {"padding top", SliderKind::Padding, [](auto& s) { s.censor_area = 5.0f; }, 1, "×6.0"},
        {"padding negative", SliderKind::Padding, [](auto& s) { s.censor_area = -1.0f; }, 0,
         "×0.0"},
        {"padding not a number", SliderKind::Padding, [nan](auto& s) { s.censor_area = nan; }, 0,
         "×NaN"},
        {"delay off", SliderKind::Delay, [](auto& s) { s.stream_delay_ms = 0; }, 0, "Off"},
        {"delay under a second", SliderKind::Delay, [](auto& s) { s.stream_delay_ms = 999; }, 0,
         "Off"},
        {"delay between steps", SliderKind::Delay, [](auto& s) { s.stream_delay_ms = 7000; },
         5.0f / 13.0f, "+7 s"},
        {"delay minutes", SliderKind::Delay, [](auto& s) { s.stream_delay_ms = 90000; },
         12.0f / 13.0f, "+1:30 min"},
        {"delay top", SliderKind::Delay, [](auto& s) { s.stream_delay_ms = 120000; }, 1,
         "+2:00 min"},
        {"delay beyond the steps", SliderKind::Delay, [](auto& s) { s.stream_delay_ms = 200000; },
         1, "+3:20 min"},
    };
    for (const Case& c : cases) {
        // Fresh defaults for each case, so a value stored by one row cannot reach the next.
        core::Settings settings;
        c.store(settings);
        const auto reading = slider_reading(c.kind, settings);
        // The expected fractions are rounded float divisions, so a small tolerance stands in for
        // equality. The text goes through fromUtf8 because × takes more than one byte in the
        // source string.
        EXPECT_NEAR(reading.position, c.position, 1e-6) << c.name;
        EXPECT_EQ(reading.text, QString::fromUtf8(c.text)) << c.name;
    }
}

// Walks both sides of each step boundary: at from_ms[n] the knob is on step n + 1, one millisecond
// earlier still on step n. For n = 4, 6000 ms gives 5 / 13 and 5999 ms gives 4 / 13, because the
// part of a second is dropped before the steps are compared. For n = 0, 999 ms is still position
// 0.
TEST_F(SliderReadingTest, DelayStepsStartAtTheirThresholds) {
    // Step i is shown from the first millisecond of the whole second that is above step i − 1.
    const std::uint32_t from_ms[] = {1000,  2000,  3000,  4000,  6000,  11000, 16000,
                                     21000, 31000, 46000, 61000, 76000, 91000};
    for (std::size_t n = 0; n < std::size(from_ms); ++n) {
        core::Settings at;
        at.stream_delay_ms = from_ms[n];
        core::Settings below;
        // The field is unsigned, but the smallest entry is 1000, so taking one off cannot wrap
        // round.
        below.stream_delay_ms = from_ms[n] - 1;
        EXPECT_FLOAT_EQ(slider_reading(SliderKind::Delay, at).position,
                        static_cast<float>(n + 1) / 13.0f)
            << from_ms[n];
        EXPECT_FLOAT_EQ(slider_reading(SliderKind::Delay, below).position,
                        static_cast<float>(n) / 13.0f)
            << from_ms[n] - 1;
    }
}

// Default settings have the delay off, so the reading is just the translated word. The language is
// switched after the fixture chose English, which shows that the word is looked up when the
// reading is made.
TEST_F(SliderReadingTest, DelayOffIsTranslated) {
    core::i18n::set_language(core::Language::German);
    EXPECT_EQ(slider_reading(SliderKind::Delay, core::Settings{}).text, "Aus");
}

// The position is (x − track.x) / width, held to 0..1, with the width counted as at least one
// pixel. That floor keeps a track not laid out yet from dividing by zero: with width 0 at x = 10,
// a pointer at 10.5 gives 0.5 / 1, and the 0.25 px track gives the same 0.5.
TEST(PointerPosition, MapsOntoTheTrackAndClamps) {
    struct Case {
        const char* name;
        // Filled as x, y, width, height; the expected values depend on x and width alone.
        TrackBounds track;
        float x;
        float expected;
    };
    const Case cases[] = {
        {"left edge", {10, 5, 200, 18}, 10, 0},
        {"right edge", {10, 5, 200, 18}, 210, 1},
        {"middle", {10, 5, 200, 18}, 110, 0.5f},
        {"beyond the left", {10, 5, 200, 18}, -500, 0},
        {"beyond the right", {10, 5, 200, 18}, 5000, 1},
        {"no width, left of it", {10, 0, 0, 0}, 9, 0},
        {"no width, at it", {10, 0, 0, 0}, 10, 0},
        {"no width, half a pixel", {10, 0, 0, 0}, 10.5f, 0.5f},
        {"no width, a pixel right", {10, 0, 0, 0}, 11, 1},
        {"one pixel wide", {10, 0, 1, 18}, 11, 1},
        {"narrower than a pixel", {10, 0, 0.25f, 18}, 10.5f, 0.5f},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(pointer_position(c.track, c.x), c.expected) << c.name;
}

// These names also end up in widget names, such as "slider-Hold" for the hold track, so changing
// one breaks lookups by object name.
TEST(SliderKindName, NamesTheTracks) {
    EXPECT_STREQ(form::slider_kind_name(SliderKind::Threshold), "Threshold");
    EXPECT_STREQ(form::slider_kind_name(SliderKind::Strength), "Strength");
    EXPECT_STREQ(form::slider_kind_name(SliderKind::Hold), "Hold");
    EXPECT_STREQ(form::slider_kind_name(SliderKind::Padding), "Padding");
    EXPECT_STREQ(form::slider_kind_name(SliderKind::Delay), "Delay");
}

// A shown main view with sliders placed at known spots of it.
class SliderDrag : public ViewTest {
protected:
    // The order matters: the settings are stored before the view is made so that it starts from
    // them, and the view is shown because the pointer helpers send their events through its window
    // handle, which a top-level widget gets only once its native window exists.
    void SetUp() override {
        core::i18n::set_language(core::Language::English);
        store(pattern_settings());
        view_ = make_view();
        view_->resize(1200, 800);
        view_->show();
        QApplication::processEvents();
    }

    // Puts a slider over whatever the view already shows. A child added to a visible parent stays
    // hidden until it is shown, and without raise() a press sent through the window could land on
    // another widget at that spot. Processing events lets the layout give the track its size
    // before a test reads it. The view is the parent and deletes the slider.
    form::Slider* place(SliderKind kind, QRect geometry) {
        auto* slider = new form::Slider(*view_, kind, view_.get());
        slider->setGeometry(geometry);
        slider->show();
        slider->raise();
        QApplication::processEvents();
        return slider;
    }

    // Pointer actions at a point of the track, given in the track's own x, through the window
    // (so the press sets Qt's implicit grab as a real one does).
    QPoint at(const form::Slider& slider, int x) const {
        // The sliders are placed 18 px high, so y = 9 is the middle of the track. The view is the
        // window itself, so its coordinates are also the window's.
        return slider.track()->mapTo(view_.get(), QPoint(x, 9));
    }
    void press(const form::Slider& s, int x) {
        QTest::mousePress(view_->windowHandle(), Qt::LeftButton, {}, at(s, x));
    }
    // x may be negative or beyond the track's width: after a press, Qt's grab keeps sending the
    // moves to the track.
    void move(const form::Slider& s, int x) {
        QTest::mouseMove(view_->windowHandle(), at(s, x));
        QApplication::processEvents();
    }
    void release(const form::Slider& s, int x) {
        QTest::mouseRelease(view_->windowHandle(), Qt::LeftButton, {}, at(s, x));
    }

    // Owns the placed sliders as child widgets, so their raw pointers are valid only as long as
    // this view.
    std::unique_ptr<MainView> view_;
};

TEST_F(SliderDrag, TrackReportsItsBoundsInTheViewsCoordinates) {
    auto* slider = place(SliderKind::Hold, QRect(100, 200, 300, 18));
    EXPECT_EQ(slider->track()->objectName(), "slider-Hold");
    const TrackBounds& bounds = view_->slider_track(SliderKind::Hold);
    EXPECT_FLOAT_EQ(bounds.x, 100);
    EXPECT_FLOAT_EQ(bounds.y, 200);
    // The value text takes 44 px and the gap 12 px; the track takes the rest.
    EXPECT_FLOAT_EQ(bounds.width, 300 - 44 - 12);
    EXPECT_FLOAT_EQ(bounds.height, 18);
    EXPECT_EQ(slider->value_label()->width(), 44);

    // A new size must reach the view without a press or a refresh. The fixed 56 px for text and
    // gap stay, so the track grows from 244 to 344 px.
    slider->resize(400, 18);
    QApplication::processEvents();
    EXPECT_FLOAT_EQ(view_->slider_track(SliderKind::Hold).width, 400 - 56);
}

// A track's position in the view can change without the track getting a move event of its own,
// since only an ancestor moves. The view maps pointer positions with the reported bounds, so stale
// ones would put a later drag in the wrong place.
TEST_F(SliderDrag, BoundsFollowAScrolledAncestor) {
    auto* scroll = new QScrollArea(view_.get());
    scroll->setGeometry(50, 100, 400, 200);
    scroll->setWidgetResizable(true);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(10, 10, 10, 10);
    // With 300 px above and below the slider, the content is far taller than the 200 px scroll
    // area, which leaves enough range to scroll by 120.
    column->addSpacing(300);
    auto* slider = new form::Slider(*view_, SliderKind::Strength);
    column->addWidget(slider);
    column->addSpacing(300);
    // The slider was made without a parent. The layout hands it to the content widget and the
    // scroll area takes over the content, so the view ends up owning the whole chain.
    scroll->setWidget(content);
    scroll->show();
    scroll->raise();
    QApplication::processEvents();

    const QPoint origin = slider->track()->mapTo(view_.get(), QPoint(0, 0));
    EXPECT_FLOAT_EQ(view_->slider_track(SliderKind::Strength).y, origin.y());
    // Scrolling moves the content widget, not the track within its parent.
    scroll->verticalScrollBar()->setValue(120);
    QApplication::processEvents();
    const QPoint scrolled = slider->track()->mapTo(view_.get(), QPoint(0, 0));
    // Makes sure the scroll really moved the track by 120 px; had the bar stopped short, the
    // bounds check below could pass without proving anything.
    ASSERT_EQ(scrolled.y(), origin.y() - 120);
    EXPECT_FLOAT_EQ(view_->slider_track(SliderKind::Strength).y, scrolled.y());
    EXPECT_FLOAT_EQ(view_->slider_track(SliderKind::Strength).x, scrolled.x());
}

// Runs one whole drag per kind: press at the left end, overshoot to the right, overshoot to the
// left, release. The limits here are the stored units, so hold goes from 100 to 2000 and delay
// from 0 to 120000.
TEST_F(SliderDrag, EveryKindReachesBothEndsAndStaysThere) {
    struct Case {
        SliderKind kind;
        std::function<double(const core::Settings&)> field;
        double low;
        double high;
        const char* high_text;
    };
    const Case cases[] = {
        {SliderKind::Threshold, [](const auto& s) { return s.threshold; }, 0.15, 0.85, "85%"},
        {SliderKind::Strength, [](const auto& s) { return s.strength; }, 0, 1, "100%"},
        {SliderKind::Hold, [](const auto& s) { return s.hold_ms; }, 100, 2000, "2.0s"},
        {SliderKind::Padding, [](const auto& s) { return s.censor_area; }, 0, 5, "×6.0"},
        {SliderKind::Delay, [](const auto& s) { return s.stream_delay_ms; }, 0, 120000,
         "+2:00 min"},
    };
    int row = 0;
    for (const Case& c : cases) {
        const char* name = form::slider_kind_name(c.kind);
        // Earlier sliders stay in the view. Rows 40 px apart keep the 18 px high sliders from
        // covering each other.
        auto* slider = place(c.kind, QRect(100, 100 + 40 * row++, 300, 18));
        const int width = slider->track()->width();

        press(*slider, 0);
        EXPECT_EQ(view_->dragging_slider(), static_cast<std::uint8_t>(c.kind)) << name;
        EXPECT_NEAR(c.field(view_->settings()), c.low, 1e-5) << name;
        // Under the grab the pointer may leave the track: the value stays at the end it passed.
        move(*slider, width + 200);
        EXPECT_NEAR(c.field(view_->settings()), c.high, 1e-5) << name;
        // The drag changes the settings; the slider's reading and knob position are checked after
        // a refresh has taken them over.
        slider->refresh();
        EXPECT_EQ(slider->reading().text, QString::fromUtf8(c.high_text)) << name;
        EXPECT_FLOAT_EQ(slider->track()->position(), 1.0f) << name;
        move(*slider, -60);
        EXPECT_NEAR(c.field(view_->settings()), c.low, 1e-5) << name;
        release(*slider, -60);
        EXPECT_EQ(view_->dragging_slider(), kNone) << name;
        // After the release the settings on disk match the ones in memory, so a finished drag
        // survives a restart.
        EXPECT_EQ(core::Settings::load(), view_->settings()) << name;
    }
}

// Hold runs over 1900 ms from 100. Half of 244 px gives 100 + 950 = 1050; a quarter, 61 px, gives
// 100 + 475 = 575, which the text rounds to 0.6s while the knob stays at exactly 475 / 1900.
TEST_F(SliderDrag, ValueFollowsThePointerUntilTheRelease) {
    auto* slider = place(SliderKind::Hold, QRect(100, 200, 300, 18));
    const int width = slider->track()->width();  // 244
    press(*slider, width / 2);
    EXPECT_EQ(view_->settings().hold_ms, 1050u);
    move(*slider, width / 4);
    EXPECT_EQ(view_->settings().hold_ms, 575u);
    slider->refresh();
    EXPECT_EQ(slider->reading().text, "0.6s");
    EXPECT_NEAR(slider->track()->position(), 475.0f / 1900.0f, 1e-6);

    release(*slider, width / 4);
    EXPECT_EQ(view_->dragging_slider(), kNone);
    // Moving over the track after the release changes nothing.
    move(*slider, width);
    EXPECT_EQ(view_->settings().hold_ms, 575u);
}

TEST_F(SliderDrag, AMoveWithoutTheButtonEndsTheDrag) {
    auto* slider = place(SliderKind::Padding, QRect(100, 200, 300, 18));
    const int width = slider->track()->width();
    press(*slider, width - 1);
    move(*slider, width + 50);
    ASSERT_FLOAT_EQ(view_->settings().censor_area, 5.0f);
    // The release happened where the view never saw it: the next move carries no button.
    QMouseEvent lost(QEvent::MouseMove, QPointF(0, 9), slider->track()->mapToGlobal(QPointF(0, 9)),
                     Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    // Sent straight to the track, so it carries no button although Qt's own state still has one
    // down. Its x of 0 would store a padding of 0 if the move were still followed; the 5.0 below
    // shows that the drag ends before the position is used.
    QApplication::sendEvent(slider->track(), &lost);
    EXPECT_EQ(view_->dragging_slider(), kNone);
    EXPECT_FLOAT_EQ(view_->settings().censor_area, 5.0f);
    // Qt still believes the button is down; let it go so the next test starts clean.
    release(*slider, 0);
    EXPECT_FLOAT_EQ(view_->settings().censor_area, 5.0f);
}

// Calls the view directly, with x in the view's coordinates. The hold press at its left end stores
// 100 ms. The strength press then takes over the drag without a release in between, storing 1 and,
// after the drag to the left end, 0, while hold keeps its 100.
TEST_F(SliderDrag, APressOnAnotherTrackSwitchesTheDrag) {
    place(SliderKind::Hold, QRect(100, 200, 300, 18));
    auto* strength = place(SliderKind::Strength, QRect(100, 260, 300, 18));
    view_->slider_pressed(SliderKind::Hold, view_->slider_track(SliderKind::Hold).x);
    const float right = view_->slider_track(SliderKind::Strength).x + strength->track()->width();
    view_->slider_pressed(SliderKind::Strength, right);
    EXPECT_EQ(view_->dragging_slider(), static_cast<std::uint8_t>(SliderKind::Strength));
    // The drag now maps the pointer onto the strength track, wherever that is.
    view_->slider_dragged(view_->slider_track(SliderKind::Strength).x, true);
    EXPECT_FLOAT_EQ(view_->settings().strength, 0.0f);
    EXPECT_EQ(view_->settings().hold_ms, 100u);
}

TEST_F(SliderDrag, KnobShowsOnlyUnderThePointer) {
    auto* slider = place(SliderKind::Strength, QRect(100, 200, 300, 18));
    EXPECT_FALSE(slider->knob()->isVisible());
    // The enter and leave events are made by hand, so the result does not depend on where the real
    // cursor is.
    QEnterEvent enter(QPointF(5, 9), QPointF(5, 9), QPointF(5, 9));
    QApplication::sendEvent(slider->track(), &enter);
    EXPECT_TRUE(slider->track()->hovered());
    EXPECT_TRUE(slider->knob()->isVisible());
    // Its centre sits on the position (the pattern settings keep strength 0.8).
    const int centre = slider->knob()->geometry().center().x() + 1;
    // Knob and track are compared in the slider's coordinates. QRect::center() rounds down, hence
    // the pixel added above; 0.8 of 244 px is 195.2, and the tolerance covers the rounding to
    // whole pixels.
    EXPECT_NEAR(centre, slider->track()->x() + 0.8 * slider->track()->width(), 1.0);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(slider->track(), &leave);
    EXPECT_FALSE(slider->knob()->isVisible());
}

// A position that is not a number leaves everything as it was and runs no pipeline: the failed
// save it would log is the witness.
TEST_F(SliderDrag, NonFinitePositionsStoreNothing) {
    // The folder has to go first, because a file cannot be created where a folder stands. With a
    // plain file in its place a save fails, whichever user runs the test. The temporary stream
    // closes at the end of its statement, so the file is there before the first position is set.
    std::filesystem::remove_all(core::Settings::dir());
    std::ofstream(core::Settings::dir()) << "not a folder";
    const core::Settings before = view_->settings();
    core::testing::LogCapture log;
    const float values[] = {std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity()};
    for (const SliderKind kind : {SliderKind::Threshold, SliderKind::Strength, SliderKind::Hold,
                                  SliderKind::Padding, SliderKind::Delay}) {
        for (const float p : values) {
            view_->set_slider(kind, p);
            EXPECT_EQ(view_->settings(), before) << form::slider_kind_name(kind) << " " << p;
        }
    }
    // The log line is German even though the fixture set the interface to English, so the search
    // does not depend on the language.
    EXPECT_EQ(log.text().find("Einstellungen nicht gespeichert"), std::string::npos) << log.text();
    // The witness works: a real position runs the pipeline and its save fails.
    view_->set_slider(SliderKind::Strength, 0.5f);
    EXPECT_NE(log.text().find("Einstellungen nicht gespeichert"), std::string::npos);
    // A failed save does not roll back: the new value stays in the running view.
    EXPECT_FLOAT_EQ(view_->settings().strength, 0.5f);
}

}  // namespace
}  // namespace kestrovane::view::testing
