// The local connection to Discord against real sockets: where it looks, which sockets it trusts,
// and how it copes with a peer that lies about frame sizes or stops answering.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "discord/ipc.hpp"
#include "kestrovane/core/testing/temp_dir.hpp"
#include "kestrovane/core/unique_fd.hpp"

namespace kestrovane::discord {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
namespace fs = std::filesystem;

// A listening socket; connections wait in its backlog until the test accepts them.
class Listener {
public:
    explicit Listener(const fs::path& path) {
        fd_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        fs::create_directories(path.parent_path());
        EXPECT_EQ(::bind(fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)),
                  0);
        EXPECT_EQ(::listen(fd_.get(), 4), 0);
    }
    core::UniqueFd accept() {
        return core::UniqueFd(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    }
    // Whether a connection waits to be accepted (a Unix socket's connect completes into the
    // backlog, so this is settled as soon as connect returned).
    bool pending() const {
        pollfd p{fd_.get(), POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }

private:
    core::UniqueFd fd_;
};

void write_raw(int fd, const std::string& bytes) {
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

TEST(DiscordSockets, SearchOrderIsTheRuntimeFolderThenFlatpakThenSnap) {
    const auto candidates = ipc_socket_candidates("/run/user/1000");
    ASSERT_EQ(candidates.size(), 30u);
    EXPECT_EQ(candidates[0], fs::path("/run/user/1000/discord-ipc-0"));
    EXPECT_EQ(candidates[9], fs::path("/run/user/1000/discord-ipc-9"));
    EXPECT_EQ(candidates[10], fs::path("/run/user/1000/app/com.discordapp.Discord/discord-ipc-0"));
    EXPECT_EQ(candidates[20], fs::path("/run/user/1000/snap.discord/discord-ipc-0"));
    EXPECT_EQ(candidates[29], fs::path("/run/user/1000/snap.discord/discord-ipc-9"));
}

TEST(DiscordSockets, OnlyASocketOfThisUserIsUsable) {
    core::testing::TempDir dir("kv-discord");
    const fs::path socket = dir.path() / "discord-ipc-0";
    Listener listener(socket);
    std::ofstream(dir.path() / "file") << "x";
    fs::create_directory(dir.path() / "folder");
    fs::create_symlink(socket, dir.path() / "link");
    const uid_t me = ::geteuid();
    struct Case {
        const char* name;
        fs::path path;
        uid_t owner;
        bool usable;
    };
    const Case cases[] = {
        {"own socket", socket, me, true},
        {"socket of another user", socket, me + 1, false},
        {"regular file", dir.path() / "file", me, false},
        {"folder", dir.path() / "folder", me, false},
        {"link to a socket", dir.path() / "link", me, false},
        {"missing", dir.path() / "discord-ipc-1", me, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(usable_socket(c.path, c.owner), c.usable);
    }
}

TEST(DiscordSockets, ConnectSkipsSocketsOfOtherUsers) {
    if (::geteuid() != 0) GTEST_SKIP() << "handing a socket to another user needs root";
    core::testing::TempDir dir("kv-discord");
    Listener foreign(dir.path() / "discord-ipc-0");
    ASSERT_EQ(::chown((dir.path() / "discord-ipc-0").c_str(), 65534, 65534), 0);
    Listener own(dir.path() / "discord-ipc-1");
    const auto candidates = ipc_socket_candidates(dir.path());

    auto client = IpcClient::connect(candidates, ::geteuid(), 5s, -1);
    ASSERT_TRUE(client.has_value()) << client.error().full_text();
    ASSERT_TRUE(client->send(opcode::kHandshake, "{}").has_value());
    // The frame reached the own socket; the foreign one never saw a connection.
    auto accepted = own.accept();
    ASSERT_TRUE(accepted);
    char head[8];
    EXPECT_EQ(::read(accepted.get(), head, sizeof head), 8);
    EXPECT_FALSE(foreign.pending());
}

TEST(DiscordSockets, NothingToConnectToIsAnError) {
    core::testing::TempDir dir("kv-discord");
    EXPECT_FALSE(IpcClient::connect(ipc_socket_candidates(dir.path()), ::geteuid(), 5s, -1));
    // A socket file nobody listens on any more.
    { Listener gone(dir.path() / "discord-ipc-0"); }
    EXPECT_FALSE(IpcClient::connect(ipc_socket_candidates(dir.path()), ::geteuid(), 5s, -1));
}

class HostilePeer : public ::testing::Test {
protected:
    void SetUp() override { reconnect(); }

    // A fresh connection to the same listener.
    void reconnect() {
        auto opened = IpcClient::connect(ipc_socket_candidates(dir_.path()), ::geteuid(), timeout_,
                                         wake_.get());
        ASSERT_TRUE(opened.has_value()) << opened.error().full_text();
        client_.emplace(std::move(*opened));
        peer_ = listener_.accept();
        ASSERT_TRUE(peer_);
    }

    core::testing::TempDir dir_{"kv-discord"};
    Listener listener_{dir_.path() / "discord-ipc-0"};
    core::UniqueFd wake_{::eventfd(0, EFD_CLOEXEC)};
    core::Duration timeout_ = 300ms;
    std::optional<IpcClient> client_;
    core::UniqueFd peer_;
};

TEST_F(HostilePeer, AFrameOverTheCapDropsTheConnection) {
    // Only the header is sent: a client that trusted the length would wait for (or allocate) it.
    write_raw(peer_.get(), "\x01\0\0\0\xf0\xff\xff\xff"s);
    const auto read = client_->read();
    ASSERT_FALSE(read.has_value());
    EXPECT_NE(read.error().full_text().find("4294967280"), std::string::npos);
    // Dropped: nothing more goes out, and the peer sees the end of the stream.
    EXPECT_FALSE(client_->send(opcode::kFrame, "{}").has_value());
    char byte = 0;
    EXPECT_EQ(::read(peer_.get(), &byte, 1), 0);
}

TEST_F(HostilePeer, AFrameAtTheCapIsRead) {
    const std::string payload(kMaxFrame, ' ');
    std::string frame = encode_frame(opcode::kFrame, payload);
    // Written while the client reads: the frame is larger than the socket's buffer.
    std::thread writer([&] { write_raw(peer_.get(), frame); });
    const auto read = client_->read();
    writer.join();
    ASSERT_TRUE(read.has_value()) << read.error().full_text();
    EXPECT_EQ(read->payload.size(), kMaxFrame);
    // One byte more is refused before it is sent.
    EXPECT_FALSE(client_->send(opcode::kFrame, std::string(kMaxFrame + 1, ' ')).has_value());
}

TEST_F(HostilePeer, ASilentPeerTimesOut) {
    // Nothing at all, then half a header, then a header and half a payload.
    const std::string partial[] = {""s, "\x01\0\0"s, "\x01\0\0\0\x10\0\0\0{\"a\":"s};
    for (const auto& bytes : partial) {
        SCOPED_TRACE(bytes.size());
        if (!bytes.empty()) write_raw(peer_.get(), bytes);
        EXPECT_FALSE(client_->read().has_value());
        // Start over on a fresh connection: the stream is out of step now.
        reconnect();
        if (HasFatalFailure()) return;
    }
}

TEST_F(HostilePeer, APeerThatNeverReadsCannotBlockAWrite) {
    // Fill the socket until the peer's side is full; the next frame must time out, not hang.
    const std::string payload(kMaxFrame, ' ');
    bool failed = false;
    for (int i = 0; i < 1000 && !failed; ++i)
        failed = !client_->send(opcode::kFrame, payload).has_value();
    EXPECT_TRUE(failed);
}

TEST_F(HostilePeer, TheWakeDescriptorEndsAWaitAtOnce) {
    timeout_ = std::chrono::hours(1);
    reconnect();
    ASSERT_EQ(::eventfd_write(wake_.get(), 1), 0);
    const auto read = client_->read();
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().message(), "abgebrochen");
}

TEST_F(HostilePeer, DrainTakesRepliesAndNoticesTheEnd) {
    write_raw(peer_.get(), encode_frame(opcode::kFrame, R"({"cmd":"SET_ACTIVITY"})") +
                               encode_frame(opcode::kFrame, R"({"cmd":"SET_ACTIVITY"})"));
    ASSERT_TRUE(client_->drain().has_value());
    // Nothing waits any more: a drain on an idle connection returns at once and succeeds.
    ASSERT_TRUE(client_->drain().has_value());
    write_raw(peer_.get(), encode_frame(opcode::kClose, R"({"code":1000})"));
    EXPECT_FALSE(client_->drain().has_value());
    reconnect();
    peer_.reset();
    EXPECT_FALSE(client_->drain().has_value());
}

// Each frame's body comes well inside the time limit after its header, but the frames keep
// coming: one drain must not follow them for longer than one time limit in all.
TEST_F(HostilePeer, ATricklingPeerCannotStretchADrain) {
    constexpr int kFrames = 20;
    const std::string frame = encode_frame(opcode::kFrame, R"({"cmd":"SET_ACTIVITY"})");
    const std::string header = frame.substr(0, 8);
    const std::string body = frame.substr(8);
    write_raw(peer_.get(), header);
    std::thread trickle([&] {
        for (int i = 0; i < kFrames; ++i) {
            std::this_thread::sleep_for(timeout_ * 2 / 3);
            const std::string next = i + 1 < kFrames ? body + header : body;
            // The client may have hung up by now.
            if (::send(peer_.get(), next.data(), next.size(), MSG_NOSIGNAL) < 0) return;
        }
    });
    const auto drained = client_->drain();
    trickle.join();
    EXPECT_FALSE(drained.has_value());
}

}  // namespace
}  // namespace kestrovane::discord
