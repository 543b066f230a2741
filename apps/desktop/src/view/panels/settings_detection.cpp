// The Detection card: the nudity check and what tunes it. Switching the check off closes the card
// up around Sensitivity, Scene check and Censor area, which only matter while it runs.

#include <QLabel>
#include <QPointer>
#include <initializer_list>

#include "ui/blocks/panel_rows.hpp"
#include "ui/blocks/toggle_switch.hpp"
#include "view/form/option_group.hpp"
#include "view/form/slider.hpp"
#include "view/main_view.hpp"
#include "view/panels/settings_look.hpp"
#include "view/panels/settings_sections.hpp"
#include "view/panels/settings_widgets.hpp"
#include "view/setting_switches.hpp"

namespace kestrovane::view::panels {

namespace {

// Texts here are functions rather than constants, so each refresh looks them up again and a
// language switch reaches the rows already built.
QString title() { return tr_text("Detection", "Erkennung"); }
QString nudity_label() { return tr_text("Detect nudity", "Nacktheit erkennen"); }
QString model_label() { return tr_text("Model", "Modell"); }
// The position in this list is the option's value: 0, 1 and 2 are what the group reports on a
// choice and what refresh compares with core::DetectorModel cast to a number. Reordering the names
// alone would put a caption on the wrong model.
std::vector<QString> model_options() {
    // "Max" is a name and reads the same in every language.
    return {tr_text("Fast", "Schnell"), tr_text("Accurate", "Genau"), "Max"};
}
QString threshold_label() { return tr_text("Sensitivity", "Empfindlichkeit"); }
QString threshold_hint() {
    return tr_text("Lower = censors earlier", "Niedriger = zensiert früher");
}
QString sbs_label() { return tr_text("Scan before show", "Erst prüfen, dann zeigen"); }
QString sbs_hint() {
    return tr_text("Every frame is checked before output",
                   "Jedes Bild wird vor der Ausgabe geprüft");
}
QString scene_label() { return tr_text("Scene check", "Szenen-Check"); }
QString hold_label() { return tr_text("Hold", "Nachhalten"); }
QString hold_hint() {
    return tr_text("Keep censoring after the last hit",
                   "Nach dem letzten Treffer weiter zensieren");
}
QString padding_label() { return tr_text("Censor area", "Zensurbereich"); }
QString padding_hint() {
    return tr_text("How much around each hit is hidden", "Wie viel um jeden Treffer verdeckt wird");
}

}  // namespace

// Creates every row once and hands back the card with a closure that rewrites the rows from the
// current settings. Later changes go through that closure, so no widget is rebuilt and the
// pointers it holds keep their meaning.
PanelSection detection_section(MainView& view) {
    // The option callback can fire at any later click. A QPointer turns null when the view is
    // destroyed, which a plain reference could not tell it.
    QPointer<MainView> guard(&view);
    // Used for the first hints only. The closure below does not capture it and asks the view for
    // its settings on each run.
    const core::Settings& initial = view.settings();
    auto* card = new ui::SectionCard(title());
    card->setObjectName("detection-card");

    auto* nudity = setting_switch(view, SettingSwitch::Nudity);
    auto* nudity_row =
        new ui::SettingRow(nudity_label(), nudity_hint(initial.nudity_guard), nudity);
    nudity_row->setObjectName("nudity-row");

    const std::vector<QString> names = model_options();
    // The values 0 to 2 are written out next to their captions. Picking "Accurate" passes 1 to the
    // callback, which forwards it as the Model group's choice.
    auto* model = new form::OptionGroup("model", {{0, names[0]}, {1, names[1]}, {2, names[2]}},
                                        [guard](std::uint8_t value) {
                                            // With the view gone the choice is dropped.
                                            if (guard)
                                                guard->option_chosen(SettingGroup::Model, value);
                                        });
    auto* model_field = new ui::SettingField(model_label(), model_hint(initial.model), model);
    model_field->setObjectName("model-row");

    auto* threshold = new form::Slider(view, SliderKind::Threshold);
    auto* threshold_field = new ui::SettingField(threshold_label(), threshold_hint(), threshold);
    threshold_field->setObjectName("threshold-row");

    auto* sbs = setting_switch(view, SettingSwitch::ScanBeforeShow);
    auto* sbs_row = new ui::SettingRow(sbs_label(), sbs_hint(), sbs);
    sbs_row->setObjectName("sbs-row");

    auto* scene = setting_switch(view, SettingSwitch::Scene);
    auto* scene_row = new ui::SettingRow(scene_label(), scene_hint(initial, view.status()), scene);
    scene_row->setObjectName("scene-row");

    auto* hold = new form::Slider(view, SliderKind::Hold);
    auto* hold_field = new ui::SettingField(hold_label(), hold_hint(), hold);
    hold_field->setObjectName("hold-row");

    auto* padding = new form::Slider(view, SliderKind::Padding);
    auto* padding_field = new ui::SettingField(padding_label(), padding_hint(), padding);
    padding_field->setObjectName("padding-row");

    // The list's type is spelled out because rows and fields are different classes; a bare braced
    // list could not settle on one element type. Its order is the order in which the rows are
    // added to the card.
    for (QWidget* child :
         std::initializer_list<QWidget*>{nudity_row, model_field, threshold_field, sbs_row,
                                         scene_row, hold_field, padding_field})
        card->add_body(child);

    // The widget pointers are copied, but the view is held by reference, so this closure must not
    // run once the view or the card's widgets are gone.
    auto refresh = [&view, card, nudity, nudity_row, model, model_field, threshold, threshold_field,
                    sbs, sbs_row, scene, scene_row, hold, hold_field, padding, padding_field] {
        const core::Settings& settings = view.settings();
        // Read once, so the nudity hint, its switch and the three hidden rows agree within one
        // refresh.
        const bool guarding = settings.nudity_guard;
        set_text(card->title(), title());

        nudity_row->set_label(nudity_label());
        nudity_row->set_hint(nudity_hint(guarding));
        nudity->set_on(guarding);

        model_field->set_label(model_label());
        model_field->set_hint(model_hint(settings.model));
        // The captions are passed again along with the value because two of them are translated:
        // after a change to German, value 0 has to read "Schnell" instead of "Fast".
        model->refresh(static_cast<std::uint8_t>(settings.model), model_options());

        // With nudity_guard off, this row, the scene row and the padding row disappear while
        // Model, Scan before show and Hold stay. Hidden rows still get their texts and values
        // below, so they are up to date when they return.
        set_shown(threshold_field, guarding);
        threshold_field->set_label(threshold_label());
        threshold_field->set_hint(threshold_hint());
        threshold->refresh();

        sbs_row->set_label(sbs_label());
        sbs_row->set_hint(sbs_hint());
        sbs->set_on(settings.scan_before_show);

        set_shown(scene_row, guarding);
        scene_row->set_label(scene_label());
        // This hint depends on the engine's status as well as on the settings. It can move from
        // "Preparing" to "Recommended" without any setting changing, so a status change needs a
        // refresh too.
        scene_row->set_hint(scene_hint(settings, view.status()));
        scene->set_on(settings.scene_guard);

        hold_field->set_label(hold_label());
        hold_field->set_hint(hold_hint());
        hold->refresh();

        set_shown(padding_field, guarding);
        padding_field->set_label(padding_label());
        padding_field->set_hint(padding_hint());
        padding->refresh();
    };
    return {card, std::move(refresh)};
}

}  // namespace kestrovane::view::panels
