// The settings panel's service cards on a real main view: which cards there are and in what order,
// the Updates card in every update state, the language choices, the legal links per language, the
// Debug status line, and that a language change re-translates the cards at the next refresh.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "discord/ipc.hpp"
#include "kestrovane/core/i18n.hpp"
#include "kestrovane/core/testing/env_guard.hpp"
#include "kestrovane/core/version.hpp"
#include "service_sections_fixture.hpp"
#include "ui/blocks/key_cap.hpp"
#include "ui/blocks/link.hpp"
#include "ui/blocks/panel_rows.hpp"
#include "ui/blocks/pill_button.hpp"
#include "ui/blocks/toggle_switch.hpp"
#include "ui/color.hpp"
#include "view/form/option_group.hpp"
#include "view/panels/hotkey_button.hpp"
#include "view/panels/service_cards.hpp"
#include "view_fixture.hpp"

namespace kestrovane::view::testing {
namespace {

using core::Language;
using namespace std::chrono_literals;

// Every legal link the tests expect is built on this base, for example kSite + "/de/terms" for
// German.
const std::string kSite = KESTROVANE_SITE_URL;
// The idle line reads the same in English, German and Japanese, so one constant serves all three.
// The up-to-date cases append their translated ending to it.
const std::string kVersionLine = "Version " + std::string(core::kVersion);

// Reads the palette role that QLabel draws its plain text with, so the colour checks need no
// rendered pixels.
QColor text_colour(const QLabel* label) { return label->palette().color(QPalette::WindowText); }

// Each test calls open() to build a main view from the stored settings and then the cards on top
// of it. After that a test changes settings, language or update state and calls cards_->refresh(),
// and only then compares what the widgets show. The language in effect is shared by the whole
// process, so it is set to English on both sides of each test.
class ServiceSectionsTest : public ViewTest {
protected:
    void SetUp() override {
        core::i18n::set_language(Language::English);
        // These settings are stored before open() builds a view, so the view starts with them. The
        // tests count on discord_presence and show_detections being on: the "discord" and "dbg"
        // toggles are expected to be on right after open().
        auto settings = pattern_settings();
        settings.accepted_terms = 1;
        settings.discord_presence = true;
        settings.show_detections = true;
        settings.auto_update = false;
        store(settings);
    }
    // Many tests end in German or another language, and without this the next test in the same
    // process would inherit it.
    void TearDown() override { core::i18n::set_language(Language::English); }

    // A view whose Discord thread, when there is one, looks for Discord in an empty folder.
    void open(std::string discord_id = {}) {
        MainView::Options options;
        options.discord_client_id = std::move(discord_id);
        auto discord = discord::DiscordOptions::from_environment();
        // Replaces the socket list taken from the environment, so a Discord client running on the
        // test machine is not among the candidates.
        discord.sockets = discord::ipc_socket_candidates(discord_dir_.path());
        discord.wait = 20ms;
        options.discord = std::move(discord);
        // The view has to exist before the cards, because ServiceCards builds its sections from a
        // reference to it. With the default empty id the view gets no Discord card, which shifts
        // the position of the later cards by one.
        view_ = make_view(std::move(options));
        cards_ = std::make_unique<ServiceCards>(*view_);
    }
    // What choosing a language in the card does: stores it and puts it in effect.
    void choose_language(Language language) {
        // Both steps are needed: the first changes the stored setting, the second the language
        // that translations use. Neither redraws the cards, so callers follow up with
        // cards_->refresh().
        view_->edit_settings().language = language;
        core::i18n::set_language(language);
    }
    // Works from the control up to its row, so the control must be a direct child of the
    // SettingRow. Gives nullptr when no widget has that name or when its parent is some other
    // type.
    ui::SettingRow* row_of(const char* control) const {
        QWidget* widget = cards_->find(control);
        return widget ? qobject_cast<ui::SettingRow*>(widget->parentWidget()) : nullptr;
    }

