#pragma once

// The updater's HTTP client: one libcurl easy handle per request, set up the same way for the
// check and the download (agent), so no connection is ever shared between them.
//
// A transfer's failure says in which phase it happened, because the callers word the two
// differently: before the response head was complete (no connection, TLS, a status of 400 or
// above, too many redirects, the head's time limit) or while the body was read (a cut-off body,
// the size limit, the sink's own error, a stop request).
//
// Thread rules: a client belongs to the thread that made it; a stop request may come from any
// thread through the stop token and ends the transfer within about a second (libcurl's progress
// callback runs at least that often).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <stop_token>
#include <string>

#include "kestrovane/core/error.hpp"

namespace kestrovane::updater {

struct HttpLimits {
    std::chrono::milliseconds connect{15'000};
    // From the request's start until the final response's status line and headers are in.
    std::chrono::milliseconds head{30'000};
    long max_redirects = 10;
};

// Where a transfer failed; see the header comment.
enum class TransferPhase : std::uint8_t { Request, Body };

struct TransferError {
    TransferPhase phase;
    core::Error error;
};

// Receives the body piece by piece; an error ends the transfer (phase Body) with that error.
using BodySink = std::function<core::Result<void>(std::span<const char> piece)>;

struct GetOptions {
    std::uint64_t max_body = 0;  // bytes; a longer body fails the transfer
    std::size_t piece_size = 0;  // largest piece handed to the sink; 0 keeps libcurl's default
    std::stop_token stop{};
};

class HttpClient {
public:
    explicit HttpClient(HttpLimits limits = {});
    HttpClient(HttpClient&&) noexcept;
    HttpClient& operator=(HttpClient&&) noexcept;
    ~HttpClient();

    // GET url, handing the body to sink. Status codes of 400 and above fail in the request phase.
    [[nodiscard]] std::expected<void, TransferError> get(const std::string& url,
                                                         const BodySink& sink,
                                                         const GetOptions& options);

private:
    struct Handle;
    std::unique_ptr<Handle> handle_;
    HttpLimits limits_;
};

// A client with the program's rules: User-Agent "Kestrovane/<version>", 15 s to connect, 30 s for
// the response head, no limit for the body, TLS verified against the system's trust store, the
// proxy from the environment, at most 10 redirects.
[[nodiscard]] HttpClient agent();

}  // namespace kestrovane::updater
