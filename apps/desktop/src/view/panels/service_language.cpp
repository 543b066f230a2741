/*
 * Builds the card for choosing the window's language. A choice goes to the view as a number, and
 * the refresh reads it back from the settings, so the group is given what is in effect rather than
 * what was last clicked.
 */
#include <QPointer>

#include "kestrovane/core/i18n.hpp"
#include "kestrovane/core/language.hpp"
#include "ui/blocks/panel_rows.hpp"
#include "view/main_view.hpp"
#include "view/panels/service_cards.hpp"
#include "view/panels/service_text.hpp"

namespace kestrovane::view::panels {

using core::i18n::tr;

std::vector<QString> language_labels() {
    // Each language in its own words, so a reader finds theirs whatever the window speaks.
    return {
        qs(tr("System", "System")), QStringLiteral("English"),
        QStringLiteral("Deutsch"),  QStringLiteral("Español"),
        QStringLiteral("Français"), QStringLiteral("Português (Brasil)"),
        QStringLiteral("Türkçe"),   QStringLiteral("العربية"),
        QStringLiteral("हिन्दी"),    QStringLiteral("日本語"),
        QStringLiteral("简体中文"), QStringLiteral("繁體中文"),
    };
}

std::vector<form::Option> language_options() {
    std::vector<form::Option> options;
    const std::vector<QString> labels = language_labels();
    // Names and languages are paired by position: entry 2, "Deutsch", takes the value of
    // kAllLanguages[2]. A thirteenth language stops the build here as a reminder to add its name
    // above; the loop's double bound keeps lists of unequal length from being read past their end.
    static_assert(core::kAllLanguages.size() == 12);
    for (std::size_t i = 0; i < labels.size() && i < core::kAllLanguages.size(); ++i)
        options.push_back({static_cast<std::uint8_t>(core::kAllLanguages[i]), labels[i]});
    return options;
}

PanelSection language_section(MainView& view) {
    auto* card = new ui::SectionCard({});
    card->setObjectName("language-section");
    QPointer<MainView> guard(&view);
    auto* group =
        new form::OptionGroup("language", language_options(), [guard](std::uint8_t value) {
            if (guard) guard->option_chosen(SettingGroup::Language, value);
        });
    card->add_body(group);

    auto refresh = [guard, card, group] {
        if (!guard) return;
        set_label_text(card->title(), qs(tr("Language", "Sprache")));
        // The labels are built again because "System" changes with the language.
        group->refresh(static_cast<std::uint8_t>(guard->settings().language), language_labels());
    };
    refresh();
    return {card, refresh};
}

}  // namespace kestrovane::view::panels
