#include <QKeyEvent>

#include "view/main_view.hpp"

namespace kestrovane::view {

void MainView::keyPressEvent(QKeyEvent* event) {
    // The own-words editor comes first: while it is open an armed recorder hears nothing.
    if (term_input_) {
        term_editor_key(*event);
        return;
    }
    if (recording_slot_ != kNone) {
        record_hotkey_key(*event);
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace kestrovane::view
