// The install button's request and the quiet request after an update, end to end: the view's
// handler, the real activation request against stand-ins, the status text the view shows, the
// wait for the camera device, and what the quiet request leaves behind (a log line, nothing else).
#include <optional>
#include <string>

#include "install_flow_fixture.hpp"
#include "kestrovane/core/testing/log_capture.hpp"

namespace kestrovane::view::testing {
namespace {

const std::string kReady = "Installed. The camera is ready.";
const std::string kRestart = "Installed. Restart your computer to finish.";
const std::string kAppHint = ". The app must be signed and run from /Applications.";

class InstallFlow : public InstallFlowTest {
protected:
    // Forgets what an earlier request left in the stand-in tree; the request must have ended.
    void fresh_tree() {
        ASSERT_TRUE(wait_still([] { return !activation_running(); }));
        std::error_code ec;
        for (const char* sub : {"sys", "etc", "units", "gates", "pkexec.log", "systemctl.log"})
            std::filesystem::remove_all(root() / sub, ec);
        std::filesystem::create_directories(root() / "gates");
    }

    std::unique_ptr<MainView> view_with_stand_ins() {
        MainView::Options options;
        options.activation = options_;
        return make_view(std::move(options));
    }
};

TEST_F(InstallFlow, EachOutcomeOfTheRequestShowsItsText) {
    struct Case {
        const char* name;
        core::Language language;
        bool set_up_before;  // device and boot entries there: no prompt, no set-up step
        int code;            // of the first held step: pkexec, or systemctl without a prompt
        std::string held;    // what the view shows while that step waits
        std::string text;
        bool ok;
    };
    const Case cases[] = {
        {"prompt approved", core::Language::English, false, 0,
         "Confirm the administrator prompt to continue.", kReady, true},
        {"prompt approved, German", core::Language::German, false, 0,
         "Bestätige die Administrator-Abfrage, um fortzufahren.",
         "Installiert. Die Kamera ist bereit.", true},
        {"prompt dismissed", core::Language::English, false, 126,
         "Confirm the administrator prompt to continue.",
         "Failed: Administrator-Abfrage abgebrochen" + kAppHint, false},
        {"not authorised, German", core::Language::German, false, 127,
         "Bestätige die Administrator-Abfrage, um fortzufahren.",
         "Fehlgeschlagen: Keine Administrator-Berechtigung (pkexec: Status 127). Die App muss "
         "signiert sein und aus /Programme gestartet werden.",
         false},
        {"set up before, systemd refuses", core::Language::English, true, 1, "Requesting…",
         "Failed: systemctl --user daemon-reload: Status 1" + kAppHint, false},
        {"set up before", core::Language::German, true, 0, "Wird angefragt…",
         "Installiert. Die Kamera ist bereit.", true},
    };
    // The camera is there, so the wait after a finished installation ends at its first look.
    camera::testing::CameraProcess camera(runtime_.path());
    ASSERT_TRUE(camera.wait_ready());
    auto view = view_with_stand_ins();
    EXPECT_FALSE(view->install_status()->copy().text.has_value());

    // One view for all cases: every click starts over, whatever the one before left.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LanguageGuard language(c.language);
        fresh_tree();
        if (c.set_up_before) set_up_done();
        const Tool held = c.set_up_before ? Tool::Systemctl : Tool::Pkexec;
        hold(held);

        view->request_camera_install();
        ASSERT_TRUE(wait_still([&] { return called(held, 1); }));
        auto shown = view->install_status()->copy();
        EXPECT_EQ(shown.text, c.held);
        EXPECT_TRUE(shown.ok);

        release(held, 1, c.code);
        EXPECT_TRUE(wait_still([&] { return view->install_status()->copy().text == c.text; }))
            << view->install_status()->copy().text.value_or("(none)");
        ASSERT_TRUE(wait_still([] { return !activation_running() && !poll_running(); }));
        shown = view->install_status()->copy();
        EXPECT_EQ(shown.text, c.text);
        EXPECT_EQ(shown.ok, c.ok);
        // The prompt runs the set-up step by its absolute path and nothing else.
        EXPECT_EQ(log(Tool::Pkexec), c.set_up_before ? "" : std::string(kStandInSetup) + "\n");
    }
}

TEST_F(InstallFlow, TheWaitLeavesReadyWhenTheCameraIsThereAndAsksForARestartWhenNot) {
    struct Case {
        const char* name;
        bool camera;
        std::string text;
    };
    const Case cases[] = {
        {"camera there", true, kReady},
        {"camera never shows up", false, kRestart},
    };
    LanguageGuard language(core::Language::English);
    auto view = view_with_stand_ins();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_tree();
        set_up_done();
        std::optional<camera::testing::CameraProcess> camera;
        if (c.camera) {
            camera.emplace(runtime_.path());
            ASSERT_TRUE(camera->wait_ready());
        }
        view->request_camera_install();
        ASSERT_TRUE(wait_still([&] { return view->install_status()->copy().text == kReady; }));
        // Sixteen looks half a second apart at most; the outcome decides what stays.
        ASSERT_TRUE(wait_still([] { return !activation_running() && !poll_running(); }));
        const auto shown = view->install_status()->copy();
        EXPECT_EQ(shown.text, c.text);
        EXPECT_TRUE(shown.ok);
    }
}

