#include "view/main_view.hpp"

namespace kestrovane::view {

void MainView::check_for_update(bool) {}
void MainView::install_update() {}

}  // namespace kestrovane::view
