/*
 * Runs one blocking HTTP GET through libcurl and turns any failure into an error that names its
 * phase. get() puts a Transfer on its stack and hands its address to the header, body and progress
 * callbacks, which run inside curl_easy_perform on the same thread. The header callback notes when
 * the final head is in, the body callback passes data to the sink, and the progress callback
 * watches the stop token and the head's time limit. A callback that ends the transfer leaves its
 * reason in Transfer::cause, which get() prefers to libcurl's own text.
 */
#include "http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <utility>

#include "kestrovane/core/version.hpp"

namespace kestrovane::updater {
namespace {

using SteadyClock = std::chrono::steady_clock;

void global_init_once() {
    // curl_global_init is not thread-safe on its own; every client goes through here first.
    static std::once_flag once;
    // Clients made at the same moment wait here until the first one has finished the
    // initialisation, so curl_easy_init does not run ahead of it.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What one transfer's callbacks share with get().
struct Transfer {
    CURL* curl = nullptr;
    const BodySink* sink = nullptr;
    std::uint64_t max_body = 0;
    std::size_t piece_size = 0;
    std::uint64_t received = 0;
    std::stop_token stop;
    SteadyClock::time_point started;
    std::chrono::milliseconds head_limit{};
    bool head_done = false;
    // Why a callback ended the transfer, when one did.
    std::optional<TransferError> cause;
};

bool is_header_end(const char* line, std::size_t length) {
    return (length == 2 && line[0] == '\r' && line[1] == '\n') || (length == 1 && line[0] == '\n');
}

// libcurl calls this once per header line, the closing blank line included, and for each response
// of a redirect chain. Only a blank line under a 2xx status completes the head, so a 404 is still
// reported as a Request failure.
std::size_t on_header(char* line, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    if (is_header_end(line, length)) {
        long status = 0;
        curl_easy_getinfo(transfer->curl, CURLINFO_RESPONSE_CODE, &status);
        // A redirect's head is not the response the caller waits for; libcurl follows it.
        if (status >= 200 && status < 300) transfer->head_done = true;
    }
    // Any other count would tell libcurl to abort the transfer.
    return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    // Covers a final response outside 2xx that still delivers a body, which on_header does not
    // mark.
    transfer->head_done = true;
    // Checked before the sink sees any of this block: with max_body 10 and 8 bytes received, a
    // block of 4 gives 12 and is refused whole.
    if (transfer->received + length > transfer->max_body) {
        transfer->cause = TransferError{
            TransferPhase::Body,
            core::Error("Antwort größer als " + std::to_string(transfer->max_body) + " Bytes")};
        return 0;
    }
    // With piece_size 4096, a block of 10000 bytes reaches the sink as 4096, 4096 and 1808. An
    // empty block gives a step of 0, but the loop is not entered then.
    const std::size_t step = transfer->piece_size > 0 ? transfer->piece_size : length;
    for (std::size_t offset = 0; offset < length; offset += step) {
        const std::size_t piece = std::min(step, length - offset);
        if (auto taken = (*transfer->sink)(std::span<const char>(data + offset, piece)); !taken) {
            transfer->cause = TransferError{TransferPhase::Body, std::move(taken.error())};
            // Returning fewer bytes than were offered makes curl_easy_perform fail; the sink's
            // error waits in cause.
            return 0;
        }
    }
    transfer->received += length;
    return length;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* transfer = static_cast<Transfer*>(user);
    const TransferPhase phase = transfer->head_done ? TransferPhase::Body : TransferPhase::Request;
    if (transfer->stop.stop_requested()) {
        transfer->cause = TransferError{phase, core::Error("Übertragung abgebrochen")};
        return 1;
    }
    // The clock runs from the start of get(), so redirects share one limit. Once the head is in,
    // this check no longer applies and a slow body may take longer.
    if (!transfer->head_done && SteadyClock::now() - transfer->started > transfer->head_limit) {
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(transfer->head_limit).count();
        transfer->cause =
            TransferError{phase, core::Error("keine Antwort des Servers innerhalb von " +
                                             std::to_string(seconds) + " s")};
        return 1;
    }
    // Zero lets the transfer go on; the non-zero returns above make libcurl abort it.
    return 0;
}

}  // namespace

struct HttpClient::Handle {
    struct Free {
        void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
    };
    std::unique_ptr<CURL, Free> curl;
};

HttpClient::HttpClient(HttpLimits limits) : handle_(std::make_unique<Handle>()), limits_(limits) {
    global_init_once();
    // Must follow the global initialisation. A failed curl_easy_init leaves a null handle, which
    // get() reports.
    handle_->curl.reset(curl_easy_init());
}

// Defaulted here and not in the header because destroying handle_ needs the complete Handle type.
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

std::expected<void, TransferError> HttpClient::get(const std::string& url, const BodySink& sink,
                                                   const GetOptions& options) {
    // handle_ is null in a client that has been moved from.
    CURL* curl = handle_ ? handle_->curl.get() : nullptr;
    if (curl == nullptr) {
        return std::unexpected(
            TransferError{TransferPhase::Request, core::Error("HTTP-Client nicht verfügbar")});
    }
    // Drops the options of an earlier call, whose callback data pointed at that call's locals, but
    // keeps live connections.
    curl_easy_reset(curl);

    Transfer transfer;
    transfer.curl = curl;
    transfer.sink = &sink;
    transfer.max_body = options.max_body;
    transfer.piece_size = options.piece_size;
    transfer.stop = options.stop;
    transfer.head_limit = limits_.head;
    transfer.started = SteadyClock::now();

    // libcurl writes into this buffer and does not copy it, so it has to outlive the transfer. It
    // may stay empty on failure, hence the fallback to curl_easy_strerror.
    char error_text[CURL_ERROR_SIZE] = {};
    const std::string user_agent = "Kestrovane/" + std::string(core::kVersion);

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_USERAGENT, user_agent.c_str());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
    // Threads without signal handlers of libcurl's: name resolution must not use SIGALRM.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, limits_.max_redirects);
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits_.connect.count()));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    // libcurl skips the progress callback by default; without this line neither a stop request nor
    // the head limit would take effect.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    // libcurl takes this size as a wish and keeps its own bounds, so on_body still does the
    // slicing.
    if (options.piece_size > 0)
        curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, static_cast<long>(options.piece_size));

    const CURLcode code = curl_easy_perform(curl);
    if (code == CURLE_OK) return {};
    if (transfer.cause) return std::unexpected(std::move(*transfer.cause));
    std::string message = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
    return std::unexpected(
        TransferError{transfer.head_done ? TransferPhase::Body : TransferPhase::Request,
                      core::Error(std::move(message))});
}

HttpClient agent() { return HttpClient(HttpLimits{}); }

}  // namespace kestrovane::updater
