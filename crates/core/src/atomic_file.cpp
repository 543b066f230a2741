#include "kestrovane/core/atomic_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "kestrovane/core/unique_fd.hpp"

namespace kestrovane::core {

namespace {

std::unexpected<Error> os_error(int err) { return fail(std::generic_category().message(err)); }

Result<void> write_and_sync(const std::filesystem::path& path, std::string_view bytes) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd) return os_error(errno);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_error(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    // The data must be on disk before the rename makes it the file, or a power cut could leave
    // an empty file behind.
    if (::fsync(fd.get()) != 0) return os_error(errno);
    // close can still report a deferred write error; such a file must not replace the old one.
    if (::close(fd.release()) != 0) return os_error(errno);
    return {};
}

}  // namespace

Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::path tmp = path;
    tmp += ".tmp";
    KV_TRY(write_and_sync(tmp, bytes));
    if (::rename(tmp.c_str(), path.c_str()) != 0) return os_error(errno);
    return {};
}

}  // namespace kestrovane::core
