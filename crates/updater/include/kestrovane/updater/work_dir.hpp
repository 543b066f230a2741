#pragma once

// The updater's private work folder: downloads and unpacked releases live here, never in the
// shared /tmp, where another user could pre-create or swap a path between our steps.
//
// The folder is $XDG_CACHE_HOME/Kestrovane when that variable is an absolute path, else
// <home>/.cache/Kestrovane. It must be a real directory (not a link) owned by this user with no
// access for group or others; a folder of ours with looser bits is tightened, one owned by someone
// else is refused.

#include <filesystem>
#include <optional>
#include <string_view>

#include "kestrovane/core/error.hpp"

namespace kestrovane::updater {

// The folder's path, without touching the disk; none when neither variable gives a home.
[[nodiscard]] std::optional<std::filesystem::path> work_dir_path();

// Creates the folder (and missing parents) with mode 0700 and checks it as described above.
// Errors: "Arbeitsordner: <reason>".
[[nodiscard]] core::Result<std::filesystem::path> ensure_work_dir();

// One path component that is safe to join to a folder: not empty, at most 255 bytes, no "/",
// no NUL or other control character, and neither "." nor "..".
[[nodiscard]] bool is_plain_name(std::string_view name);

}  // namespace kestrovane::updater
