// The system-wide hotkey service against a private X server: XTest presses the keys, the
// manager's thread reports them into the process-wide stream.
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "hotkeys/parse.hpp"
#include "hotkeys/service.hpp"
#include "x11/hotkeys_input.hpp"

namespace kestrovane::hotkeys {
namespace {

using namespace std::chrono_literals;
using testing::FakeInput;
using testing::ForeignGrab;

constexpr auto kWaitLimit = 20s;

void drain() {
    while (try_receive_hotkey_event()) {}
}

// Collects the stream's events until `id` is released (or the generous limit passes).
std::vector<HotkeyEvent> events_until_released(std::uint32_t id) {
    std::vector<HotkeyEvent> seen;
    const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        while (const auto event = try_receive_hotkey_event()) {
            seen.push_back(*event);
            if (event->id == id && event->state == HotkeyState::Released) return seen;
        }
        std::this_thread::sleep_for(2ms);
    }
    return seen;
}

std::vector<HotkeyEvent> once(std::uint32_t id) {
    return {{id, HotkeyState::Pressed}, {id, HotkeyState::Released}};
}

class HotkeyServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        input_ = FakeInput::open();
        ASSERT_TRUE(input_) << "no XTest on the test server";
        auto created = HotkeyManager::create();
        ASSERT_TRUE(created) << created.error().full_text();
        manager_ = std::move(*created);
        // A combination no test presses by mistake: tapping it after the keys under test and
        // waiting for its release shows that everything before it has been read.
        sentinel_ = registered("Control+Alt+KeyY");
        drain();
    }
    void TearDown() override {
        if (!input_) return;
        input_->set_caps_lock(false);
        input_->set_num_lock(false);
        manager_.reset();
        drain();
    }

    std::uint32_t registered(const std::string& text) {
        const auto hotkey = parse_hotkey(text);
        EXPECT_TRUE(hotkey) << text;
        if (!hotkey) return 0;
        const auto id = manager_->register_hotkey(*hotkey);
        EXPECT_TRUE(id) << text << ": " << id.error().full_text();
        return id ? *id : 0;
    }

    // What arrived for the keys pressed so far, up to the sentinel's press (left out).
    std::vector<HotkeyEvent> events_before_sentinel() {
        input_->tap({XK_Control_L, XK_Alt_L, XK_y});
        auto seen = events_until_released(sentinel_);
        EXPECT_GE(seen.size(), 2U) << "the sentinel never arrived";
        if (seen.size() >= 2) seen.resize(seen.size() - 2);
        return seen;
    }

    std::unique_ptr<FakeInput> input_;
    std::unique_ptr<HotkeyManager> manager_;
    std::uint32_t sentinel_ = 0;
};

TEST_F(HotkeyServiceTest, EachPressIsReportedOnceWhateverLocksAreOn) {
    struct Case {
        const char* text;
        std::vector<std::uint32_t> keys;
    };
    const std::vector<Case> cases{
        {"Alt+Shift+KeyB", {XK_Alt_L, XK_Shift_L, XK_b}},
        {"control+digit1", {XK_Control_L, XK_1}},
        {"Super+F5", {XK_Super_L, XK_F5}},
        {"CmdOrCtrl+Shift+PageUp", {XK_Super_L, XK_Shift_L, XK_Prior}},
        {"Space", {XK_space}},
    };
    struct Locks {
        bool caps;
        bool num;
    };
    for (const auto& c : cases) {
        const std::uint32_t id = registered(c.text);
        for (const Locks locks :
             {Locks{false, false}, Locks{true, false}, Locks{false, true}, Locks{true, true}}) {
            SCOPED_TRACE(std::string(c.text) + (locks.caps ? " CapsLock" : "") +
                         (locks.num ? " NumLock" : ""));
            input_->set_caps_lock(locks.caps);
            input_->set_num_lock(locks.num);
            ASSERT_EQ(input_->caps_lock_on(), locks.caps);
            ASSERT_EQ(input_->num_lock_on(), locks.num);
            input_->tap(c.keys);
            EXPECT_EQ(events_until_released(id), once(id));
        }
        manager_->unregister_hotkey(id);
    }
}

