#include "view/main_view.hpp"

#include <QEvent>

#include "kestrovane/engine/engine.hpp"
#include "preview/preview.hpp"
#include "view/main_window_ui.hpp"

namespace kestrovane::view {

MainView::MainView(QWidget* parent) : MainView(Options{}, parent) {}

MainView::MainView(Options options, QWidget* parent)
    : QWidget(parent),
      options_(std::move(options)),
      install_(std::make_shared<install::InstallStatus>()),
      update_(std::make_shared<update::SharedUpdateState>()) {
    setObjectName("root");
    settings_ = core::Settings::load();
    engine_ = std::make_unique<engine::Engine>(settings_, [] {});
    preview_ = new preview::Preview(engine_->shared(), preview::Look{}, this);
    started_ = options_.now();
    build_ui();
}

MainView::~MainView() { engine_.reset(); }

std::shared_ptr<engine::Shared> MainView::shared() const {
    return engine_ ? engine_->shared() : nullptr;
}

NotedHotkeys MainView::note_hotkeys() const {
    return {settings_.hotkeys.blackout, settings_.hotkeys.protection, settings_.hotkeys.dump};
}

void MainView::settings_changed(const NotedHotkeys&) {}
void MainView::set_slider(SliderKind, float) {}
void MainView::send(engine::Command command) {
    if (engine_) engine_->send(std::move(command));
}
void MainView::tick_pass() {}
void MainView::engine_notify_pass() {}
void MainView::on_window_activation(bool active) { window_active_ = active; }
void MainView::sync_preview() {}
void MainView::refresh_sources() {}
void MainView::register_hotkeys(const NotedHotkeys&) {}
void MainView::update_presence() {}
void MainView::check_for_update(bool) {}
void MainView::install_update() {}
void MainView::changeEvent(QEvent* event) { QWidget::changeEvent(event); }
void MainView::arm_tick() {}
void MainView::on_sources_listed(std::vector<core::SourceInfo> sources) {
    sources_ = std::move(sources);
}

}  // namespace kestrovane::view
