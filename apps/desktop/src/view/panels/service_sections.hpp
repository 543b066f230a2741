#pragma once

// The settings panel's service cards, in order: Hotkeys (with the three recorder buttons),
// Discord (only when the view has a Discord application id), Language, Updates, Legal, Debug.
//
// Thread rules: UI thread only.

#include <vector>

#include "view/panels/panel_section.hpp"

namespace kestrovane::view {
class MainView;
}

namespace kestrovane::view::panels {

// Builds the cards (parented by the caller when placed); each refresh reads the view.
[[nodiscard]] std::vector<PanelSection> service_sections(MainView& view);

}  // namespace kestrovane::view::panels
