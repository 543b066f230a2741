#pragma once

// The update check: the server's manifest latest.json, the version comparison, and the worker that
// publishes the outcome in the shared update state.
//
// Thread rules: check_url blocks on the network; it runs on the update thread, never the UI thread.
//
// Error texts (outermost first, joined by ": "):
//   "Update-Server nicht erreichbar: <client message>"
//   "Update-Manifest: <reader message>"   (also a manifest name or version that is not one plain
//                                          file name)
//   "Manifest ohne gültige Prüfsumme"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <tuple>

#include "kestrovane/core/error.hpp"
#include "kestrovane/updater/update_state.hpp"

namespace kestrovane::updater {

// The manifest's entry for the platform this program runs on.
inline constexpr std::string_view kPlatformKey = "linux-x86_64";

struct ManifestFile {
    std::string url;  // empty when absent
    std::string sha256;
    std::string name;
    std::uint64_t size = 0;
};

struct Manifest {
    std::string version;
    std::string notes;  // empty when absent
    std::map<std::string, ManifestFile> files;
    std::string page;  // empty when absent
};

// (major, minor, patch).
using Version = std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>;

// KESTROVANE_UPDATE_URL when set and valid UTF-8, else the built-in address; trailing "/" removed.
[[nodiscard]] std::string base_url();

[[nodiscard]] std::optional<Version> parse_version(std::string_view text);

// Reads latest.json; a duplicate key, a missing required key or a wrong JSON type is an error.
[[nodiscard]] core::Result<Manifest> parse_manifest(std::string_view json);

// None: nothing newer to install. A stop request ends the request early (an error).
[[nodiscard]] core::Result<std::optional<UpdateInfo>> check_url(std::string_view base,
                                                                std::string_view running,
                                                                std::stop_token stop = {});

// The check worker's body: runs check_url(base_url(), running version) and stores the outcome.
// The stop token lets the view's release end a check that waits on the network.
void update_check_thread(std::shared_ptr<SharedUpdateState> state, bool manual,
                         std::stop_token stop = {});

}  // namespace kestrovane::updater
