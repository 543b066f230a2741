/*
 * Copies and removes trees by recursion, looking at each path with lstat so that a link is handled
 * as a link. Copies are created with owner-only access and get their final mode once their
 * contents are complete; removal goes the other way and widens folder modes first. copy_tree stops
 * at the first error and leaves what it has copied so far, so cleaning up is left to the caller.
 */
#include "tree_ops.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "kestrovane/core/unique_fd.hpp"

namespace kestrovane::updater {
namespace {

namespace fs = std::filesystem;

// The error number is passed as a value, so nothing done while the message is built can change it.
core::Result<void> os_fail(const fs::path& path, int error) {
    return core::fail(path.string() + ": " + std::strerror(error));
}

core::Result<void> copy_file(const fs::path& from, const fs::path& to, mode_t mode) {
    const core::UniqueFd in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!in) return os_fail(from, errno);
    const core::UniqueFd out(
        ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out) return os_fail(to, errno);
    std::vector<char> buffer(std::size_t{1} << 20);
    for (;;) {
        const ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return os_fail(from, errno);
        if (got == 0) break;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put =
                ::write(out.get(), buffer.data() + done, static_cast<std::size_t>(got - done));
            if (put < 0 && errno == EINTR) continue;
            // A write of 0 bytes sets no errno, so EIO stands in for it.
            if (put <= 0) return os_fail(to, put < 0 ? errno : EIO);
            done += put;
        }
    }
    if (::fchmod(out.get(), mode) != 0) return os_fail(to, errno);
    // Comes after fchmod, so success means that contents and mode have both been handed to the
    // disk.
    if (::fsync(out.get()) != 0) return os_fail(to, errno);
    return {};
}

}  // namespace

// Calls itself for each child, so files and links are accepted at from as well as folders.
core::Result<void> copy_tree(const fs::path& from, const fs::path& to) {
    struct stat info {};
    if (::lstat(from.c_str(), &info) != 0) return os_fail(from, errno);
    const mode_t mode = info.st_mode & 07777;
    if (S_ISLNK(info.st_mode)) {
        std::error_code error;
        const fs::path target = fs::read_symlink(from, error);
        if (error) return core::fail(from.string() + ": " + error.message());
        if (::symlink(target.c_str(), to.c_str()) != 0) return os_fail(to, errno);
        return {};
    }
    if (S_ISREG(info.st_mode)) return copy_file(from, to, mode);
    if (!S_ISDIR(info.st_mode))
        return core::fail(from.string() + ": weder Datei, Ordner noch Verweis");

    // Owner-only until the contents are in, then the folder's own mode (which may be read-only).
    if (::mkdir(to.c_str(), 0700) != 0) return os_fail(to, errno);
    std::error_code error;
    for (fs::directory_iterator it(from, error); !error && it != fs::directory_iterator();
         it.increment(error)) {
        KV_TRY(copy_tree(it->path(), to / it->path().filename()));
    }
    // An iteration error also ends the loop. Without this test, a folder that could not be read
    // would pass as a complete copy.
    if (error) return core::fail(from.string() + ": " + error.message());
    if (::chmod(to.c_str(), mode) != 0) return os_fail(to, errno);
    return {};
}

// Subfolders are removed by the recursion; files, links and the folder itself fall to remove_all
// at the end. A missing path returns at once.
void remove_tree(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return;
    if (S_ISDIR(info.st_mode)) {
        // Listing a folder and deleting from it need the owner's read, write and search bits; 0555
        // becomes 0755.
        if ((info.st_mode & S_IRWXU) != S_IRWXU)
            ::chmod(path.c_str(), (info.st_mode & 07777) | S_IRWXU);
        std::error_code error;
        for (fs::directory_iterator it(path, error); !error && it != fs::directory_iterator();
             it.increment(error)) {
            // is_directory follows links, hence the second test: a link to a folder is left to
            // remove_all, which deletes only the link.
            if (it->is_directory(error) && !it->is_symlink(error)) remove_tree(it->path());
        }
    }
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

}  // namespace kestrovane::updater
