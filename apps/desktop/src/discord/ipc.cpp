/*
 * Speaks a length-prefixed frame protocol over a non-blocking Unix stream socket. connect tries
 * the candidate paths in order and yields a client owning the open descriptor; send, read and
 * drain then each work against one deadline fixed at their start. When the kernel has no room or
 * no data, they go through wait, which also watches the owner's wake descriptor. Progress inside a
 * frame lives only in local variables, so a call that failed part-way cannot be resumed. After
 * shutdown, those three calls fail at their first check.
 */
#include "discord/ipc.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace kestrovane::discord {

namespace {

// Shifting instead of copying memory gives the same bytes on any host: 0x0102 is written as 02 01
// 00 00.
void put_le32(char* out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// The inverse of put_le32. Going through unsigned char matters where char is signed: byte FF must
// count as 255, not as -1.
std::uint32_t get_le32(const char* in) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= std::uint32_t{static_cast<unsigned char>(in[i])} << (8 * i);
    return value;
}

// Frames with more waiting behind them are still read by one drain, but a peer that floods the
// socket cannot keep the thread draining for ever.
constexpr int kMaxDrainedFrames = 64;

}  // namespace

// Opcode 1 with payload "{}" becomes ten bytes: 01 00 00 00, 02 00 00 00, then the two braces. The
// length field has 32 bits; send checks the payload against kMaxFrame first, so the narrowing cast
// loses nothing there.
std::string encode_frame(std::uint32_t opcode, std::string_view payload) {
    std::string out(kFrameHeader + payload.size(), '\0');
    put_le32(out.data(), opcode);
    put_le32(out.data() + 4, static_cast<std::uint32_t>(payload.size()));
    std::memcpy(out.data() + kFrameHeader, payload.data(), payload.size());
    return out;
}

// Builds 30 paths without touching the disk. For /run/user/1000 the first is
// /run/user/1000/discord-ipc-0 and the 21st is /run/user/1000/snap.discord/discord-ipc-0.
std::vector<std::filesystem::path> ipc_socket_candidates(const std::filesystem::path& runtime_dir) {
    static constexpr std::array<std::string_view, 3> kFolders{"", "app/com.discordapp.Discord",
                                                              "snap.discord"};
    std::vector<std::filesystem::path> out;
    for (const auto folder : kFolders) {
        const auto base = folder.empty() ? runtime_dir : runtime_dir / folder;
        for (int i = 0; i < 10; ++i) out.push_back(base / ("discord-ipc-" + std::to_string(i)));
    }
    return out;
}

bool usable_socket(const std::filesystem::path& path, uid_t owner) {
    struct stat info {};
    // lstat describes a symbolic link as a link, so the S_ISSOCK test below turns it down. A
    // missing path ends here.
    if (::lstat(path.c_str(), &info) != 0) return false;
    return S_ISSOCK(info.st_mode) && info.st_uid == owner;
}

core::Result<IpcClient> IpcClient::connect(std::span<const std::filesystem::path> candidates,
                                           uid_t owner, core::Duration timeout, int wake_fd) {
    for (const auto& path : candidates) {
        const std::string& name = path.native();
        sockaddr_un address{};
        // An equal length is refused too, because the path needs a terminating zero. The zeroed
        // address supplies it, as only the name's own bytes are copied in.
        if (name.size() >= sizeof(address.sun_path)) continue;
        if (!usable_socket(path, owner)) continue;
        core::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        // Failing to create a socket has nothing to do with this path, so the search ends instead
        // of moving on. A refused connection below only skips the candidate, and fd closes itself.
        if (!fd) return core::fail(std::string("socket: ") + std::strerror(errno));
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, name.data(), name.size());
        // A Unix socket connects at once or not at all; a full backlog (EAGAIN) counts as not.
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
            continue;
        return IpcClient(std::move(fd), timeout, wake_fd);
    }
    return core::fail("kein Discord-Socket");
}

