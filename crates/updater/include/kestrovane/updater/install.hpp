#pragma once

// Installing a downloaded release in place of the running program.
//
// A release is a tar archive of the folder "Kestrovane.app/" with "Kestrovane.app/SIGNATURE": an
// Ed25519 signature over the sorted list of every file's path, mode, size, SHA-256 and link target
// plus the signer's key id and the release's version. The key id plays the role of the developer
// identity: an update must come from the same signer as the installed program, and its signature
// must verify against the public key this build carries. The signed version must be the one the
// manifest offered and newer than the running program's, so no older release comes back.
//
// Steps: unpack into a private folder next to the archive ("<archive without extension>.mount"),
// verify the signature and the version, compare signers, copy the new bundle next to the
// installed one (".Kestrovane.app.update"), exchange the two (see bundle_swap.hpp), remove the
// unpacked folder, and start the new program (its path as the only argument, never through a
// shell). A failure before the exchange leaves the installed program in place, byte for byte;
// the exchange itself keeps a whole program at the installed path at every moment where the file
// system can exchange two folders at once.
//
// Thread rules: runs on the update thread; touches only the disk and starts one process.
//
// Error texts (outermost context first):
//   "Nur die installierte App kann sich aktualisieren"
//   "Update entpacken: <entry>: <reason>"   (the archive holds something other than a plain
//                                           bundle, or is damaged; nothing was unpacked)
//   "Kestrovane.app fehlt im Update"
//   "Signatur des Updates ungültig: <reason>"
//   "Update ist nicht vom selben Entwickler signiert"
//   "Signierte Version <signed> ist nicht die angebotene <manifest>"
//   "Update <signed> ist nicht neuer als die laufende Version <running>"
//   "App-Ordner"
//   "Update kopieren (Schreibrechte im Programme-Ordner?): <reason>"
//   "Alte Version verschieben: <os message>"
//   "Neue Version einsetzen: <os message>"
//   "Neustart: <os message>"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrovane/core/error.hpp"

namespace kestrovane::updater {

// An Ed25519 public key, raw.
using PublicKey = std::array<std::uint8_t, 32>;

// What an installation works on. The installed program's own target comes from install(); tests
// point one at a bundle of their own with a test key and a recording relaunch.
struct InstallTarget {
    std::filesystem::path bundle;         // the installed "….app" folder
    std::optional<PublicKey> public_key;  // none: every release is refused
    std::string offered_version;          // the manifest's version of this release
    std::string running_version;          // the installed program's
    // Starts the new program; gets the argument list (the program's path first and only). Its
    // error gets the context "Neustart".
    std::function<core::Result<void>(const std::vector<std::string>& argv)> relaunch;
};

// The bundle that holds the running program: /proc/self/exe resolved, three levels up
// (usr/bin/kestrovane → bin → usr → the bundle), when that folder's name ends in ".app".
[[nodiscard]] std::optional<std::filesystem::path> app_bundle_path();

// The public key this build was made with (none when it was built without one).
[[nodiscard]] std::optional<PublicKey> build_public_key();

// The signer's key id recorded in the bundle's SIGNATURE, none when it is missing, unreadable or
// "not set".
[[nodiscard]] std::optional<std::string> signing_team(const std::filesystem::path& bundle);

// The argument list that starts the program of an installed bundle.
[[nodiscard]] std::vector<std::string> relaunch_arguments(const std::filesystem::path& bundle);

// Starts argv[0] with argv one second from now, without waiting for it and without a shell; the
// child keeps this program's standard input and output. Errors are the operating system's message
// (a program that cannot be executed is caught here, before anything starts).
[[nodiscard]] core::Result<void> start_detached(const std::vector<std::string>& argv);

// Installs the release archive that the manifest offered as `version` for the running program
// (app_bundle_path, build_public_key, the running version, start_detached).
[[nodiscard]] core::Result<void> install(const std::filesystem::path& archive,
                                         std::string_view version);

// The same for a given target.
[[nodiscard]] core::Result<void> install_into(const std::filesystem::path& archive,
                                              const InstallTarget& target);

}  // namespace kestrovane::updater
