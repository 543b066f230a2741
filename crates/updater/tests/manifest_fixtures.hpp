#pragma once

// Manifests and digests for the check and download tests.

#include <openssl/evp.h>

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kestrovane::updater::testing {

// 64 lower-case hex digits.
inline std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (unsigned i = 0; i < length; ++i) {
        text.push_back(kDigits[digest[i] >> 4]);
        text.push_back(kDigits[digest[i] & 0x0f]);
    }
    return text;
}

// One file entry as the server writes it.
inline nlohmann::json file_entry(std::string name, std::string sha256, std::uint64_t size,
                                 std::string url = "") {
    nlohmann::json entry = {
        {"name", std::move(name)}, {"sha256", std::move(sha256)}, {"size", size}};
    if (!url.empty()) entry["url"] = std::move(url);
    return entry;
}

// A manifest offering `version` with one entry under `platform`.
inline std::string manifest_json(std::string version, nlohmann::json entry,
                                 std::string platform = "linux-x86_64") {
    nlohmann::json manifest = {{"version", std::move(version)},
                               {"notes", "Neu: schneller"},
                               {"page", "https://example.invalid/releases"},
                               {"files", {{std::move(platform), std::move(entry)}}}};
    return manifest.dump();
}

}  // namespace kestrovane::updater::testing
