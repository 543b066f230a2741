/*
 * Builds the card with three recorder buttons and a note below them. The buttons are made once,
 * each with the view and its slot number; every refresh then hands all three the slot being
 * recorded, their caption in the current language and their key from the settings.
 */
#include <QPointer>
#include <array>

#include "kestrovane/core/i18n.hpp"
#include "ui/blocks/labels.hpp"
#include "ui/blocks/panel_rows.hpp"
#include "view/main_view.hpp"
#include "view/panels/hotkey_button.hpp"
#include "view/panels/service_cards.hpp"
#include "view/panels/service_text.hpp"

namespace kestrovane::view::panels {

using core::i18n::tr;

PanelSection hotkeys_section(MainView& view) {
    auto* card = new ui::SectionCard({});
    card->setObjectName("hotkeys-section");
    std::array<HotkeyButton*, 3> buttons{};
    for (std::uint8_t slot = 0; slot < 3; ++slot) {
        // The slot is also the index: 0 is blackout, 1 protection and 2 the delay dump. The
        // refresh below uses the same numbers, so both places have to change together.
        buttons[slot] = new HotkeyButton(view, slot);
        card->add_body(buttons[slot]);
    }
    QLabel* note = ui::text_label({}, 11, 400, "#7A7A7A");
    note->setWordWrap(true);
    card->add_body(note);

    QPointer<MainView> guard(&view);
    auto refresh = [guard, card, buttons, note] {
        if (!guard) return;
        const core::Hotkeys& hotkeys = guard->settings().hotkeys;
        // One value for all three buttons, so they agree on which slot is being recorded.
        const std::uint8_t recording = guard->recording_slot();
        set_label_text(card->title(), qs(tr("Hotkeys", "Tastenkürzel")));
        buttons[0]->refresh(recording, qs(tr("Blackout", "Blackout")), hotkeys.blackout);
        buttons[1]->refresh(recording, qs(tr("Toggle protection", "Schutz umschalten")),
                            hotkeys.protection);
        buttons[2]->refresh(recording,
                            qs(tr("Discard / rebuild delay", "Verzögerung verwerfen / aufbauen")),
                            hotkeys.dump);
        set_label_text(note, qs(tr("Global: works while your game is focused. Side and middle "
                                   "mouse buttons work too.",
                                   "Global: funktioniert auch, während dein Spiel im Vordergrund "
                                   "ist. Seiten- und mittlere Maustaste gehen auch.")));
    };
    refresh();
    return {card, refresh};
}

}  // namespace kestrovane::view::panels
