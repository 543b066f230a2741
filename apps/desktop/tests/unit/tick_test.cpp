// The 16 ms tick: the status copy every 15th pass, the hotkey actions from the mouse queue, the
// automatic update check and the quit after an installed update.
#include <QTimer>

#include "hotkeys/registry.hpp"
#include "kestrovane/core/testing/log_capture.hpp"
#include "view_fixture.hpp"

namespace kestrovane::view::testing {
namespace {

// The mouse queue is shared by the whole process. It is emptied before each test so that a
// leftover press cannot run an action here, and afterwards so that none reaches the next test.
class TickTest : public ViewTest {
protected:
    void SetUp() override { hotkeys::MOUSE_QUEUE.take(); }
    void TearDown() override { hotkeys::MOUSE_QUEUE.take(); }
};

TEST_F(TickTest, CopiesTheEngineFiguresOnTheFifteenthPassNotBefore) {
    store(pattern_settings());
    auto view = make_view();
    // No events run here, so the view's own timer stays still and only these passes count.
    const auto shared = view->shared();
    // The engine must have figures before the passes begin. Otherwise the zeros checked after 14
    // passes could mean an idle engine and not a copy that has yet to happen.
    ASSERT_TRUE(wait_still([&] { return shared->stats()->output_fps > 0; }));
    ASSERT_TRUE(wait_still([&] { return shared->status()->capturing; }));
    ASSERT_EQ(view->tick_counter(), 0u);
    for (int pass = 1; pass <= 14; ++pass) view->tick_pass();
    EXPECT_EQ(view->stats().output_fps, 0.0f);
    EXPECT_FALSE(view->status().capturing);
    // The 15th pass makes the copy, so the same checks now turn out the other way.
    view->tick_pass();
    EXPECT_EQ(view->tick_counter(), 15u);
    EXPECT_GT(view->stats().output_fps, 0.0f);
    EXPECT_EQ(view->stats().output_size, (std::pair<std::uint32_t, std::uint32_t>{1280, 720}));
    EXPECT_TRUE(view->status().capturing);
}

TEST_F(TickTest, TheRunningTimerRefreshesTheCopies) {
    store(pattern_settings());
    auto view = make_view();
    // wait_until() lets events run, so the view's own timer makes the passes, unlike wait_still()
    // in the test above.
    EXPECT_TRUE(wait_until([&] { return view->stats().output_fps > 0; }));
    EXPECT_TRUE(view->status().capturing);
    // A lower bound, since the first copy comes on the 15th pass and more passes may have run
    // before the wait noticed it.
    EXPECT_GE(view->tick_counter(), 15u);
}

TEST_F(TickTest, MouseButtonsRunTheirBoundActionsInBindingOrder) {
    struct Case {
        const char* name;
        std::array<const char*, 3> hotkeys;  // black-out, protection, dump
        std::uint32_t delay_ms;
        std::vector<std::uint8_t> pressed;
        std::vector<std::string> logged;  // the "Hotkey: …" names in order
        bool blackout;
        bool protection;
        bool delay_live;
    };
    // Black-out starts off and protection on, and each action flips its value. One press of Mouse4
    // bound to both gives black-out on and protection off, while pressing Mouse3 twice for
    // black-out ends at off. With a delay of 5000 ms one dump goes live and a second goes back;
    // with 0 ms it changes nothing.
    const Case cases[] = {
        {"two actions on one button",
         {"Mouse4", "Mouse4", "Alt+Shift+KeyD"},
         0,
         {4},
         {"Blackout", "Protection"},
         true,
         false,
         false},
        {"black-out twice ends where it began",
         {"Mouse3", "Alt+Shift+KeyP", "Alt+Shift+KeyD"},
         0,
         {3, 3},
         {"Blackout", "Blackout"},
         false,
         true,
         false},
        {"dump without a delay only logs",
         {"Alt+Shift+KeyB", "Alt+Shift+KeyP", "Mouse5"},
         0,
         {5},
         {"Dump"},
         false,
         true,
         false},
        {"dump twice goes live and back",
         {"Alt+Shift+KeyB", "Alt+Shift+KeyP", "Mouse5"},
         5000,
         {5, 5},
         {"Dump", "Dump"},
         false,
         true,
         false},
        {"dump once goes live",
         {"Alt+Shift+KeyB", "Alt+Shift+KeyP", "Mouse5"},
         5000,
         {5},
         {"Dump"},
         false,
         true,
         true},
        {"unbound buttons do nothing",
         {"Mouse3", "Alt+Shift+KeyP", "Alt+Shift+KeyD"},
         0,
         {4, 5},
         {},
         false,
         true,
         false},
        {"keyboard strings stay unbound without the service",
         {"Alt+Shift+KeyB", "Alt+Shift+KeyP", "Alt+Shift+KeyD"},
         0,
         {3, 4, 5},
         {},
         false,
         true,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        core::testing::TempDir config("kv-tick");
        // Each case gets its own config folder, so settings saved by one case do not reach the
        // next.
        core::testing::EnvGuard xdg("XDG_CONFIG_HOME", config.path().string());
        auto s = pattern_settings();
        s.hotkeys.blackout = c.hotkeys[0];
        s.hotkeys.protection = c.hotkeys[1];
        s.hotkeys.dump = c.hotkeys[2];
        s.stream_delay_ms = c.delay_ms;
        store(s);
        auto view = make_view();
        core::testing::LogCapture log;
        // All presses are queued before the single pass, which therefore has to work through them
        // in order.
        for (const auto button : c.pressed) hotkeys::MOUSE_QUEUE.push(button);
        view->tick_pass();
        EXPECT_TRUE(hotkeys::MOUSE_QUEUE.take().empty());

        std::string expected;
        for (const auto& name : c.logged) expected += "Hotkey: " + name + "\n";
        std::string seen;
        std::istringstream lines(log.text());
        // Keeps the info lines of the view and cuts each from "Hotkey: " on, so whatever stands in
        // front does not matter. The lines are joined in order, which makes the comparison cover
        // order and number as well as names.
        for (std::string line; std::getline(lines, line);) {
            const auto at = line.find("Hotkey: ");
            if (line.find(" info kestrovane::view ") != std::string::npos &&
                at != std::string::npos)
                seen += line.substr(at) + "\n";
        }
        EXPECT_EQ(seen, expected);
        EXPECT_EQ(view->blackout(), c.blackout);
        EXPECT_EQ(view->settings().protection_enabled, c.protection);
        // The protection action goes through the whole tail: into the file too.
        EXPECT_EQ(core::Settings::load().protection_enabled, c.protection);
        // Only one pass has run, so the copy of the 15th pass has not happened yet. The value must
        // come from the action itself.
        EXPECT_EQ(view->status().delay_live, c.delay_live);
    }
}

TEST_F(TickTest, DumpTwiceSendsDiscardThenRebuild) {
    auto s = pattern_settings();
    s.hotkeys.dump = "Mouse5";
    s.stream_delay_ms = 2000;
    store(s);
    auto view = make_view();
    core::testing::LogCapture log;
    hotkeys::MOUSE_QUEUE.push(5);
    hotkeys::MOUSE_QUEUE.push(5);
    view->tick_pass();
    // The engine reports each command as it takes it, in order.
    const auto discarded = "Stream-Verzögerung: Puffer verworfen, live weiter";
    const auto rebuilt = "Stream-Verzögerung: wird wieder aufgebaut";
    // The pass only sends the commands; the engine takes them in its own time, so both lines are
    // awaited before their order is compared.
    ASSERT_TRUE(wait_still([&] {
        const auto text = log.text();
        return text.find(discarded) != std::string::npos && text.find(rebuilt) != std::string::npos;
    })) << log.text();
    const auto text = log.text();
    EXPECT_LT(text.find(discarded), text.find(rebuilt));
}

// Both limits must be passed, not just reached: 5 s after the start is too early, 5.001 s is due.
// The six hours count from the last check, so one made at 10 s allows the next after 21610 s.
TEST(AutoCheckDue, WaitsFiveSecondsThenSixHoursAndOnlyInSettledStates) {
    using std::chrono::seconds;
    // Set well after the clock's zero, so the case 60 s before the start still gives a positive
    // time.
    const core::Instant started = core::Instant{} + std::chrono::hours(100);
    struct Case {
        const char* name;
        updater::UpdateState state;
        bool auto_update;
        core::Duration since_started;
        // Measured from the start like the field above; nothing means that no check was made yet.
        std::optional<core::Duration> last_check_since_started;
        bool due;
    };
    // Idle, up to date and failed are the settled states that allow a check; the others mean that
    // one is running or an update is already on its way. Times that lie before the start or before
    // the last check give a negative wait, which is not due.
    const Case cases[] = {
        {"idle, 5 s exactly", updater::Idle{}, true, seconds(5), std::nullopt, false},
        {"idle, just over 5 s", updater::Idle{}, true, seconds(5) + std::chrono::milliseconds(1),
         std::nullopt, true},
        {"auto update off", updater::Idle{}, false, seconds(60), std::nullopt, false},
        {"up to date", updater::UpToDate{}, true, seconds(6), std::nullopt, true},
        {"failed", updater::Failed{"Netz"}, true, seconds(6), std::nullopt, true},
        {"checking", updater::Checking{}, true, seconds(6), std::nullopt, false},
        {"available", updater::Available{}, true, seconds(6), std::nullopt, false},
        {"downloading", updater::Downloading{0.5f}, true, seconds(6), std::nullopt, false},
        {"installing", updater::Installing{}, true, seconds(6), std::nullopt, false},
        {"restarting", updater::Restarting{}, true, seconds(6), std::nullopt, false},
        {"checked, 6 h exactly", updater::UpToDate{}, true, seconds(10 + 21600), seconds(10),
         false},
        {"checked, just over 6 h", updater::UpToDate{}, true,
         seconds(10 + 21600) + std::chrono::milliseconds(1), seconds(10), true},
        {"checked a minute ago, long after start", updater::Idle{}, true, seconds(100000),
         seconds(100000 - 60), false},
        {"clock before start", updater::Idle{}, true, -seconds(60), std::nullopt, false},
        {"clock before the last check", updater::Idle{}, true, seconds(10), seconds(30000), false},
    };
    for (const Case& c : cases) {
        std::optional<core::Instant> last;
        if (c.last_check_since_started) last = started + *c.last_check_since_started;
        EXPECT_EQ(auto_check_due(c.state, c.auto_update, started + c.since_started, started, last),
                  c.due)
            << c.name;
    }
}

TEST_F(TickTest, AnInstalledUpdateQuitsTheProgram) {
    store(pattern_settings());
    auto view = make_view();
    // Sets the state directly, with no real install; the view's timer has to notice it once the
    // loop runs.
    view->update_state()->replace(updater::Restarting{});
    // The application's own loop, as in the program (it also clears the quit for later tests).
    // Not quit within this long: it ends with 7 instead of the quit's 0.
    QTimer fallback;
    fallback.setSingleShot(true);
    QObject::connect(&fallback, &QTimer::timeout, [] { QCoreApplication::exit(7); });
    // Started before exec(), which returns only when something ends the loop, so a view that never
    // quits fails the test and does not hang it.
    fallback.start(std::chrono::duration_cast<std::chrono::milliseconds>(kWaitLimit));
    EXPECT_EQ(QCoreApplication::exec(), 0);
}

}  // namespace
}  // namespace kestrovane::view::testing