TEST_F(InstallFlow, ACameraThatShowsUpDuringTheWaitKeepsReady) {
    LanguageGuard language(core::Language::English);
    set_up_done();
    auto view = view_with_stand_ins();
    view->request_camera_install();
    ASSERT_TRUE(wait_still([&] { return view->install_status()->copy().text == kReady; }));
    const auto done_at = std::chrono::steady_clock::now();
    // Let the first looks miss, then bring the camera up in the folder the wait looks in.
    std::this_thread::sleep_for(1200ms);
    camera::testing::CameraProcess camera(runtime_.path());
    ASSERT_TRUE(camera.wait_ready());
    if (std::chrono::steady_clock::now() - done_at > 6s)
        GTEST_SKIP() << "the camera program took too long to start to land inside the wait";
    ASSERT_TRUE(wait_still([] { return !poll_running(); }));
    EXPECT_EQ(view->install_status()->copy().text, kReady);
}

TEST_F(InstallFlow, ASecondClickWhileOneRunsStartsOverAndTheLaterOutcomeWins) {
    LanguageGuard language(core::Language::English);
    camera::testing::CameraProcess camera(runtime_.path());
    ASSERT_TRUE(camera.wait_ready());
    set_up_done();
    hold(Tool::Systemctl);
    auto view = view_with_stand_ins();

    view->request_camera_install();
    ASSERT_TRUE(wait_still([&] { return called(Tool::Systemctl, 1); }));
    view->request_camera_install();
    ASSERT_TRUE(wait_still([&] { return called(Tool::Systemctl, 2); }));
    EXPECT_EQ(view->install_status()->copy().text, "Requesting…");

    // The second request finishes first, then the first one fails: its text replaces "ready".
    release(Tool::Systemctl, 2, 0);
    ASSERT_TRUE(wait_still([&] { return view->install_status()->copy().text == kReady; }));
    release(Tool::Systemctl, 1, 1);
    const std::string failed = "Failed: systemctl --user daemon-reload: Status 1" + kAppHint;
    ASSERT_TRUE(wait_still([&] { return view->install_status()->copy().text == failed; }));
    ASSERT_TRUE(wait_still([] { return !activation_running() && !poll_running(); }));
    const auto shown = view->install_status()->copy();
    EXPECT_EQ(shown.text, failed);
    EXPECT_FALSE(shown.ok);
}

TEST_F(InstallFlow, AfterAnUpdateOneQuietRequestWhoseOutcomeIsOnlyLogged) {
    struct Case {
        const char* name;
        int code;
        std::string logged;
        std::string calls;  // the stand-in's log: exactly one request's worth
    };
    const Case cases[] = {
        {"renewed", 0, "Done { reboot_required: false }",
         "--user daemon-reload\n--user enable kestrovane-camera.service\n"
         "--user restart kestrovane-camera.service\n"},
        {"refused", 1, R"(Failed("systemctl --user daemon-reload: Status 1"))",
         "--user daemon-reload\n"},
    };
    camera::testing::CameraProcess camera(runtime_.path());
    ASSERT_TRUE(camera.wait_ready());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_tree();
        set_up_done();
        hold(Tool::Systemctl);
        auto settings = pattern_settings();
        settings.last_version = "0.1.13";
        store(settings);
        core::testing::LogCapture captured;
        const std::string line = "Kamera-Extension aktualisiert: " + c.logged;

        auto view = view_with_stand_ins();
        // Submitted while the view was made, and held now inside the stand-in.
        EXPECT_TRUE(activation_running());
        ASSERT_TRUE(wait_still([&] { return called(Tool::Systemctl, 1); }));
        EXPECT_EQ(core::Settings::load().last_version, core::kVersion);

        release(Tool::Systemctl, 1, c.code);
        ASSERT_TRUE(wait_still([&] {
            return captured.count("info", "kestrovane::view", line) > 0;
        })) << captured.text();
        ASSERT_TRUE(wait_still([] { return !activation_running(); }));
        EXPECT_EQ(captured.count("info", "kestrovane::view", line), 1) << captured.text();
        EXPECT_EQ(log(Tool::Systemctl), c.calls);
        EXPECT_EQ(log(Tool::Pkexec), "");
        // Nothing shows and nothing waits for the camera.
        EXPECT_FALSE(view->install_status()->copy().text.has_value());
        EXPECT_FALSE(poll_running());
    }
}

// The quiet request never raises the password prompt by itself: a set-up step it would need is
// only reported in the log.
TEST_F(InstallFlow, TheQuietRequestNeverPrompts) {
    // The request after an update is made only while the camera is there.
    camera::testing::CameraProcess camera(runtime_.path());
    ASSERT_TRUE(camera.wait_ready());
    fresh_tree();
    auto settings = pattern_settings();
    settings.last_version = "0.1.13";
    store(settings);
    core::testing::LogCapture captured;
    const std::string line =
        "Kamera-Extension aktualisiert: Failed(\"Kamera-Einrichtung nötig; die "
        "Administrator-Abfrage "
        "kommt nur über \\\"Install virtual camera\\\"\")";

    auto view = view_with_stand_ins();
    ASSERT_TRUE(wait_still([&] { return captured.count("info", "kestrovane::view", line) > 0; }))
        << captured.text();
    ASSERT_TRUE(wait_still([] { return !activation_running(); }));
    EXPECT_EQ(log(Tool::Pkexec), "");
    EXPECT_EQ(log(Tool::Systemctl), "");
    EXPECT_FALSE(view->install_status()->copy().text.has_value());
}

}  // namespace
}  // namespace kestrovane::view::testing
