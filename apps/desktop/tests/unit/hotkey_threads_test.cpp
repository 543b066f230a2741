// The hotkey service's and the mouse watcher's threads against the UI thread's calls, on a
// private X server of their own (the thread sanitizer runs this program).
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "hotkeys/mouse.hpp"
#include "hotkeys/parse.hpp"
#include "hotkeys/registry.hpp"
#include "hotkeys/service.hpp"
#include "kestrovane/x11/testing/xvfb.hpp"

namespace kestrovane::hotkeys {
namespace {

// Runs the hotkey service and the mouse watcher on a private X server, started for each test, and
// calls them repeatedly while their own threads are at work. One test registers and unregisters
// two hotkeys through a HotkeyManager, the other builds and destroys whole registries. Where no
// server can be started the tests are skipped.
class HotkeyThreadsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        server_ = x11::testing::XvfbServer::start(false, &why);
        if (!server_) GTEST_SKIP() << "no private X server: " << why;
    }
    std::unique_ptr<x11::testing::XvfbServer> server_;
};

TEST_F(HotkeyThreadsTest, RegisteringWhileTheReaderRunsAndTheStreamIsDrained) {
    auto created = HotkeyManager::create();
    ASSERT_TRUE(created) << created.error().full_text();
    auto& manager = **created;
    const auto first = parse_hotkey("Alt+Shift+KeyB");
    const auto second = parse_hotkey("Control+F7");
    ASSERT_TRUE(first && second);
    for (int i = 0; i < 100; ++i) {
        const auto a = manager.register_hotkey(*first);
        const auto b = manager.register_hotkey(*second);
        ASSERT_TRUE(a && b);
        // No key is pressed on this server, so there is nothing to receive; the call is here to
        // read the stream while the reader thread runs.
        EXPECT_FALSE(try_receive_hotkey_event());
        // Both go before the next round, which registers the same two combinations again.
        manager.unregister_hotkey(*a);
        manager.unregister_hotkey(*b);
    }
}

TEST_F(HotkeyThreadsTest, RegistriesComeAndGoWithTheirThreads) {
    constexpr std::array<std::string_view, 3> kStrings{"Mouse3", "Alt+Shift+KeyP", "Mouse5"};
    for (int i = 0; i < 20; ++i) {
        // Local to the loop body, so every round ends with the registry's destruction and the next
        // starts from nothing.
        HotkeyRegistry registry(kStrings);
        ASSERT_TRUE(registry.manager);
        ASSERT_TRUE(registry.mouse);
        register_hotkeys(registry, {"Alt+Shift+KeyB", "Mouse4", "Alt+Shift+KeyD"});
        // Only the two key combinations are counted here; "Mouse4" is not among them.
        EXPECT_EQ(registry.bindings.size(), 2U);
        MOUSE_QUEUE.take();
    }
}

}  // namespace
}  // namespace kestrovane::hotkeys
