// The main view's construction (settings, version step, source tab, preview state) and its
// release (the engine thread has ended when the view's destructor returns).
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "kestrovane/core/testing/log_capture.hpp"
#include "kestrovane/engine/shared.hpp"
#include "preview/preview.hpp"
#include "view_fixture.hpp"

namespace kestrovane::view::testing {
namespace {

// Each view test writes a settings file, builds a real main view on it and reads what the
// constructor left behind: the settings in memory and on disk, the source tab, the preview's look
// and the shared engine state. Whether construction wrote the file is told by comparing its stamp
// from before and after, and a camera renewal is counted in the captured log. The release tests
// drop the view while its listing or engine thread is at work. The tab mapping is checked as a
// plain function, without a view.
struct FileStamp {
    ino_t inode = 0;
    std::int64_t modified_ns = 0;
    bool operator==(const FileStamp&) const = default;
};

// Gives nullopt when the file can't be examined, as on a first start. That differs from every real
// stamp, so a newly created file counts as rewritten. The inode catches a file replaced by
// another, the time a write in place; 2 s and 5 ns become 2000000005.
std::optional<FileStamp> stamp(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    // Widened before the multiplication, so the product is computed in 64 bits.
    return FileStamp{st.st_ino,
                     std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

constexpr std::string_view kActivationLog = "Kamera-Extension aktualisiert: ";

// A line counts once, and only if it holds both the level with the module and the activation text,
// so other messages of the view don't raise the number.
int activation_lines(const core::testing::LogCapture& log) {
    std::istringstream lines(log.text());
    int n = 0;
    for (std::string line; std::getline(lines, line);)
        n += line.find(" info kestrovane::view ") != std::string::npos &&
             line.find(kActivationLog) != std::string::npos;
    return n;
}

// Stand-ins for everything the activation would run or touch: nothing privileged ever runs, the
// set-up step fails at once, and the request reports that failure.
camera_service::ActivationOptions stand_in_activation(const std::filesystem::path& root) {
    // Nothing is created under `root` here; these are only the paths the activation is given.
    camera_service::ActivationOptions o;
    o.program = root / "bin" / "kestrovane-camera";
    o.setup_program = root / "bin" / "kestrovane-camera-setup";
    o.shipped_unit = root / "unit" / camera_service::kUnitName;
    o.unit_dir = root / "units";
    o.sysfs_root = root / "sys";
    o.etc_root = root / "etc";
    o.pkexec = "/bin/false";
    o.systemctl = "/bin/false";
    o.ready_timeout = std::chrono::milliseconds(100);
    return o;
}

class VersionStepTest : public ViewTest {};

// A request needs two things at once: a stored version that differs from the running one, and a
// camera present when the view is built. A missing settings file counts as a first start and not
// as an update, so even with a camera it leads to no request.
TEST_F(VersionStepTest, RecordsTheRunningVersionAndRenewsTheCameraOnlyAfterAnUpdate) {
    struct Case {
        const char* name;
        std::optional<std::string> stored_version;  // none: no settings file at all
        bool camera_present;
        bool file_rewritten;
        int requests;
    };
    const Case cases[] = {
        {"first start", std::nullopt, false, true, 0},
        {"first start with a camera", std::nullopt, true, true, 0},
        {"same version", std::string(core::kVersion), true, false, 0},
        {"after an update, no camera", "0.1.13", false, true, 0},
        {"after an update, camera present", "0.1.13", true, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh for each case and in place of the fixture's folder; otherwise the file saved by
        // one case would still be there for the next, and no later case could be a first start.
        core::testing::TempDir config("kv-version");
        core::testing::EnvGuard xdg("XDG_CONFIG_HOME", config.path().string());
        core::testing::TempDir stand_ins("kv-activation");
        // Lives for one case, so the camera is gone again before a case that expects none.
        std::optional<camera::testing::CameraProcess> camera;
        if (c.camera_present) {
            camera.emplace(runtime_.path());
            // The camera has to answer before the view is built, because the version step runs
            // during construction.
            ASSERT_TRUE(camera->wait_ready());
        }
        if (c.stored_version) {
            auto s = pattern_settings();
            s.last_version = *c.stored_version;
            store(s);
        }
        // Taken after the test's own write and before the view exists, so a difference can come
        // only from the view.
        const auto before = stamp(settings_file());
        core::testing::LogCapture log;
        MainView::Options options;
        options.activation = stand_in_activation(stand_ins.path());
        auto view = make_view(std::move(options));

        EXPECT_EQ(view->settings().last_version, core::kVersion);
        // Loaded afresh from disk, as the line above proves only the copy in memory.
        EXPECT_EQ(core::Settings::load().last_version, core::kVersion);
        if (c.file_rewritten)
            EXPECT_NE(stamp(settings_file()), before);
        else
            EXPECT_EQ(stamp(settings_file()), before);

        if (c.requests > 0) {
            // The outcome only reaches the log, from the request's own thread.
            EXPECT_TRUE(wait_until([&] { return activation_lines(log) >= c.requests; }));
            EXPECT_FALSE(view->install_status()->copy().text.has_value());
        }
        view.reset();
        if (c.requests == 0) {
            // Give a request that should not exist the time the present case needs to report.
            wait_until([] { return false; }, 500ms);
        }
        // The wait above accepts one line or more; this asks for the exact number, so a second
        // report logged by now fails the case.
        EXPECT_EQ(activation_lines(log), c.requests) << log.text();
    }
}

// No stored source and the test pattern both fall to the displays tab; windows and cameras have
// their own.
TEST(SourceTab, FollowsTheKindOfTheStoredSource) {
    struct Case {
        const char* name;
        std::optional<core::SourceId> source;
        std::uint8_t tab;
    };
    const Case cases[] = {
        {"none", std::nullopt, kTabDisplays},
        {"display", core::SourceId::display(2), kTabDisplays},
        {"test pattern", core::SourceId::test_pattern(), kTabDisplays},
        {"window", core::SourceId::window(7, "Game", "Level 1"), kTabWindows},
        {"camera", core::SourceId::camera("usb-1"), kTabCameras},
    };
    for (const Case& c : cases) EXPECT_EQ(source_tab_for(c.source), c.tab) << c.name;
}

class MainViewTest : public ViewTest {};

TEST_F(MainViewTest, StartsWithTheStoredSettingsAndEmptyCopies) {
    auto s = pattern_settings();
    s.show_detections = true;
    store(s);
    auto view = make_view();
    // Equality holds because `pattern_settings` already carries the running version, which leaves
    // the version step nothing to change.
    EXPECT_EQ(view->settings(), s);
    EXPECT_EQ(view->objectName(), "root");
    EXPECT_EQ(view->source_tab(), kTabDisplays);
    EXPECT_FALSE(view->blackout());
    EXPECT_EQ(view->stats().output_fps, 0.0f);
    EXPECT_TRUE(view->stats().gpu.empty());
    EXPECT_FALSE(view->status().capturing);
    EXPECT_EQ(view->status().vcam, engine::VcamState::Off);
    // Index 0 is the state's first alternative, Idle, in which a new view starts.
    EXPECT_EQ(view->update_snapshot().index(), 0u);
    EXPECT_FALSE(view->install_status()->copy().text.has_value());
    EXPECT_FALSE(view->last_update_check().has_value());
    EXPECT_EQ(view->output_window(), nullptr);
    EXPECT_EQ(view->focusPolicy(), Qt::StrongFocus);
    // Never shown, so not active: the preview waits paused, and the engine keeps no frames.
    ASSERT_NE(view->preview(), nullptr);
    const preview::Look look = view->preview()->look();
    EXPECT_EQ(look.mode, preview::kModePaused);
    // About 1.778, in line with the 720p that the stored settings ask for.
    EXPECT_FLOAT_EQ(look.aspect, 1280.0f / 720.0f);
    EXPECT_TRUE(look.show_detections);
    EXPECT_TRUE(look.has_source);
    EXPECT_FALSE(look.bare);
    EXPECT_FALSE(view->shared()->preview_on.load());
}

TEST_F(MainViewTest, AStoredWindowSourceOpensTheWindowsTab) {
    auto s = pattern_settings();
    // The test sets up no window with this id: the tab follows the kind of the stored source
    // alone.
    s.source = core::SourceId::window(12345, "Game", "Level 1");
    store(s);
    auto view = make_view();
    EXPECT_EQ(view->source_tab(), kTabWindows);
}

TEST_F(MainViewTest, TheFirstListingArrivesAndAnotherRequestMeanwhileIsDropped) {
    store(pattern_settings());
    auto view = make_view();
    // Construction has started a listing already. It can't be over yet, because its result is
    // handed back through Qt's events and none have run since.
    EXPECT_TRUE(view->listing_sources());
    view->refresh_sources();  // dropped: one listing runs
    ASSERT_TRUE(wait_until([&] { return !view->listing_sources(); }));
    // The test pattern is always selectable.
    const auto& sources = view->sources();
    ASSERT_FALSE(sources.empty());
    // The test pattern is expected at the end of the list, after whatever the machine itself
    // offers.
    EXPECT_TRUE(sources.back().id.is<core::SourceId::TestPattern>());
    // With the first listing over, the same call is taken up this time.
    view->refresh_sources();
    EXPECT_TRUE(view->listing_sources());
    ASSERT_TRUE(wait_until([&] { return !view->listing_sources(); }));
}

TEST_F(MainViewTest, AViewGoneBeforeItsListingEndsQuietly) {
    store(pattern_settings());
    auto view = make_view();
    // No events have run since construction, so the result can't have been delivered before the
    // view goes.
    view.reset();
    // The listing finishes on the pool with nobody to hand its list to.
    wait_until([] { return false; }, 200ms);
}

TEST_F(MainViewTest, ReleasingTheViewReturnsOnlyAfterTheEngineThreadEnded) {
    store(pattern_settings());
    auto view = make_view();
    // Weak, so that the test doesn't keep the shared state alive itself and `expired()` can tell
    // whether the view and the engine let go of it.
    const std::weak_ptr<engine::Shared> shared = view->shared();
    // Without seeing the thread first, its absence after the release would prove nothing.
    ASSERT_TRUE(wait_still([&] { return thread_running("kv-engine"); }));
    view.reset();
    // Asked once, straight after the release and with no waiting, so a thread that ended a little
    // later would fail here.
    EXPECT_FALSE(thread_running("kv-engine"));
    EXPECT_TRUE(shared.expired());
}

TEST_F(MainViewTest, ActivationDecidesBetweenLiveAndPausedUnlessThePreviewIsOff) {
    struct Case {
        bool show_preview;
        bool active;
        std::uint8_t mode;
    };
    const Case cases[] = {
        {true, true, preview::kModeLive},
        {true, false, preview::kModePaused},
        {false, true, preview::kModeOff},
        {false, false, preview::kModeOff},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "show_preview " << c.show_preview << " active " << c.active);
        core::testing::TempDir config("kv-activation");
        core::testing::EnvGuard xdg("XDG_CONFIG_HOME", config.path().string());
        auto s = pattern_settings();
        s.show_preview = c.show_preview;
        store(s);
        auto view = make_view();
        // The opposite value goes first, so the call under test is a real change whatever state
        // the view started in.
        view->on_window_activation(!c.active);
        view->on_window_activation(c.active);
        EXPECT_EQ(view->window_active(), c.active);
        EXPECT_EQ(view->preview()->look().mode, c.mode);
        // The flag is set for the live mode alone; paused and off both leave it false.
        EXPECT_EQ(view->shared()->preview_on.load(), c.mode == preview::kModeLive);
    }
}

}  // namespace
}  // namespace kestrovane::view::testing
