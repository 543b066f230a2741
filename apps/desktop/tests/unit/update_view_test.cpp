// The main view's update actions: starting checks (by hand and on the tick's schedule), refusing
// them while other update work runs, and the install button outside an installed bundle.
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "http_server.hpp"
#include "kestrovane/core/testing/log_capture.hpp"
#include "view_fixture.hpp"

namespace kestrovane::view::testing {
namespace {

using updater::testing::HttpServer;

// The tests drive a real main view's update work against a local HTTP server. `check_for_update`
// returns while the check still runs, so a test lets Qt's events run until the state has left
// Checking, then reads the state snapshot, the time of the last check and the server's hit count.
// Where no request is wanted, the state is put in by hand through `update_state()->replace`. The
// reply and the settings file must be in place before the step that reads them, because the view
// loads its settings while it is built.
std::string manifest(const std::string& version) {
    return R"({"version":")" + version + R"(","page":"https://example.invalid/release",)" +
           R"("files":{"linux-x86_64":{"name":"K.tar","size":3,"sha256":")" + std::string(64, 'a') +
           R"("}}})";
}

class UpdateViewTest : public ViewTest {
protected:
    // A view whose clock the test moves; it starts at `start_`.
    std::unique_ptr<MainView> make_clocked_view(MainView::Options options = {}) {
        // The lambda holds its own share of the clock, so a later write to `*clock_` is what the
        // view reads on its next call.
        options.now = [clock = clock_] { return *clock; };
        return make_view(std::move(options));
    }

    // Also returns true at once when no check was started, so callers confirm the outcome by the
    // state or the hit count. False means that Checking outlasted the wait limit.
    bool settles(MainView& view) {
        return wait_until([&] {
            const auto state = view.update_snapshot();
            return !std::holds_alternative<updater::Checking>(state);
        });
    }

    static void passes(MainView& view, int count) {
        for (int i = 0; i < count; ++i) view.tick_pass();
    }

    // The server comes before the guard that reads its address, and `start_` before the clock that
    // copies it; members are built in this order.
    HttpServer server_;
    core::testing::EnvGuard url_{"KESTROVANE_UPDATE_URL", server_.url()};
    // Unset here, so that a value from the machine's own environment can't stop the automatic
    // checks.
    core::testing::EnvGuard no_update_{"KESTROVANE_NO_UPDATE", std::nullopt};
    core::Instant start_ = core::Clock::now();
    std::shared_ptr<core::Instant> clock_ = std::make_shared<core::Instant>(start_);
};

TEST_F(UpdateViewTest, AManualCheckGoesThroughCheckingToAvailable) {
    server_.serve("/latest.json", {.body = manifest("0.2.0")});
    store(pattern_settings());
    auto view = make_clocked_view();
    *clock_ = start_ + std::chrono::seconds(1);
    view->check_for_update(true);
    // Read before any wait for the reply: the time is noted when the check starts, and it comes
    // from the moved clock.
    EXPECT_EQ(view->last_update_check(), start_ + std::chrono::seconds(1));
    ASSERT_TRUE(settles(*view));
    const auto state = view->update_snapshot();
    ASSERT_TRUE(std::holds_alternative<updater::Available>(state));
    EXPECT_EQ(std::get<updater::Available>(state).info.version, "0.2.0");
    EXPECT_EQ(server_.hits("/latest.json"), 1);
}

TEST_F(UpdateViewTest, ACheckIsRefusedWhileOtherUpdateWorkRuns) {
    store(pattern_settings());
    auto view = make_view();
    // Idle, UpToDate and Failed are left out, as a check may start from those.
    const updater::UpdateState busy[] = {
        updater::Checking{}, updater::Available{{.version = "0.2.0"}}, updater::Downloading{0.5f},
        updater::Installing{}, updater::Restarting{}};
    for (const auto& state : busy) {
        view->update_state()->replace(state);
        view->check_for_update(true);
        EXPECT_EQ(view->update_snapshot(), state) << "state " << state.index();
        // A refused check must not note a time, since the automatic schedule counts from the last
        // one.
        EXPECT_FALSE(view->last_update_check().has_value()) << "state " << state.index();
    }
    EXPECT_EQ(server_.hits("/latest.json"), 0);
}

TEST_F(UpdateViewTest, AFailedCheckIsShownOnlyWhenManual) {
    server_.serve("/latest.json", {.status = 500});
    store(pattern_settings());
    auto view = make_view();
    // Must exist before the first check, because the last expectation counts the log lines of
    // both.
    core::testing::LogCapture log;

    view->check_for_update(true);
    ASSERT_TRUE(settles(*view));
    const auto manual = view->update_snapshot();
    ASSERT_TRUE(std::holds_alternative<updater::Failed>(manual));
    const std::string text = std::get<updater::Failed>(manual).text;
    EXPECT_TRUE(text.starts_with("Update-Server nicht erreichbar: ")) << text;
    EXPECT_NE(text.find("500"), std::string::npos) << text;

    // From Failed a check may start again; an automatic one fails quietly.
    view->check_for_update(false);
    ASSERT_TRUE(settles(*view));
    EXPECT_EQ(view->update_snapshot(), updater::UpdateState{updater::Idle{}});
    // Two lines with the same text, one for each check: the automatic failure leaves the state at
    // Idle but is still logged.
    EXPECT_EQ(log.count("info", "kestrovane::view", "Update-Prüfung: " + text), 2);
}

