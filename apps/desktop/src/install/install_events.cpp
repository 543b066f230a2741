#include "install/install_events.hpp"

#include <chrono>
#include <string>
#include <thread>
#include <utility>

#include "kestrovane/core/i18n.hpp"
#include "kestrovane/core/log.hpp"
#include "kestrovane/core/thread.hpp"
#include "kestrovane/vcam/install.hpp"
#include "kestrovane/vcam/virtual_camera.hpp"
#include "shell/shell.hpp"

namespace kestrovane::install {

namespace {

using core::i18n::tr;

constexpr int kPollRounds = 16;
constexpr auto kPollInterval = std::chrono::milliseconds(500);

// The waits are given up rather than joined (nobody waits for them), so at most this many may run
// at once; one more install click than that joins its wait on the activation thread instead.
constexpr std::size_t kPollThreadLimit = 4;

std::string restart_text() {
    return std::string(tr("Installed. Restart your computer to finish.",
                          "Installiert. Starte den Computer neu, um abzuschließen."));
}

void start_poll(const std::shared_ptr<InstallStatus>& status) {
    static core::DetachBudget budget(kPollThreadLimit);
    // The body takes no stop token: detaching requests a stop, and the wait must run its course.
    auto started =
        core::spawn_named("kestrovane-install-poll",
                          std::function<void()>([status] { camera_install_poll(status); }));
    // A wait that cannot start leaves the "ready" text, which is what a present camera shows.
    if (!started) return;
    if (!budget.detach(*started)) started->join();
}

// Both requests differ only in what hears the outcome.
void submit_with(vcam::InstallHandler handler, camera_service::ActivationOptions options) {
    auto request = camera_service::ActivationRequest::activation_request_for_extension(
        std::string(shell::app_id()) + ".camera", std::move(options));
    request->set_delegate(vcam::Delegate::create(std::move(handler)));
    request->submit();
}

}  // namespace

void on_install_event(const std::shared_ptr<InstallStatus>& status,
                      const vcam::InstallEvent& event) {
    if (event.get_if<vcam::InstallEvent::NeedsApproval>()) {
        status->set(std::string(tr("Confirm the administrator prompt to continue.",
                                   "Bestätige die Administrator-Abfrage, um fortzufahren.")),
                    true);
    } else if (const auto* done = event.get_if<vcam::InstallEvent::Done>()) {
        if (done->reboot_required) {
            status->set(restart_text(), true);
        } else {
            status->set(std::string(tr("Installed. The camera is ready.",
                                       "Installiert. Die Kamera ist bereit.")),
                        true);
            start_poll(status);
        }
    } else if (const auto* failed = event.get_if<vcam::InstallEvent::Failed>()) {
        std::string text(tr("Failed", "Fehlgeschlagen"));
        text += ": ";
        text += failed->text;
        text += ". ";
        text += tr("The app must be signed and run from /Applications.",
                   "Die App muss signiert sein und aus /Programme gestartet werden.");
        status->set(std::move(text), false);
    }
}

void log_install_event(const vcam::InstallEvent& event) {
    KV_INFO("kestrovane::view", "Kamera-Extension aktualisiert: {}", vcam::debug_text(event));
}

void camera_install_poll(const std::shared_ptr<InstallStatus>& status) {
    for (int round = 0; round < kPollRounds; ++round) {
        // sleep_for resumes after a signal for the time that is left.
        std::this_thread::sleep_for(kPollInterval);
        if (vcam::find_camera_device()) return;
    }
    status->set(restart_text(), true);
}

void submit_activation(const std::shared_ptr<InstallStatus>& status,
                       camera_service::ActivationOptions options) {
    submit_with([status](vcam::InstallEvent event) { on_install_event(status, event); },
                std::move(options));
}

void submit_quiet_activation(camera_service::ActivationOptions options) {
    // Nobody asked for it: a password prompt out of nowhere would train the user to approve one.
    options.may_prompt = false;
    submit_with([](vcam::InstallEvent event) { log_install_event(event); }, std::move(options));
}

}  // namespace kestrovane::install
