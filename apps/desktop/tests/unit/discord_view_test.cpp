// The main view's side of the Discord status: the channel exists only with a client id, updates
// go out only when they change, switching the status off clears it, and the thread ends with the
// view.
#include <unistd.h>

#include "discord/json.hpp"
#include "discord_fake_peer.hpp"
#include "kestrovane/core/i18n.hpp"
#include "view_fixture.hpp"

namespace kestrovane::view::testing {
namespace {

using discord::testing::FakeDiscord;

class DiscordViewTest : public ViewTest {
protected:
    void SetUp() override { core::i18n::set_language(core::Language::English); }

    MainView::Options options(std::string client_id) {
        MainView::Options o;
        o.discord_client_id = std::move(client_id);
        auto d = discord::DiscordOptions::from_environment();
        d.sockets = discord::ipc_socket_candidates(discord_dir_.path());
        d.wait = 20ms;
        d.retry_after = 500ms;
        o.discord = std::move(d);
        return o;
    }

    std::filesystem::path socket() const { return discord_dir_.path() / "discord-ipc-0"; }

    core::testing::TempDir discord_dir_{"kv-discord"};
};

const discord::Presence kProtected{"Streaming mature games safely", "Protected by on-device AI",
                                   "Get Kestrovane"};

TEST_F(DiscordViewTest, NoClientIdMeansNoChannelAndNoThread) {
    store(pattern_settings());
    auto view = make_view(options(" \t\n"));
    EXPECT_FALSE(view->has_presence_channel());
    EXPECT_FALSE(thread_running("kv-discord"));
    view->update_presence();
    // Nothing went anywhere, so nothing counts as sent.
    EXPECT_FALSE(view->last_presence().has_value());
}

TEST_F(DiscordViewTest, ChangesGoOutAndSwitchingOffClears) {
    FakeDiscord peer(socket());
    store(pattern_settings());
    auto view = make_view(options("  1234\n"));
    ASSERT_TRUE(view->has_presence_channel());
    EXPECT_TRUE(wait_still([] { return thread_running("kv-discord"); }));

    view->update_presence();
    ASSERT_TRUE(view->last_presence().has_value());
    EXPECT_EQ(*view->last_presence(), discord::PresenceMessage{kProtected});
    auto seen = peer.wait_frames(0, 2);
    ASSERT_TRUE(seen);
    // The id is sent trimmed.
    EXPECT_EQ((*seen)[0].frames[0].payload, R"({"v":1,"client_id":"1234"})");
    EXPECT_NE((*seen)[0].frames[1].payload.find(R"("state":"Protected by on-device AI")"),
              std::string::npos);
    EXPECT_NE((*seen)[0].frames[1].payload.find(R"("pid":)" + std::to_string(::getpid()) + ","),
              std::string::npos);

    // Unchanged (as on every 15th tick): nothing more; then the switch in the settings.
    view->update_presence();
    view->update_presence();
    const auto noted = view->note_hotkeys();
    view->edit_settings().discord_presence = false;
    view->settings_changed(noted);
    ASSERT_TRUE(view->last_presence().has_value());
    EXPECT_FALSE(view->last_presence()->has_value());
    seen = peer.wait_for([](const auto& c) { return c[0].ended; });
    ASSERT_TRUE(seen);
    ASSERT_EQ((*seen)[0].frames.size(), 4u);
    EXPECT_NE((*seen)[0].frames[2].payload.find(R"("activity":null)"), std::string::npos);
    EXPECT_EQ((*seen)[0].frames[3].opcode, discord::opcode::kClose);

    view.reset();
    EXPECT_FALSE(thread_running("kv-discord"));
}

TEST_F(DiscordViewTest, OffAtStartSendsNoneAndNeverConnects) {
    FakeDiscord peer(socket());
    auto settings = pattern_settings();
    settings.discord_presence = false;
    store(settings);
    auto view = make_view(options("1234"));
    view->update_presence();
    ASSERT_TRUE(view->last_presence().has_value());
    EXPECT_FALSE(view->last_presence()->has_value());
    // Once the view (and with it the thread) is gone, what the peer saw is final.
    view.reset();
    EXPECT_FALSE(thread_running("kv-discord"));
    EXPECT_TRUE(peer.connections().empty());
}

TEST_F(DiscordViewTest, ClosingTheViewEndsTheThreadWithoutClearing) {
    FakeDiscord peer(socket());
    store(pattern_settings());
    auto view = make_view(options("1234"));
    view->update_presence();
    ASSERT_TRUE(peer.wait_frames(0, 2));
    view.reset();
    EXPECT_FALSE(thread_running("kv-discord"));
    const auto seen = peer.wait_for([](const auto& c) { return c[0].ended; });
    ASSERT_TRUE(seen);
    EXPECT_EQ((*seen)[0].frames.size(), 2u);
}

}  // namespace
}  // namespace kestrovane::view::testing
