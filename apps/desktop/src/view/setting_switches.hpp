#pragma once

// The settings panel's on/off switches: which setting each one flips, its element id, and the
// switch itself wired to MainView::switch_clicked. One table, so the id, the value shown and the
// field the click changes can never name different settings.
//
// Thread rules: UI thread only.

#include "kestrovane/core/settings.hpp"
#include "view/main_view.hpp"

namespace kestrovane::ui {
class ToggleSwitch;
}

namespace kestrovane::view {

[[nodiscard]] bool& switch_field(core::Settings& settings, SettingSwitch which);
[[nodiscard]] bool switch_value(const core::Settings& settings, SettingSwitch which);
[[nodiscard]] const char* switch_id(SettingSwitch which);

// A switch "<id>" showing the setting's current value; a click hands what it showed to
// MainView::switch_clicked, and does nothing once the view is gone.
[[nodiscard]] ui::ToggleSwitch* setting_switch(MainView& view, SettingSwitch which);

}  // namespace kestrovane::view
