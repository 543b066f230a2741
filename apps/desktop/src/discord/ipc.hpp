#pragma once

// The local connection to the Discord client: a Unix stream socket "discord-ipc-N" in the user's
// runtime folder, carrying frames of a 32-bit little-endian opcode, a 32-bit little-endian
// payload length and the payload (compact JSON).
//
// The peer is another program and may be anything that took the name, so nothing it sends is
// trusted: a frame longer than kMaxFrame drops the connection before anything is allocated, every
// read and write has a deadline, and only a socket file that this user owns is connected to.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestrovane/core/clock.hpp"
#include "kestrovane/core/error.hpp"
#include "kestrovane/core/unique_fd.hpp"

namespace kestrovane::discord {

namespace opcode {
inline constexpr std::uint32_t kHandshake = 0;
inline constexpr std::uint32_t kFrame = 1;
inline constexpr std::uint32_t kClose = 2;
}  // namespace opcode

// The largest payload sent or accepted. Discord's replies to our commands are a few hundred bytes.
inline constexpr std::size_t kMaxFrame = 64 * 1024;
inline constexpr std::size_t kFrameHeader = 8;

// The header and payload of one frame as they go on the wire.
[[nodiscard]] std::string encode_frame(std::uint32_t opcode, std::string_view payload);

struct Frame {
    std::uint32_t opcode = 0;
    std::string payload;
};

// Where the Discord client may listen, in the order tried: discord-ipc-0 to -9 in the runtime
// folder itself, then in the folders the Flatpak and Snap packages of Discord use inside it.
[[nodiscard]] std::vector<std::filesystem::path> ipc_socket_candidates(
    const std::filesystem::path& runtime_dir);

// Whether `path` itself (not a link's target) is a socket owned by `owner`. In a shared folder
// another user could put a socket under the expected name and read what we send.
[[nodiscard]] bool usable_socket(const std::filesystem::path& path, uid_t owner);

class IpcClient {
public:
    // Connects to the first candidate that is a usable socket and accepts. Every later read or
    // write fails after `timeout`, or at once when `wake_fd` (if not -1) becomes readable: the
    // owner's way of ending a wait early. The caller keeps `wake_fd` open while this lives.
    [[nodiscard]] static core::Result<IpcClient> connect(
        std::span<const std::filesystem::path> candidates, uid_t owner, core::Duration timeout,
        int wake_fd);

    IpcClient(IpcClient&&) noexcept = default;
    IpcClient& operator=(IpcClient&&) noexcept = default;
    IpcClient(const IpcClient&) = delete;
    IpcClient& operator=(const IpcClient&) = delete;
    ~IpcClient() = default;

    [[nodiscard]] core::Result<void> send(std::uint32_t opcode, std::string_view payload);
    [[nodiscard]] core::Result<Frame> read();
    // Reads and drops the frames that have already arrived (the replies to our commands), so the
    // peer never blocks on a full socket. A close notice or the end of the stream is an error:
    // the connection is gone. One deadline covers the whole pass, so a peer that trickles frames
    // cannot hold the thread for longer than one time limit.
    [[nodiscard]] core::Result<void> drain();
    // Shuts the socket down in both directions and closes it.
    void shutdown();

private:
    IpcClient(core::UniqueFd fd, core::Duration timeout, int wake_fd)
        : fd_(std::move(fd)), timeout_(timeout), wake_fd_(wake_fd) {}

    // Waits until the socket is ready for `events` or the deadline passes.
    [[nodiscard]] core::Result<void> wait(short events, core::Instant deadline) const;
    [[nodiscard]] core::Result<void> read_exact(char* out, std::size_t size,
                                                core::Instant deadline);
    [[nodiscard]] core::Result<Frame> read_until(core::Instant deadline);

    core::UniqueFd fd_;
    core::Duration timeout_;
    int wake_fd_ = -1;
};

}  // namespace kestrovane::discord
