#pragma once

// What the camera activation reports, turned into the status line the settings panel shows (or,
// for the quiet request after an update, only into a log line).
//
// Thread rules: the handlers run on the request's own thread ("kestrovane-activation"), never on
// the UI thread; they only take the InstallStatus mutex or log. The wait for the camera after a
// finished installation runs on a thread of its own that holds its own reference to the status.

#include <memory>

#include "install/install_status.hpp"
#include "kestrovane/camera_service/activation.hpp"
#include "kestrovane/vcam/install_event.hpp"

namespace kestrovane::install {

// Stores the event's text and flag; a finished installation without reboot also starts the wait
// for the camera device.
void on_install_event(const std::shared_ptr<InstallStatus>& status,
                      const vcam::InstallEvent& event);

// Only logs the event (the quiet request's handler).
void log_install_event(const vcam::InstallEvent& event);

// Waits up to 16 × 0.5 s for the camera device; when it never shows up, the status asks for a
// restart. Blocks the calling thread.
void camera_install_poll(const std::shared_ptr<InstallStatus>& status);

// Submits the activation request for the camera whose outcome goes into `status` through
// on_install_event; not awaited. The request keeps its own reference to `status`.
void submit_activation(const std::shared_ptr<InstallStatus>& status,
                       camera_service::ActivationOptions options);

// Submits the activation request for the camera whose outcome is only logged; not awaited. It
// never raises the password prompt: a set-up step it would need is reported as a failure.
void submit_quiet_activation(camera_service::ActivationOptions options);

}  // namespace kestrovane::install