// The only place where the deadline and the wake descriptor are looked at: a transfer that the
// kernel can serve at once finishes without either being checked.
core::Result<void> IpcClient::wait(short events, core::Instant deadline) const {
    while (true) {
        const auto left = deadline - core::Clock::now();
        if (left <= core::Duration::zero()) return core::fail("Zeitüberschreitung");
        // Rounding up turns 0.4 ms into 1 ms; rounding down would give poll a zero timeout and
        // spin until the deadline. The cap of 60000 below keeps the value within int, and a longer
        // wait simply goes round the loop again.
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        std::array<pollfd, 2> fds{pollfd{fd_.get(), events, 0}, pollfd{wake_fd_, POLLIN, 0}};
        const nfds_t count = wake_fd_ >= 0 ? 2 : 1;
        const int ready =
            ::poll(fds.data(), count, static_cast<int>(std::min<long long>(ms, 60000)));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return core::fail(std::string("poll: ") + std::strerror(errno));
        }
        // Checked before the socket, so a request to stop wins when both are ready.
        if (count == 2 && fds[1].revents != 0) return core::fail("abgebrochen");
        // Errors and hang-ups are left to the following read or write to report.
        if (fds[0].revents != 0) return {};
    }
}

core::Result<void> IpcClient::send(std::uint32_t opcode, std::string_view payload) {
    if (!fd_) return core::fail("nicht verbunden");
    if (payload.size() > kMaxFrame) return core::fail("Nachricht zu groß");
    const std::string frame = encode_frame(opcode, payload);
    const auto deadline = core::Clock::now() + timeout_;
    std::size_t sent = 0;
    while (sent < frame.size()) {
        // The kernel may take only part of the frame, hence the offset. MSG_NOSIGNAL turns a
        // vanished peer into an EPIPE error instead of a SIGPIPE, which would by default end the
        // process.
        const ssize_t n = ::send(fd_.get(), frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            KV_TRY(wait(POLLOUT, deadline));
            continue;
        }
        return core::fail(std::string("send: ") + std::strerror(errno));
    }
    return {};
}

// Fills exactly size bytes or fails. A size of zero returns without calling recv, so an empty
// payload is not mistaken for the end of the stream.
core::Result<void> IpcClient::read_exact(char* out, std::size_t size, core::Instant deadline) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::recv(fd_.get(), out + got, size - got, 0);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0) return core::fail("Verbindung beendet");
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            KV_TRY(wait(POLLIN, deadline));
            continue;
        }
        return core::fail(std::string("recv: ") + std::strerror(errno));
    }
    return {};
}

core::Result<Frame> IpcClient::read() {
    // One deadline for the whole frame: a peer that trickles bytes cannot stretch it.
    return read_until(core::Clock::now() + timeout_);
}

core::Result<Frame> IpcClient::read_until(core::Instant deadline) {
    if (!fd_) return core::fail("nicht verbunden");
    std::array<char, kFrameHeader> header{};
    KV_TRY(read_exact(header.data(), header.size(), deadline));
    Frame frame;
    frame.opcode = get_le32(header.data());
    const std::uint32_t length = get_le32(header.data() + 4);
    if (length > kMaxFrame) {
        // The rest of the stream cannot be trusted to line up with frames any more.
        shutdown();
        return core::fail("Antwort zu groß: " + std::to_string(length) + " Bytes");
    }
    // Sized only after the limit check above, so the peer's length field can claim at most
    // kMaxFrame bytes of memory.
    frame.payload.resize(length);
    KV_TRY(read_exact(frame.payload.data(), length, deadline));
    return frame;
}

core::Result<void> IpcClient::drain() {
    if (!fd_) return core::fail("nicht verbunden");
    const auto deadline = core::Clock::now() + timeout_;
    for (int i = 0; i < kMaxDrainedFrames; ++i) {
        pollfd p{fd_.get(), POLLIN, 0};
        // A zero timeout only asks whether something is there, so an idle connection returns at
        // once. A closed peer also shows as ready, and the read then reports the end of the
        // stream.
        const int ready = ::poll(&p, 1, 0);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return {};
        const Frame frame = KV_TRY(read_until(deadline));
        if (frame.opcode == opcode::kClose) return core::fail("Discord hat die Verbindung beendet");
    }
    // Reaching the frame limit is no error; what is left stays in the socket for the next pass.
    return {};
}

// May be called repeatedly: the emptied descriptor makes later calls return early.
void IpcClient::shutdown() {
    if (!fd_) return;
    ::shutdown(fd_.get(), SHUT_RDWR);
    fd_.reset();
}

}  // namespace kestrovane::discord
