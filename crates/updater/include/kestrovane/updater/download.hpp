#pragma once

// The download of a release found by the check, its digest check, and the hand-over to the
// installation, publishing progress and outcome in the shared update state.
//
// Thread rules: runs on the update thread; the state's lock is held only to swap the value.
//
// Error texts: "Download: <client message>", "Keine Prüfsumme – Update verworfen",
// "Prüfsumme stimmt nicht – Download verworfen", and the installation's (install.hpp).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "kestrovane/core/error.hpp"
#include "kestrovane/updater/update_state.hpp"

namespace kestrovane::updater {

// Installs a verified download of the release the manifest offered as `version` (install() for
// the program; tests pass install_into with a target).
using InstallStep = std::function<core::Result<void>(const std::filesystem::path& archive,
                                                     const std::string& version)>;

// The progress shown for `received` bytes of a download announced with `size`: received divided by
// the larger of size and 1, at most 1.
[[nodiscard]] float download_progress(std::uint64_t received, std::uint64_t size);

// Downloads info.url into the private work folder ("kestrovane-update-<version>/<name>"), checks
// the digest and installs; ends in Restarting or Failed. A stop request aborts the transfer.
void update_install_thread(UpdateInfo info, std::shared_ptr<SharedUpdateState> state,
                           std::stop_token stop, const InstallStep& install_step);

}  // namespace kestrovane::updater
