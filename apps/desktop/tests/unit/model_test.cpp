/*
 * Checks the pure functions that turn settings, sources, engine statistics and engine status into
 * the texts, colours and buttons of the main window. Most tests start from a healthy World, change
 * a few fields, and compare what the view functions return with literal values. No engine or
 * widget is created. The functions read the current i18n language, so each German part sets it
 * first and the fixture restores English afterwards.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kestrovane/core/i18n.hpp"
#include "view/main_model.hpp"

namespace {

using kestrovane::core::Language;
using kestrovane::core::Settings;
using kestrovane::core::SourceId;
using kestrovane::core::SourceInfo;
using kestrovane::engine::Stats;
using kestrovane::engine::Status;
using kestrovane::engine::VcamState;
namespace i18n = kestrovane::core::i18n;
namespace view = kestrovane::view;
namespace updater = kestrovane::updater;

// A running, fully protected view: a listed display, every check ready.
struct World {
    Settings settings;
    // One display and one window, so a test can select either, or point the settings at a source
    // that is not listed.
    std::vector<SourceInfo> sources{{SourceId::display(1), "Display 1", ""},
                                    {SourceId::window(7, "Firefox", "Docs"), "Firefox", "Docs"}};
    Stats stats;
    Status status;
    bool blackout = false;

    // Sets what the "protected" state needs: a listed source, accepted terms and three ready
    // checks. Everything else stays at its default, so the expected texts also depend on the
    // defaults of Settings, such as resolution, hotkeys and guards.
    World() {
        settings.source = SourceId::display(1);
        settings.accepted_terms = 1;
        status.detector_ready = true;
        status.scene_ready = true;
        status.text_ready = true;
        // The fractions are chosen to tell rounding from truncation: 33.6 must show as "34 ms" and
        // 59.6 as "60 fps", while 12.4 and 18.2 go down to 12 and 18.
        stats.inference_ms = 12.4f;
        stats.text_ms = 33.6f;
        stats.output_fps = 59.6f;
        stats.latency_ms = 18.2f;
    }
    // Bundles the current fields for the view functions. The tests call it again after each change
    // instead of keeping the result, so they do not depend on whether ViewInputs copies or refers
    // to the fields.
    [[nodiscard]] view::ViewInputs inputs() const {
        return {settings, sources, stats, status, blackout};
    }
};

// Resets the language on both sides of a test, because several tests here end in German or in the
// last language of a table.
class Model : public ::testing::Test {
protected:
    void SetUp() override { i18n::set_language(Language::English); }
    void TearDown() override { i18n::set_language(Language::English); }
};

TEST_F(Model, HeaderStateRows) {
    struct Case {
        const char* name;
        // Applied to a new World for each case, so a case lists only its differences from the
        // protected state and leaks nothing into the next one.
        std::function<void(World&)> change;
        // Both the row number expected from header_state and the index into the looks table below,
        // so the two must be kept in step.
        int row;
        std::string subtitle;
        // Expected result of ai_figure, which follows its own rules: "off" if protection is off or
        // no check is active, "…" while the check it reports on is not ready, otherwise that
        // check's time.
        std::string ai;
    };
    // Where several conditions hold at once, the first match wins. The cases with two conditions
    // fix this order: blackout, protection off, no source, loading, censoring. A new state needs a
    // case against its neighbours in that order.
    const Case cases[] = {
        {"protected", [](World&) {}, 7, "Every frame is scanned before output", "12 ms"},
        {"blackout beats protection off and no source",
         [](World& w) {
             // Three conditions at once: row 1 must win over rows 2 and 3. The AI figure still
             // says "off", since it looks at protection and not at the blackout.
             w.blackout = true;
             w.settings.protection_enabled = false;
             w.settings.source.reset();
         },
         1, "Your stream shows a black screen", "off"},
        {"blackout while loading",
         [](World& w) {
             // Loading would give row 4 on its own; the blackout hides that in the header, while
             // the AI figure still shows that the detector is not ready.
             w.blackout = true;
             w.status.detector_ready = false;
         },
         1, "Your stream shows a black screen", "…"},
        {"protection off", [](World& w) { w.settings.protection_enabled = false; }, 2,
         "Nothing is being censored", "off"},
        {"protection off and no source",
         [](World& w) {
             w.settings.protection_enabled = false;
             w.settings.source.reset();
         },
         2, "Nothing is being censored", "off"},
        {"no source chosen", [](World& w) { w.settings.source.reset(); }, 3,
         "Pick a source to start", "12 ms"},
        {"chosen window closed",
         [](World& w) { w.settings.source = SourceId::window(9, "Gone", "x"); }, 3,
         "Pick a source to start", "12 ms"},
        {"no source beats loading",
         [](World& w) {
             // Without a source the header asks for one even while the detector loads. Only the AI
             // figure shows the loading.
             w.settings.source.reset();
             w.status.detector_ready = false;
         },
         3, "Pick a source to start", "…"},
        {"detector failed stays starting",
         [](World& w) {
             w.status.detector_ready = false;
             // A detector error does not end the starting state, so the picture is still reported
             // as hidden. Scene and text errors behave differently, as the cases below show.
             w.status.detector_error = "kaputt";
         },
         4, "Loading the AI – picture stays hidden", "…"},
        {"scene loading", [](World& w) { w.status.scene_ready = false; }, 4,
         "Loading the AI – picture stays hidden", "12 ms"},
        {"scene failed is not loading",
         [](World& w) {
             w.status.scene_ready = false;
             // A scene check that failed is no longer waited for, so the header moves on to row 7
             // although scene_ready is false.
             w.status.scene_error = "kaputt";
         },
         7, "Every frame is scanned before output", "12 ms"},
        {"empty scene error counts as none",
         [](World& w) {
             w.status.scene_ready = false;
             w.status.scene_error = "";
         },
         4, "Loading the AI – picture stays hidden", "12 ms"},
        {"scene check off is not waited for",
         [](World& w) {
             // With the guard switched off, its ready flag no longer counts, so a scene model that
             // never loads cannot hold the header at row 4.
             w.settings.scene_guard = false;
             w.status.scene_ready = false;
         },
         7, "Every frame is scanned before output", "12 ms"},
        {"text loading", [](World& w) { w.status.text_ready = false; }, 4,
         "Loading the AI – picture stays hidden", "12 ms"},
        {"text failed is not loading",
         [](World& w) {
             w.status.text_ready = false;
             // Same rule as for the scene check: a reported error ends the wait. The AI figure
             // stays at 12 ms because it follows the detector while the nudity check is on.
             w.status.text_error = "kaputt";
         },
         7, "Every frame is scanned before output", "12 ms"},
        {"empty text error counts as none",
         [](World& w) {
             w.status.text_ready = false;
             w.status.text_error = "";
         },
         4, "Loading the AI – picture stays hidden", "12 ms"},
        {"text on with nothing to look for is not active",
         [](World& w) {
             // Relies on the defaults: system names are the only thing the text check looks for,
             // so removing them leaves it with no work, and its missing readiness is ignored.
             w.settings.text_system_names = false;
             w.status.text_ready = false;
         },
         7, "Every frame is scanned before output", "12 ms"},
        {"nudity off and nothing to look for",
         [](World& w) {
             // The text guard itself stays on here, but with nothing to look for it counts as off.
             // Together with the disabled nudity check that gives row 6.
             w.settings.nudity_guard = false;
             w.settings.text_system_names = false;
         },
         6, "Nudity and personal info checks are off", "off"},
        {"nudity off and text check off",
         [](World& w) {
             // Reaches row 6 through the guard switch instead, with system names still selected.
             w.settings.nudity_guard = false;
             w.settings.text_guard = false;
         },
         6, "Nudity and personal info checks are off", "off"},
        {"nudity off ignores the detector",
         [](World& w) {
             // With the nudity check off, the detector is not needed, so its state must not hold
             // back the header. The AI figure switches to the text time, 33.6 rounded to 34.
             w.settings.nudity_guard = false;
             w.status.detector_ready = false;
         },
         7, "Every frame is scanned before output", "34 ms"},
        {"words alone make the text check active",
         [](World& w) {
             w.settings.nudity_guard = false;
             w.settings.text_system_names = false;
             // A single term is enough to make the text check active again, which is why its
             // missing readiness now leads to row 4 and "…".
             w.settings.text_terms = {"secret"};
             w.status.text_ready = false;
         },
         4, "Loading the AI – picture stays hidden", "…"},
        {"e-mails alone make the text check active",
         [](World& w) {
             w.settings.nudity_guard = false;
             w.settings.text_system_names = false;
             // Here text_ready keeps its value of true, so the active text check gives the
             // protected row. Were e-mails not counted, the result would be row 6.
             w.settings.text_emails = true;
         },
         7, "Every frame is scanned before output", "34 ms"},
        {"censoring nudity", [](World& w) { w.stats.nsfw_active = true; }, 5,
         "NSFW content is hidden right now", "12 ms"},
        {"censoring personal info",
         [](World& w) {
             w.stats.nsfw_active = true;
             // The same nsfw_active flag drives both subtitles. Which one is shown depends on
             // whether the nudity check is on, not on a separate flag for personal info.
             w.settings.nudity_guard = false;
         },
         5, "Personal info is hidden right now", "34 ms"},
        {"loading beats censoring",
         [](World& w) {
             w.stats.nsfw_active = true;
             w.status.scene_ready = false;
         },
         4, "Loading the AI – picture stays hidden", "12 ms"},
    };
    // The parts of the header that depend on the row alone. The subtitle is kept in each case
    // because row 5 has two of them.
    struct Look {
        const char* title;
        const char* icon;
        const char* accent;
        const char* badge;
    };
    // Indexed by row. Rows start at 1, so the empty first entry only fills index 0; its pointers
    // are null and no case may use it. Rows 2 and 6 look the same and differ only in their
    // subtitle.
    const Look looks[] = {
        {},
        {"Blackout", "eye-off", "#FF4D5E", "#FF4D5E29"},
        {"Unprotected", "shield-off", "#FFB547", "#FFB54724"},
        {"Ready", "shield", "#B3B3B3", "#1F1F1FFF"},
        {"Starting", "sparkles", "#A58DFF", "#8B6CFF2E"},
        {"Censoring", "shield", "#A58DFF", "#8B6CFF2E"},
        {"Unprotected", "shield-off", "#FFB547", "#FFB54724"},
        {"Protected", "shield", "#1ED760", "#1ED76024"},
    };
    for (const auto& c : cases) {
        World w;
        c.change(w);
        const auto state = view::header_state(w.inputs());
        const Look& look = looks[c.row];
        EXPECT_EQ(state.row, c.row) << c.name;
        EXPECT_EQ(state.title, look.title) << c.name;
        EXPECT_EQ(state.subtitle, c.subtitle) << c.name;
        EXPECT_EQ(state.icon, look.icon) << c.name;
        EXPECT_EQ(state.accent, look.accent) << c.name;
        EXPECT_EQ(state.badge, look.badge) << c.name;
        EXPECT_EQ(view::ai_figure(w.settings, w.stats, w.status), c.ai) << c.name;
    }
}

// Uses one World throughout, so the changes add up: at the end nsfw_active is still set, and the
// subtitle for switched-off protection must win over the censoring one.
TEST_F(Model, HeaderStateInGerman) {
    i18n::set_language(Language::German);
    World w;
    EXPECT_EQ(view::header_state(w.inputs()).title, "Geschützt");
    w.stats.nsfw_active = true;
    w.settings.nudity_guard = false;
    EXPECT_EQ(view::header_state(w.inputs()).subtitle, "Persönliche Daten werden gerade verdeckt");
    w.settings.protection_enabled = false;
    const auto off = view::header_state(w.inputs());
    EXPECT_EQ(off.title, "Ungeschützt");
    EXPECT_EQ(off.subtitle, "Es wird nichts zensiert");
}

TEST_F(Model, Figures) {
    World w;
    struct CameraCase {
        VcamState vcam;
        const char* value;
        const char* colour;
    };
    // Only the camera figure varies with this state. The other three are compared again on every
    // pass to show that they do not react to it.
    const CameraCase cameras[] = {
        {VcamState::Off, "Off", "#B3B3B3"},
        {VcamState::NotInstalled, "Not installed", "#FFB547"},
        {VcamState::Connected, "Live", "#1ED760"},
    };
    for (const auto& c : cameras) {
        w.status.vcam = c.vcam;
        const auto figures = view::status_figures(w.inputs());
        // Stops the test on a wrong count, since the lines below index the list directly. The
        // order is fixed too: output, AI, latency, camera.
        ASSERT_EQ(figures.size(), 4u);
        EXPECT_EQ(figures[0], (view::Figure{"Output", "60 fps", "#FFFFFF"}));
        EXPECT_EQ(figures[1], (view::Figure{"AI", "12 ms", "#FFFFFF"}));
        EXPECT_EQ(figures[2], (view::Figure{"Latency", "18 ms", "#FFFFFF"}));
        EXPECT_EQ(figures[3], (view::Figure{"Camera", c.value, c.colour}));
    }
    i18n::set_language(Language::German);
    w.status.vcam = VcamState::NotInstalled;
    const auto german = view::status_figures(w.inputs());
    EXPECT_EQ(german[0].label, "Ausgabe");
    EXPECT_EQ(german[1].label, "KI");
    EXPECT_EQ(german[2].label, "Latenz");
    // The whole figure is compared here, so this also shows that the colour does not change with
    // the language.
    EXPECT_EQ(german[3], (view::Figure{"Kamera", "Nicht installiert", "#FFB547"}));
}

TEST_F(Model, HeaderButtons) {
    struct Case {
        const char* name;
        std::function<void(World&)> change;
        // Compared as a whole vector, so the number of buttons, their order and all compared
        // fields have to match.
        std::vector<view::HeaderButtonModel> expected;
    };
    // The two buttons that are present in every case, in their default state. The shortcuts
    // written here are the defaults from Settings, passed through the hotkey label function's
    // format.
    const view::HeaderButtonModel protection_on{"btn-protection", "shield", "Protection", "On",
                                                "Alt+Shift+P",    true,     "#1ED760"};
    const view::HeaderButtonModel blackout_off{"btn-blackout", "eye-off", "Blackout", "Off",
                                               "Alt+Shift+B",  false,     "#FF4D5E"};
    // The third button depends on stream_delay_ms being non-zero. Its text then depends on
    // delay_live: discard while the delay is in use, rebuild once it was discarded.
    const Case cases[] = {
        {"defaults without a delay", [](World&) {}, {protection_on, blackout_off}},
        {"protection off, blackout on, mouse and empty hotkeys",
         [](World& w) {
             // The flag before the colour follows the on/off state, but the colour itself does
             // not: protection keeps "#1ED760" when off. The icon changes for protection and stays
             // the same for blackout.
             w.settings.protection_enabled = false;
             w.blackout = true;
             w.settings.hotkeys.protection = "Mouse3";
             w.settings.hotkeys.blackout = "";
         },
         {{"btn-protection", "shield-off", "Protection", "Off", "Middle click", false, "#1ED760"},
          {"btn-blackout", "eye-off", "Blackout", "On", "", true, "#FF4D5E"}}},
        {"delay building up",
         [](World& w) {
             w.settings.stream_delay_ms = 30000;
             // The buffered time is shown in whole seconds, so 12.4 becomes "12 s buffered".
             w.stats.delay_buffered_s = 12.4f;
         },
         {protection_on,
          blackout_off,
          {"btn-dump", "refresh", "Discard", "12 s buffered", "Alt+Shift+D", false, "#FFB547"}}},
        {"delay discarded",
         [](World& w) {
             w.settings.stream_delay_ms = 5000;
             // No buffered time is set here. With the live flag up, the state text says there is
             // no delay instead of counting seconds.
             w.status.delay_live = true;
             w.settings.hotkeys.dump = "";
         },
         {protection_on,
          blackout_off,
          {"btn-dump", "refresh", "Rebuild delay", "Live – no delay", "", true, "#FFB547"}}},
        {"live flag without a delay shows no dump button",
         [](World& w) { w.status.delay_live = true; },
         {protection_on, blackout_off}},
    };
    for (const auto& c : cases) {
        World w;
        c.change(w);
        EXPECT_EQ(view::status_buttons(w.inputs()), c.expected) << c.name;
    }
    i18n::set_language(Language::German);
    World w;
    // Any delay above zero brings in the third button, which the checks below need for its German
    // texts.
    w.settings.stream_delay_ms = 5000;
    w.stats.delay_buffered_s = 3.0f;
    const auto german = view::status_buttons(w.inputs());
    ASSERT_EQ(german.size(), 3u);
    EXPECT_EQ(german[0].label, "Schutz");
    EXPECT_EQ(german[0].state_text, "An");
    EXPECT_EQ(german[1].state_text, "Aus");
    EXPECT_EQ(german[2].label, "Verwerfen");
    EXPECT_EQ(german[2].state_text, "3 s im Puffer");
}

TEST_F(Model, UpdateBadge) {
    updater::UpdateInfo info;
    info.version = "1.2.0";
    struct Case {
        const char* name;
        updater::UpdateState state;
        // Passed as the second argument of update_badge_model. In this table it decides the result
        // for a failure only: without it the failure stays silent, with it the badge appears.
        bool last_check;
        std::optional<view::UpdateBadgeModel> expected;
    };
    // A failure badge has a foreground colour of its own, and its last field is false, whereas the
    // badge for an available update has true. The error text "x" does not appear; the badge refers
    // to Settings instead.
    const view::UpdateBadgeModel failed{"Update failed – details in Settings", "#FFB54724", "",
                                        "#FFB547", false};
    // Idle, checking and up to date give no badge even with last_check set. Progress is rounded to
    // whole percent, so 0.996 already shows 100% while the download is still running.
    const Case cases[] = {
        {"idle", updater::Idle{}, true, std::nullopt},
        {"checking", updater::Checking{}, true, std::nullopt},
        {"up to date", updater::UpToDate{}, true, std::nullopt},
        {"available", updater::Available{info}, false,
         view::UpdateBadgeModel{"Update 1.2.0 – install & restart", "#8B6CFF", "#A58DFF", "#FFFFFF",
                                true}},
        {"downloading half", updater::Downloading{0.5f}, false,
         view::UpdateBadgeModel{"Downloading update… 50%", "#8B6CFF2E", "", "#FFFFFF", false}},
        {"downloading rounds", updater::Downloading{0.996f}, false,
         view::UpdateBadgeModel{"Downloading update… 100%", "#8B6CFF2E", "", "#FFFFFF", false}},
        {"installing", updater::Installing{}, false,
         view::UpdateBadgeModel{"Installing update…", "#8B6CFF2E", "", "#FFFFFF", false}},
        {"restarting", updater::Restarting{}, false,
         view::UpdateBadgeModel{"Restarting…", "#8B6CFF2E", "", "#FFFFFF", false}},
        {"failed before any check", updater::Failed{"x"}, false, std::nullopt},
        {"failed after a check", updater::Failed{"x"}, true, failed},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(view::update_badge_model(c.state, c.last_check), c.expected) << c.name;
    }
    i18n::set_language(Language::German);
    EXPECT_EQ(view::update_badge_model(updater::Available{info}, false)->label,
              "Update 1.2.0 – installieren & neu starten");
    EXPECT_EQ(view::update_badge_model(updater::Downloading{0.5f}, false)->label,
              "Update wird geladen… 50%");
}

TEST_F(Model, InfoLine) {
    struct Case {
        const char* name;
        std::function<void(World&)> change;
        std::string expected;
    };
    // Built from the default settings. The cases with a delay append to it, so a changed default
    // needs an edit in this one place and in the cases that spell out the full line.
    const std::string base = "Live · 1920×1080 · 60 fps · Accurate";
    const Case cases[] = {
        {"defaults", [](World&) {}, base},
        {"no source", [](World& w) { w.settings.source.reset(); },
         "Pick a display, window or camera in Sources"},
        {"unlisted window",
         [](World& w) {
             // The delay is set as well to show that a source missing from the list replaces the
             // entire line, delay part included.
             w.settings.source = SourceId::window(9, "Gone", "x");
             w.settings.stream_delay_ms = 30000;
         },
         "Pick a display, window or camera in Sources"},
        {"720p 30 fps fast",
         [](World& w) {
             w.settings.resolution = kestrovane::core::Resolution::P720;
             w.settings.frame_rate = kestrovane::core::FrameRate::Fps30;
             w.settings.model = kestrovane::core::DetectorModel::Fast;
         },
         "Live · 1280×720 · 30 fps · Fast"},
        {"1440p max",
         [](World& w) {
             w.settings.resolution = kestrovane::core::Resolution::P1440;
             w.settings.model = kestrovane::core::DetectorModel::Max;
         },
         "Live · 2560×1440 · 60 fps · Max"},
        {"2160p", [](World& w) { w.settings.resolution = kestrovane::core::Resolution::P2160; },
         "Live · 3840×2160 · 60 fps · Accurate"},
        {"delay 0 ignores the live flag", [](World& w) { w.status.delay_live = true; }, base},
        {"delay discarded",
         [](World& w) {
             w.settings.stream_delay_ms = 30000;
             // A discarded delay is reported as live, and the configured 30 s is left out of the
             // text.
             w.status.delay_live = true;
         },
         base + " · Stream live (delay discarded)"},
        {"delay nearly full",
         [](World& w) {
             w.settings.stream_delay_ms = 30000;
             // 29.6 s counts as full and drops the buffering note, while 29.4 s in the next case
             // still shows 29/30. The note therefore goes away slightly before the exact target is
             // reached.
             w.stats.delay_buffered_s = 29.6f;
         },
         base + " · Stream +30 s"},
        {"delay buffering",
         [](World& w) {
             w.settings.stream_delay_ms = 30000;
             w.stats.delay_buffered_s = 29.4f;
         },
         base + " · Stream +30 s (buffering 29/30 s)"},
        {"minutes of delay",
         [](World& w) {
             // The target is written as minutes, but the progress stays in seconds: 90000 ms gives
             // "+1:30 min" and "0/90 s".
             w.settings.stream_delay_ms = 90000;
             w.stats.delay_buffered_s = 0.0f;
         },
         base + " · Stream +1:30 min (buffering 0/90 s)"},
    };
    for (const auto& c : cases) {
        World w;
        c.change(w);
        // Null if the chosen source is unset or not in the list, and info_line must accept that.
        // Otherwise it points into w.sources, so it is valid only as long as this World.
        const auto* entry = view::selected_entry(w.settings.source, w.sources);
        EXPECT_EQ(view::info_line(w.settings, entry, w.stats.delay_buffered_s, w.status.delay_live),
                  c.expected)
            << c.name;
    }
    i18n::set_language(Language::German);
    World w;
    w.settings.stream_delay_ms = 30000;
    w.stats.delay_buffered_s = 10.0f;
    w.settings.model = kestrovane::core::DetectorModel::Fast;
    EXPECT_EQ(view::info_line(w.settings, view::selected_entry(w.settings.source, w.sources),
                              w.stats.delay_buffered_s, false),
              "Live · 1920×1080 · 60 fps · Schnell · Stream +30 s (puffert 10/30 s)");
    w.settings.source.reset();
    // The null entry alone selects the request to pick a source; the delay of 30 s still set in
    // the settings does not show.
    EXPECT_EQ(view::info_line(w.settings, nullptr, 0, false),
              "Wähle links einen Bildschirm, ein Fenster oder eine Kamera");
}

TEST_F(Model, SelectedEntryAndSourceTitle) {
    World w;
    // Compares addresses, not contents: the result has to point at the element in the list that
    // was passed in, not at a copy.
    EXPECT_EQ(view::selected_entry(w.settings.source, w.sources), &w.sources[0]);
    w.settings.source = SourceId::window(7, "Firefox", "Docs");
    EXPECT_EQ(view::selected_entry(w.settings.source, w.sources), &w.sources[1]);
    // A window with the same number but another title is another source.
    w.settings.source = SourceId::window(7, "Firefox", "Mail");
    EXPECT_EQ(view::selected_entry(w.settings.source, w.sources), nullptr);
    EXPECT_FALSE(view::source_present(w.settings, w.sources));
    // Null is a valid argument and gives the placeholder title, so callers can pass on the result
    // of selected_entry unchecked.
    EXPECT_EQ(view::source_title(nullptr), "No source");
    EXPECT_EQ(view::source_title(&w.sources[1]), "Firefox");
    w.settings.source.reset();
    EXPECT_EQ(view::selected_entry(w.settings.source, w.sources), nullptr);
    w.settings.source = SourceId::display(1);
    // The display is still chosen in the settings but is no longer listed, as after unplugging it.
    // Being chosen is not enough to count as present.
    w.sources.clear();
    EXPECT_FALSE(view::source_present(w.settings, w.sources));
    i18n::set_language(Language::German);
    EXPECT_EQ(view::source_title(nullptr), "Keine Quelle");
}

// Takes the site address from privacy_url, so the test holds no address itself and checks only the
// path that is added to it.
TEST_F(Model, TermsAddressFollowsTheLanguage) {
    std::string site = kestrovane::core::legal::privacy_url();
    // Has to stop the test on failure: the next line removes eight characters without looking at
    // them, and would cut into the wrong text.
    ASSERT_TRUE(site.ends_with("/privacy")) << site;
    site.resize(site.size() - std::string_view("/privacy").size());
    EXPECT_EQ(view::terms_url(), site + "/terms");
    struct Case {
        Language lang;
        std::string suffix;
    };
    // Of the languages listed, only German has a page of its own; the others share the plain path.
    // English comes last, after other languages have been active.
    const Case cases[] = {
        {Language::German, "/de/terms"},    {Language::Spanish, "/terms"},
        {Language::PortugueseBr, "/terms"}, {Language::ChineseTraditional, "/terms"},
        {Language::English, "/terms"},
    };
    for (const auto& c : cases) {
        i18n::set_language(c.lang);
        // The language is printed as its number on failure, because a scoped enum has no stream
        // output by default.
        EXPECT_EQ(view::terms_url(), site + c.suffix) << static_cast<int>(c.lang);
    }
}

// Checks how main_model puts the parts together. The parts themselves are covered in detail by the
// tests above, so one or two values of each are enough here.
TEST_F(Model, WholeWindowModel) {
    World w;
    auto model = view::main_model(w.inputs(), updater::Idle{}, false);
    EXPECT_FALSE(model.show_terms);
    EXPECT_FALSE(model.badge.has_value());
    EXPECT_EQ(model.source_title, "Display 1");
    EXPECT_EQ(model.header.row, 7);
    EXPECT_EQ(model.buttons.size(), 2u);
    // Zero means that no terms have been accepted yet, which must bring up the terms; the World
    // starts with 1.
    w.settings.accepted_terms = 0;
    // The failure comes with the last argument set to true, as the badge for a failed update
    // appears only then.
    model = view::main_model(w.inputs(), updater::Failed{"x"}, true);
    EXPECT_TRUE(model.show_terms);
    ASSERT_TRUE(model.badge.has_value());
    EXPECT_EQ(model.badge->foreground, "#FFB547");
}

}  // namespace
