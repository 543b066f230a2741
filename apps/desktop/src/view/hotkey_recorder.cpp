#include "view/main_view.hpp"

namespace kestrovane::view {

void MainView::hotkey_button_clicked(std::uint8_t) {}
void MainView::record_hotkey_key(const QKeyEvent&) {}
void MainView::record_mouse_button(Qt::MouseButton) {}

}  // namespace kestrovane::view
