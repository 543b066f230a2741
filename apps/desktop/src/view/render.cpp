#include "view/main_model.hpp"
#include "view/main_view.hpp"
#include "view/main_window_ui.hpp"

namespace kestrovane::view {

void MainView::build_ui() {
    ui_ = std::make_unique<MainWindowUi>(*this);
    render();
}

void MainView::render() {
    if (!ui_) return;
    // The update state is shared with the update threads: copy it under its lock, read the copy.
    const updater::UpdateState update = update_snapshot();
    const ViewInputs inputs{settings_, sources_, stats_, status_, blackout_};
    ui_->apply(main_model(inputs, update, last_update_check_.has_value()));
    ui_->refresh_panels();
}

}  // namespace kestrovane::view
