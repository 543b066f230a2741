#pragma once

// The signature of a release bundle: what is signed, the file that carries it, signing and
// checking.
//
// The listing covers every entry below the bundle folder except its top-level SIGNATURE, one line
// per entry, sorted by path (bytewise), each line ending in "\n":
//   <path> <type> <mode> <size> <sha256> <target>
// path     relative to the bundle, "." for the bundle folder itself, components joined by "/"
// type     "d" directory, "f" regular file, "l" symbolic link
// mode     the permission bits as four octal digits ("0000" for a link)
// size     a file's size in bytes, else "-"
// sha256   a file's SHA-256 as 64 lower-case hex digits, else "-"
// target   a link's target, else "-"
// Path and target are written with every byte below 0x21, 0x7f and "%" as "%" and two upper-case
// hex digits, so a line always has six fields.
// A tree with anything else (devices, FIFOs, sockets), a setuid/setgid/sticky bit, or a link whose
// target leaves the bundle has no listing: such a bundle can be neither signed nor verified.
//
// The signed message is the listing followed by the lines "key-id <key id>\n" and
// "version <version>\n". The key id is the first 16 hex digits (lower-case) of SHA-256 over the
// raw 32-byte Ed25519 public key. The version is the release's, as its manifest names it: signing
// it makes an older release, signed with the same key, unusable as a newer one.
//
// SIGNATURE (at most 4 KiB, lines end in "\n", nothing else in the file):
//   kestrovane-signature 2
//   key-id <16 hex digits>
//   version <the release's version: printable, no spaces>
//   ed25519 <128 lower-case hex digits: the signature>

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kestrovane/core/error.hpp"
#include "kestrovane/updater/install.hpp"

namespace kestrovane::updater {

inline constexpr std::string_view kSignatureFileName = "SIGNATURE";

// The parsed SIGNATURE file.
struct BundleSignature {
    std::string key_id;
    std::string version;
    std::array<std::uint8_t, 64> signature{};
};

[[nodiscard]] std::string key_id(const PublicKey& key);

// The listing of the tree as described above.
[[nodiscard]] core::Result<std::string> bundle_listing(const std::filesystem::path& bundle);

[[nodiscard]] core::Result<BundleSignature> parse_signature(std::string_view text);

// Reads and parses the bundle's SIGNATURE.
[[nodiscard]] core::Result<BundleSignature> read_signature(const std::filesystem::path& bundle);

// Signs the bundle as release `version` with an Ed25519 private key in PEM form and writes its
// SIGNATURE (replacing one that is there); gives the key id. A version that is not one (see
// parse_version) or holds a space or control character is refused.
[[nodiscard]] core::Result<std::string> sign_bundle(const std::filesystem::path& bundle,
                                                    std::string_view private_key_pem,
                                                    std::string_view version);

// Succeeds when SIGNATURE names this key and its signature holds over the tree's listing and the
// signed version now; gives that version.
[[nodiscard]] core::Result<std::string> verify_bundle(const std::filesystem::path& bundle,
                                                      const PublicKey& key);

}  // namespace kestrovane::updater
