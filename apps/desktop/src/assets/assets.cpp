/*
 * Answers lookups by scanning the embedded table from start to end: load stops at the first
 * exactly matching path, while list gathers the paths that share a prefix. Both return views, so
 * the file contents stay where they are.
 */
#include "assets/assets.hpp"

#include <span>

#include "assets/embedded.hpp"

namespace kestrovane::assets {
namespace {

std::span<const detail::EmbeddedFile> files() {
    return {detail::kEmbeddedFiles, detail::kEmbeddedFileCount};
}

}  // namespace

std::optional<std::string_view> Assets::load(std::string_view path) {
    for (const detail::EmbeddedFile& file : files()) {
        if (file.path == path) return file.bytes;
    }
    return std::nullopt;
}

std::vector<std::string_view> Assets::list(std::string_view prefix) {
    std::vector<std::string_view> paths;
    for (const detail::EmbeddedFile& file : files()) {
        if (file.path.starts_with(prefix)) paths.push_back(file.path);
    }
    return paths;
}

}  // namespace kestrovane::assets
