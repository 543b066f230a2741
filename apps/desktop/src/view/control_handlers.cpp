#include "view/main_view.hpp"

namespace kestrovane::view {

void MainView::switch_clicked(SettingSwitch, bool) {}
void MainView::option_chosen(SettingGroup, std::uint8_t) {}
void MainView::swatch_clicked(std::array<std::uint8_t, 3>) {}
void MainView::category_clicked(core::Label, bool) {}
void MainView::remove_image_clicked() {}
void MainView::pick_image_clicked() {}
void MainView::check_update_clicked() {}
void MainView::slider_pressed(SliderKind, float) {}
void MainView::slider_dragged(float, bool) {}
void MainView::slider_released() {}

}  // namespace kestrovane::view
