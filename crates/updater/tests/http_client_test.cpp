/*
 * Drives HttpClient against a loopback HttpServer and checks what arrives and how a transfer
 * fails. Each test puts a reply in the server's table, fetches it, and looks at the outcome and at
 * what collect_ gathered in body_ and largest_piece_. Failures are told apart by phase: Request
 * until the head has come, Body once pieces flow.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <stop_token>
#include <string>
#include <thread>

#include "http_client.hpp"
#include "http_server.hpp"
#include "kestrovane/core/thread.hpp"

namespace kestrovane::updater {
namespace {

using namespace std::chrono_literals;

class HttpClientTest : public ::testing::Test {
protected:
    // Allows bodies up to 1 MiB (1 << 20) in pieces of 1000 bytes, so a body has to exceed 1000
    // bytes to show any splitting.
    std::expected<void, TransferError> get(HttpClient& client, const std::string& path,
                                           std::stop_token stop = {}) {
        return client.get(server_.url() + path, collect_,
                          GetOptions{.max_body = 1 << 20, .piece_size = 1000, .stop = stop});
    }

    testing::HttpServer server_;
    std::string body_;
    std::size_t largest_piece_ = 0;
    BodySink collect_ = [this](std::span<const char> piece) -> core::Result<void> {
        largest_piece_ = std::max(largest_piece_, piece.size());
        body_.append(piece.data(), piece.size());
        return {};
    };
};

TEST_F(HttpClientTest, DeliversTheBodyInPiecesOfAtMostThePieceSize) {
    const std::string body(100'000, 'k');
    server_.serve("/f", {.body = body});
    HttpClient client = agent();
    ASSERT_TRUE(get(client, "/f").has_value());
    EXPECT_EQ(body_, body);
    // 100,000 bytes at no more than 1000 each means at least 100 calls of the sink; the check
    // above shows they joined up in order.
    EXPECT_LE(largest_piece_, 1000u);
    EXPECT_GT(largest_piece_, 0u);
}

TEST_F(HttpClientTest, ACutBodyFailsInTheBodyPhase) {
    // The head announces 50,000 bytes and the connection ends after 20,000, so the client can
    // notice the loss only by counting against Content-Length.
    server_.serve("/f", {.body = std::string(50'000, 'k'), .cut_after = 20'000});
    HttpClient client = agent();
    const auto got = get(client, "/f");
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().phase, TransferPhase::Body);
    EXPECT_LE(body_.size(), 20'000u);
}

TEST_F(HttpClientTest, ASinkErrorEndsTheTransferWithThatError) {
    server_.serve("/f", {.body = std::string(5000, 'k')});
    HttpClient client = agent();
    const auto got = client.get(
        server_.url() + "/f",
        [](std::span<const char>) { return core::Result<void>(core::fail("voll")); },
        GetOptions{.max_body = 1 << 20});
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().phase, TransferPhase::Body);
    EXPECT_EQ(got.error().error.full_text(), "voll");
}

TEST_F(HttpClientTest, NoConnectionFailsInTheRequestPhase) {
    // A port that was just free and has nobody listening.
    std::string closed;
    {
        // The block's end destroys this server and frees its port, while the copied URL lives on.
        testing::HttpServer gone;
        closed = gone.url();
    }
    HttpClient client = agent();
    const auto got = client.get(closed + "/f", collect_, GetOptions{.max_body = 10});
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().phase, TransferPhase::Request);
}

TEST_F(HttpClientTest, AHeadThatNeverComesHitsItsLimit) {
    server_.serve("/slow", {.body = "late", .stall = 20s});
    HttpClient client(HttpLimits{.head = 1s});
    const auto started = std::chrono::steady_clock::now();
    const auto got = get(client, "/slow");
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().phase, TransferPhase::Request);
    EXPECT_EQ(got.error().error.full_text(), "keine Antwort des Servers innerhalb von 1 s");
    EXPECT_GE(took, 900ms);
    // Below the 20 s stall, so the 1 s limit ended the wait and not the late answer.
    EXPECT_LT(took, 15s);
}

TEST_F(HttpClientTest, AStopRequestEndsAWaitingTransfer) {
    server_.serve("/slow", {.body = "late", .stall = 60s});
    std::stop_source stop;
    auto stopper = core::spawn_named("kestrovane-test-stop", [&stop] {
        // The pause gives get() time to be waiting for the head when the stop comes; the 60 s
        // stall keeps the answer from winning.
        std::this_thread::sleep_for(300ms);
        stop.request_stop();
    });
    ASSERT_TRUE(stopper.has_value());
    HttpClient client = agent();
    const auto started = std::chrono::steady_clock::now();
    const auto got = get(client, "/slow", stop.get_token());
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().error.full_text(), "Übertragung abgebrochen");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

}  // namespace
}  // namespace kestrovane::updater
