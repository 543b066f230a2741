/*
 * Builds the card once and hands it back with a closure that brings it up to date later. Building
 * creates the switches, the rows and the word editor with their captions; the refresh then sets
 * the switch positions, the machine's names, the chips and the input, and it is not run here, so
 * the caller has to make the first call. Input travels the other way: the Add button calls the
 * view, and the words are read back from the view's settings at the next refresh.
 */
#include "view/panels/personal_info.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include "kestrovane/engine/text/system_names.hpp"
#include "ui/blocks/panel_rows.hpp"
#include "ui/blocks/pill_button.hpp"
#include "ui/blocks/toggle_switch.hpp"
#include "view/main_view.hpp"
#include "view/panels/settings_look.hpp"
#include "view/panels/settings_terms.hpp"
#include "view/panels/settings_widgets.hpp"
#include "view/setting_switches.hpp"

namespace kestrovane::view::panels {

namespace {

// The texts are functions rather than constants so that each refresh asks tr_text again and a
// change of language reaches a card that is already built.
QString title() { return tr_text("Personal info", "Persönliche Daten"); }
QString guard_label() { return tr_text("Hide personal text", "Persönlichen Text verdecken"); }
QString guard_hint() {
    return tr_text("Names, addresses and PC names in the picture",
                   "Namen, Adressen und PC-Namen im Bild");
}
QString system_label() { return tr_text("Computer and user name", "Computer- und Benutzername"); }
QString email_label() { return tr_text("Email addresses", "E-Mail-Adressen"); }
QString email_hint() {
    return tr_text("Any address, without adding it", "Jede Adresse, ohne sie einzutragen");
}
QString phone_label() { return tr_text("Phone numbers", "Telefonnummern"); }
QString phone_hint() {
    return tr_text("Any number, without adding it", "Jede Nummer, ohne sie einzutragen");
}
QString words_label() { return tr_text("Your words", "Eigene Begriffe"); }
QString words_hint() {
    return tr_text("Your name, address, … – each at least 3 characters",
                   "Dein Name, deine Adresse … – je mindestens 3 Zeichen");
}
QString placeholder() {
    return tr_text("e.g. your name or street", "z. B. dein Name oder deine Straße");
}
QString add_caption() { return tr_text("Add", "Hinzufügen"); }

}  // namespace

// Joins in the order given, so "a" and "b" become "a, b". The test is on the joined line, not on
// the list: no names at all and a single empty name both give "None found".
QString system_names_line(const std::vector<std::string>& names) {
    QStringList parts;
    for (const std::string& name : names) parts.append(qstring(name));
    const QString line = parts.join(QStringLiteral(", "));
    if (line.isEmpty()) return tr_text("None found", "Keine gefunden");
    return line;
}

PanelSection personal_info_section(MainView& view, NamesSource names) {
    // An empty std::function throws when called, so the default source is put in here, before the
    // refresh below takes it over.
    if (!names) names = [] { return engine::text::system_names(); };
    // Turns null when the view is destroyed, so a late click on Add does nothing.
    QPointer<MainView> guard(&view);
    auto* card = new ui::SectionCard(title());
    card->setObjectName("personal-info-card");

    auto* body = new QWidget;
    body->setObjectName("personal-info");
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);

    auto* text_guard = setting_switch(view, SettingSwitch::TextGuard);
    auto* guard_row = new ui::SettingRow(guard_label(), guard_hint(), text_guard);
    guard_row->setObjectName("text-guard-row");
    auto* system = setting_switch(view, SettingSwitch::TextSystem);
    auto* system_row = new ui::SettingRow(system_label(), QString(), system);
    system_row->setObjectName("text-system-row");
    auto* email = setting_switch(view, SettingSwitch::TextEmail);
    auto* email_row = new ui::SettingRow(email_label(), email_hint(), email);
    email_row->setObjectName("text-email-row");
    auto* phone = setting_switch(view, SettingSwitch::TextPhone);
    auto* phone_row = new ui::SettingRow(phone_label(), phone_hint(), phone);
    phone_row->setObjectName("text-phone-row");

    // The own words: the chips over the input row.
    auto* editor = new QWidget;
    auto* editor_column = new QVBoxLayout(editor);
    editor_column->setContentsMargins(0, 0, 0, 0);
    editor_column->setSpacing(8);
    auto* chips = new TermChips(view);
    editor_column->addWidget(chips);
    auto* input_row = new QHBoxLayout;
    input_row->setSpacing(8);
    auto* input = new TermInput(view);
    input_row->addWidget(input, 1);
    auto* add = ui::outline_button("term-add", add_caption(), [guard] {
        if (guard) guard->term_add_clicked();
    });
    input_row->addWidget(add);
    editor_column->addLayout(input_row);
    auto* words_field = new ui::SettingField(words_label(), words_hint(), editor);
    words_field->setObjectName("terms-row");

    // The list order is the order on the card. The element type is spelled out because the rows
    // and the field are different classes, from which no common type could be deduced.
    for (QWidget* row :
         std::initializer_list<QWidget*>{guard_row, system_row, email_row, phone_row, words_field})
        column->addWidget(row);
    card->add_body(body);

    // Holds the view by reference and the widgets as raw pointers, so it must not be called once
    // the view or the card is gone. The name source is moved in and lives as long as the closure.
    auto refresh = [&view, names = std::move(names), card, text_guard, guard_row, system,
                    system_row, email, email_row, phone, phone_row, words_field, chips, input,
                    add] {
        const core::Settings& settings = view.settings();
        const bool guarding = settings.text_guard;
        set_text(card->title(), title());

        guard_row->set_label(guard_label());
        guard_row->set_hint(guard_hint());
        text_guard->set_on(guarding);

        // Hidden rows keep their state: the editor comes back as it was.
        for (QWidget* row :
             std::initializer_list<QWidget*>{system_row, email_row, phone_row, words_field})
            set_shown(row, guarding);

        system_row->set_label(system_label());
        // The source is asked on every refresh, even while the row is hidden, so one handed in by
        // a caller should be cheap.
        system_row->set_hint(system_names_line(names()));
        system->set_on(settings.text_system_names);
        email_row->set_label(email_label());
        email_row->set_hint(email_hint());
        email->set_on(settings.text_emails);
        phone_row->set_label(phone_label());
        phone_row->set_hint(phone_hint());
        phone->set_on(settings.text_phones);

        words_field->set_label(words_label());
        words_field->set_hint(words_hint());
        chips->show_words(settings.text_terms);
        input->set_state(view.term_input(), placeholder());
        add->set_label(add_caption());
    };
    return {card, std::move(refresh)};
}

}  // namespace kestrovane::view::panels
