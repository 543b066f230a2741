#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "kestrovane/core/panic.hpp"
#include "kestrovane/updater/check.hpp"
#include "kestrovane/updater/download.hpp"
#include "kestrovane/updater/install.hpp"
#include "view/main_view.hpp"

namespace kestrovane::view {

namespace {

// A check may replace only a settled state: over Checking it would race the running check, and
// over Downloading, Installing or Restarting it would lose the installation's outcome (and with
// Restarting, the program's exit for the new version).
bool accepts_check(const updater::UpdateState& state) {
    return std::holds_alternative<updater::Idle>(state) ||
           std::holds_alternative<updater::UpToDate>(state) ||
           std::holds_alternative<updater::Failed>(state);
}

// "https:" or "http:", the scheme in any case.
bool is_web_page(std::string_view address) {
    const auto has_scheme = [address](std::string_view scheme) {
        return address.size() > scheme.size() &&
               std::ranges::equal(address.substr(0, scheme.size()), scheme, [](char a, char b) {
                   return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b;
               });
    };
    return has_scheme("https:") || has_scheme("http:");
}

}  // namespace

void MainView::check_for_update(bool manual) {
    if (!manual && std::getenv("KESTROVANE_NO_UPDATE") != nullptr) return;
    if (!accepts_check(update_->clone())) return;

    last_update_check_ = options_.now();
    // The previous check or installation has settled the state, so its thread is at its end.
    if (update_thread_.joinable()) update_thread_.join();
    update_->replace(updater::Checking{});
    auto spawned =
        core::spawn_named("kestrovane-update", [state = update_, manual](std::stop_token stop) {
            updater::update_check_thread(state, manual, std::move(stop));
        });
    if (!spawned) core::panic("update thread: " + spawned.error().full_text());
    update_thread_ = std::move(*spawned);
}

void MainView::install_update() {
    const updater::UpdateState state = update_->clone();
    const auto* available = std::get_if<updater::Available>(&state);
    if (available == nullptr) return;

    if (!updater::app_bundle_path()) {
        // The address comes from the server: only a web page goes to the desktop's opener, never
        // a file:, a custom scheme that starts a program, or anything else it might act on.
        if (is_web_page(available->info.page)) options_.open_url(available->info.page);
        return;
    }

    update_->replace(updater::Downloading{0.0f});
    if (update_thread_.joinable()) update_thread_.join();
    auto spawned = core::spawn_named("kestrovane-update", [info = available->info, state = update_](
                                                              std::stop_token stop) mutable {
        updater::update_install_thread(
            std::move(info), state, std::move(stop),
            [](const std::filesystem::path& archive, const std::string& version) {
                return updater::install(archive, version);
            });
    });
    if (!spawned) core::panic("update thread: " + spawned.error().full_text());
    update_thread_ = std::move(*spawned);
    render();
}

}  // namespace kestrovane::view
