#include "view/main_view.hpp"

namespace kestrovane::view {

void MainView::term_editor_key(const QKeyEvent&) {}
void MainView::add_text_term() {}
void MainView::term_input_clicked() {}
void MainView::term_add_clicked() {}
void MainView::remove_term_clicked(std::size_t, const std::string&) {}

}  // namespace kestrovane::view
