// The camera installation's status texts, the wait for the camera after a finished installation,
// and the quiet request's log line.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "install/install_events.hpp"
#include "kestrovane/camera/testing/camera_process.hpp"
#include "kestrovane/core/i18n.hpp"
#include "kestrovane/core/testing/log_capture.hpp"
#include "view_fixture.hpp"

namespace kestrovane::install {
namespace {

using namespace std::chrono_literals;
using vcam::InstallEvent;

// Restores the UI language the other tests expect.
class LanguageGuard {
public:
    // The initializer reads the current language before the body changes it; the other way round,
    // the guard would restore its own setting.
    explicit LanguageGuard(core::Language lang) : before_(core::i18n::current_language()) {
        core::i18n::set_language(lang);
    }
    ~LanguageGuard() { core::i18n::set_language(before_); }

private:
    core::Language before_;
};

// Looks for the thread by name across the process, so a wait left over from an earlier test counts
// as well.
bool poll_thread_running() { return view::testing::thread_running("kv-install-poll"); }

// Checks the condition before the deadline, so one that already holds returns true without
// sleeping. After that it looks every 10 ms and gives up with false once the limit has passed.
bool wait_for(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

TEST(InstallEvents, EachEventSetsItsTextAndFlag) {
    struct Case {
        core::Language language;
        InstallEvent event;
        std::string text;
        bool ok;
    };
    // Done{false} is left to the tests below because it starts a wait for the camera that they
    // have to follow to its end. The empty reason pins that the sentence around it stays
    // unchanged: "Failed: . The app…".
    const Case cases[] = {
        {core::Language::English, InstallEvent::NeedsApproval{},
         "Confirm the administrator prompt to continue.", true},
        {core::Language::German, InstallEvent::NeedsApproval{},
         "Bestätige die Administrator-Abfrage, um fortzufahren.", true},
        {core::Language::English, InstallEvent::Done{true},
         "Installed. Restart your computer to finish.", true},
        {core::Language::German, InstallEvent::Done{true},
         "Installiert. Starte den Computer neu, um abzuschließen.", true},
        {core::Language::English, InstallEvent::Failed{"Abgelehnt"},
         "Failed: Abgelehnt. The app must be signed and run from /Applications.", false},
        {core::Language::English, InstallEvent::Failed{""},
         "Failed: . The app must be signed and run from /Applications.", false},
        {core::Language::German, InstallEvent::Failed{"Abgelehnt"},
         "Fehlgeschlagen: Abgelehnt. Die App muss signiert sein und aus /Programme gestartet "
         "werden.",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(vcam::debug_text(c.event));
        // Has to be set before the event is handled, since the text is built in the language
        // current at that moment. It ends with each round, so the cases do not affect each other.
        LanguageGuard language(c.language);
        auto status = std::make_shared<InstallStatus>();
        on_install_event(status, c.event);
        const auto copy = status->copy();
        EXPECT_EQ(copy.text, c.text);
        EXPECT_EQ(copy.ok, c.ok);
    }
}

TEST(InstallEvents, TheLaterEventWins) {
    LanguageGuard language(core::Language::English);
    auto status = std::make_shared<InstallStatus>();
    on_install_event(status, InstallEvent::Failed{"x"});
    // The failure has set the flag to false, so this event must replace the text and also turn the
    // flag back to true.
    on_install_event(status, InstallEvent::NeedsApproval{});
    EXPECT_EQ(status->copy().text, "Confirm the administrator prompt to continue.");
    EXPECT_TRUE(status->copy().ok);
}

TEST(InstallEvents, DoneStaysReadyWhenTheCameraIsThere) {
    LanguageGuard language(core::Language::English);
    camera::testing::ScopedRuntimeDir runtime;
    camera::testing::CameraProcess camera(runtime.path());
    ASSERT_TRUE(camera.wait_ready());
    // A wait still running from an earlier test would be taken for this test's own in the checks
    // below.
    ASSERT_TRUE(wait_for([] { return !poll_thread_running(); }));
    auto status = std::make_shared<InstallStatus>();
    on_install_event(status, InstallEvent::Done{false});
    // Read straight after the call: the ready text is set at once and does not depend on the first
    // look.
    EXPECT_EQ(status->copy().text, "Installed. The camera is ready.");
    // The wait ends at its first look, half a second on, leaving the text alone.
    ASSERT_TRUE(wait_for([] { return poll_thread_running(); }));
    // Only meaningful after the thread has been seen running; otherwise this could pass before the
    // wait had even started.
    EXPECT_TRUE(wait_for([] { return !poll_thread_running(); }));
    EXPECT_EQ(status->copy().text, "Installed. The camera is ready.");
    EXPECT_TRUE(status->copy().ok);
}

TEST(InstallEvents, DoneAsksForARestartWhenTheCameraNeverShowsUp) {
    LanguageGuard language(core::Language::German);
    camera::testing::ScopedRuntimeDir runtime;  // no camera program answers here
    auto status = std::make_shared<InstallStatus>();
    on_install_event(status, InstallEvent::Done{false});
    // Ready is shown first even without a camera; only the wait that follows corrects it.
    EXPECT_EQ(status->copy().text, "Installiert. Die Kamera ist bereit.");
    // Sixteen looks half a second apart; the status is the wait's own reference now too.
    std::weak_ptr<InstallStatus> watched = status;
    // Sixteen looks at half a second make about 8 s, well inside the 60 s limit of wait_for.
    EXPECT_TRUE(wait_for([&] {
        return status->copy().text == "Installiert. Starte den Computer neu, um abzuschließen.";
    }));
    EXPECT_TRUE(status->copy().ok);
    // The text changes before the thread ends, and until then the thread may still hold its
    // reference. Checking `watched` earlier could fail for that reason alone.
    EXPECT_TRUE(wait_for([] { return !poll_thread_running(); }));
    status.reset();
    // With the test's own reference dropped, this holds only if the wait has released its share
    // too.
    EXPECT_TRUE(watched.expired());
}

TEST(InstallEvents, TheQuietHandlerOnlyLogs) {
    // The last case pins the escaping: quotes inside the reason are logged with a backslash, so
    // kein "Zugriff" appears as Failed("kein \"Zugriff\"").
    const std::pair<InstallEvent, std::string> cases[] = {
        {InstallEvent::NeedsApproval{}, "NeedsApproval"},
        {InstallEvent::Done{true}, "Done { reboot_required: true }"},
        {InstallEvent::Done{false}, "Done { reboot_required: false }"},
        {InstallEvent::Failed{"kein \"Zugriff\""}, R"(Failed("kein \"Zugriff\""))"},
    };
    for (const auto& [event, debug] : cases) {
        // A new capture for each case, so the count of one covers this event's line alone.
        core::testing::LogCapture log;
        log_install_event(event);
        EXPECT_EQ(log.count("info", "kestrovane::view", "Kamera-Extension aktualisiert: " + debug),
                  1)
            << log.text();
        // Matters most for Done{false}, which starts the wait when it goes through
        // on_install_event but must not do so here.
        EXPECT_FALSE(poll_thread_running());
    }
}

}  // namespace
}  // namespace kestrovane::install
