#pragma once

// The settings panel's own cards, each built once for the view with a refresh that reads the
// view: Output, Detection, Censor, Categories, and the engine notices at the panel's end. The
// Personal info card is in personal_info.hpp.
//
// Thread rules: UI thread only.

#include <vector>

#include "view/panels/panel_section.hpp"

namespace kestrovane::view {
class MainView;
}

namespace kestrovane::view::panels {

[[nodiscard]] PanelSection output_section(MainView& view);
[[nodiscard]] PanelSection detection_section(MainView& view);
[[nodiscard]] PanelSection censor_section(MainView& view);
[[nodiscard]] PanelSection categories_section(MainView& view);
// One box per notice ("notice-detector", "notice-scene", "notice-text", "notice-capture"), in that
// order, each shown only while it applies.
[[nodiscard]] std::vector<PanelSection> engine_notices(MainView& view);

}  // namespace kestrovane::view::panels
