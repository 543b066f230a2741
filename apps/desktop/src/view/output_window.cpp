#include <utility>

#include "kestrovane/core/log.hpp"
#include "kestrovane/core/types.hpp"
#include "preview/projector.hpp"
#include "view/main_view.hpp"

namespace kestrovane::view {

void MainView::open_output_window() {
    OutputWindow taken = std::exchange(output_window_, OutputWindow{});
    if (!taken.window.isNull()) {
        // Closed and deleted now rather than at the next event-loop pass, so output_on is
        // already false when this call returns.
        taken.window->close();
        delete taken.window.data();
    } else if (const std::shared_ptr<engine::Shared> shared = this->shared()) {
        const core::Size2f size = core::output_size(settings_.resolution);
        const float aspect = size.width / size.height;
        shared->output_on.store(true, std::memory_order_relaxed);
        auto opened = projector::open_output_window(shared, aspect);
        if (!opened) {
            shared->output_on.store(false, std::memory_order_relaxed);
            KV_WARN("kestrovane::view", "Ausgabefenster: {}", opened.error().full_text());
        } else {
            projector::ProjectorView* window = *opened;
            // The output window is a top-level window of its own, but it does not outlive the
            // view that opened it.
            connect(this, &QObject::destroyed, window, [window] { delete window; });
            output_window_ = {window, window->preview()};
        }
    }
    render();
}

}  // namespace kestrovane::view
