#include "kestrovane/media/capture/camera.hpp"
#include "kestrovane/media/capture/screen.hpp"
#include "view/main_view.hpp"

namespace kestrovane::view {

void MainView::source_tab_chosen(std::uint8_t tab) {
    // View state only: the stored source stays whatever tab shows. The listing's start renders;
    // while one runs the new tab shows at the next render.
    source_tab_ = tab;
    refresh_sources();
}

void MainView::source_row_clicked(const core::SourceId& id) {
    const NotedHotkeys noted = note_hotkeys();
    if (settings_.source && *settings_.source == id) {
        settings_.source.reset();
    } else {
        settings_.source = id;
    }
    settings_changed(noted);
}

void MainView::check_source_permissions() {
    source_permissions_.screen =
        options_.screen_access ? options_.screen_access() : media::screen_capture_access();
    const auto camera = options_.camera_authorization ? options_.camera_authorization()
                                                      : media::camera_authorization_status();
    source_permissions_.camera = camera == media::CameraAuthorization::Authorized;
}

// Linux has nothing to ask for either permission: the button looks again and lists again, so a
// display that became reachable or a device whose access was fixed shows at once.
void MainView::recheck_sources() {
    const bool running = listing_sources_;
    check_source_permissions();
    refresh_sources();
    // A running listing drops the new one, and with it its render.
    if (running) render();
}

void MainView::grant_screen_clicked() { recheck_sources(); }
void MainView::grant_camera_clicked() { recheck_sources(); }

}  // namespace kestrovane::view
