// Reading latest.json. The JSON library keeps the last of two equal keys without a word, which
// would let a manifest mean one thing to us and another to whoever checked it; so every object's
// keys are watched while parsing and a repeated one refuses the whole document.

#include <exception>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kestrovane/updater/check.hpp"

namespace kestrovane::updater {
namespace {

using nlohmann::json;

struct DuplicateKey : std::runtime_error {
    using std::runtime_error::runtime_error;
};

core::Error missing(std::string_view key) {
    return core::Error("missing field `" + std::string(key) + "`");
}

core::Error wrong_type(std::string_view key, std::string_view expected) {
    return core::Error("invalid type for `" + std::string(key) + "`: expected " +
                       std::string(expected));
}

// A string member: none when absent and not required.
core::Result<std::optional<std::string>> string_field(const json& object, std::string_view key,
                                                      bool required) {
    const auto found = object.find(key);
    if (found == object.end()) {
        if (required) return core::fail(missing(key));
        return std::optional<std::string>{};
    }
    if (!found->is_string()) return core::fail(wrong_type(key, "a string"));
    return found->get<std::string>();
}

core::Result<ManifestFile> read_file(const json& object) {
    if (!object.is_object()) return core::fail(wrong_type("files", "an object of objects"));
    ManifestFile file;
    file.url = KV_TRY(string_field(object, "url", false)).value_or("");
    file.sha256 = *KV_TRY(string_field(object, "sha256", true));
    file.name = *KV_TRY(string_field(object, "name", true));
    const auto size = object.find("size");
    if (size == object.end()) return core::fail(missing("size"));
    // Negative numbers and fractions are other JSON number kinds, as is a value beyond 64 bits.
    if (!size->is_number_unsigned()) {
        return core::fail(wrong_type("size", "an unsigned 64-bit integer"));
    }
    file.size = size->get<std::uint64_t>();
    return file;
}

}  // namespace

core::Result<Manifest> parse_manifest(std::string_view text) {
    // One set of seen keys per object that is open at the moment.
    std::vector<std::set<std::string>> open_objects;
    const json::parser_callback_t watch_keys = [&](int, json::parse_event_t event, json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start:
                open_objects.emplace_back();
                break;
            case json::parse_event_t::object_end:
                if (!open_objects.empty()) open_objects.pop_back();
                break;
            case json::parse_event_t::key:
                if (!open_objects.empty() &&
                    !open_objects.back().insert(parsed.get<std::string>()).second) {
                    throw DuplicateKey("duplicate field `" + parsed.get<std::string>() + "`");
                }
                break;
            default:
                break;
        }
        return true;
    };

    // The JSON library ends a document at a NUL byte as if the text stopped there, and ignores
    // whatever follows; other readers refuse it. JSON has no place for a raw NUL (inside a string
    // it must be escaped), so one anywhere refuses the manifest.
    if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
        return core::fail("NUL byte at offset " + std::to_string(nul));
    }

    json document;
    try {
        document = json::parse(text, watch_keys);
    } catch (const DuplicateKey& duplicate) {
        return core::fail(duplicate.what());
    } catch (const json::exception& error) {
        return core::fail(error.what());
    }

    if (!document.is_object()) return core::fail("invalid type: expected a JSON object");
    Manifest manifest;
    manifest.version = *KV_TRY(string_field(document, "version", true));
    manifest.notes = KV_TRY(string_field(document, "notes", false)).value_or("");
    manifest.page = KV_TRY(string_field(document, "page", false)).value_or("");
    const auto files = document.find("files");
    if (files == document.end()) return core::fail(missing("files"));
    if (!files->is_object()) return core::fail(wrong_type("files", "an object"));
    for (const auto& [platform, entry] : files->items()) {
        manifest.files.emplace(platform, KV_TRY(read_file(entry), "files." + platform));
    }
    return manifest;
}

}  // namespace kestrovane::updater
