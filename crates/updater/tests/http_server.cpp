/*
 * Serves canned replies on a loopback port from one background thread. The constructor binds and
 * listens before it starts that thread; run() then accepts one connection at a time and answer()
 * reads a request head, looks the path up and sends the reply. The table, the hit counts and the
 * last User-Agent are shared with the test's thread under mutex_. Waits for a connection, for a
 * request and through a stall look at the stop token between short steps, which lets the
 * destructor join soon.
 */
#include "http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <stdexcept>
#include <string_view>
#include <thread>

namespace kestrovane::updater::testing {
namespace {

using namespace std::chrono_literals;

// Longest single wait in the loops below, and so roughly how long a stop request can go unnoticed
// there.
constexpr auto kPollStep = 20ms;
// A client that sends no complete request within this is dropped.
constexpr auto kRequestLimit = 10s;

std::string reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 404:
            return "Not Found";
        case 500:
            return "Internal Server Error";
        default:
            return "Status";
    }
}

// send() may take only part of the bytes: if it takes 20,000 of 50,000, the view shrinks to the
// other 30,000 and the loop goes on. MSG_NOSIGNAL turns a client that has hung up into an error
// return; without it SIGPIPE would end the whole test program.
bool send_all(int connection, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// The value of a header in a request head, "" when absent (names compared without case).
std::string header(std::string_view head, std::string_view name) {
    // Starts at the end of the request line, so that line is not searched for a header.
    std::size_t start = head.find("\r\n");
    while (start != std::string_view::npos && start + 2 < head.size()) {
        start += 2;
        const std::size_t end = head.find("\r\n", start);
        // On a last line without a line end, end is npos and substr() cuts the huge count down to
        // what is left.
        const std::string_view line = head.substr(start, end - start);
        const std::size_t colon = line.find(':');
        // Comparing the colon's place with the name's length first rules out other lengths and
        // keeps line[i] in range: "User-Agent" needs the colon at 10, "Host: x" has it at 4.
        if (colon == name.size()) {
            bool same = true;
            for (std::size_t i = 0; i < name.size(); ++i)
                same = same && std::tolower(static_cast<unsigned char>(line[i])) ==
                                   std::tolower(static_cast<unsigned char>(name[i]));
            if (same) {
                std::string_view value = line.substr(colon + 1);
                while (value.starts_with(' ')) value.remove_prefix(1);
                return std::string(value);
            }
        }
        start = end;
    }
    return {};
}

}  // namespace

HttpServer::HttpServer() {
    listener_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener_) throw std::runtime_error("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose; getsockname() below reads the choice back for url().
    address.sin_port = 0;
    if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_.get(), 16) != 0) {
        throw std::runtime_error("bind/listen");
    }
    socklen_t length = sizeof address;
    ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started last, since run() uses listener_ at once. The thread keeps this pointer, so the
    // object has to stay where it is.
    auto spawned =
        core::spawn_named("kestrovane-test-http", [this](std::stop_token stop) { run(stop); });
    if (!spawned) throw std::runtime_error(spawned.error().full_text());
    thread_ = std::move(*spawned);
}

HttpServer::~HttpServer() {
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
}

std::string HttpServer::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void HttpServer::serve(const std::string& path, Reply reply) {
    std::lock_guard lock(mutex_);
    replies_[path] = std::move(reply);
}

int HttpServer::hits(const std::string& path) const {
    std::lock_guard lock(mutex_);
    const auto found = hits_.find(path);
    return found == hits_.end() ? 0 : found->second;
}

std::string HttpServer::user_agent() const {
    std::lock_guard lock(mutex_);
    return user_agent_;
}

void HttpServer::run(const std::stop_token& stop) {
    while (!stop.stop_requested()) {
        pollfd waiting{listener_.get(), POLLIN, 0};
        // A timeout (0) and an error (-1) both lead back to the stop check.
        if (::poll(&waiting, 1, static_cast<int>(kPollStep.count())) <= 0) continue;
        core::UniqueFd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!connection) continue;
        answer(connection.get(), stop);
    }
}

void HttpServer::answer(int connection, const std::stop_token& stop) {
    std::string request;
    // One deadline for the whole head, so a client that trickles bytes cannot extend it.
    const auto deadline = std::chrono::steady_clock::now() + kRequestLimit;
    while (request.find("\r\n\r\n") == std::string::npos) {
        if (stop.stop_requested() || std::chrono::steady_clock::now() > deadline) return;
        pollfd readable{connection, POLLIN, 0};
        if (::poll(&readable, 1, static_cast<int>(kPollStep.count())) <= 0) continue;
        char buffer[4096];
        const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
        // 0 means the client closed before its head was complete; there is nobody to answer.
        if (got <= 0) return;
        request.append(buffer, static_cast<std::size_t>(got));
    }
    // "GET /path HTTP/1.1"
    const std::size_t first_space = request.find(' ');
    const std::size_t second_space = request.find(' ', first_space + 1);
    // For "GET /f HTTP/1.1" the spaces are at 3 and 6, so this takes 6 - 3 - 1 = 2 characters from
    // 4: "/f".
    const std::string path = request.substr(first_space + 1, second_space - first_space - 1);

    Reply reply{.status = 404, .body = "not found"};
    {
        std::lock_guard lock(mutex_);
        // Counted before the stall and for unknown paths too, so hits() also sees requests that
        // end in a 404 or get no answer.
        ++hits_[path];
        user_agent_ = header(request, "User-Agent");
        // The reply is copied, so the lock is free during the stall and a serve() meanwhile does
        // not change this answer.
        if (const auto found = replies_.find(path); found != replies_.end()) reply = found->second;
    }

    const auto stall_end = std::chrono::steady_clock::now() + reply.stall;
    while (std::chrono::steady_clock::now() < stall_end && !stop.stop_requested())
        std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(
            kPollStep, stall_end - std::chrono::steady_clock::now()));
    if (stop.stop_requested()) return;

    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) +
                       "\r\nContent-Length: " + std::to_string(reply.body.size()) +
                       "\r\nConnection: close\r\n";
    if (!reply.location.empty()) head += "Location: " + reply.location + "\r\n";
    head += "\r\n";
    if (!send_all(connection, head)) return;
    // The head has already announced the full size; only the bytes sent are cut here. A cut_after
    // beyond the body's end sends all of it.
    const std::string_view body =
        std::string_view(reply.body).substr(0, reply.cut_after.value_or(reply.body.size()));
    send_all(connection, body);
    ::shutdown(connection, SHUT_WR);
}

}  // namespace kestrovane::updater::testing
