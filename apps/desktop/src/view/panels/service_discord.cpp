/*
 * Builds a card with a single switch for the Discord status. Row texts and switch position are set
 * in the refresh, which runs once here so the card is filled when returned, and which does nothing
 * once the view is gone.
 */
#include <QPointer>

#include "kestrovane/core/i18n.hpp"
#include "ui/blocks/panel_rows.hpp"
#include "ui/blocks/toggle_switch.hpp"
#include "view/main_view.hpp"
#include "view/panels/service_cards.hpp"
#include "view/panels/service_text.hpp"
#include "view/setting_switches.hpp"

namespace kestrovane::view::panels {

using core::i18n::tr;

PanelSection discord_section(MainView& view) {
    // "Discord" is a name: the same in every language.
    auto* card = new ui::SectionCard("Discord");
    card->setObjectName("discord-section");
    QPointer<MainView> guard(&view);
    auto* toggle = setting_switch(view, SettingSwitch::Discord);
    auto* row = new ui::SettingRow({}, QString(), toggle);
    card->add_body(row);

    // The check covers the view alone; the row and the switch are raw pointers, so the closure
    // must not be called after the card is gone.
    auto refresh = [guard, row, toggle] {
        if (!guard) return;
        set_label_text(row->label(), qs(tr("Discord status", "Discord-Status")));
        set_label_text(row->hint(),
                       qs(tr("Shows Kestrovane with a link to the website in your profile",
                             "Zeigt Kestrovane mit Link zur Website in deinem Profil")));
        toggle->set_on(guard->settings().discord_presence);
    };
    refresh();
    return {card, refresh};
}

}  // namespace kestrovane::view::panels
