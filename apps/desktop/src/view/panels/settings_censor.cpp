// The Censor card: the style, what the style needs (the colour, or the picture over a background
// colour), the area, and the strength of blur and pixelation.

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>
#include <initializer_list>

#include "ui/blocks/labels.hpp"
#include "ui/blocks/panel_rows.hpp"
#include "ui/blocks/pill_button.hpp"
#include "view/form/color_swatches.hpp"
#include "view/form/option_group.hpp"
#include "view/form/slider.hpp"
#include "view/main_view.hpp"
#include "view/panels/settings_look.hpp"
#include "view/panels/settings_sections.hpp"
#include "view/panels/settings_thumbnail.hpp"
#include "view/panels/settings_widgets.hpp"

namespace kestrovane::view::panels {

namespace {

// Called again on each refresh, so the captions follow a change of language.
QString title() { return tr_text("Censor", "Zensur"); }
QString style_label() { return tr_text("Style", "Stil"); }
// The position of a text is the number of its style: the group reports 0 to 3 on a click, and the
// refresh hands it settings.style as a number with these same texts. The order therefore has to
// match core::CensorStyle.
std::vector<QString> style_options() {
    return {tr_text("Blur", "Unschärfe"), tr_text("Pixelate", "Verpixeln"),
            tr_text("Color", "Farbe"), tr_text("Image", "Bild")};
}
QString image_label() { return tr_text("Image", "Bild"); }
QString image_hint() {
    return tr_text("PNG with transparency works best",
                   "PNG mit Transparenz funktioniert am besten");
}
QString swatch_label(core::CensorStyle style) {
    // Under a picture the colour is what shows through its transparent parts.
    return style == core::CensorStyle::Image ? tr_text("Background", "Hintergrund")
                                             : tr_text("Color", "Farbe");
}
QString scope_label() { return tr_text("Area", "Umfang"); }
// Position counts here too: 0 is Regions and 1 Full frame, as in the values given to the group.
std::vector<QString> scope_options() {
    return {tr_text("Regions", "Bereiche"), tr_text("Full frame", "Ganzes Bild")};
}
QString strength_label() { return tr_text("Strength", "Stärke"); }
QString remove_caption() { return tr_text("Remove", "Entfernen"); }

std::vector<form::Rgb> swatch_palette() { return {kSwatchPalette.begin(), kSwatchPalette.end()}; }

}  // namespace

// Builds the card in the order style, block, area, strength, then returns it with its refresh not
// yet run. Some texts already come from the current settings, but the selected options, the
// thumbnail and which rows are hidden are handed over only by the first refresh, which the caller
// has to make.
PanelSection censor_section(MainView& view) {
    QPointer<MainView> guard(&view);
    // Read only while building. The refresh asks the view again instead of keeping this reference.
    const core::Settings& initial = view.settings();
    auto* card = new ui::SectionCard(title());
    card->setObjectName("censor-card");

    const std::vector<QString> styles = style_options();
    auto* style = new form::OptionGroup(
        "style", {{0, styles[0]}, {1, styles[1]}, {2, styles[2]}, {3, styles[3]}},
        [guard](std::uint8_t value) {
            // The handler changes no row itself: the view gets the number, and the rows that
            // depend on the style follow at the next refresh.
            if (guard) guard->option_chosen(SettingGroup::Style, value);
        });
    auto* style_field = new ui::SettingField(style_label(), {}, style);
    style_field->setObjectName("style-row");

    // The image picker: thumbnail, then the name line over the buttons.
    auto* picker = new QWidget;
    picker->setObjectName("image-picker");
    auto* picker_row = new QHBoxLayout(picker);
    picker_row->setContentsMargins(0, 0, 0, 0);
    picker_row->setSpacing(12);
    auto* thumbnail = new CensorThumbnail;
    picker_row->addWidget(thumbnail, 0, Qt::AlignVCenter);
    auto* picker_column = new QVBoxLayout;
    picker_column->setSpacing(6);
    auto* name_line = new ui::ElidedLabel(image_name_line(initial.censor_image), 12, 400, kGrey);
    name_line->setObjectName("image-name");
    picker_column->addWidget(name_line);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    auto* pick = ui::outline_button("pick-image",
                                    pick_image_caption(initial.censor_image.has_value()), [guard] {
                                        if (guard) guard->pick_image_clicked();
                                    });
    auto* remove = ui::outline_button("remove-image", remove_caption(), [guard] {
        if (guard) guard->remove_image_clicked();
    });
    buttons->addWidget(pick);
    buttons->addWidget(remove);
    buttons->addStretch(1);
    picker_column->addLayout(buttons);
    // The stretch gives this column all the width the thumbnail leaves, so the name line has as
    // much room as possible before it is cut short.
    picker_row->addLayout(picker_column, 1);
    picker_row->setAlignment(picker_column, Qt::AlignVCenter);
    auto* image_field = new ui::SettingField(image_label(), image_hint(), picker);
    image_field->setObjectName("image-row");

    auto* swatches = new QWidget;
    swatches->setObjectName("swatches");
    auto* swatch_row = new QHBoxLayout(swatches);
    swatch_row->setContentsMargins(0, 0, 0, 0);
    swatch_row->setSpacing(8);
    // The list is kept because the refresh has to reach each swatch; the row layout would give
    // them back only as plain widgets.
    const std::vector<form::ColorSwatch*> swatch_list =
        form::color_swatches(view, swatch_palette());
    for (form::ColorSwatch* swatch : swatch_list) swatch_row->addWidget(swatch);
    swatch_row->addStretch(1);
    auto* swatch_field = new ui::SettingField(swatch_label(initial.style), {}, swatches);
    swatch_field->setObjectName("color-row");

    // Blur and pixelation need neither: the block then takes no place at all.
    auto* block = new QWidget;
    block->setObjectName("censor-block");
    auto* block_column = new QVBoxLayout(block);
    block_column->setContentsMargins(0, 0, 0, 0);
    block_column->setSpacing(14);
    block_column->addWidget(image_field);
    block_column->addWidget(swatch_field);

    auto* scope = new form::OptionGroup("scope", {{0, scope_options()[0]}, {1, scope_options()[1]}},
                                        [guard](std::uint8_t value) {
                                            if (guard)
                                                guard->option_chosen(SettingGroup::Scope, value);
                                        });
    auto* scope_field = new ui::SettingField(scope_label(), {}, scope);
    scope_field->setObjectName("scope-row");

    auto* strength = new form::Slider(view, SliderKind::Strength);
    auto* strength_field = new ui::SettingField(strength_label(), {}, strength);
    strength_field->setObjectName("strength-row");

    // Both optional rows sit inside block, so the card gets four children and hiding the block
    // removes the two together.
    for (QWidget* child :
         std::initializer_list<QWidget*>{style_field, block, scope_field, strength_field})
        card->add_body(child);

    // The view is held by reference and the widgets as raw pointers, so this must not be called
    // after either is gone; the guard covers only the click handlers.
    auto refresh = [&view, card, style, style_field, block, image_field, thumbnail, name_line, pick,
                    remove, swatch_field, swatch_list, scope, scope_field, strength,
                    strength_field] {
        const core::Settings& settings = view.settings();
        const CensorBlock shown = censor_block(settings.style);
        const bool has_image = settings.censor_image.has_value();
        set_text(card->title(), title());

        style_field->set_label(style_label());
        style->refresh(static_cast<std::uint8_t>(settings.style), style_options());

        // Three cases: with Blur the block goes altogether; with Color it shows but the image row
        // is hidden; with Image both rows show. The swatch row is never hidden by itself, as it is
        // wanted whenever the block is.
        set_shown(block, shown != CensorBlock::None);
        set_shown(image_field, shown == CensorBlock::ImageAndSwatches);
        image_field->set_label(image_label());
        image_field->set_hint(image_hint());
        // The picture is read only while it can be seen.
        if (shown == CensorBlock::ImageAndSwatches)
            thumbnail->show_image(settings.censor_image, settings.censor_color);
        // Texts are set even for hidden rows, so a row that comes back is already right.
        name_line->set_text(image_name_line(settings.censor_image));
        pick->set_label(pick_image_caption(has_image));
        remove->set_label(remove_caption());
        // There is nothing to remove without a picture, and the pick button's caption depends on
        // the same flag.
        set_shown(remove, has_image);
        swatch_field->set_label(swatch_label(settings.style));
        // Each swatch gets the colour, since a change concerns the one left as well as the one
        // chosen.
        for (form::ColorSwatch* swatch : swatch_list) swatch->refresh(settings.censor_color);

        scope_field->set_label(scope_label());
        scope->refresh(static_cast<std::uint8_t>(settings.scope), scope_options());

        // The strength row has its own rule, apart from the block's, so a style could show both,
        // either or neither.
        set_shown(strength_field, shows_strength(settings.style));
        strength_field->set_label(strength_label());
        strength->refresh();
    };
    return {card, std::move(refresh)};
}

}  // namespace kestrovane::view::panels
