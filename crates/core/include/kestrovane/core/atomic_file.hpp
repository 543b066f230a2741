#pragma once

// Replacing a file so that a reader, a crash or a power cut only ever finds the old content or
// the new one, never a mix or an empty file.

#include <filesystem>
#include <string_view>

#include "kestrovane/core/error.hpp"

namespace kestrovane::core {

// Writes bytes to "<path>.tmp" in the same folder (created or truncated, permission bits 0o666
// reduced by the file-creation mask), flushes it to disk and renames it over path. The folder
// must exist. On failure the error text is the operating system's text for the failed step
// ("Permission denied") and path is unchanged; a failed write may leave a partial temporary
// file, a failed rename the complete one. Two writers of the same path must not overlap: they
// share the temporary file.
[[nodiscard]] Result<void> write_file_atomically(const std::filesystem::path& path,
                                                 std::string_view bytes);

}  // namespace kestrovane::core
