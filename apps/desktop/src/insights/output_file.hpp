#pragma once

// Where the insights file goes and what it is called.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace kestrovane::insights {

// "<home>/Desktop" when that is a directory (links followed), else the settings folder; also the
// settings folder when there is no home.
[[nodiscard]] std::filesystem::path output_folder(const std::optional<std::string>& home,
                                                  const std::filesystem::path& settings_dir);

// "kestrovane-insights-<Unix time in whole seconds>.txt"; a clock before 1970 gives 0, so two
// saves in the same second share the name and the later one replaces the file.
[[nodiscard]] std::string file_name(std::chrono::system_clock::time_point now);

}  // namespace kestrovane::insights
