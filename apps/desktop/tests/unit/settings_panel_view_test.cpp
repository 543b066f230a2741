// The settings panel in a real main view: its frame and card order, and what each card shows for
// the view's settings, the engine's status copy, the install status and the output window.
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include "kestrovane/core/i18n.hpp"
#include "ui/blocks/labels.hpp"
#include "ui/blocks/panel_rows.hpp"
#include "ui/blocks/pill_button.hpp"
#include "ui/blocks/toggle_switch.hpp"
#include "ui/color.hpp"
#include "view/main_window_ui.hpp"
#include "view/panels/settings_panel.hpp"
#include "view/panels/settings_thumbnail.hpp"
#include "view/panels/settings_widgets.hpp"
#include "view_fixture.hpp"

namespace kestrovane::view::testing {
namespace {

using core::Language;

// Fixture for one main view per test. Every lookup goes by Qt object name through the panel's
// child tree, so renaming a widget's object name breaks the tests that read it. The helpers need
// open() first, because view_ is null until then.
class SettingsPanelView : public ViewTest {
protected:
    void SetUp() override { core::i18n::set_language(Language::English); }
    // The view goes before the language is set back, so no live widget sees that switch. The
    // language lives outside the view: without the reset, a test that ends in German would pass it
    // on to whatever runs next.
    void TearDown() override {
        view_.reset();
        core::i18n::set_language(Language::English);
    }

    // The settings are stored before the view is made, so the view starts with them instead of
    // being edited afterwards. The events are processed at the end because geometry is only
    // reliable once the pending show and layout events have run.
    void open(core::Settings settings = pattern_settings()) {
        store(settings);
        view_ = make_view();
        view_->resize(1500, 1400);
        view_->show();
        QApplication::processEvents();
    }

    // Borrowed from the view: the pointer is valid only while view_ lives.
    [[nodiscard]] panels::SettingsPanel* panel() const { return view_->ui()->settings_panel(); }
    // Searches the whole child tree for the name and the type together, so a widget of another
    // class counts as missing. A miss records a failure with the id but does not stop the test;
    // callers get null and must check it if they want to go on. With the default type, any widget
    // of that name matches.
    template <class T = QWidget>
    T* find(const char* id) const {
        T* found = panel()->findChild<T*>(id);
        EXPECT_NE(found, nullptr) << id;
        return found;
    }
    // Asks whether the widget would be visible if the panel were, so a hidden card or block
    // between the two counts as hidden as well. A wrong id gives false but also fails inside
    // find(), so EXPECT_FALSE(shown(...)) cannot pass on a misspelt name.
    [[nodiscard]] bool shown(const char* id) const {
        QWidget* widget = find(id);
        return widget && widget->isVisibleTo(panel());
    }
    // A row is either a SettingRow or a SettingField, and both are tried. Only the field may come
    // without a hint label, which reads as an empty string. An unknown name adds a failure, so an
    // empty result is not mistaken for a row without a hint.
    [[nodiscard]] QString hint(const char* row) const {
        if (auto* r = panel()->findChild<ui::SettingRow*>(row)) return r->hint()->text();
        if (auto* f = panel()->findChild<ui::SettingField*>(row))
            return f->hint() ? f->hint()->text() : QString();
        ADD_FAILURE() << "no row " << row;
        return {};
    }
    [[nodiscard]] QString label(const char* row) const {
        if (auto* r = panel()->findChild<ui::SettingRow*>(row)) return r->label()->text();
        if (auto* f = panel()->findChild<ui::SettingField*>(row)) return f->label()->text();
        ADD_FAILURE() << "no row " << row;
        return {};
    }
    // The text comes from the button's own label(). A missing button gives an empty string on top
    // of the failure from find().
    [[nodiscard]] QString caption(const char* id) const {
        auto* button = find<ui::PillButton>(id);
        return button ? button->label() : QString();
    }
    // A change of the view's own state, shown as a render shows it. The engine is not told, so
    // what it writes into the status cannot race the test.
    void change(const std::function<void(core::Settings&)>& edit) {
        edit(view_->edit_settings());
        view_->render();
    }
    // Writes the engine's status record and runs the tick until the view has copied it. Waits
    // for the detector first, whose loading writes its own fields.
    void engine_status(const std::function<void(engine::Status&)>& edit) {
        const auto shared = view_->shared();
        // A failed assertion leaves only this helper, not the calling test. The test would then go
        // on with the old status and report further failures.
        ASSERT_TRUE(wait_still([&] { return shared->status()->detector_ready; }));
        {
            // The block ends the life of the status handle before the ticks below, which read the
            // same record.
            auto status = shared->status();
            edit(*status);
        }
        // At least one pass always runs, even if the counter already stands on a multiple of
        // kStatusEvery; otherwise the new record would not be copied at all. If the interval were
        // 10 and each pass added one, a start at 20 would run on to 30, and so would a start at
        // 23.
        do view_->tick_pass();
        while (view_->tick_counter() % kStatusEvery != 0);
    }
    // HexRgb leaves the alpha out, and Qt writes the digits in lower case, hence toUpper() to
    // match the constants in the tests. The colour is read from the palette, not from drawn
    // pixels.
    [[nodiscard]] static QString colour_of(const QLabel* label) {
        return label->palette().color(QPalette::WindowText).name(QColor::HexRgb).toUpper();
    }

