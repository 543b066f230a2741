/*
 * Replaces the installed app bundle with a downloaded release and starts the new one. install()
 * gathers the facts about the running program and passes them to install_into(), which unpacks the
 * archive into a private folder, lets swap_in() check and place the bundle, and then relaunches.
 * swap_in() verifies the signature before it trusts the version, compares the signing keys of both
 * bundles, and leaves the installed bundle alone until a full copy lies beside it.
 */
#include "kestrovane/updater/install.hpp"

#include <sys/stat.h>

#include <string_view>
#include <system_error>

#include "bundle_swap.hpp"
#include "hex.hpp"
#include "kestrovane/core/version.hpp"
#include "kestrovane/updater/bundle_signature.hpp"
#include "kestrovane/updater/check.hpp"
#include "tar_reader.hpp"
#include "tree_ops.hpp"

namespace kestrovane::updater {
namespace {

namespace fs = std::filesystem;

// Being constexpr lets the static_assert below reject a malformed build key at compile time. An
// empty text passes that assert but yields no key here, and swap_in() then refuses the update.
constexpr std::optional<PublicKey> parse_public_key(std::string_view hex) {
    PublicKey key{};
    if (!from_hex(hex, key, HexCase::Either)) return std::nullopt;
    return key;
}

constexpr std::string_view kBuildKey = KESTROVANE_UPDATE_PUBLIC_KEY;
static_assert(kBuildKey.empty() || parse_public_key(kBuildKey).has_value(),
              "KESTROVANE_UPDATE_PUBLIC_KEY must be empty or 64 hex digits");

// The unpacked release is removed on every way out once it exists.
class UnpackedRelease {
public:
    explicit UnpackedRelease(fs::path folder) : folder_(std::move(folder)) {}
    ~UnpackedRelease() { remove_tree(folder_); }
    UnpackedRelease(const UnpackedRelease&) = delete;
    UnpackedRelease& operator=(const UnpackedRelease&) = delete;

private:
    fs::path folder_;
};

// The signature vouches for the version only once it has verified; before that the text could
// say anything.
core::Result<void> check_version(const std::string& signed_version, const InstallTarget& target) {
    // The signed version must be the very text that was offered, so a genuine but different
    // release is turned down.
    if (signed_version != target.offered_version) {
        return core::fail("Signierte Version " + signed_version + " ist nicht die angebotene " +
                          target.offered_version);
    }
    const std::optional<Version> fresh = parse_version(signed_version);
    const std::optional<Version> running = parse_version(target.running_version);
    // An unreadable version on either side counts as a refusal, and so does an equal one: a
    // release signed 1.4.0 is refused while 1.4.0 runs.
    if (!fresh || !running || *fresh <= *running) {
        return core::fail("Update " + signed_version +
                          " ist nicht neuer als die laufende Version " + target.running_version);
    }
    return {};
}

core::Result<void> swap_in(const fs::path& mount, const InstallTarget& target) {
    // Declared first so that each return below removes the unpacked folder.
    const UnpackedRelease unpacked(mount);

    const fs::path fresh = mount / kBundleName;
    struct stat info {};
    // lstat does not follow links, so a symbolic link with the bundle's name is refused even if it
    // leads to a folder.
    if (::lstat(fresh.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return core::fail("Kestrovane.app fehlt im Update");
    }
    if (!target.public_key) {
        return core::fail(core::Error("dieses Programm nimmt keine Updates an")
                              .context("Signatur des Updates ungültig"));
    }
    const std::string signed_version =
        KV_TRY(verify_bundle(fresh, *target.public_key), "Signatur des Updates ungültig");
    KV_TRY(check_version(signed_version, target));

    const std::optional<std::string> installed_team = signing_team(target.bundle);
    const std::optional<std::string> fresh_team = signing_team(fresh);
    // A bundle without a usable key id never matches, not even another one without.
    if (!installed_team || !fresh_team || *installed_team != *fresh_team) {
        return core::fail("Update ist nicht vom selben Entwickler signiert");
    }

    const fs::path folder = target.bundle.parent_path();
    // A bare relative name such as Kestrovane.app has no parent path.
    if (folder.empty()) return core::fail("App-Ordner");
    const fs::path staging = folder / ".Kestrovane.app.update";
    const fs::path backup = folder / ".Kestrovane.app.old";
    // Leftovers of an interrupted attempt would otherwise get in the way of the copy and the swap.
    remove_tree(staging);
    remove_tree(backup);
    KV_TRY(copy_tree(fresh, staging), "Update kopieren (Schreibrechte im Programme-Ordner?)");
    KV_TRY(swap_bundles(target.bundle, staging, backup));
    return {};
}

}  // namespace

std::optional<fs::path> app_bundle_path() {
    std::error_code error;
    fs::path path = fs::canonical("/proc/self/exe", error);
    if (error) return std::nullopt;
    // Three steps up from /opt/Kestrovane.app/usr/bin/kestrovane give /opt/Kestrovane.app;
    // reaching the root earlier means there is no bundle.
    for (int level = 0; level < 3; ++level) {
        if (!path.has_parent_path() || path.parent_path() == path) return std::nullopt;
        path = path.parent_path();
    }
    if (path.extension() != ".app") return std::nullopt;
    return path;
}

std::optional<PublicKey> build_public_key() { return parse_public_key(kBuildKey); }

std::optional<std::string> signing_team(const fs::path& bundle) {
    const core::Result<BundleSignature> signature = read_signature(bundle);
    // An unreadable signature and the literal key id "not set" both count as no team.
    if (!signature || signature->key_id == "not set") return std::nullopt;
    return signature->key_id;
}

std::vector<std::string> relaunch_arguments(const fs::path& bundle) {
    return {(bundle / "usr/bin/kestrovane").string()};
}

core::Result<void> install(const fs::path& archive, std::string_view version) {
    const std::optional<fs::path> bundle = app_bundle_path();
    if (!bundle) return core::fail("Nur die installierte App kann sich aktualisieren");
    // The bundle path is resolved before the swap and used again for the relaunch.
    return install_into(archive, InstallTarget{.bundle = *bundle,
                                               .public_key = build_public_key(),
                                               .offered_version = std::string(version),
                                               .running_version = std::string(core::kVersion),
                                               .relaunch = start_detached});
}

core::Result<void> install_into(const fs::path& archive, const InstallTarget& target) {
    // Works on a copy of the path: update.tar gives update.mount in the same folder.
    const fs::path mount = fs::path(archive).replace_extension("mount");
    // A folder left from an earlier attempt could hold anything; start from an empty private one.
    remove_tree(mount);
    std::error_code ignored;
    // mkdir creates a single level, so the parents come first.
    fs::create_directories(mount.parent_path(), ignored);
    (void)::mkdir(mount.c_str(), 0700);
    KV_TRY(unpack_release(archive, mount), "Update entpacken");

    KV_TRY(swap_in(mount, target));
    // By now the new bundle is in place and the unpacked folder is gone; an error here means that
    // only the restart failed.
    KV_TRY(target.relaunch(relaunch_arguments(target.bundle)), "Neustart");
    return {};
}

}  // namespace kestrovane::updater
