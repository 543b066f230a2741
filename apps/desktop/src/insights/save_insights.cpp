#include "view/main_view.hpp"

namespace kestrovane::view {

void MainView::save_insights() {}

}  // namespace kestrovane::view
