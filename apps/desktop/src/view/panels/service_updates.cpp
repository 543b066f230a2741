/*
 * Turns the updater's state into the Updates card. update_line maps each state to a text, a colour
 * and a choice of button without touching a widget; the refresh takes a copy of the state, runs it
 * through that mapping and applies the result. Clicks go to the view, and what they change is seen
 * at the next refresh.
 */
#include <spdlog/fmt/fmt.h>
#include <QPointer>
#include <QVBoxLayout>

#include "kestrovane/core/i18n.hpp"
#include "kestrovane/core/version.hpp"
#include "ui/blocks/labels.hpp"
#include "ui/blocks/panel_rows.hpp"
#include "ui/blocks/pill_button.hpp"
#include "ui/blocks/toggle_switch.hpp"
#include "view/main_view.hpp"
#include "view/panels/service_cards.hpp"
#include "view/panels/service_text.hpp"
#include "view/setting_switches.hpp"

namespace kestrovane::view::panels {

using core::i18n::tr;

namespace {

constexpr const char* kGrey = "#B3B3B3";
constexpr const char* kAmber = "#FFB547";

// "{}" survives the translation tables; the value goes in afterwards, wherever the language put it.
std::string filled(std::string_view pattern, std::string_view value) {
    std::string text(pattern);
    // The search goes on behind the inserted value, so a value that itself holds "{}" is not
    // filled again. With "Version {} is available" and "X.Y" the hit is at 8, the two braces give
    // way to three characters, and the search resumes at 11. A pattern without braces comes back
    // unchanged.
    for (std::size_t at = text.find("{}"); at != std::string::npos;
         at = text.find("{}", at + value.size()))
        text.replace(at, 2, value);
    return text;
}

}  // namespace

// Only Available sets install; every other state leaves it false and so shows "Check now", even
// while a download runs.
UpdateLine update_line(const updater::UpdateState& state) {
    const std::string version = "Version " + std::string(core::kVersion);
    struct Visitor {
        const std::string& version;
        UpdateLine operator()(const updater::Idle&) const { return {version, kGrey}; }
        UpdateLine operator()(const updater::Checking&) const {
            return {std::string(tr("Checking for updates…", "Suche nach Updates…")), kGrey};
        }
        UpdateLine operator()(const updater::UpToDate&) const {
            return {version + " – " + std::string(tr("up to date", "aktuell")), kGrey};
        }
        UpdateLine operator()(const updater::Available& available) const {
            return {filled(tr("Version {} is available", "Version {} ist verfügbar"),
                           available.info.version),
                    kGrey, true};
        }
        UpdateLine operator()(const updater::Downloading& downloading) const {
            // The progress is a fraction: 0.256 is shown as 26%. The translated word is an
            // argument, not part of the format, so braces in it would be printed as they are.
            return {fmt::format("{} {:.0f}%", tr("Downloading…", "Wird geladen…"),
                                downloading.progress * 100.0f),
                    kGrey};
        }
        UpdateLine operator()(const updater::Installing&) const {
            return {std::string(tr("Installing…", "Wird installiert…")), kGrey};
        }
        UpdateLine operator()(const updater::Restarting&) const {
            return {std::string(tr("Restarting…", "Neustart…")), kGrey};
        }
        UpdateLine operator()(const updater::Failed& failed) const {
            return {std::string(tr("Update failed", "Update fehlgeschlagen")) + ": " + failed.text,
                    kAmber};
        }
    };
    // There is one overload per state and no catch-all, so a state added to UpdateState without
    // one fails to compile. The visitor only borrows version, which lives until the visit is over.
    return std::visit(Visitor{version}, state);
}

PanelSection updates_section(MainView& view) {
    auto* card = new ui::SectionCard({});
    card->setObjectName("updates-section");
    QPointer<MainView> guard(&view);

    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    auto* toggle = setting_switch(view, SettingSwitch::AutoUpdate);
    auto* row = new ui::SettingRow({}, QString(), toggle);
    column->addWidget(row);
    QLabel* status = ui::text_label({}, 12.5, 400, kGrey);
    status->setObjectName("update-status");
    status->setWordWrap(true);
    column->addWidget(status);
    // Both buttons exist from the start; the state decides which one shows.
    auto* check = ui::outline_button("check-update", {}, [guard] {
        if (guard) guard->check_update_clicked();
    });
    auto* install = ui::accent_button("install-update", {}, [guard] {
        if (!guard) return;
        // Rendering right after the call lets the card show the state that install_update left
        // behind.
        guard->install_update();
        guard->render();
    });
    column->addWidget(check, 0, Qt::AlignLeft);
    column->addWidget(install, 0, Qt::AlignLeft);
    card->add_body(body);

    auto refresh = [guard, card, row, toggle, status, check, install] {
        if (!guard) return;
        set_label_text(card->title(), qs(tr("Updates", "Updates")));
        set_label_text(row->label(), qs(tr("Check automatically", "Automatisch prüfen")));
        set_label_text(row->hint(), qs(tr("Looks for new versions on start and every few hours",
                                          "Sucht beim Start und alle paar Stunden nach neuen "
                                          "Versionen")));
        toggle->set_on(guard->settings().auto_update);
        // Text, colour and button come from one snapshot, so they agree even if the updater moves
        // on meanwhile.
        const UpdateLine line = update_line(guard->update_snapshot());
        set_label_text(status, qs(line.text));
        set_label_colour(status, line.colour);
        check->set_label(qs(tr("Check now", "Jetzt prüfen")));
        install->set_label(qs(tr("Install & restart", "Installieren & neu starten")));
        set_shown(check, !line.install);
        set_shown(install, line.install);
    };
    refresh();
    return {card, refresh};
}

}  // namespace kestrovane::view::panels
