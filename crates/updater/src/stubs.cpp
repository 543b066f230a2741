// Placeholders until the updater's pieces land; every entry point refuses.
#include "kestrovane/updater/check.hpp"
#include "kestrovane/updater/download.hpp"
#include "kestrovane/updater/install.hpp"
#include "kestrovane/updater/work_dir.hpp"

namespace kestrovane::updater {

std::optional<std::filesystem::path> app_bundle_path() { return std::nullopt; }
std::optional<PublicKey> build_public_key() { return std::nullopt; }
std::optional<std::string> signing_team(const std::filesystem::path&) { return std::nullopt; }
// Pure path building, so it answers as usual while its neighbours refuse.
std::vector<std::string> relaunch_arguments(const std::filesystem::path& bundle) {
    return {(bundle / "usr/bin/kestrovane").string()};
}
core::Result<void> start_detached(const std::vector<std::string>&) {
    return core::fail("Neustart");
}
core::Result<void> install(const std::filesystem::path&) {
    return core::fail("Nur die installierte App kann sich aktualisieren");
}
core::Result<void> install_into(const std::filesystem::path&, const InstallTarget&) {
    return core::fail("Nur die installierte App kann sich aktualisieren");
}

std::string base_url() { return {}; }
// No text parses as a version here, so a caller must handle the empty result.
std::optional<Version> parse_version(std::string_view) { return std::nullopt; }
core::Result<Manifest> parse_manifest(std::string_view) { return core::fail("Update-Manifest"); }
// Reports a failure of the Result itself, which differs from a successful Result that holds an
// empty optional.
core::Result<std::optional<UpdateInfo>> check_url(std::string_view, std::string_view) {
    return core::fail("Update-Server nicht erreichbar");
}
// No check takes place; the shared state is set to Idle straight away. The pointer is used
// unchecked, so state must not be null.
void update_check_thread(std::shared_ptr<SharedUpdateState> state, bool) { state->replace(Idle{}); }
// Publishes the failure at once, without calling the install step or looking at the stop token.
void update_install_thread(UpdateInfo, std::shared_ptr<SharedUpdateState> state, std::stop_token,
                           const InstallStep&) {
    state->replace(Failed{"Download"});
}

}  // namespace kestrovane::updater
