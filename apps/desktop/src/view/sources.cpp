#include <mutex>
#include <utility>

#include "kestrovane/media/capture/sources.hpp"
#include "ui/pool_task.hpp"
#include "view/listing_hand_off.hpp"
#include "view/main_view.hpp"

namespace kestrovane::view {

void MainView::refresh_sources() {
    // At most one listing runs; a request meanwhile is dropped, not queued.
    if (listing_sources_) return;
    listing_sources_ = true;
    check_source_permissions();
    render();
    // The task holds only the hand-off, never the view: a view that is gone never takes the list,
    // and the pool's wait for running tasks at exit touches nothing of it.
    ui::start_pool_task([hand_off = listing_, list = options_.list_sources] {
        auto listed = list ? list() : media::list_sources();
        {
            std::lock_guard lock(hand_off->mutex);
            hand_off->sources = std::move(listed);
        }
        hand_off->waker->wake();
    });
}

void MainView::on_sources_listed(std::vector<core::SourceInfo> sources) {
    sources_ = std::move(sources);
    listing_sources_ = false;
    render();
}

}  // namespace kestrovane::view
