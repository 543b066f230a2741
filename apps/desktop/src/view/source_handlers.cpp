#include "view/main_view.hpp"

namespace kestrovane::view {

void MainView::source_tab_chosen(std::uint8_t) {}
void MainView::source_row_clicked(const core::SourceId&) {}
void MainView::grant_screen_clicked() {}
void MainView::grant_camera_clicked() {}

}  // namespace kestrovane::view
