#include "view/main_view.hpp"

namespace kestrovane::view {

void MainView::open_output_window() {}

}  // namespace kestrovane::view
