/*
 * Picks the folder for a saved report and derives its name from the given time, touching the disk
 * only to test for a directory.
 */
#include "insights/output_file.hpp"

#include <system_error>

namespace kestrovane::insights {

std::filesystem::path output_folder(const std::optional<std::string>& home,
                                    const std::filesystem::path& settings_dir) {
    if (home) {
        std::filesystem::path desktop = std::filesystem::path(*home) / "Desktop";
        std::error_code ec;
        // With an error_code a failed check returns false instead of throwing, so a Desktop that
        // cannot be examined falls back to the settings folder.
        if (std::filesystem::is_directory(desktop, ec)) return desktop;
    }
    return settings_dir;
}

std::string file_name(std::chrono::system_clock::time_point now) {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    // duration_cast truncates toward zero, so a moment within the second before 1970 also gives 0.
    return "kestrovane-insights-" + std::to_string(seconds < 0 ? 0 : seconds) + ".txt";
}

}  // namespace kestrovane::insights
