#include "insights/header.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <system_error>

#include "insights/tail_lines.hpp"
#include "kestrovane/core/unique_fd.hpp"

namespace kestrovane::insights {

namespace {

std::string_view flag(bool value) { return value ? "true" : "false"; }

std::chrono::system_clock::time_point modified_at(const struct stat& st) {
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) +
            std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

void append_crash_log(std::string& out, const std::filesystem::path& settings_dir,
                      std::chrono::system_clock::time_point now) {
    const std::filesystem::path crash = settings_dir / "crash.log";
    struct stat st {};
    if (::stat(crash.c_str(), &st) != 0) return;
    out += "\n## crash.log (vor " + std::to_string(age_minutes(modified_at(st), now)) +
           " min geschrieben)\n";
    out += tail_lines(crash, kCrashLines);
    out += "\n";
}

// Only what the updater itself could have left there counts: regular files in real folders. A
// link (to ~/.ssh/id_rsa, say) is passed over rather than followed into the report.
void append_update_logs(std::string& out, const std::filesystem::path& update_dir) {
    std::error_code ec;
    std::filesystem::directory_iterator folders(update_dir, ec);
    if (ec) return;
    for (const auto end = std::filesystem::directory_iterator(); folders != end;
         folders.increment(ec)) {
        if (ec) return;
        // The prefix is plain ASCII, so comparing the raw bytes gives the same answer as reading
        // the name with invalid sequences replaced.
        if (!folders->path().filename().string().starts_with(kUpdateFolderPrefix)) continue;
        const core::UniqueFd folder(
            ::open(folders->path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!folder) continue;
        std::error_code inner;
        std::filesystem::directory_iterator logs(folders->path(), inner);
        if (inner) continue;
        for (; logs != end; logs.increment(inner)) {
            if (inner) break;
            const std::filesystem::path& log = logs->path();
            if (log.extension() != ".log") continue;
            // Opened below the folder just checked, without following a link; a name that is
            // anything but a regular file by then reads as nothing and adds no section.
            const core::UniqueFd file(::openat(folder.get(), log.filename().c_str(),
                                               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            struct stat st {};
            if (!file || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            out += "\n## Update-Log " + log.string() + "\n";
            out += tail_lines_of(file, kUpdateLogLines);
            out += "\n";
        }
    }
}

}  // namespace

long long age_minutes(std::chrono::system_clock::time_point modified,
                      std::chrono::system_clock::time_point now) {
    if (modified > now) return 0;
    return std::chrono::duration_cast<std::chrono::seconds>(now - modified).count() / 60;
}

std::string header_text(const HeaderInputs& inputs) {
    std::string out;
    out += "Fenster aktiv: ";
    out += flag(inputs.window_active);
    out += " \u00B7 Vorschau: ";
    out += flag(inputs.show_preview);
    out += " \u00B7 App in Aufnahmen sichtbar: ";
    out += flag(inputs.visible_in_captures);
    out += "\n";

    out += "\n## Log (Ende)\n";
    out += tail_lines(inputs.settings_dir / "kestrovane.log", kLogLines);
    out += "\n";

    append_crash_log(out, inputs.settings_dir, inputs.now);
    if (inputs.update_dir) append_update_logs(out, *inputs.update_dir);
    return out;
}

}  // namespace kestrovane::insights
