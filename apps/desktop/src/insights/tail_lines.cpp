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

// Collects the kept lines as they stream past, each cut to kMaxLineBytes, and joins them.
class LineJoiner {
public:
    void add(std::string_view bytes) {
        while (!bytes.empty()) {
            const std::size_t nl = bytes.find('\n');
            append(bytes.substr(0, nl));
            if (nl == std::string_view::npos) return;
            finish_line(true);
            bytes.remove_prefix(nl + 1);
        }
    }

    // A last line without a line end counts; a final line end has closed its line already.
    std::string take() && {
        if (!line_.empty() || cut_) finish_line(false);
        return std::move(out_);
    }

private:
    void append(std::string_view piece) {
        const std::size_t room = kMaxLineBytes + 1 - std::min(line_.size(), kMaxLineBytes + 1);
        line_.append(piece.substr(0, room));
        if (piece.size() > room) cut_ = true;
    }

    // Only a "\r" right before a line end is dropped.
    void finish_line(bool ended) {
        if (ended && !cut_ && line_.ends_with('\r')) line_.pop_back();
        if (line_.size() > kMaxLineBytes) {
            cut_ = true;
            line_.resize(kMaxLineBytes);
        }
        if (cut_) {
            // Back to the last whole character: a cut may fall inside a multi-byte sequence.
            for (int i = 0; i < 3 && !core::utf8::valid(line_); ++i) line_.pop_back();
        }
        if (lines_++ > 0) out_ += '\n';
        if (core::utf8::valid(line_)) {
            out_ += line_;
            if (cut_) out_ += kCutMarker;
        }
        line_.clear();
        cut_ = false;
    }

    std::string out_;
    std::string line_;
    bool cut_ = false;
    std::size_t lines_ = 0;
};

// Streams the bytes from `start` to `end` through the joiner; fewer when the file ends sooner
// (the program keeps writing, and may truncate, its own log while we read it). None on a read
// error.
std::optional<std::string> read_lines(int fd, off_t start, off_t end) {
    LineJoiner joiner;
    std::vector<char> block(kTailBlock);
    for (off_t offset = start; offset < end;) {
        const auto length = static_cast<std::size_t>(std::min<off_t>(end - offset, kTailBlock));
        const ssize_t r = ::pread(fd, block.data(), length, offset);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return std::nullopt;
        if (r == 0) break;
        joiner.add({block.data(), static_cast<std::size_t>(r)});
        offset += r;
    }
    return std::move(joiner).take();
}

}  // namespace

std::string tail_lines(const std::filesystem::path& path, std::size_t n) {
    // O_NONBLOCK: opening a FIFO that happens to carry the name must not hang the UI thread.
    return tail_lines_of(core::UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)),
                         n);
}

std::string tail_lines_of(const core::UniqueFd& file, std::size_t n) {
    if (n == 0 || !file) return {};
    struct stat st {};
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    const std::optional<off_t> start = start_of_tail(file.get(), st.st_size, n);
    if (!start) return {};
    return read_lines(file.get(), *start, st.st_size).value_or("");
}

}  // namespace kestrovane::insights
