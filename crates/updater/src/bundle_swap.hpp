#pragma once

// Puts a staged bundle in place of the installed one, keeping a valid bundle at the installed path
// at every moment except between the two renames, and putting the old one back if the second
// rename fails.

#include <filesystem>

#include "kestrovane/core/error.hpp"

namespace kestrovane::updater {

// bundle → backup, then staging → bundle; on success the backup is removed.
// Errors: "Alte Version verschieben: <os message>", "Neue Version einsetzen: <os message>" (the
// old bundle is back in place by then).
[[nodiscard]] core::Result<void> swap_bundles(const std::filesystem::path& bundle,
                                              const std::filesystem::path& staging,
                                              const std::filesystem::path& backup);

}  // namespace kestrovane::updater
