// Placeholder until the installation lands; every entry point refuses.
#include "kestrovane/updater/install.hpp"

namespace kestrovane::updater {

// Callers see the same empty result as for a program that runs outside a bundle.
std::optional<std::filesystem::path> app_bundle_path() { return std::nullopt; }
std::optional<PublicKey> build_public_key() { return std::nullopt; }
std::optional<std::string> signing_team(const std::filesystem::path&) { return std::nullopt; }
// The one function here with a real result: /opt/Kestrovane.app gives the single argument
// /opt/Kestrovane.app/usr/bin/kestrovane.
std::vector<std::string> relaunch_arguments(const std::filesystem::path& bundle) {
    return {(bundle / "usr/bin/kestrovane").string()};
}
core::Result<void> start_detached(const std::vector<std::string>&) {
    return core::fail("Neustart");
}
core::Result<void> install(const std::filesystem::path&) {
    return core::fail("Nur die installierte App kann sich aktualisieren");
}
// Fails before looking at the target, so its relaunch function is not called.
core::Result<void> install_into(const std::filesystem::path&, const InstallTarget&) {
    return core::fail("Nur die installierte App kann sich aktualisieren");
}

}  // namespace kestrovane::updater
