#pragma once

// The steps of the censor image import that need no view: working out the copy's name, checking
// the picture, copying it into the settings folder, and removing the previous copy. The view runs
// the check and the copy on Qt's pool and the rest on the UI thread.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "kestrovane/core/error.hpp"

namespace kestrovane::view {

// The chosen file name's extension in lower case: the text after the name's last ".", unless
// that "." is the name's first character; "png" when there is none.
[[nodiscard]] std::string censor_image_extension(const std::filesystem::path& chosen);

// "censor-image-" + the Unix seconds (a time before 1970 counts as 0) + "." + the extension.
[[nodiscard]] std::string censor_image_name(std::int64_t unix_seconds, std::string_view extension);

// Whether a file name has the form censor_image_name gives: "censor-image-", digits, "." and an
// extension as censor_image_extension gives it (no ".", already lower case).
[[nodiscard]] bool is_censor_image_name(std::string_view name);

// The current Unix time in whole seconds, 0 before 1970.
[[nodiscard]] std::int64_t unix_seconds_now();

// Reads the picture's size from its header and refuses one over 16384 × 16384 ("Bild zu groß:
// W × H (höchstens 16384 × 16384)"), then opens and decodes the whole picture with the engine's
// own loader, so only a picture the engine will show is taken (the loader has its own limits,
// also checked before decoding). The pixels are dropped.
[[nodiscard]] core::Result<void> check_censor_image(const std::filesystem::path& chosen);

// Creates the settings folder when missing (a failure shows in the copy) and copies the chosen
// file byte for byte to the folder under censor_image_name, over a file of that name. Returns the
// copy's path.
[[nodiscard]] core::Result<std::filesystem::path> copy_censor_image(
    const std::filesystem::path& chosen, std::string_view extension,
    const std::filesystem::path& settings_dir, std::int64_t unix_seconds);

// Deletes the previous censor picture when it is an earlier copy of this import: a regular file
// (not a link) directly in the settings folder with a censor_image_name, other than `destination`.
// The path comes from the settings file, which may be hand-edited or damaged, so anything else
// (the settings file, the log, a link, a file in a sub-folder or outside) is left alone. A failed
// deletion is ignored. Returns whether the file was deleted.
bool delete_previous_censor_image(const std::filesystem::path& previous,
                                  const std::filesystem::path& settings_dir,
                                  const std::filesystem::path& destination);

}  // namespace kestrovane::view
