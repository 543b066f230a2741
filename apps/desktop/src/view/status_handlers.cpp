#include <variant>

#include "kestrovane/engine/command.hpp"
#include "view/main_view.hpp"

namespace kestrovane::view {

void MainView::toggle_protection(bool shown) {
    const NotedHotkeys noted = note_hotkeys();
    settings_.protection_enabled = !shown;
    settings_changed(noted);
}

void MainView::toggle_blackout(bool shown) {
    // Blackout is a state of this run only: the settings stay as they are and nothing is saved.
    blackout_ = !shown;
    send(engine::Command{engine::Command::Blackout{blackout_}});
    sync_preview();
    render();
}

void MainView::dump_delay() {
    // The button may still be on screen from before the delay was set to zero.
    if (settings_.stream_delay_ms != 0) {
        if (status_.delay_live) {
            send(engine::Command{engine::Command::RebuildDelay{}});
        } else {
            send(engine::Command{engine::Command::DiscardDelay{}});
        }
        status_.delay_live = !status_.delay_live;
    }
    render();
}

void MainView::accept_terms() {
    const NotedHotkeys noted = note_hotkeys();
    settings_.accepted_terms = 1;
    settings_changed(noted);
}

}  // namespace kestrovane::view