TEST_F(HotkeyServiceTest, AHeldKeyIsReportedOnce) {
    const std::uint32_t id = registered("Alt+Shift+KeyD");
    input_->key_down(XK_Alt_L);
    input_->key_down(XK_Shift_L);
    input_->key_down(XK_d);
    // Presses of a key that is already down are what auto-repeat sends; the server's own repeat
    // may add more while the key is held.
    for (int i = 0; i < 5; ++i) input_->key_down(XK_d);
    std::this_thread::sleep_for(700ms);
    input_->key_up(XK_d);
    input_->key_up(XK_Shift_L);
    input_->key_up(XK_Alt_L);
    EXPECT_EQ(events_until_released(id), once(id));
}

TEST_F(HotkeyServiceTest, ReleasingTheModifiersFirstStillReportsTheRelease) {
    const std::uint32_t id = registered("Alt+KeyK");
    input_->key_down(XK_Alt_L);
    input_->key_down(XK_k);
    input_->key_up(XK_Alt_L);
    input_->key_up(XK_k);
    EXPECT_EQ(events_until_released(id), once(id));
}

TEST_F(HotkeyServiceTest, OtherModifiersAndGivenBackCombinationsReportNothing) {
    const std::uint32_t id = registered("Alt+Shift+KeyB");
    input_->tap({XK_Alt_L, XK_b});                            // Shift missing
    input_->tap({XK_Alt_L, XK_Shift_L, XK_Control_L, XK_b});  // Control too many
    input_->tap({XK_Alt_L, XK_Shift_L, XK_n});                // another key
    EXPECT_TRUE(events_before_sentinel().empty());

    manager_->unregister_hotkey(id);
    input_->tap({XK_Alt_L, XK_Shift_L, XK_b});
    EXPECT_TRUE(events_before_sentinel().empty());

    // Given back, the combination can be taken again, under a new identifier.
    const std::uint32_t again = registered("Alt+Shift+KeyB");
    EXPECT_NE(again, id);
    input_->tap({XK_Alt_L, XK_Shift_L, XK_b});
    EXPECT_EQ(events_before_sentinel(), once(again));
}

TEST_F(HotkeyServiceTest, ACombinationIsHeldOnlyOnce) {
    registered("Alt+Shift+KeyP");
    const auto second = manager_->register_hotkey(*parse_hotkey("shift+alt+keyp"));
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().full_text(), "bereits registriert");
}

TEST_F(HotkeyServiceTest, ACombinationAnotherClientHoldsIsRefusedAndLeavesNothingBehind) {
    using testing::kXLock;
    using testing::kXMod1;
    using testing::kXShift;
    struct Case {
        const char* what;
        unsigned foreign_modifiers;  // the variant the other client took
    };
    for (const Case c :
         {Case{"plain", kXMod1 | kXShift}, Case{"with CapsLock", kXMod1 | kXShift | kXLock}}) {
        SCOPED_TRACE(c.what);
        auto foreign = ForeignGrab::take(XK_b, c.foreign_modifiers);
        ASSERT_TRUE(foreign);
        const auto refused = manager_->register_hotkey(*parse_hotkey("Alt+Shift+KeyB"));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().full_text(), "von einem anderen Programm belegt (BadAccess)");
        foreign.reset();

        // None of the variants stayed with this manager: another client gets every one of them.
        for (const unsigned variant : {0U, kXLock}) {
            EXPECT_TRUE(ForeignGrab::take(XK_b, kXMod1 | kXShift | variant))
                << "variant " << variant;
        }
        // The other combinations keep working.
        const std::uint32_t id = registered("Alt+Shift+KeyJ");
        input_->tap({XK_Alt_L, XK_Shift_L, XK_j});
        EXPECT_EQ(events_until_released(id), once(id));
        manager_->unregister_hotkey(id);
    }
}

TEST_F(HotkeyServiceTest, DroppingTheManagerEndsItsGrabs) {
    registered("Alt+Shift+KeyB");
    EXPECT_FALSE(ForeignGrab::take(XK_b, testing::kXMod1 | testing::kXShift));
    manager_.reset();
    EXPECT_TRUE(ForeignGrab::take(XK_b, testing::kXMod1 | testing::kXShift));
}

}  // namespace
}  // namespace kestrovane::hotkeys
