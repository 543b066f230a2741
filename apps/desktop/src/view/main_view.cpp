#include "view/main_view.hpp"

#include <QSocketNotifier>
#include <QTimer>
#include <cctype>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "install/install_events.hpp"
#include "kestrovane/core/version.hpp"
#include "kestrovane/engine/engine.hpp"
#include "kestrovane/vcam/virtual_camera.hpp"
#include "preview/preview.hpp"
#include "shell/shell.hpp"
#include "ui/waker.hpp"
#include "view/listing_hand_off.hpp"
#include "view/main_window_ui.hpp"

namespace kestrovane::view {

namespace {

std::string trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return std::string(text);
}

}  // namespace

std::uint8_t source_tab_for(const std::optional<core::SourceId>& source) {
    if (!source) return kTabDisplays;
    if (source->is<core::SourceId::Window>()) return kTabWindows;
    if (source->is<core::SourceId::Camera>()) return kTabCameras;
    return kTabDisplays;
}

MainView::MainView(QWidget* parent) : MainView(Options{}, parent) {}

MainView::MainView(Options options, QWidget* parent)
    : QWidget(parent), options_(std::move(options)) {
    setObjectName("root");
    if (!options_.open_url)
        options_.open_url = [](const std::string& url) { shell::open_url(url); };

    settings_ = core::Settings::load();
    version_step();

    // The engine's notify holds the waker, so the fd lives as long as the engine might write it.
    waker_ = std::make_shared<ui::Waker>();
    engine_ = std::make_unique<engine::Engine>(settings_, [waker = waker_] { waker->wake(); });

    preview_ = new preview::Preview(engine_->shared(), preview::Look{}, this);

    ui::watch(waker_, this, [this] { engine_notify_pass(); });
    arm_tick();

    const auto strings = note_hotkeys();
    hotkeys_ = hotkeys::HotkeyRegistry({strings.blackout, strings.protection, strings.dump});

    setFocusPolicy(Qt::StrongFocus);
    setFocus();

    source_tab_ = source_tab_for(settings_.source);
    slider_tracks_ = {};
    install_ = std::make_shared<install::InstallStatus>();
    update_ = std::make_shared<updater::SharedUpdateState>();
    started_ = options_.now();
    discord_id_ = trimmed(options_.discord_client_id.value_or(KESTROVANE_DISCORD_CLIENT_ID));
    start_discord();

    listing_ = std::make_shared<ListingHandOff>();
    ui::watch(listing_->waker, this, [this] {
        std::optional<std::vector<core::SourceInfo>> listed;
        {
            std::lock_guard lock(listing_->mutex);
            listed = std::exchange(listing_->sources, std::nullopt);
        }
        if (listed) on_sources_listed(std::move(*listed));
    });

    build_ui();

    // Activation changes arrive through event() for the rest of the window's life.
    window_active_ = isActiveWindow();
    sync_preview();
    refresh_sources();

    // Set at all, even empty, means open the output window.
    if (std::getenv("KESTROVANE_PROJECTOR") != nullptr)
        QTimer::singleShot(1000, this, [this] { open_output_window(); });
}

void MainView::version_step() {
    if (settings_.last_version == core::kVersion) return;
    // Only a start after an update renews the camera, and only when one is installed.
    if (!settings_.last_version.empty() && vcam::find_camera_device())
        install::submit_quiet_activation(options_.activation);
    settings_.last_version = std::string(core::kVersion);
    // A failed save repeats the step at the next start; nothing to tell the user.
    [[maybe_unused]] const auto saved = settings_.save();
}

MainView::~MainView() {
    // Released in this order; Qt's children (timers, notifiers, widgets) go after this body.
    // A check or download waiting on the network ends at its next progress callback; asked first,
    // it winds down while the engine stops.
    update_thread_.request_stop();
    settings_ = core::Settings{};
    // Stop and join: capture and the camera stream end before anything below goes.
    engine_.reset();
    delete preview_.data();
    clearFocus();
    hotkeys_.manager.reset();
    hotkeys_.bindings.clear();
    hotkeys_.mouse_bindings.clear();
    hotkeys_.mouse.reset();
    sources_.clear();
    stats_ = {};
    status_ = {};
    slider_tracks_ = {};
    term_input_.reset();
    // The output window itself stays open until the program quits.
    output_window_ = {};
    insights_status_.reset();
    // A running installation wait or update thread keeps its own reference.
    install_.reset();
    if (update_thread_.joinable()) update_thread_.join();
    update_.reset();
    discord_id_.clear();
    // The last sender: the thread sees the channel closed. The stop request also cuts short a
    // wait on a slow peer, so this join is prompt.
    presence_tx_.reset();
    discord_thread_.request_stop();
    if (discord_thread_.joinable()) discord_thread_.join();
    last_presence_.reset();
}

std::shared_ptr<engine::Shared> MainView::shared() const {
    return engine_ ? engine_->shared() : nullptr;
}

void MainView::register_hotkeys(const NotedHotkeys& strings) {
    hotkeys::register_hotkeys(hotkeys_, {strings.blackout, strings.protection, strings.dump});
}

void MainView::start_discord() {
    if (discord_id_.empty()) return;
    auto [tx, rx] = core::unbounded<discord::PresenceMessage>();
    presence_tx_ = std::move(tx);
    auto discord_options =
        options_.discord ? *options_.discord : discord::DiscordOptions::from_environment();
    auto spawned = core::spawn_named(
        "kestrovane-discord",
        [rx = std::move(rx), id = discord_id_,
         discord_options = std::move(discord_options)](std::stop_token stop) mutable {
            discord::discord_thread(std::move(rx), std::move(id), std::move(discord_options),
                                    std::move(stop));
        });
    // Without the thread the sender stays; what it sends is never read, which is harmless.
    if (spawned) discord_thread_ = std::move(*spawned);
}

void MainView::update_presence() {
    if (!presence_tx_) return;
    auto next = discord::build_presence(settings_, blackout_);
    if (!discord::presence_changed(last_presence_, next)) return;
    // Unbounded: never waits. A send after the thread ended is dropped, which is fine.
    [[maybe_unused]] const bool sent = presence_tx_->send(next);
    last_presence_ = std::move(next);
}

}  // namespace kestrovane::view
