// What the settings panel shows for a state, without a window: which pieces appear, their texts
// in English and German, and their colours.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>

#include "kestrovane/core/i18n.hpp"
#include "view/panels/settings_look.hpp"

namespace kestrovane::view::panels {
namespace {

using core::Language;

// The tests call the look functions directly with Settings and Status values they fill in
// themselves, then compare the returned texts, colours and choices; no widget is built. The only
// state shared between tests is the language in effect, which is put back to English before and
// after each one.
class SettingsLook : public ::testing::Test {
protected:
    void SetUp() override { core::i18n::set_language(Language::English); }
    void TearDown() override { core::i18n::set_language(Language::English); }
};

TEST_F(SettingsLook, TheDelayNoteShowsForEveryDelayButZero) {
    core::Settings s;
    // 1234 shows that the rule is a plain comparison with zero and not a lookup among the offered
    // steps.
    for (const std::uint32_t delay : {0u, 1000u, 120000u, 1234u /* not a slider step */}) {
        s.stream_delay_ms = delay;
        EXPECT_EQ(shows_delay_note(s), delay != 0) << delay;
    }
}

TEST_F(SettingsLook, TheInstallBoxShowsWhileTheCameraIsWantedButNotConnected) {
    struct Case {
        bool wanted;
        engine::VcamState state;
        bool shown;
    };
    // All six combinations of the two inputs. Off and NotInstalled count the same: the box depends
    // on whether the camera is connected, not on why it isn't.
    const Case cases[] = {
        {true, engine::VcamState::Off, true},
        {true, engine::VcamState::NotInstalled, true},
        {true, engine::VcamState::Connected, false},
        {false, engine::VcamState::Off, false},
        {false, engine::VcamState::NotInstalled, false},
        {false, engine::VcamState::Connected, false},
    };
    for (const Case& c : cases) {
        core::Settings s;
        s.virtual_camera = c.wanted;
        engine::Status status;
        status.vcam = c.state;
        EXPECT_EQ(shows_install_box(s, status), c.shown)
            << c.wanted << " " << static_cast<int>(c.state);
    }
    // The flag picks green for true and amber for false.
    EXPECT_STREQ(install_status_colour(true), "#1ED760");
    EXPECT_STREQ(install_status_colour(false), "#FFB547");
}

TEST_F(SettingsLook, TextsFollowTheLanguage) {
    struct Case {
        const char* what;
        // A function and not a finished text, because the translation is chosen at the moment of
        // the call. A stored string would keep the language in effect when the table was built.
        std::function<QString()> text;
        const char* english;
        const char* german;
    };
    const Case cases[] = {
        {"output open", [] { return output_window_caption(true); }, "Close", "Schließen"},
        {"output closed", [] { return output_window_caption(false); }, "Open", "Öffnen"},
        {"nudity on", [] { return nudity_hint(true); }, "Body parts and whole scenes",
         "Körperteile und ganze Szenen"},
        {"nudity off", [] { return nudity_hint(false); }, "Off – only personal info is hidden",
         "Aus – nur persönliche Daten werden verdeckt"},
        {"fast", [] { return model_hint(core::DetectorModel::Fast); }, "640 px scan · lowest load",
         "640-px-Scan · geringste Last"},
        {"accurate", [] { return model_hint(core::DetectorModel::Accurate); },
         "1024 px scan · recommended", "1024-px-Scan · empfohlen"},
        {"max", [] { return model_hint(core::DetectorModel::Max); },
         "1280 px scan · small thumbnails", "1280-px-Scan · kleine Vorschaubilder"},
        {"no image", [] { return image_name_line(std::nullopt); },
         "No image yet – e.g. your channel logo", "Noch kein Bild – z. B. dein Kanal-Logo"},
        {"pick", [] { return pick_image_caption(false); }, "Choose image…", "Bild wählen…"},
        {"change", [] { return pick_image_caption(true); }, "Change…", "Ändern…"},
    };
    for (const Case& c : cases) {
        // Set anew in every round, since the round before ends in German.
        core::i18n::set_language(Language::English);
        EXPECT_EQ(c.text(), QString::fromUtf8(c.english)) << c.what;
        core::i18n::set_language(Language::German);
        EXPECT_EQ(c.text(), QString::fromUtf8(c.german)) << c.what;
    }
    // States the language again so this part doesn't lean on how the loop ended. The long note is
    // checked only at its beginning and end, so its middle can be reworded freely.
    core::i18n::set_language(Language::German);
    EXPECT_TRUE(delay_note_text().startsWith("Verzögere den Spielton in OBS genauso"));
    EXPECT_TRUE(delay_note_text().endsWith("(Zuschauer sehen solange Schwarz)."));
}

TEST_F(SettingsLook, TheSceneHintTakesTheFirstMatch) {
    struct Case {
        const char* what;
        bool guard;
        bool ready;
        std::optional<std::string> error;
        const char* hint;
    };
    // The order of the checks is the rule here: a switched-off guard wins over everything, then
    // ready or failed gives the recommended text, and only a guard that is on with neither result
    // says it is preparing. A failure shows no error in this hint; notice_text reports it
    // separately.
    const Case cases[] = {
        {"off beats ready", false, true, std::nullopt,
         "Off – only body parts are found (much weaker)"},
        {"off beats error", false, false, "kaputt",
         "Off – only body parts are found (much weaker)"},
        {"ready", true, true, std::nullopt, "Recommended · finds whole scenes"},
        {"failed reads as ready", true, false, "kaputt", "Recommended · finds whole scenes"},
        {"loading", true, false, std::nullopt, "Preparing · first start ~1 min"},
    };
    for (const Case& c : cases) {
        core::Settings s;
        s.scene_guard = c.guard;
        engine::Status status;
        status.scene_ready = c.ready;
        status.scene_error = c.error;
        EXPECT_EQ(scene_hint(s, status), QString::fromUtf8(c.hint)) << c.what;
    }
    core::i18n::set_language(Language::German);
    core::Settings s;
    // Default settings have the guard on, and an empty status is neither ready nor failed, so this
    // reaches the preparing text.
    EXPECT_EQ(scene_hint(s, {}), QString::fromUtf8("Wird vorbereitet · erster Start ~1 Min."));
}

TEST_F(SettingsLook, TheStyleDecidesTheBlockAndTheStrength) {
    struct Case {
        core::CensorStyle style;
        CensorBlock block;
        bool strength;
    };
    // Strength appears exactly for the two styles that have no extra block. The image style offers
    // the swatches as well as the image.
    const Case cases[] = {
        {core::CensorStyle::Blur, CensorBlock::None, true},
        {core::CensorStyle::Pixelate, CensorBlock::None, true},
        {core::CensorStyle::Color, CensorBlock::Swatches, false},
        {core::CensorStyle::Image, CensorBlock::ImageAndSwatches, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(censor_block(c.style), c.block) << static_cast<int>(c.style);
        EXPECT_EQ(shows_strength(c.style), c.strength) << static_cast<int>(c.style);
    }
}

TEST_F(SettingsLook, TheNameLineIsThePathsLastComponent) {
    struct Case {
        std::string path;
        QString name;
    };
    // A path that ends in a slash or in ".." names no file and gives an empty text. The bytes C3
    // A9 are a valid UTF-8 "é", while a lone FF is not valid and becomes the replacement character
    // U+FFFD, so a badly encoded name still yields a displayable line.
    const Case cases[] = {
        {"/home/a/.config/Kestrovane/censor-image-17.png", "censor-image-17.png"},
        {"logo", "logo"},
        {"/home/a/pictures/", ""},
        {"/home/a/..", ""},
        {"/", ""},
        {"/tmp/caf\xC3\xA9.png", QString::fromUtf8("café.png")},
        {"/tmp/bad\xFF.png", QString::fromUtf8("bad\xEF\xBF\xBD.png")},
    };
    for (const Case& c : cases) EXPECT_EQ(image_file_name(c.path), c.name) << c.path;
    // A stored path without a file name gives an empty line, not the placeholder.
    EXPECT_EQ(image_name_line(std::filesystem::path("/x/")), QString());
}

TEST_F(SettingsLook, NoticesApplyByTheirConditionsInTheirColours) {
    // All four errors are set at once, so a text missing from a case can only come from the
    // switches in the settings.
    engine::Status all;
    all.detector_error = "Modell fehlt";
    all.scene_error = "Szene kaputt";
    all.text_error = "Text kaputt";
    all.capture_error = "Quelle weg";
    struct Case {
        const char* what;
        bool scene_guard;
        bool text_guard;
        // The positions must match kNoticeOrder, because the loop below pairs the two by index. An
        // empty entry means that the notice isn't shown.
        std::array<std::optional<QString>, 4> texts;  // detector, scene, text, capture
    };
    // The scene and text errors get an explanatory beginning and vanish when their check is off.
    // The detector and capture errors appear unchanged, whatever the settings.
    const Case cases[] = {
        {"both checks on",
         true,
         true,
         {"Modell fehlt", "Scene check unavailable: Szene kaputt",
          "Text check unavailable: Text kaputt", "Quelle weg"}},
        {"scene off",
         false,
         true,
         {"Modell fehlt", std::nullopt, "Text check unavailable: Text kaputt", "Quelle weg"}},
        {"text off",
         true,
         false,
         {"Modell fehlt", "Scene check unavailable: Szene kaputt", std::nullopt, "Quelle weg"}},
        {"both off: detector and capture regardless",
         false,
         false,
         {"Modell fehlt", std::nullopt, std::nullopt, "Quelle weg"}},
    };
    for (const Case& c : cases) {
        core::Settings s;
        s.scene_guard = c.scene_guard;
        s.text_guard = c.text_guard;
        for (std::size_t i = 0; i < kNoticeOrder.size(); ++i)
            EXPECT_EQ(notice_text(kNoticeOrder[i], s, all), c.texts[i]) << c.what << " " << i;
    }
    // The default settings have both checks on, so here the notices stay away only because the
    // status holds no error.
    core::Settings on;
    for (const NoticeKind kind : kNoticeOrder) EXPECT_EQ(notice_text(kind, on, {}), std::nullopt);

    // The detector notice alone is red; the other three share the amber. Each background is the
    // text colour's code with two more digits at the end.
    EXPECT_STREQ(notice_look(NoticeKind::Detector).text_colour, "#FF4D5E");
    EXPECT_STREQ(notice_look(NoticeKind::Detector).background, "#FF4D5E29");
    for (const NoticeKind kind : {NoticeKind::Scene, NoticeKind::Text, NoticeKind::Capture}) {
        EXPECT_STREQ(notice_look(kind).text_colour, "#FFB547");
        EXPECT_STREQ(notice_look(kind).background, "#FFB54724");
    }

    core::i18n::set_language(Language::German);
    // Only the part before the colon is translated; the error itself is passed through as it was
    // reported.
    EXPECT_EQ(notice_text(NoticeKind::Scene, on, all),
              QString::fromUtf8("Szenen-Check nicht verfügbar: Szene kaputt"));
    EXPECT_EQ(notice_text(NoticeKind::Text, on, all),
              QString::fromUtf8("Text-Prüfung nicht verfügbar: Text kaputt"));
}

TEST(SettingsPalette, SwatchesAndCategoriesAreTheOfferedOnes) {
    // The first swatch is the default censor colour, so a fresh install shows it marked.
    EXPECT_EQ(kSwatchPalette.front(), core::Settings{}.censor_color);
    // Together with the line above this pins both ends of the palette; the swatches in between can
    // change without failing the test.
    EXPECT_EQ(kSwatchPalette.back(), (std::array<std::uint8_t, 3>{0x0A, 0x84, 0xFF}));
    // These eight labels must stay out of the offered categories. Belly is split: the covered form
    // is left out, while the exposed form is the last category offered.
    for (const core::Label hidden :
         {core::Label::FaceFemale, core::Label::FaceMale, core::Label::FeetExposed,
          core::Label::FeetCovered, core::Label::BellyCovered, core::Label::ArmpitsExposed,
          core::Label::ArmpitsCovered, core::Label::AnusCovered})
        EXPECT_EQ(std::ranges::find(kCategories, hidden), kCategories.end()) << core::name(hidden);
    // The first and last entries are pinned, so adding a category at either end or reordering them
    // there fails here.
    EXPECT_EQ(kCategories.front(), core::Label::FemaleBreastExposed);
    EXPECT_EQ(kCategories.back(), core::Label::BellyExposed);
}

}  // namespace
}  // namespace kestrovane::view::panels
