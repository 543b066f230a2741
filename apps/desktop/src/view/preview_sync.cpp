#include <QEvent>
#include <atomic>

#include "kestrovane/core/types.hpp"
#include "kestrovane/engine/engine.hpp"
#include "preview/preview.hpp"
#include "view/main_view.hpp"

namespace kestrovane::view {

bool MainView::event(QEvent* event) {
    // The top-level window passes these down to its visible children, so the view sees them
    // whether it is the window itself or sits inside one.
    if (event->type() == QEvent::WindowActivate)
        on_window_activation(true);
    else if (event->type() == QEvent::WindowDeactivate)
        on_window_activation(false);
    return QWidget::event(event);
}

void MainView::on_window_activation(bool active) {
    window_active_ = active;
    sync_preview();
}

void MainView::sync_preview() {
    const core::Size2f size = core::output_size(settings_.resolution);
    const std::uint8_t mode = !settings_.show_preview ? preview::kModeOff
                              : window_active_        ? preview::kModeLive
                                                      : preview::kModePaused;
    // The engine reads frames back for the preview only while this is set.
    engine_->shared()->preview_on.store(mode == preview::kModeLive, std::memory_order_relaxed);
    if (!preview_) return;
    preview::Look look = preview_->look();
    look.aspect = size.width / size.height;
    look.mode = mode;
    look.show_detections = settings_.show_detections;
    look.has_source = settings_.source.has_value();
    preview_->set_look(look);
}

}  // namespace kestrovane::view