TEST_F(UpdateViewTest, NoUpdateStopsOnlyTheAutomaticChecks) {
    server_.serve("/latest.json", {.body = manifest("0.1.14")});
    core::testing::EnvGuard off("KESTROVANE_NO_UPDATE", "");
    store(pattern_settings());
    auto view = make_view();
    view->check_for_update(false);
    // Checked without waiting, as the refused call never leaves Idle.
    EXPECT_EQ(view->update_snapshot(), updater::UpdateState{updater::Idle{}});
    EXPECT_FALSE(view->last_update_check().has_value());

    view->check_for_update(true);
    ASSERT_TRUE(settles(*view));
    // Holds as long as the running version is not older than the 0.1.14 served above.
    EXPECT_EQ(view->update_snapshot(), updater::UpdateState{updater::UpToDate{}});
    EXPECT_EQ(server_.hits("/latest.json"), 1);
}

TEST_F(UpdateViewTest, TheTickChecksAfterFiveSecondsThenEverySixHours) {
    using std::chrono::hours;
    using std::chrono::milliseconds;
    using std::chrono::seconds;
    server_.serve("/latest.json", {.body = manifest("0.1.14")});
    auto settings = pattern_settings();
    // `pattern_settings` turns this off. The schedule needs it on, whereas a direct
    // `check_for_update(false)` runs without it.
    settings.auto_update = true;
    store(settings);
    auto view = make_clocked_view();

    // Both limits are exclusive. At exactly 5 s nothing is asked; 1 ms later the first request
    // goes out. The six hours count from that check at 5.001 s, not from the start, so 5.001 s + 6
    // h still gives one hit and 1 ms more gives the second.
    const struct Step {
        core::Instant at;
        int hits_after;
    } steps[] = {
        {start_ + seconds(5), 0},
        {start_ + seconds(5) + milliseconds(1), 1},
        {start_ + seconds(5) + milliseconds(1) + hours(6), 1},
        {start_ + seconds(5) + milliseconds(2) + hours(6), 2},
    };
    for (const Step& step : steps) {
        *clock_ = step.at;
        passes(*view, static_cast<int>(kStatusEvery));
        ASSERT_TRUE(settles(*view));
        EXPECT_EQ(server_.hits("/latest.json"), step.hits_after)
            << (step.at - start_).count() << " ns after start";
    }
    EXPECT_EQ(view->last_update_check(), steps[3].at);
    EXPECT_EQ(view->update_snapshot(), updater::UpdateState{updater::UpToDate{}});
}

TEST_F(UpdateViewTest, InstallingOutsideABundleOpensTheReleasePage) {
    std::vector<std::string> opened;
    MainView::Options options;
    // The callback refers to the local list, which is declared before the view and so outlives it.
    options.open_url = [&opened](const std::string& url) { opened.push_back(url); };
    store(pattern_settings());
    auto view = make_view(std::move(options));

    view->update_state()->replace(updater::UpToDate{});
    view->install_update();
    EXPECT_TRUE(opened.empty());

    const updater::UpdateState offered =
        updater::Available{{.version = "0.2.0", .page = "https://example.invalid/release"}};
    view->update_state()->replace(offered);
    view->install_update();
    EXPECT_EQ(opened, std::vector<std::string>{"https://example.invalid/release"});
    // Opening the page leaves the offer standing, so it can be used again.
    EXPECT_EQ(view->update_snapshot(), offered);

    // Only a web page is opened; the server could name anything else the desktop would act on.
    opened.clear();
    // Of these eight, just the first is opened: the scheme is compared without regard to case,
    // while a bare `https:` and a leading space are refused.
    for (const char* page :
         {"HTTP://example.invalid/release", "file:///etc/passwd", "javascript:alert(1)",
          "x-terminal:run", "/tmp/page.html", "https:", "", " https://example.invalid"}) {
        view->update_state()->replace(
            updater::Available{{.version = "0.2.0", .page = std::string(page)}});
        view->install_update();
    }
    EXPECT_EQ(opened, std::vector<std::string>{"HTTP://example.invalid/release"});
}

TEST_F(UpdateViewTest, DroppingTheViewEndsACheckThatWaitsOnTheServer) {
    server_.serve("/latest.json", {.body = manifest("0.2.0"), .stall = std::chrono::minutes(10)});
    store(pattern_settings());
    auto view = make_view();
    view->check_for_update(true);
    // Waits for the request to arrive, so that the view is dropped in the middle of the check and
    // not before it has connected.
    ASSERT_TRUE(wait_still([&] { return server_.hits("/latest.json") == 1; }));
    const auto started = std::chrono::steady_clock::now();
    view.reset();
    // Far below the ten-minute stall, so passing means that the release did not sit out the
    // server's reply.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
}

}  // namespace
}  // namespace kestrovane::view::testing
