// The Discord thread against a stand-in Discord on a real socket in a private folder: what goes
// over the wire, when it reconnects, and how it copes with peers that misbehave.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <regex>
#include <string>

#include "discord/discord_thread.hpp"
#include "discord/json.hpp"
#include "discord_fake_peer.hpp"
#include "kestrovane/core/testing/temp_dir.hpp"
#include "kestrovane/core/thread.hpp"

namespace kestrovane::discord {
namespace {

using namespace testing;
namespace fs = std::filesystem;

const Presence kProtected{"Streaming mature games safely", "Protected by on-device AI",
                          "Get Kestrovane"};
const Presence kBlackout{"Streaming mature games safely", "Blackout", "Get Kestrovane"};
constexpr std::int64_t kPid = 4242;
constexpr const char* kSite = "https://k.example";

// The payload with its nonce replaced by "N", once the nonce was checked to be a v4 UUID.
std::string without_nonce(const std::string& payload) {
    static const std::regex nonce(
        R"("nonce":"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"\}$)");
    return std::regex_replace(payload, nonce, R"("nonce":"N"})");
}

std::string expected_activity(const PresenceMessage& presence, std::uint64_t start_ms) {
    return activity_payload(presence, {.pid = kPid, .start_ms = start_ms, .site_url = kSite}, "N");
}

void expect_frame(const Frame& frame, std::uint32_t opcode, const std::string& payload) {
    EXPECT_EQ(frame.opcode, opcode);
    EXPECT_EQ(frame.opcode == opcode::kFrame ? without_nonce(frame.payload) : frame.payload,
              payload);
}

// One Discord thread on a private folder; the folder's discord-ipc-N is where a peer listens.
struct DiscordRun {
    DiscordRun() = default;
    DiscordRun(const DiscordRun&) = delete;
    DiscordRun& operator=(const DiscordRun&) = delete;
    ~DiscordRun() { stop(); }

    DiscordOptions options() const {
        DiscordOptions o;
        o.sockets = ipc_socket_candidates(dir.path());
        o.owner = ::geteuid();
        o.pid = kPid;
        o.site_url = kSite;
        o.wait = std::chrono::milliseconds(20);
        o.retry_after = std::chrono::milliseconds(500);
        o.io_timeout = std::chrono::seconds(2);
        // Each reading is a new value: the activity must carry the first one only.
        o.wall_clock_ms = [n = std::make_shared<std::atomic<std::uint64_t>>(1700000000000)] {
            return n->fetch_add(1000);
        };
        return o;
    }

    void start(DiscordOptions o) {
        auto [sender, receiver] = core::unbounded<PresenceMessage>();
        tx = std::move(sender);
        auto spawned = core::spawn_named(
            "kestrovane-discord",
            [rx = std::move(receiver), o = std::move(o)](std::stop_token stop) mutable {
                discord_thread(std::move(rx), "1234", std::move(o), std::move(stop));
            });
        ASSERT_TRUE(spawned.has_value());
        thread = std::move(*spawned);
    }
    void start() { start(options()); }

    // What the view's release does: the last sender goes, a stop is requested, the thread joins.
    void stop() {
        tx.reset();
        thread.request_stop();
        if (thread.joinable()) thread.join();
    }

    fs::path socket(int n = 0) const { return dir.path() / ("discord-ipc-" + std::to_string(n)); }

