#include "insights/tail_lines.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include "kestrovane/core/unique_fd.hpp"
#include "kestrovane/core/utf8.hpp"

namespace kestrovane::insights {

namespace {

// Reads up to `length` bytes at `offset`; fewer when the file ends sooner (the program keeps
// writing, and may truncate, its own log while we read it). None on a read error.
std::optional<std::string> read_at(int fd, off_t offset, std::size_t length) {
    std::string bytes(length, '\0');
    std::size_t got = 0;
    while (got < length) {
        const ssize_t r =
            ::pread(fd, bytes.data() + got, length - got, offset + static_cast<off_t>(got));
        if (r < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
    }
    bytes.resize(got);
    return bytes;
}

// Where the last n lines of the first `size` bytes begin: just after the n-th line end counted
// from the back, not counting a line end in the very last byte (it closes the last line rather
// than starting an empty one). None on a read error.
std::optional<off_t> start_of_tail(int fd, off_t size, std::size_t n) {
    off_t end = size;
    std::size_t seen = 0;
    std::vector<char> block(kTailBlock);
    while (end > 0) {
        const auto length = static_cast<std::size_t>(std::min<off_t>(end, kTailBlock));
        const off_t begin = end - static_cast<off_t>(length);
        std::size_t got = 0;
        while (got < length) {
            const ssize_t r =
                ::pread(fd, block.data() + got, length - got, begin + static_cast<off_t>(got));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return std::nullopt;  // shorter than fstat said: truncated under us
            got += static_cast<std::size_t>(r);
        }
        for (std::size_t i = length; i-- > 0;) {
            if (block[i] != '\n') continue;
            const off_t at = begin + static_cast<off_t>(i);
            if (at == size - 1) continue;
            if (++seen == n) return at + 1;
        }
        end = begin;
    }
    return 0;
}

// Splits at "\n" and drops a "\r" before each line end; a final line end closes the last line
// and adds nothing.
std::string join_lines(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        const bool ended = nl != std::string_view::npos;
        if (ended && line.ends_with('\r')) line.remove_suffix(1);
        out += line;
        if (!ended) break;
        text.remove_prefix(nl + 1);
        if (!text.empty()) out += '\n';
    }
    return out;
}

}  // namespace

std::string tail_lines(const std::filesystem::path& path, std::size_t n) {
    if (n == 0) return {};
    // O_NONBLOCK: opening a FIFO that happens to carry the name must not hang the UI thread.
    core::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return {};
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};

    const std::optional<off_t> start = start_of_tail(fd.get(), st.st_size, n);
    if (!start) return {};
    const std::optional<std::string> tail =
        read_at(fd.get(), *start, static_cast<std::size_t>(st.st_size - *start));
    if (!tail) return {};
    // A line end can never sit inside a multi-byte sequence, so the kept lines are whole
    // characters and can be checked on their own.
    if (!core::utf8::valid(*tail)) return {};
    return join_lines(*tail);
}

}  // namespace kestrovane::insights
