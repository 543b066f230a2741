/*
 * Asks the update server whether a newer release exists and turns the answer into a state for the
 * UI. update_check_thread calls check_url, which loads latest.json, compares its version with the
 * running one and builds an UpdateInfo for this platform. An empty result means there is nothing
 * to offer, an error that the answer could not be had or used. The shared state is written once,
 * at the end, by replacing the whole value under its lock.
 */
#include "kestrovane/updater/check.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>

#include "http_client.hpp"
#include "kestrovane/core/log.hpp"
#include "kestrovane/core/utf8.hpp"
#include "kestrovane/core/version.hpp"
#include "kestrovane/updater/work_dir.hpp"

#ifndef KESTROVANE_UPDATE_BASE_URL
#define KESTROVANE_UPDATE_BASE_URL ""
#endif

namespace kestrovane::updater {
namespace {

// latest.json is a few hundred bytes; anything near this is not a manifest.
constexpr std::uint64_t kManifestLimit = 10ULL * 1024 * 1024;

// Lets callers append "/latest.json" without doubling the slash: "host/a//" becomes "host/a".
std::string without_trailing_slashes(std::string_view text) {
    while (text.ends_with('/')) text.remove_suffix(1);
    return std::string(text);
}

bool all_digits(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// A whole decimal number that fits into 64 bits.
std::optional<std::uint64_t> number(std::string_view text) {
    if (!all_digits(text)) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A number too large fails here; 18446744073709551616 is the first that does.
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

// The environment variable wins over the built-in address, unless its bytes are not valid UTF-8.
std::string base_url() {
    if (const char* set = std::getenv("KESTROVANE_UPDATE_URL");
        set != nullptr && core::utf8::valid(set)) {
        return without_trailing_slashes(set);
    }
    return without_trailing_slashes(KESTROVANE_UPDATE_BASE_URL);
}

// "v1.4.2" gives 1.4.2, "2" gives 2.0.0 and "1.x" gives 1.0.0: only the first piece has to be a
// number. A fourth piece is ignored.
std::optional<Version> parse_version(std::string_view text) {
    text = core::utf8::trim_whitespace(text);
    while (text.starts_with('v')) text.remove_prefix(1);
    // Suffixes are dropped before any comparison, so "1.4.0-beta" equals "1.4.0" and neither is
    // newer than the other.
    text = text.substr(0, text.find_first_of("-+"));

    std::array<std::string_view, 3> pieces{};
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const std::size_t dot = text.find('.');
        pieces[i] = text.substr(0, dot);
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    const std::optional<std::uint64_t> major = number(pieces[0]);
    if (!major) return std::nullopt;
    return Version{*major, number(pieces[1]).value_or(0), number(pieces[2]).value_or(0)};
}

core::Result<std::optional<UpdateInfo>> check_url(std::string_view base_address,
                                                  std::string_view running, std::stop_token stop) {
    const std::string base = without_trailing_slashes(base_address);

    std::string body;
    const BodySink collect = [&body](std::span<const char> piece) -> core::Result<void> {
        body.append(piece.data(), piece.size());
        return {};
    };
    HttpClient client = agent();
    if (auto got = client.get(base + "/latest.json", collect,
                              GetOptions{.max_body = kManifestLimit, .stop = stop});
        !got) {
        TransferError failure = std::move(got.error());
        return core::fail(std::move(failure.error)
                              .context(failure.phase == TransferPhase::Request
                                           ? "Update-Server nicht erreichbar"
                                           : "Update-Manifest"));
    }

    Manifest manifest = KV_TRY(parse_manifest(body), "Update-Manifest");

    const std::optional<Version> offered = parse_version(manifest.version);
    const std::optional<Version> current = parse_version(running);
    // A version that cannot be parsed, on either side, ends like an equal one: no update and no
    // error.
    if (!offered || !current || *offered <= *current) return std::nullopt;

    const auto entry = manifest.files.find(std::string(kPlatformKey));
    // A release without a file for this platform is no error; update_check_thread then reports
    // UpToDate.
    if (entry == manifest.files.end()) {
        KV_INFO("kestrovane_updater", "Version {} hat keine Datei für {}", manifest.version,
                kPlatformKey);
        return std::nullopt;
    }
    ManifestFile& file = entry->second;
    if (file.sha256.size() != 64) return core::fail("Manifest ohne gültige Prüfsumme");
    // The download compares this text exactly with its own digest, so upper-case digits have to be
    // lowered first: "AB" becomes "ab".
    std::ranges::transform(file.sha256, file.sha256.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });

    // Both end up as folder and file names in the work folder: one plain component each, or a
    // manifest could have us write outside it.
    if (!is_plain_name(manifest.version)) {
        return core::fail(
            core::Error("Ungültige Version: " + manifest.version).context("Update-Manifest"));
    }
    if (!is_plain_name(file.name)) {
        return core::fail(
            core::Error("Ungültiger Dateiname: " + file.name).context("Update-Manifest"));
    }

    // Has to come before the moves below, which take version and name away. An address given in
    // the manifest takes precedence over the built one.
    std::string url = file.url.empty() ? base + "/releases/" + manifest.version + "/" + file.name
                                       : std::move(file.url);
    return UpdateInfo{
        .version = std::move(manifest.version),
        .notes = std::move(manifest.notes),
        .page = std::move(manifest.page),
        .name = std::move(file.name),
        .url = std::move(url),
        .sha256 = std::move(file.sha256),
        .size = file.size,
    };
}

void update_check_thread(std::shared_ptr<SharedUpdateState> state, bool manual,
                         std::stop_token stop) {
    auto outcome = check_url(base_url(), core::kVersion, std::move(stop));
    UpdateState next{Idle{}};
    if (!outcome) {
        const std::string text = outcome.error().full_text();
        KV_INFO("kestrovane::view", "Update-Prüfung: {}", text);
        // Only a manual check shows its failure; otherwise the state goes back to Idle and the
        // text stays in the log.
        next = manual ? UpdateState{Failed{text}} : UpdateState{Idle{}};
    } else if (*outcome) {
        next = Available{std::move(**outcome)};
    } else {
        next = UpToDate{};
    }
    state->replace(std::move(next));
}

}  // namespace kestrovane::updater
