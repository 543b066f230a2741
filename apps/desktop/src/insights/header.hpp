#pragma once

// The desktop program's part of the insights file: the window flags and the tails of the
// program's log, its last crash log and any update logs. The engine's report prints it near the
// top.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace kestrovane::insights {

// How many lines of each log the header keeps.
inline constexpr std::size_t kLogLines = 400;
inline constexpr std::size_t kCrashLines = 80;
inline constexpr std::size_t kUpdateLogLines = 120;

// The folders the updater leaves behind start with this.
inline constexpr std::string_view kUpdateFolderPrefix = "kestrovane-update-";

struct HeaderInputs {
    bool window_active = false;
    bool show_preview = false;
    bool visible_in_captures = false;
    // Holds "kestrovane.log" and "crash.log".
    std::filesystem::path settings_dir;
    // The updater's work folder; none when there is no home to put it in.
    std::optional<std::filesystem::path> update_dir;
    // The crash log's age is measured against this.
    std::chrono::system_clock::time_point now;
};

// The header text. Nothing here fails: a missing program log gives an empty log section, a
// missing crash log or update folder no section at all.
[[nodiscard]] std::string header_text(const HeaderInputs& inputs);

// Whole minutes between a file's modification and `now`; 0 when the modification lies ahead.
[[nodiscard]] long long age_minutes(std::chrono::system_clock::time_point modified,
                                    std::chrono::system_clock::time_point now);

}  // namespace kestrovane::insights
