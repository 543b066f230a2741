#pragma once

// Whole-tree operations on bundles: a copy that keeps modes and links, and a removal that also
// gets through folders without write permission.

#include <filesystem>

#include "kestrovane/core/error.hpp"

namespace kestrovane::updater {

// Copies the tree at from (a directory) to to, which must not exist: directories, regular files
// with their permission bits, and symbolic links as links (never followed). Errors carry the path.
[[nodiscard]] core::Result<void> copy_tree(const std::filesystem::path& from,
                                           const std::filesystem::path& to);

// Removes path and everything below it; a link is removed itself, never followed. Read-only
// folders inside are opened up first, since a release may well carry some. Failures are ignored.
void remove_tree(const std::filesystem::path& path);

}  // namespace kestrovane::updater
