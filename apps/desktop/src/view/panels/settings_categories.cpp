// The Categories card: one switch per body part the panel offers.

#include "ui/blocks/panel_rows.hpp"
#include "view/form/label_checkboxes.hpp"
#include "view/main_view.hpp"
#include "view/panels/settings_look.hpp"
#include "view/panels/settings_sections.hpp"
#include "view/panels/settings_widgets.hpp"

namespace kestrovane::view::panels {

namespace {
QString title() { return tr_text("Categories", "Kategorien"); }
}  // namespace

PanelSection categories_section(MainView& view) {
    auto* card = new ui::SectionCard(title());
    card->setObjectName("categories-card");
    // The set of labels is copied from kCategories once, so which rows there are is settled when
    // the card is built.
    auto* rows = new form::LabelCheckboxes(
        view, std::vector<core::Label>(kCategories.begin(), kCategories.end()));
    rows->setObjectName("categories");
    card->add_body(rows);
    // Only returned, not run here, so the first call is the caller's. It holds raw pointers and
    // must not be called after the card is gone.
    auto refresh = [card, rows] {
        set_text(card->title(), title());
        rows->refresh();
    };
    return {card, std::move(refresh)};
}

}  // namespace kestrovane::view::panels