    core::testing::TempDir dir{"kv-discord"};
    PresenceSender tx;
    core::NamedThread thread;
};

class DiscordThreadTest : public ::testing::Test, protected DiscordRun {};

constexpr std::uint64_t kStart = 1700000000000;

TEST_F(DiscordThreadTest, HandshakeActivityClearAndCloseNotice) {
    FakeDiscord peer(socket());
    start();
    tx.send(kProtected);
    auto seen = peer.wait_frames(0, 2);
    ASSERT_TRUE(seen);
    expect_frame((*seen)[0].frames[0], opcode::kHandshake, R"({"v":1,"client_id":"1234"})");
    expect_frame((*seen)[0].frames[1], opcode::kFrame, expected_activity(kProtected, kStart));

    // The same presence again is no traffic: the next frame is the next change.
    tx.send(kProtected);
    tx.send(kBlackout);
    seen = peer.wait_frames(0, 3);
    ASSERT_TRUE(seen);
    expect_frame((*seen)[0].frames[2], opcode::kFrame, expected_activity(kBlackout, kStart));

    // Switched off: clear, close notice, and the socket closes.
    tx.send(std::nullopt);
    seen = peer.wait_for([](const auto& c) { return c[0].ended; });
    ASSERT_TRUE(seen);
    ASSERT_EQ((*seen)[0].frames.size(), 5u);
    expect_frame((*seen)[0].frames[3], opcode::kFrame, expected_activity(std::nullopt, kStart));
    expect_frame((*seen)[0].frames[4], opcode::kClose, "{}");

    // Off again changes nothing; on again connects at once, and the activity still starts at the
    // thread's start, not at this connection's.
    tx.send(std::nullopt);
    tx.send(kProtected);
    seen = peer.wait_frames(1, 2);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->size(), 2u);
    expect_frame((*seen)[1].frames[1], opcode::kFrame, expected_activity(kProtected, kStart));
}

TEST_F(DiscordThreadTest, OffFromTheStartNeverConnects) {
    FakeDiscord peer(socket());
    start();
    tx.send(std::nullopt);
    tx.reset();
    thread.join();
    EXPECT_TRUE(peer.connections().empty());
}

TEST_F(DiscordThreadTest, TheViewGoingAwayClosesWithoutClearing) {
    FakeDiscord peer(socket());
    start();
    tx.send(kProtected);
    ASSERT_TRUE(peer.wait_frames(0, 2));
    tx.reset();
    thread.join();
    const auto seen = peer.wait_for([](const auto& c) { return c[0].ended; });
    ASSERT_TRUE(seen);
    EXPECT_EQ((*seen)[0].frames.size(), 2u);
}

TEST_F(DiscordThreadTest, DiscordQuittingIsRetriedAfterTheDelay) {
    auto options = this->options();
    const auto retry = options.retry_after;
    start(std::move(options));
    auto first = std::make_unique<FakeDiscord>(socket());
    tx.send(kProtected);
    ASSERT_TRUE(first->wait_frames(0, 2));

    const auto quit = core::Clock::now();
    first->stop();
    tx.send(kBlackout);
    FakeDiscord second(socket());
    const auto seen = second.wait_frames(0, 2);
    ASSERT_TRUE(seen);
    EXPECT_GE((*seen)[0].accepted - quit, retry);
    // The change made while Discord was away is what the new connection shows.
    expect_frame((*seen)[0].frames[1], opcode::kFrame, expected_activity(kBlackout, kStart));
}

TEST_F(DiscordThreadTest, DiscordStartedLaterIsFound) {
    start();
    tx.send(kProtected);
    FakeDiscord peer(socket());
    const auto seen = peer.wait_frames(0, 2);
    ASSERT_TRUE(seen);
    expect_frame((*seen)[0].frames[1], opcode::kFrame, expected_activity(kProtected, kStart));
}

TEST_F(DiscordThreadTest, RepliesAreTakenOffTheSocket) {
    // Each reply is large, so a few left unread fill the socket and the peer stops reading.
    FakeDiscord peer(socket(), {Greeting::Ready}, 32 * 1024);
    start();
    constexpr std::size_t kChanges = 100;
    for (std::size_t i = 0; i < kChanges; ++i) tx.send(i % 2 == 0 ? kProtected : kBlackout);
    const auto seen = peer.wait_frames(0, kChanges + 1);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->size(), 1u);
}

TEST_F(DiscordThreadTest, ASocketOfAnotherUserIsPassedOver) {
    if (::geteuid() != 0) GTEST_SKIP() << "handing a socket to another user needs root";
    FakeDiscord foreign(socket(0));
    ASSERT_EQ(::chown(socket(0).c_str(), 65534, 65534), 0);
    FakeDiscord own(socket(1));
    start();
    tx.send(kProtected);
    ASSERT_TRUE(own.wait_frames(0, 2));
    // Candidates are tried in order, so the foreign one would have been connected first.
    EXPECT_TRUE(foreign.connections().empty());
}

TEST_F(DiscordThreadTest, AStopCutsShortAWaitOnAHungPeer) {
    FakeDiscord peer(socket(), {Greeting::Silent});
    auto options = this->options();
    options.io_timeout = std::chrono::hours(1);
    start(std::move(options));
    tx.send(kProtected);
    ASSERT_TRUE(peer.wait_frames(0, 1));
    // The thread now waits for the handshake's reply; the view's release must not.
    tx.reset();
    thread.request_stop();
    thread.join();
    EXPECT_TRUE(peer.wait_for([](const auto& c) { return c[0].ended; }));
}

TEST(DiscordHostilePeer, ABadHandshakeIsRetriedAfterTheDelay) {
    const std::pair<const char*, Greeting> cases[] = {
        {"close notice", Greeting::Close},   {"huge length", Greeting::HugeLength},
        {"over the cap", Greeting::OverCap}, {"silent", Greeting::Silent},
        {"not JSON", Greeting::NotJson},     {"bad UTF-8", Greeting::BadUtf8},
    };
    for (const auto& [name, greeting] : cases) {
        SCOPED_TRACE(name);
        DiscordRun run;
        auto options = run.options();
        options.io_timeout = std::chrono::milliseconds(300);
        const auto retry = options.retry_after;
        FakeDiscord peer(run.socket(), {greeting, Greeting::Ready});
        run.start(std::move(options));
        // The first try comes after this, and the second no earlier than the delay after it.
        const auto sent = core::Clock::now();
        run.tx.send(kProtected);
        const auto seen = peer.wait_frames(1, 2);
        run.stop();
        ASSERT_TRUE(seen);
        EXPECT_EQ((*seen)[0].frames.size(), 1u);  // the handshake, nothing after it
        EXPECT_GE((*seen)[1].accepted - sent, retry);
        expect_frame((*seen)[1].frames[1], opcode::kFrame, expected_activity(kProtected, kStart));
    }
}

}  // namespace
}  // namespace kestrovane::discord
