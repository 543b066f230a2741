#pragma once

// Puts a staged bundle in place of the installed one.
//
// Where the file system can exchange two folders in one step (renameat2 with RENAME_EXCHANGE),
// the installed path holds a whole program at every moment. Where it refuses, two renames do the
// work: the installed path is empty between them, and if the second one fails the old bundle is
// put back, which may itself fail (then the old bundle stays at the backup path).

#include <filesystem>

#include "kestrovane/core/error.hpp"

namespace kestrovane::updater {

// Exchanges staging and bundle, falling back to swap_by_renames where the file system refuses an
// exchange; on success only the new bundle is left. Errors: those of swap_by_renames, and
// "Neue Version einsetzen: <os message>" when the exchange failed for another reason (then
// nothing has moved).
[[nodiscard]] core::Result<void> swap_bundles(const std::filesystem::path& bundle,
                                              const std::filesystem::path& staging,
                                              const std::filesystem::path& backup);

// bundle → backup, then staging → bundle; on success the backup is removed.
// Errors: "Alte Version verschieben: <os message>", "Neue Version einsetzen: <os message>" (the
// old bundle has been moved back by then, unless that failed too).
[[nodiscard]] core::Result<void> swap_by_renames(const std::filesystem::path& bundle,
                                                 const std::filesystem::path& staging,
                                                 const std::filesystem::path& backup);

}  // namespace kestrovane::updater
