/*
 * Builds the Debug card: a switch for outlining detections, a button that saves insights, and a
 * line for how the last save went. Widgets start with empty texts, and the closure at the end
 * fills them; it runs once before the card is returned and is handed out for later refreshes. The
 * save button calls the view, and the render after it brings the outcome into the status line.
 */
#include <QPointer>
#include <QVBoxLayout>

#include "kestrovane/core/i18n.hpp"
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

void show_insights_status(QLabel* line, const std::optional<std::pair<std::string, bool>>& status) {
    // With no outcome the old text and colour stay on the label, which nobody sees because the
    // line is hidden below.
    if (status) {
        set_label_text(line, qs(status->first));
        set_label_colour(line, status->second ? "#B3B3B3" : "#FFB547");
    }
    set_shown(line, status.has_value());
}

PanelSection debug_section(MainView& view) {
    auto* card = new ui::SectionCard({});
    card->setObjectName("debug-section");
    QPointer<MainView> guard(&view);

    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    auto* toggle = setting_switch(view, SettingSwitch::ShowDetections);
    auto* detections = new ui::SettingRow({}, QString(), toggle);
    column->addWidget(detections);
    auto* save = ui::outline_button("dump-insights", {}, [guard] {
        if (!guard) return;
        // save_insights has to come first: the render refreshes the cards, and this one then reads
        // the new outcome.
        guard->save_insights();
        guard->render();
    });
    auto* insights = new ui::SettingRow({}, QString(), save);
    column->addWidget(insights);
    QLabel* status = ui::text_label({}, 12.5, 400, "#B3B3B3");
    status->setObjectName("insights-status");
    status->setWordWrap(true);
    // Hidden before it is placed, so the empty line takes no room in the column until a save has
    // an outcome.
    status->hide();
    column->addWidget(status);
    card->add_body(body);

    auto refresh = [guard, card, detections, toggle, insights, save, status] {
        if (!guard) return;
        set_label_text(card->title(), qs(tr("Debug", "Debug")));
        set_label_text(detections->label(), qs(tr("Show detections", "Treffer anzeigen")));
        set_label_text(detections->hint(), qs(tr("Outline censored areas in the preview",
                                                 "Zensierte Bereiche in der Vorschau umranden")));
        toggle->set_on(guard->settings().show_detections);
        set_label_text(insights->label(), qs(tr("Save insights", "Insights speichern")));
        set_label_text(insights->hint(),
                       qs(tr("Last 5 minutes of performance data as a text file – for bug reports",
                             "Leistungsdaten der letzten 5 Minuten als Textdatei – für "
                             "Fehlerberichte")));
        save->set_label(qs(tr("Save", "Speichern")));
        // The outcome of the last save stays until the next one.
        show_insights_status(status, guard->insights_status());
    };
    refresh();
    return {card, refresh};
}

}  // namespace kestrovane::view::panels
