#include "view/panels/service_sections.hpp"

#include "view/main_view.hpp"
#include "view/panels/service_cards.hpp"

namespace kestrovane::view::panels {

std::vector<PanelSection> service_sections(MainView& view) {
    std::vector<PanelSection> sections;
    sections.push_back(hotkeys_section(view));
    // Whether there is a Discord id is fixed for the view's life, so the card is made or not.
    if (view.discord_configured()) sections.push_back(discord_section(view));
    sections.push_back(language_section(view));
    sections.push_back(updates_section(view));
    sections.push_back(legal_section(view));
    sections.push_back(debug_section(view));
    return sections;
}

}  // namespace kestrovane::view::panels
