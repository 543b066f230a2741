#pragma once

// A stand-in for the Discord client: a listening Unix socket in a private folder, served by one
// thread that accepts one connection at a time, records every frame and answers as scripted.

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "discord/ipc.hpp"
#include "kestrovane/core/clock.hpp"
#include "kestrovane/core/unique_fd.hpp"

namespace kestrovane::discord::testing {

using namespace std::chrono_literals;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr auto kPeerWait = 120s;
#else
inline constexpr auto kPeerWait = 30s;
#endif

// How the peer answers the handshake of one connection.
enum class Greeting {
    Ready,       // a well-formed reply, as Discord sends
    Close,       // a close notice: the handshake is refused
    HugeLength,  // a header announcing about 4 GiB
    OverCap,     // one byte more than the frame cap
    Silent,      // nothing at all: the peer hangs
    NotJson,     // a payload that is not JSON
    BadUtf8,     // a JSON string with an invalid UTF-8 byte
};

struct Connection {
    core::Instant accepted{};
    std::vector<Frame> frames;
    bool ended = false;  // the client closed its end
};

class FakeDiscord {
public:
    // `greetings[i]` answers the i-th connection; the last one answers every later one. Every
    // command gets a reply of `reply_bytes` bytes of payload (0: no reply).
    explicit FakeDiscord(std::filesystem::path socket,
                         std::vector<Greeting> greetings = {Greeting::Ready},
                         std::size_t reply_bytes = 0)
        : path_(std::move(socket)), greetings_(std::move(greetings)), reply_bytes_(reply_bytes) {
        listen_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.c_str(), sizeof(address.sun_path) - 1);
        std::filesystem::create_directories(path_.parent_path());
        if (::bind(listen_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) !=
                0 ||
            ::listen(listen_.get(), 4) != 0)
            throw std::runtime_error("fake Discord socket: " + std::string(std::strerror(errno)));
        thread_ = std::thread([this] { serve(); });
    }

    ~FakeDiscord() { stop(); }
    FakeDiscord(const FakeDiscord&) = delete;
    FakeDiscord& operator=(const FakeDiscord&) = delete;

    // Ends the peer: the socket file goes away and an open connection is closed, as when the
    // Discord client quits.
    void stop() {
        if (!thread_.joinable()) return;
        ::eventfd_write(stop_.get(), 1);
        thread_.join();
        listen_.reset();
        std::error_code ec;
        std::filesystem::remove(path_, ec);
    }

    // Waits until `done` holds for the recorded connections; their copy then, else nothing.
    std::optional<std::vector<Connection>> wait_for(
        const std::function<bool(const std::vector<Connection>&)>& done) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, kPeerWait, [&] { return done(connections_); })) return {};
        return connections_;
    }

    std::vector<Connection> connections() {
        std::lock_guard lock(mutex_);
        return connections_;
    }

    // Every frame of connection `index` after the handshake has arrived, plus `count` more.
    std::optional<std::vector<Connection>> wait_frames(std::size_t index, std::size_t count) {
        return wait_for(
            [&](const auto& c) { return c.size() > index && c[index].frames.size() >= count; });
    }

