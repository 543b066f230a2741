/*
 * Finds and prepares the per-user work folder and checks names meant to be a single path
 * component. work_dir_path only computes the location from the environment, while ensure_work_dir
 * also creates it and insists that it is a real folder, owned by this user and closed to others.
 */
#include "kestrovane/updater/work_dir.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kestrovane/core/settings.hpp"

namespace kestrovane::updater {
namespace {

std::string os_message(int error) { return std::strerror(error); }

core::Result<void> make_private_dir(const std::filesystem::path& dir) {
    // An existing folder is no error here; the checks below apply to it just as to a new one.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return core::fail(dir.string() + ": " + os_message(errno));
    }
    struct stat info {};
    // lstat: a link in our place could point anywhere, so it is refused rather than followed.
    if (::lstat(dir.c_str(), &info) != 0)
        return core::fail(dir.string() + ": " + os_message(errno));
    if (!S_ISDIR(info.st_mode)) return core::fail(dir.string() + " ist kein Ordner");
    if (info.st_uid != ::geteuid())
        return core::fail(dir.string() + " gehört einem anderen Benutzer");
    // Only access for group and others triggers the change: 0755 & 077 is 055, so the folder
    // becomes 0700, while 0500 stays as it is.
    if ((info.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
        return core::fail(dir.string() + ": " + os_message(errno));
    }
    return {};
}

}  // namespace

std::optional<std::filesystem::path> work_dir_path() {
    // A relative or empty value is ignored, since it would make the location depend on the current
    // directory.
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && cache[0] == '/') {
        return std::filesystem::path(cache) / "Kestrovane";
    }
    const std::optional<std::string> home = core::home_folder();
    if (!home) return std::nullopt;
    return std::filesystem::path(*home) / ".cache" / "Kestrovane";
}

core::Result<std::filesystem::path> ensure_work_dir() {
    const std::optional<std::filesystem::path> dir = work_dir_path();
    if (!dir) return core::fail(core::Error("kein Benutzerordner").context("Arbeitsordner"));
    std::error_code error;
    // Stops at the parent on purpose: create_directories would give the last folder ordinary umask
    // permissions, whereas make_private_dir creates it with 0700.
    std::filesystem::create_directories(dir->parent_path(), error);
    if (error) {
        return core::fail(core::Error(dir->parent_path().string() + ": " + error.message())
                              .context("Arbeitsordner"));
    }
    if (auto made = make_private_dir(*dir); !made) {
        return core::fail(std::move(made.error()).context("Arbeitsordner"));
    }
    return *dir;
}

bool is_plain_name(std::string_view name) {
    // The limit of 255 counts bytes, as Linux file systems do, so a name with umlauts reaches it
    // with fewer letters.
    if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || byte < 0x20 || byte == 0x7f) return false;
    }
    return true;
}

}  // namespace kestrovane::updater