    // Members are destroyed in reverse order: the cards go first, then the view they refer to,
    // then the folder the view's Discord options point into. Keep this order when adding members.
    core::testing::TempDir discord_dir_{"kv-discord"};
    std::unique_ptr<MainView> view_;
    std::unique_ptr<ServiceCards> cards_;
};

TEST_F(ServiceSectionsTest, TheDiscordCardNeedsANonBlankApplicationId) {
    const std::vector<QString> without{"Hotkeys", "Language", "Updates", "Legal", "Debug"};
    const std::vector<QString> with{"Hotkeys", "Discord", "Language", "Updates", "Legal", "Debug"};
    // An id made only of spaces, tabs and line breaks counts as no id, just like the empty one.
    // With a real id the Discord card comes second and the other five keep their order.
    const std::pair<std::string, std::vector<QString>> cases[] = {
        {"", without},
        {" \t\n ", without},
        {"1234567890", with},
    };
    for (const auto& [id, titles] : cases) {
        SCOPED_TRACE(id);
        open(id);
        EXPECT_EQ(cards_->titles(), titles);
        // Six titles mean the Discord card is expected. Looking up the toggle as well shows that
        // the control itself is absent, not just its title.
        EXPECT_EQ(cards_->find("discord") != nullptr, titles.size() == 6);
        // The cards must go before the view here. The next open() assigns view_ first, which would
        // otherwise destroy the old view while the old cards still refer to it.
        cards_.reset();
        view_.reset();
    }
}

TEST_F(ServiceSectionsTest, TheDiscordCardShowsTheSettingAndKeepsItsName) {
    open("1234567890");
    auto* toggle = cards_->find<ui::ToggleSwitch>("discord");
    ASSERT_NE(toggle, nullptr);
    EXPECT_TRUE(toggle->on());
    EXPECT_EQ(row_of("discord")->label()->text(), "Discord status");
    EXPECT_EQ(row_of("discord")->hint()->text(),
              "Shows Kestrovane with a link to the website in your profile");

    // The setting and the language change together and a single refresh has to pick up both. The
    // toggle pointer fetched earlier is read again afterwards, so refresh() must update the
    // existing widget and not replace it.
    view_->edit_settings().discord_presence = false;
    choose_language(Language::German);
    cards_->refresh();
    EXPECT_FALSE(toggle->on());
    // The card title is a name and stays "Discord" in German, while the row label below it becomes
    // "Discord-Status".
    EXPECT_EQ(cards_->titles()[1], "Discord");
    EXPECT_EQ(row_of("discord")->label()->text(), "Discord-Status");
    EXPECT_EQ(row_of("discord")->hint()->text(),
              "Zeigt Kestrovane mit Link zur Website in deinem Profil");
}

TEST_F(ServiceSectionsTest, TheUpdatesCardFollowsEveryUpdateState) {
    open();
    updater::UpdateInfo info;
    info.version = "0.2.0";
    struct Case {
        updater::UpdateState state;
        Language language;
        std::string line;
        bool failed;
        bool install;
    };
    // The cases run one after another on the same widgets, so each also checks that the one before
    // is undone: Downloading after Available must hide the install button again. Progress is a
    // fraction shown as a whole percentage, so 0.421 reads 42%.
    const Case cases[] = {
        {updater::Idle{}, Language::English, kVersionLine, false, false},
        {updater::Idle{}, Language::German, kVersionLine, false, false},
        {updater::Idle{}, Language::Japanese, kVersionLine, false, false},
        {updater::Checking{}, Language::English, "Checking for updates…", false, false},
        {updater::Checking{}, Language::German, "Suche nach Updates…", false, false},
        {updater::UpToDate{}, Language::English, kVersionLine + " – up to date", false, false},
        {updater::UpToDate{}, Language::German, kVersionLine + " – aktuell", false, false},
        {updater::Available{info}, Language::English, "Version 0.2.0 is available", false, true},
        {updater::Available{info}, Language::German, "Version 0.2.0 ist verfügbar", false, true},
        {updater::Downloading{0.421f}, Language::English, "Downloading… 42%", false, false},
        {updater::Downloading{1.0f}, Language::English, "Downloading… 100%", false, false},
        {updater::Downloading{0.0f}, Language::German, "Wird geladen… 0%", false, false},
        {updater::Installing{}, Language::English, "Installing…", false, false},
        {updater::Installing{}, Language::German, "Wird installiert…", false, false},
        {updater::Restarting{}, Language::English, "Restarting…", false, false},
        {updater::Restarting{}, Language::German, "Neustart…", false, false},
        {updater::Failed{"timeout"}, Language::English, "Update failed: timeout", true, false},
        {updater::Failed{"timeout"}, Language::German, "Update fehlgeschlagen: timeout", true,
         false},
    };
    // Looked up once for all cases, which holds only as long as refresh() keeps these widgets
    // alive.
    auto* status = cards_->find<QLabel>("update-status");
    auto* check = cards_->find<ui::PillButton>("check-update");
    auto* install = cards_->find<ui::PillButton>("install-update");
    ASSERT_TRUE(status && check && install);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // The state is put in place directly, so no real check or download has to run to reach it.
        // Language and state must both be set before the refresh that draws them.
        view_->update_state()->replace(c.state);
        choose_language(c.language);
        cards_->refresh();
        EXPECT_EQ(status->text().toStdString(), c.line);
        // Only the failed state uses the amber tone; all others, including an available update,
        // keep the grey.
        EXPECT_EQ(text_colour(status), ui::color(c.failed ? "#FFB547" : "#B3B3B3"));
        // Exactly one button: filled "Install & restart" when a release waits, else "Check now".
        EXPECT_EQ(install->isVisibleTo(&cards_->panel()), c.install);
        EXPECT_EQ(check->isVisibleTo(&cards_->panel()), !c.install);
        EXPECT_EQ(install->kind(), ui::PillButton::Kind::Accent);
        EXPECT_EQ(check->kind(), ui::PillButton::Kind::Outline);
        // The table has a Japanese case only for the version line; the button texts are compared
        // in English and German alone.
        if (c.language == Language::Japanese) continue;
        const bool german = c.language == Language::German;
        EXPECT_EQ(check->label(), german ? "Jetzt prüfen" : "Check now");
        EXPECT_EQ(install->label(), german ? "Installieren & neu starten" : "Install & restart");
    }
}

TEST_F(ServiceSectionsTest, TheUpdateLineIsAPureFunctionOfTheState) {
    // The "{}" is filled after translation, also more than once.
    updater::UpdateInfo info;
    info.version = "1.0.0";
    // Calls the function directly, with no view open. The last field is true because an available
    // release is the state that offers installing.
    EXPECT_EQ(panels::update_line(updater::Available{info}),
              (panels::UpdateLine{"Version 1.0.0 is available", "#B3B3B3", true}));
    // The colour comes from the state and not from the message, so a failure with empty text is
    // still amber.
    EXPECT_EQ(panels::update_line(updater::Failed{""}).colour, "#FFB547");
    // 0.995 is 99.5 percent and has to round up to 100; cutting off the fraction would give 99.
    EXPECT_EQ(panels::update_line(updater::Downloading{0.995f}).text, "Downloading… 100%");
}

TEST_F(ServiceSectionsTest, TheLanguageCardOffersTwelveLanguagesInTheirOwnWords) {
    const std::vector<QString> english{
        "System", "English", "Deutsch", "Español", "Français", "Português (Brasil)",
        "Türkçe", "العربية", "हिन्दी",   "日本語",  "简体中文", "繁體中文"};
    EXPECT_EQ(panels::language_labels(), english);
    core::i18n::set_language(Language::German);
    // Only "System" is translated (and reads the same in German).
    EXPECT_EQ(panels::language_labels(), english);
    core::i18n::set_language(Language::French);
    // Only the first entry may differ from the English list, so the expected list is a copy with
    // that one entry replaced by whatever the translation table gives for "System".
    auto french = english;
    const std::string_view system = core::i18n::tr("System", "System");
    // A string_view need not end in a null character, so its length is passed along.
    french[0] = QString::fromUtf8(system.data(), static_cast<qsizetype>(system.size()));
    EXPECT_EQ(panels::language_labels(), french);

    const auto options = panels::language_options();
    ASSERT_EQ(options.size(), 12U);
    // The position in the list must match kAllLanguages, and the value is the enum's number. A
    // list in another order would store a different language than the one whose label was chosen.
    for (std::size_t i = 0; i < options.size(); ++i) {
        EXPECT_EQ(options[i].value, static_cast<std::uint8_t>(core::kAllLanguages[i]));
    }
    EXPECT_EQ(options[2].label, "Deutsch");

    open();
    EXPECT_NE(cards_->find<form::OptionGroup>("language"), nullptr);
}

TEST_F(ServiceSectionsTest, ChoosingGermanReTranslatesTheCardsAtOnce) {
    open();
    // Puts the first hotkey into the state where its cap asks for a key, so that the prompt text
    // is on screen and can be checked in both languages.
    view_->hotkey_button_clicked(1);
    cards_->refresh();
    // The text is read through a function and not stored, so the same entry can be evaluated
    // before and after the language change, finding its widget anew each time.
    struct Text {
        const char* what;
        std::function<QString()> read;
        QString english;
        QString german;
    };
    // The returned function outlives this call, so it captures the control name by value; a
    // reference to the parameter would dangle.
    const auto row_label = [this](const char* control) {
        return [this, control] { return row_of(control)->label()->text(); };
    };
    const auto button_label = [this](const char* id) {
        return [this, id] { return cards_->find<ui::PillButton>(id)->label(); };
    };
    const auto link_text = [this](const char* id) {
        return [this, id] { return cards_->find<ui::Link>(id)->text(); };
    };
    const auto hotkey_name = [this](const char* id) {
        return [this, id] {
            return qobject_cast<panels::HotkeyButton*>(cards_->find(id)->parentWidget())
                ->name()
                ->text();
        };
    };
    // open() was called without a Discord id, so the titles are Hotkeys, Language, Updates, Legal,
    // Debug, and index 3 is Legal.
    const Text texts[] = {
        {"titles", [this] { return cards_->titles().front() + "|" + cards_->titles()[3]; },
         "Hotkeys|Legal", "Tastenkürzel|Rechtliches"},
        {"hotkey row", hotkey_name("hk-2"), "Discard / rebuild delay",
         "Verzögerung verwerfen / aufbauen"},
        {"prompt",
         [this] {
             return qobject_cast<panels::HotkeyButton*>(cards_->find("hk-1")->parentWidget())
                 ->cap()
                 ->text();
         },
         "Press keys or mouse button…", "Tasten oder Maustaste drücken…"},
        {"auto-update", row_label("auto-update"), "Check automatically", "Automatisch prüfen"},
        {"check-update", button_label("check-update"), "Check now", "Jetzt prüfen"},
        {"set-terms", link_text("set-terms"), "Terms of Use", "Nutzungsbedingungen"},
        {"set-licenses", link_text("set-licenses"), "Third-party licenses",
         "Lizenzen von Drittanbietern"},
        {"set-notice", link_text("set-notice"), "Legal notice", "Impressum"},
        {"dbg", row_label("dbg"), "Show detections", "Treffer anzeigen"},
        {"dump-insights", row_label("dump-insights"), "Save insights", "Insights speichern"},
        {"dump-insights button", button_label("dump-insights"), "Save", "Speichern"},
    };
    // The English pass comes first, so the German pass below proves a change and not just a view
    // that started in German.
    for (const auto& t : texts) EXPECT_EQ(t.read(), t.english) << t.what;

    // Through the card's own option when the option group draws its buttons.
    auto* group = cards_->find<form::OptionGroup>("language");
    ASSERT_NE(group, nullptr);
    // Button 2 is German because the options follow the order System, English, Deutsch. When the
    // group has no such button, the fallback applies the same change by hand, so the translation
    // checks run either way.
    if (QWidget* german = group->button(2)) {
        QTest::mouseClick(german, Qt::LeftButton);
        EXPECT_EQ(view_->settings().language, Language::German);
    } else {
        choose_language(Language::German);
    }
    cards_->refresh();
    for (const auto& t : texts) EXPECT_EQ(t.read(), t.german) << t.what;
    EXPECT_EQ(cards_->find<QLabel>("update-status")->text().toStdString(), kVersionLine);
}

TEST_F(ServiceSectionsTest, TheLegalLinksFollowTheLanguageInEffect) {
    open();
    // Auto takes its language from the environment, so the variable is pinned to English until the
    // test ends. Otherwise the last case would depend on the machine.
    core::testing::EnvGuard auto_language{"KESTROVANE_LANG", "en"};
    struct Case {
        Language language;
        std::string terms;
        std::string privacy;
    };
    // Terms and privacy choose their language separately: Spanish has its own privacy address but
    // uses the unprefixed terms address, while German has a prefix on both.
    const Case cases[] = {
        {Language::German, kSite + "/de/terms", kSite + "/de/privacy"},
        {Language::Spanish, kSite + "/terms", kSite + "/es/privacy"},
        {Language::English, kSite + "/terms", kSite + "/privacy"},
        // Auto resolved to English.
        {Language::Auto, kSite + "/terms", kSite + "/privacy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.language));
        choose_language(c.language);
        cards_->refresh();
        EXPECT_EQ(cards_->find<ui::Link>("set-terms")->url(), c.terms);
        EXPECT_EQ(cards_->find<ui::Link>("set-privacy")->url(), c.privacy);
        // These two addresses, like the footer, stay the same in every case.
        EXPECT_EQ(cards_->find<ui::Link>("set-licenses")->url(), kSite + "/licenses");
        EXPECT_EQ(cards_->find<ui::Link>("set-notice")->url(), KESTROVANE_LEGAL_NOTICE_URL);
        EXPECT_EQ(cards_->find<QLabel>("legal-footer")->text().toStdString(),
                  "Kestrovane " + std::string(core::kVersion) + " · © Kestrovane");
    }
}

TEST_F(ServiceSectionsTest, TheLegalLinksWrapWithTheirGaps) {
    open();
    // The longer German texts are what force the wrap, and the refresh has to lay the links out
    // again before their positions are read.
    choose_language(Language::German);
    cards_->refresh();
    // Each link follows the one before it 16 px further on, or starts the next line 8 px below.
    const QWidget* before = nullptr;
    int lines = 1;
    for (const char* id : {"set-terms", "set-privacy", "set-licenses", "set-notice"}) {
        const QWidget* link = cards_->find(id);
        ASSERT_NE(link, nullptr) << id;
        if (!before) {
            EXPECT_EQ(link->pos(), QPoint(0, 0));
        } else if (link->y() == before->y()) {
            // For example, a link at x 0 that is 100 px wide puts the next one at x 116.
            EXPECT_EQ(link->x(), before->x() + before->width() + 16) << id;
        } else {
            ++lines;
            EXPECT_EQ(link->x(), 0) << id;
            EXPECT_EQ(link->y(), before->y() + before->height() + 8) << id;
        }
        before = link;
    }
    // The German link texts need more than a 360 px card's width; the row is as tall as its lines.
    EXPECT_GE(lines, 2);
    // After the loop, before is the last link. Its bottom edge must be the row's height, so a
    // wrapped line is neither cut off nor followed by empty space.
    EXPECT_EQ(before->parentWidget()->height(), before->y() + before->height());
}

TEST_F(ServiceSectionsTest, TheDebugCardShowsTheLastInsightsOutcome) {
    open();
    auto* status = cards_->find<QLabel>("insights-status");
    ASSERT_NE(status, nullptr);
    // A fresh view has saved nothing: no third line.
    EXPECT_FALSE(status->isVisibleTo(&cards_->panel()));
    EXPECT_TRUE(cards_->find<ui::ToggleSwitch>("dbg")->on());

    // Each outcome pairs the message with whether saving worked. The empty one comes last, after
    // two that show the line, so it checks that the line is hidden again.
    const std::pair<std::optional<std::pair<std::string, bool>>, const char*> cases[] = {
        {std::pair<std::string, bool>{"Saved to /home/me/Desktop/insights.txt", true}, "#B3B3B3"},
        {std::pair<std::string, bool>{"Insights nicht gespeichert: disk full", false}, "#FFB547"},
        {std::nullopt, nullptr},
    };
    for (const auto& [outcome, colour] : cases) {
        // Hands the outcome straight to the display function, so no file has to be written. The
        // message appears word for word: the German one stays German although English is in
        // effect.
        panels::show_insights_status(status, outcome);
        EXPECT_EQ(status->isVisibleTo(&cards_->panel()), outcome.has_value());
        // Without an outcome the expected colour is a null pointer, so the loop must move on
        // before using it.
        if (!outcome) continue;
        EXPECT_EQ(status->text().toStdString(), outcome->first);
        EXPECT_EQ(text_colour(status), ui::color(colour));
    }
}

}  // namespace
}  // namespace kestrovane::view::testing