    // Sole owner of the view; empty before open() and again after TearDown().
    std::unique_ptr<MainView> view_;
};

TEST_F(SettingsPanelView, TheFrameHoldsTheTitleAndTheCardsInOrder) {
    open();
    auto* p = panel();
    EXPECT_EQ(p->objectName(), QString("settings"));
    EXPECT_EQ(p->width(), 360);
    EXPECT_EQ(p->widget(), p->column());
    EXPECT_FALSE(p->column()->autoFillBackground());

    // The cast gives null for any other layout class, and the assertion stops the test before the
    // pointer is used.
    auto* layout = qobject_cast<QVBoxLayout*>(p->column()->layout());
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(layout->spacing(), 10);
    EXPECT_EQ(layout->contentsMargins(), QMargins(12, 12, 12, 12));
    std::vector<QString> order;
    // Layout items without a widget, such as spacers, are skipped. Hidden widgets keep their
    // layout item, which is why the four notices appear in the order although none of them is
    // shown.
    for (int i = 0; i < layout->count(); ++i)
        if (QWidget* w = layout->itemAt(i)->widget()) order.push_back(w->objectName());
    // Without a Discord application id there is no Discord card; the notices close the column.
    const std::vector<QString> expected{"settings-title",     "output-card",      "detection-card",
                                        "personal-info-card", "censor-card",      "categories-card",
                                        "hotkeys-section",    "language-section", "updates-section",
                                        "legal-section",      "debug-section",    "notice-detector",
                                        "notice-scene",       "notice-text",      "notice-capture"};
    EXPECT_EQ(order, expected);

    auto* title = find<QLabel>("settings-title");
    EXPECT_EQ(title->text(), QString("Settings"));
    EXPECT_EQ(title->font().pixelSize(), 18);
    EXPECT_EQ(title->contentsMargins(), QMargins(4, 6, 4, 2));
    for (const char* notice : {"notice-detector", "notice-scene", "notice-text", "notice-capture"})
        EXPECT_FALSE(shown(notice)) << notice;
    // A hint that wraps gets the lines it needs: the row grows instead of cutting it off.
    auto* row = find<ui::SettingRow>("projector-row");
    QApplication::processEvents();
    // Proves first that the hint really wraps at its present width: the height it needs exceeds
    // one line. With a hint on a single line the next check would say nothing about growing rows.
    ASSERT_GT(row->hint()->heightForWidth(row->hint()->width()),
              row->hint()->fontMetrics().height());
    EXPECT_GE(row->hint()->height(), row->hint()->heightForWidth(row->hint()->width()));
}

TEST_F(SettingsPanelView, ALanguageChangeReTextsThePanelAtTheNextRender) {
    auto s = pattern_settings();
    // The image style matters for the table below: it labels the colour row \"Background\", while
    // the plain colour style labels the same row \"Color\". The lookups also find hidden rows, so
    // visibility is not what is tested here.
    s.nudity_guard = true;
    s.style = core::CensorStyle::Image;
    open(s);
    EXPECT_EQ(find<ui::SectionCard>("censor-card")->title()->text(), QString("Censor"));
    // The texts are read only after the render that follows, because that is where the panel takes
    // up the new language.
    core::i18n::set_language(Language::German);
    view_->render();

    struct Expect {
        const char* row;
        const char* label;
    };
    const Expect labels[] = {
        {"res-row", "Auflösung"},
        {"show-preview-row", "Live-Vorschau"},
        {"vcam-row", "Virtuelle Kamera"},
        {"delay-row", "Stream-Verzögerung"},
        {"nudity-row", "Nacktheit erkennen"},
        {"scene-row", "Szenen-Check"},
        {"hold-row", "Nachhalten"},
        {"padding-row", "Zensurbereich"},
        {"image-row", "Bild"},
        {"color-row", "Hintergrund"},
        {"scope-row", "Umfang"},
        {"text-guard-row", "Persönlichen Text verdecken"},
        {"terms-row", "Eigene Begriffe"},
    };
    for (const Expect& e : labels) EXPECT_EQ(label(e.row), QString::fromUtf8(e.label)) << e.row;
    EXPECT_EQ(find<QLabel>("settings-title")->text(), QString("Einstellungen"));
    const std::pair<const char*, const char*> titles[] = {
        {"output-card", "Ausgabe"},
        {"detection-card", "Erkennung"},
        {"personal-info-card", "Persönliche Daten"},
        {"censor-card", "Zensur"},
        {"categories-card", "Kategorien"}};
    for (const auto& [card, text] : titles)
        EXPECT_EQ(find<ui::SectionCard>(card)->title()->text(), QString::fromUtf8(text)) << card;
    EXPECT_EQ(caption("projector"), QString::fromUtf8("Öffnen"));
    EXPECT_EQ(caption("pick-image"), QString::fromUtf8("Bild wählen…"));
    EXPECT_EQ(hint("model-row"), QString::fromUtf8("640-px-Scan · geringste Last"));
    EXPECT_EQ(hint("vcam-row"), QString::fromUtf8("Erscheint als „Kestrovane Camera“"));

    // The way back shows that texts are set again on each switch and not just once. The image
    // style is still on, so the colour row reads \"Background\".
    core::i18n::set_language(Language::English);
    view_->render();
    EXPECT_EQ(label("color-row"), QString("Background"));
    EXPECT_EQ(caption("projector"), QString("Open"));
}

TEST_F(SettingsPanelView, TheDelayNoteFollowsTheStoredDelay) {
    open();
    EXPECT_FALSE(shown("delay-note"));
    // The uneven 7777 shows that any non-zero delay brings the note, not only round values. The
    // zero comes last, so the note must also disappear after having been shown.
    for (const std::uint32_t delay : {5000u, 7777u, 0u}) {
        change([&](core::Settings& s) { s.stream_delay_ms = delay; });
        EXPECT_EQ(shown("delay-note"), delay != 0) << delay;
    }
    change([](core::Settings& s) { s.stream_delay_ms = 3000; });
    // Only the start of the note is compared, so its later wording may change without touching
    // this test.
    const QString note = find<QLabel>("delay-note")->text();
    EXPECT_TRUE(note.startsWith("Delay your game audio in OBS by the same amount"))
        << note.toStdString();
    EXPECT_EQ(colour_of(find<QLabel>("delay-note")), QString("#7A7A7A"));
}

TEST_F(SettingsPanelView, TheInstallBoxFollowsTheCameraAndItsStatus) {
    open();
    // Switched off: no box and no status text, whatever the camera does.
    view_->install_status()->set("Bereit", true);
    // A camera that is not installed would call for the box, but the switch in the settings is off
    // and wins. The status text set just above stays hidden for the same reason.
    engine_status([](engine::Status& st) { st.vcam = engine::VcamState::NotInstalled; });
    EXPECT_FALSE(shown("install-box"));
    EXPECT_FALSE(shown("install-status"));

    // Only the switch changes here. The NotInstalled state copied earlier still holds, and the two
    // together bring up the box.
    change([](core::Settings& s) { s.virtual_camera = true; });
    EXPECT_TRUE(shown("install-box"));
    EXPECT_EQ(find<QLabel>("install-text")->text(),
              QString("Set up the camera once via v4l2loopback. Linux asks for your password."));
    EXPECT_EQ(caption("install-vcam"), QString("Install virtual camera"));
    EXPECT_EQ(find<ui::PillButton>("install-vcam")->kind(), ui::PillButton::Kind::Accent);

    // An empty text means there is no install status to show. The colour is then null and never
    // read, because the loop moves on before comparing it.
    struct Case {
        std::optional<std::string> text;
        bool ok;
        const char* colour;
    };
    const Case cases[] = {
        {"Kamera bereit", true, "#1ED760"},
        {"Abgelehnt: kein Passwort", false, "#FFB547"},
        {std::nullopt, false, nullptr},
    };
    for (const Case& c : cases) {
        {
            // The lock covers both fields, so text and ok change as a pair. Its block ends before
            // render(), which reads them on this same thread and could not take a mutex still held
            // here.
            std::lock_guard lock(view_->install_status()->mutex);
            view_->install_status()->text = c.text;
            view_->install_status()->ok = c.ok;
        }
        view_->render();
        ASSERT_EQ(shown("install-status"), c.text.has_value());
        if (!c.text) continue;
        auto* status = find<QLabel>("install-status");
        EXPECT_EQ(status->text(), QString::fromStdString(*c.text));
        EXPECT_EQ(colour_of(status), QString(c.colour));
        EXPECT_EQ(status->font().pixelSize(), 11);
    }

    // Only the engine's state changes from here on, while the switch stays on. Connected hides the
    // box; Off, which is a state of the camera and not the switch, brings it back.
    engine_status([](engine::Status& st) { st.vcam = engine::VcamState::Connected; });
    EXPECT_FALSE(shown("install-box"));
    engine_status([](engine::Status& st) { st.vcam = engine::VcamState::Off; });
    EXPECT_TRUE(shown("install-box"));

    core::i18n::set_language(Language::German);
    view_->render();
    EXPECT_EQ(find<QLabel>("install-text")->text(),
              QString::fromUtf8(
                  "Richte die Kamera einmalig über v4l2loopback ein. Linux fragt nach deinem "
                  "Passwort."));
    EXPECT_EQ(caption("install-vcam"), QString("Virtuelle Kamera installieren"));
}

TEST_F(SettingsPanelView, TheOutputButtonOpensAndClosesTheWindowAndSaysWhichItWillDo) {
    open();
    auto* button = find<ui::PillButton>("projector");
    EXPECT_EQ(button->label(), QString("Open"));
    // The click is delivered synchronously, so the window and the new caption can be checked right
    // away without running an event loop.
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_NE(view_->output_window(), nullptr);
    EXPECT_EQ(button->label(), QString("Close"));
    QTest::mouseClick(button, Qt::LeftButton);
    // An object handed to deleteLater() is only destroyed when its deferred delete event is
    // delivered, and the test runs no loop that would do so. Sending those events by hand, for
    // every receiver, lets the window be gone before the pointer is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(view_->output_window(), nullptr);
    EXPECT_EQ(button->label(), QString("Open"));
}

TEST_F(SettingsPanelView, SwitchesShowTheStoredValues) {
    open();
    struct Case {
        const char* id;
        // A pointer to member lets one table pair each switch with its setting. In the loop,
        // s.*c.field reads as s.*(c.field), since the dot binds tighter.
        bool core::Settings::*field;
    };
    const Case cases[] = {
        {"show-preview", &core::Settings::show_preview},
        {"vcam", &core::Settings::virtual_camera},
        {"nudity", &core::Settings::nudity_guard},
        {"sbs", &core::Settings::scan_before_show},
        {"scene", &core::Settings::scene_guard},
        {"text-guard", &core::Settings::text_guard},
        {"text-system", &core::Settings::text_system_names},
        {"text-email", &core::Settings::text_emails},
        {"text-phone", &core::Settings::text_phones},
    };
    for (const Case& c : cases) {
        // True comes first and false second, so the second step is a real change whatever the
        // pattern settings held.
        for (const bool value : {true, false}) {
            change([&](core::Settings& s) { s.*c.field = value; });
            EXPECT_EQ(find<ui::ToggleSwitch>(c.id)->on(), value) << c.id;
        }
    }
}

TEST_F(SettingsPanelView, TheNudityCheckOffClosesTheDetectionCardUp) {
    open();
    const char* always[] = {"nudity-row", "model-row", "sbs-row", "hold-row"};
    const char* with_check[] = {"threshold-row", "scene-row", "padding-row"};
    // The third step turns the check on again, so rows that were hidden must also come back, and
    // the hint must return to its first wording.
    for (const bool on : {true, false, true}) {
        change([&](core::Settings& s) { s.nudity_guard = on; });
        for (const char* row : always) EXPECT_TRUE(shown(row)) << row << " " << on;
        for (const char* row : with_check) EXPECT_EQ(shown(row), on) << row;
        EXPECT_EQ(hint("nudity-row"), on ? QString("Body parts and whole scenes")
                                         : QString::fromUtf8("Off – only personal info is hidden"));
    }
    // The loop ended with the check on. The hint names the scan size of the chosen model, so it
    // must change with the model alone.
    change([](core::Settings& s) { s.model = core::DetectorModel::Max; });
    EXPECT_EQ(hint("model-row"), QString::fromUtf8("1280 px scan · small thumbnails"));
}

TEST_F(SettingsPanelView, TheSceneHintAndNoticeFollowTheEngine) {
    open();
    change([](core::Settings& s) {
        s.nudity_guard = true;
        s.scene_guard = true;
    });
    // Neither ready nor failed means still loading: the hint says so, and no notice appears yet.
    engine_status([](engine::Status& st) {
        st.scene_ready = false;
        st.scene_error.reset();
    });
    EXPECT_EQ(hint("scene-row"), QString::fromUtf8("Preparing · first start ~1 min"));
    EXPECT_FALSE(shown("notice-scene"));

    // scene_ready is still false from the step before, so the error has to take precedence over
    // the \"Preparing\" hint. The notice puts its own prefix before the engine's text, which is
    // passed on untranslated.
    engine_status([](engine::Status& st) { st.scene_error = "Modell nicht ladbar"; });
    EXPECT_EQ(hint("scene-row"), QString::fromUtf8("Recommended · finds whole scenes"));
    ASSERT_TRUE(shown("notice-scene"));
    EXPECT_EQ(find<panels::NoticeBox>("notice-scene")->label()->text(),
              QString("Scene check unavailable: Modell nicht ladbar"));

    // The error is still in the status. Switching the check off is enough to hide the notice, and
    // the hint changes to what is lost without the check.
    change([](core::Settings& s) { s.scene_guard = false; });
    EXPECT_FALSE(shown("notice-scene"));
    EXPECT_EQ(hint("scene-row"),
              QString::fromUtf8("Off – only body parts are found (much weaker)"));
}

TEST_F(SettingsPanelView, AllFourNoticesInOrderWithTheirColours) {
    open();
    // The scene and text notices appear only while their checks are on, so both are switched on
    // before the errors are written.
    change([](core::Settings& s) {
        s.scene_guard = true;
        s.text_guard = true;
    });
    engine_status([](engine::Status& st) {
        st.detector_error = "Erkenner fehlt";
        st.scene_error = "Szene fehlt";
        st.text_error = "Texterkennung fehlt";
        st.capture_error = "Aufnahme fehlgeschlagen";
    });
    struct Expect {
        const char* id;
        const char* text;
        const char* colour;
        const char* background;
    };
    // Scene and text errors get a prefix, detector and capture errors are shown as the engine
    // wrote them. Each background is the text colour with two more hex digits for the alpha, for
    // example #FF4D5E and #FF4D5E29.
    const Expect notices[] = {
        {"notice-detector", "Erkenner fehlt", "#FF4D5E", "#FF4D5E29"},
        {"notice-scene", "Scene check unavailable: Szene fehlt", "#FFB547", "#FFB54724"},
        {"notice-text", "Text check unavailable: Texterkennung fehlt", "#FFB547", "#FFB54724"},
        {"notice-capture", "Aufnahme fehlgeschlagen", "#FFB547", "#FFB54724"},
    };
    // Starting at -1 lets a first box at y = 0 pass. Each later box must lie strictly below the
    // one before, so the drawn order is checked and not just the layout order.
    int last_y = -1;
    for (const Expect& e : notices) {
        auto* box = find<panels::NoticeBox>(e.id);
        ASSERT_TRUE(box->isVisibleTo(panel())) << e.id;
        EXPECT_EQ(box->label()->text(), QString(e.text));
        EXPECT_EQ(colour_of(box->label()), QString(e.colour));
        EXPECT_EQ(box->background(), e.background);
        EXPECT_GT(box->y(), last_y) << e.id;
        last_y = box->y();
    }
    // A check switched off reports nothing; the detector and capture do not depend on settings.
    change([](core::Settings& s) {
        s.scene_guard = false;
        s.text_guard = false;
    });
    EXPECT_TRUE(shown("notice-detector"));
    EXPECT_FALSE(shown("notice-scene"));
    EXPECT_FALSE(shown("notice-text"));
    EXPECT_TRUE(shown("notice-capture"));
}

TEST_F(SettingsPanelView, TheStyleSwapsTheColourAndImageBlockAndTheStrength) {
    open();
    // The block holds the colour row for both the plain colour and the image style, and the image
    // row for the latter only. Strength is the opposite of the block. A null swatch label marks
    // styles whose colour row is hidden, so its text is not compared.
    struct Case {
        core::CensorStyle style;
        bool block;
        bool image;
        const char* swatch_label;
        bool strength;
    };
    const Case cases[] = {
        {core::CensorStyle::Blur, false, false, nullptr, true},
        {core::CensorStyle::Pixelate, false, false, nullptr, true},
        {core::CensorStyle::Color, true, false, "Color", false},
        {core::CensorStyle::Image, true, true, "Background", false},
    };
    for (const Case& c : cases) {
        change([&](core::Settings& s) { s.style = c.style; });
        const int style = static_cast<int>(c.style);
        EXPECT_TRUE(shown("style-row")) << style;
        EXPECT_TRUE(shown("scope-row")) << style;
        EXPECT_EQ(shown("censor-block"), c.block) << style;
        EXPECT_EQ(shown("image-row"), c.image) << style;
        EXPECT_EQ(shown("color-row"), c.block) << style;
        if (c.swatch_label) {
            EXPECT_EQ(label("color-row"), QString(c.swatch_label)) << style;
        }
        EXPECT_EQ(shown("strength-row"), c.strength) << style;
    }
}

TEST_F(SettingsPanelView, TheImageRowShowsThePictureItsNameAndTheButtonsThatApply) {
    core::testing::TempDir pictures("kv-picture");
    const auto picture = pictures.path() / "logo.png";
    QImage wide(200, 100, QImage::Format_ARGB32);
    // A new QImage has undefined pixels, so it is cleared before the left half, x from 0 to 99, is
    // painted blue. The right half stays transparent, which PNG preserves.
    wide.fill(Qt::transparent);
    for (int x = 0; x < 100; ++x)
        for (int y = 0; y < 100; ++y) wide.setPixel(x, y, qRgba(0, 0, 255, 255));
    ASSERT_TRUE(wide.save(QString::fromStdString(picture.string()), "png"));

    auto s = pattern_settings();
    s.style = core::CensorStyle::Image;
    s.censor_color = {0xFF, 0x3B, 0x5C};
    open(s);
    // The pointer is kept across the later changes, which relies on renders updating this widget
    // instead of replacing it.
    auto* thumb = find<panels::CensorThumbnail>("image-thumb");
    EXPECT_EQ(thumb->size(), QSize(56, 56));
    EXPECT_TRUE(thumb->picture().isNull());
    EXPECT_EQ(thumb->colour(), QColor(0xFF, 0x3B, 0x5C));
    EXPECT_EQ(find<ui::ElidedLabel>("image-name")->text(),
              QString::fromUtf8("No image yet – e.g. your channel logo"));
    EXPECT_EQ(caption("pick-image"), QString::fromUtf8("Choose image…"));
    EXPECT_FALSE(shown("remove-image"));

    change([&](core::Settings& st) { st.censor_image = picture; });
    // The picture keeps its proportions within a 44 pixel square: 200 shrinks to 44, a factor of
    // 0.22, so 100 becomes 22. In the 56 pixel thumbnail that leaves 6 pixels at the left and
    // right.
    EXPECT_EQ(thumb->picture().size(), QSize(44, 22));
    EXPECT_EQ(find<ui::ElidedLabel>("image-name")->text(), QString("logo.png"));
    EXPECT_EQ(caption("pick-image"), QString::fromUtf8("Change…"));
    EXPECT_TRUE(shown("remove-image"));
    EXPECT_EQ(caption("remove-image"), QString("Remove"));
    // The picture sits centred over the censor colour, which shows through its clear half.
    const QImage drawn = thumb->grab().toImage();
    // Centred, the picture covers x from 6 to 50 and y from 17 to 39. So x = 17 falls in the blue
    // half, x = 39 in the clear half, and y = 4 lies above the picture. The pixel positions match
    // widget positions only at a device pixel ratio of 1.
    EXPECT_EQ(QColor(drawn.pixel(28 - 11, 28)), QColor(0, 0, 255));
    EXPECT_EQ(QColor(drawn.pixel(28 + 11, 28)), QColor(0xFF, 0x3B, 0x5C));
    EXPECT_EQ(QColor(drawn.pixel(28, 4)), QColor(0xFF, 0x3B, 0x5C));

    // A path that cannot be read: the name stays, the thumbnail shows only the colour.
    change([&](core::Settings& st) { st.censor_image = pictures.path() / "gone.png"; });
    EXPECT_TRUE(thumb->picture().isNull());
    EXPECT_EQ(find<ui::ElidedLabel>("image-name")->text(), QString("gone.png"));
    EXPECT_TRUE(shown("remove-image"));
}

TEST_F(SettingsPanelView, ABuiltPanelKeepsItsWidgetsAcrossRenders) {
    open();
    auto* before = find<ui::ToggleSwitch>("vcam");
    auto* card = find("detection-card");
    // The check goes on, off and on again, so rows of the detection card hide and return. The
    // addresses taken above must survive that.
    for (int i = 0; i < 3; ++i) change([&](core::Settings& s) { s.nudity_guard = i % 2 == 0; });
    EXPECT_EQ(find<ui::ToggleSwitch>("vcam"), before);
    EXPECT_EQ(find("detection-card"), card);
    // Counting is needed as well, because findChild() returns a single match and would not reveal
    // a second switch of the same name.
    EXPECT_EQ(panel()->findChildren<ui::ToggleSwitch*>("vcam").size(), 1);
}

}  // namespace
}  // namespace kestrovane::view::testing
