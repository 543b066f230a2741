#include <string>

#include "install/install_events.hpp"
#include "kestrovane/core/i18n.hpp"
#include "view/main_view.hpp"

namespace kestrovane::view {

void MainView::request_camera_install() {
    // Every click starts over, also while an earlier request is still waiting: each outcome
    // replaces the text as it arrives.
    install_->set(std::string(core::i18n::tr("Requesting…", "Wird angefragt…")), true);
    install::submit_activation(install_, options_.activation);
    render();
}

}  // namespace kestrovane::view
