#include "kestrovane/updater/download.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "http_client.hpp"
#include "kestrovane/core/unique_fd.hpp"
#include "kestrovane/updater/work_dir.hpp"
#include "sha256.hpp"

namespace kestrovane::updater {
namespace {

// A release archive is far below this; a longer body is not one.
constexpr std::uint64_t kArchiveLimit = 4ULL * 1024 * 1024 * 1024;
// The body streams through pieces of this size; the file is never held in memory.
constexpr std::size_t kPieceSize = 1024 * 1024;

std::string os_message(int error) { return std::strerror(error); }

// The version's folder inside the private work folder; it must be our own directory, not a link.
core::Result<std::filesystem::path> download_dir(const std::string& version) {
    const std::filesystem::path work = KV_TRY(ensure_work_dir());
    const std::filesystem::path dir = work / ("kestrovane-update-" + version);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return core::fail(dir.string() + ": " + os_message(errno));
    struct stat info {};
    if (::lstat(dir.c_str(), &info) != 0)
        return core::fail(dir.string() + ": " + os_message(errno));
    if (!S_ISDIR(info.st_mode)) return core::fail(dir.string() + " ist kein Ordner");
    return dir;
}

// Opened when the first piece arrives (after the request succeeded), written and digested piece by
// piece.
class DownloadFile {
public:
    explicit DownloadFile(std::filesystem::path path) : path_(std::move(path)) {}

    [[nodiscard]] core::Result<void> open() {
        if (fd_) return {};
        // O_NOFOLLOW: a link planted in our place is refused, never written through.
        fd_.reset(
            ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd_) return core::fail(path_.string() + ": " + os_message(errno));
        return {};
    }

    [[nodiscard]] core::Result<void> write(std::span<const char> piece) {
        KV_TRY(open());
        while (!piece.empty()) {
            const ssize_t written = ::write(fd_.get(), piece.data(), piece.size());
            if (written < 0) {
                if (errno == EINTR) continue;
                return core::fail(os_message(errno));
            }
            if (written == 0) return core::fail("failed to write whole buffer");
            piece = piece.subspan(static_cast<std::size_t>(written));
        }
        return {};
    }

    [[nodiscard]] core::Result<void> close() {
        if (!fd_) return {};
        if (::close(fd_.release()) != 0)
            return core::fail(path_.string() + ": " + os_message(errno));
        return {};
    }

    void remove() {
        fd_.reset();
        ::unlink(path_.c_str());
    }

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    core::UniqueFd fd_;
};

core::Result<void> download_and_install(const UpdateInfo& info, SharedUpdateState& state,
                                        const std::stop_token& stop,
                                        const InstallStep& install_step) {
    // The manifest was checked already; these two still become path components right here.
    if (!is_plain_name(info.version)) return core::fail("Ungültige Version: " + info.version);
    if (!is_plain_name(info.name)) return core::fail("Ungültiger Dateiname: " + info.name);

    const std::filesystem::path dir = KV_TRY(download_dir(info.version));
    DownloadFile file(dir / info.name);

    Sha256 digest = KV_TRY(Sha256::start());

    std::uint64_t received = 0;
    const BodySink store = [&](std::span<const char> piece) -> core::Result<void> {
        KV_TRY(file.write(piece));
        digest.update(piece);
        received += piece.size();
        state.replace(Downloading{download_progress(received, info.size)});
        return {};
    };
    HttpClient client = agent();
    if (auto got = client.get(
            info.url, store,
            GetOptions{.max_body = kArchiveLimit, .piece_size = kPieceSize, .stop = stop});
        !got) {
        TransferError failure = std::move(got.error());
        if (failure.phase == TransferPhase::Request)
            return core::fail(std::move(failure.error).context("Download"));
        return core::fail(std::move(failure.error));
    }
    // An empty body never reached the sink: the file still has to exist.
    KV_TRY(file.open());

    const std::string actual = digest.hex_digest();

    if (!info.sha256) return core::fail("Keine Prüfsumme – Update verworfen");
    if (actual != *info.sha256) {
        file.remove();
        return core::fail("Prüfsumme stimmt nicht – Download verworfen");
    }
    KV_TRY(file.close());
    state.replace(Installing{});
    return install_step(file.path(), info.version);
}

}  // namespace

float download_progress(std::uint64_t received, std::uint64_t size) {
    const double fraction =
        static_cast<double>(received) / static_cast<double>(std::max<std::uint64_t>(size, 1));
    return static_cast<float>(std::min(fraction, 1.0));
}

void update_install_thread(UpdateInfo info, std::shared_ptr<SharedUpdateState> state,
                           std::stop_token stop, const InstallStep& install_step) {
    if (auto done = download_and_install(info, *state, stop, install_step); !done) {
        state->replace(Failed{done.error().full_text()});
        return;
    }
    state->replace(Restarting{});
}

}  // namespace kestrovane::updater
