#pragma once

// A small HTTP/1.1 server for tests on 127.0.0.1 with a port the system picks. It answers GET
// requests from a table of paths; every connection gets one response and is closed. Besides plain
// answers it can give any status, redirect, cut a body short after announcing its full length (an
// interrupted download), and stall before answering (a server that never sends its head).
//
// Thread rules: one thread ("kestrovane-test-http") serves one connection at a time; serve(),
// hits() and user_agent() may be called from any thread. Dropping the server ends a stall at once
// and joins the thread.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "kestrovane/core/thread.hpp"
#include "kestrovane/core/unique_fd.hpp"

namespace kestrovane::updater::testing {

struct Reply {
    int status = 200;
    std::string body{};
    // Sent as the Location header when not empty (with a 3xx status: a redirect).
    std::string location{};
    // Announces body.size() bytes but closes the connection after this many.
    std::optional<std::size_t> cut_after{};
    // Waits this long before sending anything (ended early when the server goes).
    std::chrono::milliseconds stall{0};
};

class HttpServer {
public:
    HttpServer();
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // "http://127.0.0.1:<port>", without a trailing slash.
    [[nodiscard]] std::string url() const;
    // Answers GET `path` (starting with "/") with `reply` from now on; other paths get 404.
    void serve(const std::string& path, Reply reply);
    // How many requests for `path` arrived.
    [[nodiscard]] int hits(const std::string& path) const;
    // The User-Agent header of the last request.
    [[nodiscard]] std::string user_agent() const;

private:
    void run(const std::stop_token& stop);
    void answer(int connection, const std::stop_token& stop);

    core::UniqueFd listener_;
    std::uint16_t port_ = 0;
    // guarded by mutex_
    mutable std::mutex mutex_;
    std::map<std::string, Reply> replies_;
    std::map<std::string, int> hits_;
    std::string user_agent_;
    // Last: its thread uses everything above and is joined first when the server goes.
    core::NamedThread thread_;
};

}  // namespace kestrovane::updater::testing
