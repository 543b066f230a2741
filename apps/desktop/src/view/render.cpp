#include "view/main_view.hpp"
#include "view/main_window_ui.hpp"

namespace kestrovane::view {

void MainView::build_ui() { ui_ = std::make_unique<MainWindowUi>(); }

void MainView::render() {}

void MainView::toggle_protection(bool) {}
void MainView::toggle_blackout(bool) {}
void MainView::dump_delay() {}
void MainView::accept_terms() {}

}  // namespace kestrovane::view
