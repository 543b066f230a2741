#include "view/panels/settings_panel.hpp"

#include "view/main_view.hpp"

namespace kestrovane::view::panels {

struct SettingsPanel::Parts {};

SettingsPanel::SettingsPanel(MainView& view, QWidget* parent)
    : QScrollArea(parent), view_(view), parts_(std::make_unique<Parts>()) {
    setObjectName("settings");
}
SettingsPanel::~SettingsPanel() = default;
void SettingsPanel::refresh() {}

}  // namespace kestrovane::view::panels