private:
    bool wait_fd(int fd, short events) {
        std::array<pollfd, 2> fds{pollfd{fd, events, 0}, pollfd{stop_.get(), POLLIN, 0}};
        while (true) {
            const int n = ::poll(fds.data(), fds.size(), -1);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 || fds[1].revents != 0) return false;
            return true;
        }
    }

    bool read_exact(int fd, char* out, std::size_t size) {
        std::size_t got = 0;
        while (got < size) {
            if (!wait_fd(fd, POLLIN)) return false;
            const ssize_t n = ::recv(fd, out + got, size - got, MSG_DONTWAIT);
            if (n == 0) return false;
            if (n < 0) {
                if (errno == EAGAIN || errno == EINTR) continue;
                return false;
            }
            got += static_cast<std::size_t>(n);
        }
        return true;
    }

    bool write_all(int fd, const std::string& data) {
        std::size_t sent = 0;
        while (sent < data.size()) {
            if (!wait_fd(fd, POLLOUT)) return false;
            const ssize_t n =
                ::send(fd, data.data() + sent, data.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EAGAIN || errno == EINTR) continue;
                return false;
            }
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }

    // A frame header announcing `length` payload bytes, whatever follows.
    static std::string header(std::uint32_t opcode, std::uint32_t length) {
        std::string h = encode_frame(opcode, "");
        for (int i = 0; i < 4; ++i) h[4 + i] = static_cast<char>((length >> (8 * i)) & 0xFF);
        return h;
    }

    // The answer to the handshake; false ends the connection from this side.
    bool greet(int fd, Greeting greeting) {
        switch (greeting) {
            case Greeting::Ready:
                return write_all(
                    fd, encode_frame(
                            opcode::kFrame,
                            R"({"cmd":"DISPATCH","data":{"v":1},"evt":"READY","nonce":null})"));
            case Greeting::Close:
                return write_all(
                    fd,
                    encode_frame(opcode::kClose, R"({"code":4000,"message":"Invalid Client ID"})"));
            case Greeting::HugeLength:
                return write_all(fd, header(opcode::kFrame, 0xFFFFFFF0u) + "{}");
            case Greeting::OverCap:
                return write_all(fd,
                                 header(opcode::kFrame, static_cast<std::uint32_t>(kMaxFrame + 1)) +
                                     std::string(kMaxFrame + 1, ' '));
            case Greeting::Silent:
                return true;
            case Greeting::NotJson:
                return write_all(fd, encode_frame(opcode::kFrame, "READY, not json"));
            case Greeting::BadUtf8:
                return write_all(fd, encode_frame(opcode::kFrame, "{\"evt\":\"\xff\"}"));
        }
        return false;
    }

    void serve() {
        while (true) {
            if (!wait_fd(listen_.get(), POLLIN)) return;
            core::UniqueFd client(::accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!client) continue;
            std::size_t index = 0;
            {
                std::lock_guard lock(mutex_);
                index = connections_.size();
                Connection connection;
                connection.accepted = core::Clock::now();
                connections_.push_back(std::move(connection));
            }
            changed_.notify_all();
            const Greeting greeting = greetings_[std::min(index, greetings_.size() - 1)];
            bool greeted = false;
            while (true) {
                char head[kFrameHeader];
                if (!read_exact(client.get(), head, sizeof head)) break;
                Frame frame;
                std::memcpy(&frame.opcode, head, 4);
                std::uint32_t length = 0;
                std::memcpy(&length, head + 4, 4);
                if (length > kMaxFrame) break;
                frame.payload.resize(length);
                if (!read_exact(client.get(), frame.payload.data(), length)) break;
                const std::uint32_t op = frame.opcode;
                {
                    std::lock_guard lock(mutex_);
                    connections_[index].frames.push_back(std::move(frame));
                }
                changed_.notify_all();
                bool ok = true;
                if (!greeted) {
                    greeted = true;
                    ok = greet(client.get(), greeting);
                } else if (op == opcode::kFrame && reply_bytes_ > 0) {
                    ok = write_all(client.get(),
                                   encode_frame(opcode::kFrame,
                                                "\"" + std::string(reply_bytes_ - 2, 'r') + "\""));
                }
                if (!ok) break;
            }
            {
                std::lock_guard lock(mutex_);
                connections_[index].ended = true;
            }
            changed_.notify_all();
            // Stopped while serving: the connection closes with the loop.
            pollfd p{stop_.get(), POLLIN, 0};
            if (::poll(&p, 1, 0) > 0) return;
        }
    }

    std::filesystem::path path_;
    std::vector<Greeting> greetings_;
    std::size_t reply_bytes_;
    core::UniqueFd listen_;
    core::UniqueFd stop_{::eventfd(0, EFD_CLOEXEC)};

    // Guarded by mutex_: what arrived, per connection.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Connection> connections_;

    std::thread thread_;
};

}  // namespace kestrovane::discord::testing
