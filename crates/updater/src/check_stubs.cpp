// Placeholder until the check and the download land.
#include "kestrovane/updater/check.hpp"
#include "kestrovane/updater/download.hpp"

namespace kestrovane::updater {

std::string base_url() { return {}; }
// None for every text, so a comparison of versions has nothing to work on.
std::optional<Version> parse_version(std::string_view) { return std::nullopt; }
core::Result<Manifest> parse_manifest(std::string_view) { return core::fail("Update-Manifest"); }
core::Result<std::optional<UpdateInfo>> check_url(std::string_view, std::string_view) {
    return core::fail("Update-Server nicht erreichbar");
}
// Goes straight to Idle whatever the flag says, so no check ends in Failed.
void update_check_thread(std::shared_ptr<SharedUpdateState> state, bool) { state->replace(Idle{}); }
void update_install_thread(UpdateInfo, std::shared_ptr<SharedUpdateState> state, std::stop_token,
                           const InstallStep&) {
    // Nothing is downloaded and the install step is not called.
    state->replace(Failed{"Download"});
}

}  // namespace kestrovane::updater
