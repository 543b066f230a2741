/*
 * Builds one hotkey row and switches its key cap between the slot's hotkey and a recording prompt.
 * The constructor lays out the row without texts, and refresh() fills them in. A click only
 * reports the slot to the view; the cap changes at the next refresh().
 */
#include "view/panels/hotkey_button.hpp"

#include <QHBoxLayout>
#include <QPointer>

#include "hotkeys/label.hpp"
#include "kestrovane/core/i18n.hpp"
#include "ui/blocks/clickable.hpp"
#include "ui/blocks/key_cap.hpp"
#include "view/main_view.hpp"
#include "view/panels/service_text.hpp"

namespace kestrovane::view::panels {

namespace {
// The prompt keeps the cap's shape; only its colours say that the slot waits for keys.
constexpr std::string_view kPromptFill = "#8B6CFF2E";  // the accent at alpha 46
constexpr std::string_view kPromptText = "#A58DFF";
constexpr std::string_view kCapFill = "#2A2A2A";
constexpr std::string_view kCapText = "#B3B3B3";
}  // namespace

HotkeyButton::HotkeyButton(MainView& view, std::uint8_t slot, QWidget* parent)
    : QWidget(parent), slot_(slot) {
    setMinimumHeight(30);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(14);

    name_ = ui::text_label({}, 13.5, 500, "#FFFFFF");
    name_->setWordWrap(true);
    // The name ignores its width hint and wraps, so a long one cannot push the key cap out of the
    // row.
    name_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(name_, 1, Qt::AlignVCenter);

    button_ = new ui::Clickable;
    button_->setObjectName(QStringLiteral("hk-%1").arg(slot));
    button_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* inside = new QHBoxLayout(button_);
    inside->setContentsMargins(0, 0, 0, 0);
    cap_ = new ui::KeyCap({});
    inside->addWidget(cap_);
    QPointer<MainView> guard(&view);
    // The guard is null once the view is gone, and the click is then dropped.
    button_->set_handler([guard, slot] {
        if (guard) guard->hotkey_button_clicked(slot);
    });
    row->addWidget(button_, 0, Qt::AlignVCenter | Qt::AlignRight);
}

void HotkeyButton::refresh(std::uint8_t recording, const QString& name, const std::string& hotkey) {
    set_label_text(name_, name);
    // With recording at 2, only the row of slot 2 prompts; the others show their hotkeys.
    prompting_ = recording == slot_;
    if (prompting_) {
        cap_->set_text(
            qs(core::i18n::tr("Press keys or mouse button…", "Tasten oder Maustaste drücken…")));
        cap_->set_colours(kPromptFill, kPromptText);
    } else {
        cap_->set_text(qs(hotkeys::hotkey_label(hotkey)));
        // Both branches set text and colours, so nothing of the prompt remains after recording
        // ends.
        cap_->set_colours(kCapFill, kCapText);
    }
}

}  // namespace kestrovane::view::panels
