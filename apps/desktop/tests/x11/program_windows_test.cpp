// The whole program under a window manager: which windows quit it, what its snapshot shows, and
// Ctrl+Q from the output window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "kestrovane/core/settings.hpp"
#include "kestrovane/core/testing/env_guard.hpp"
#include "kestrovane/core/testing/temp_dir.hpp"
#include "probes/child_process.hpp"
#include "shell/main_window.hpp"
#include "unit/view_fixture.hpp"
#include "view/main_view.hpp"
#include "wm_client.hpp"
#include "x11/picture_near.hpp"

namespace kestrovane::desktop::testing {
namespace {

using namespace std::chrono_literals;
using view::testing::near;

// Titles are compared whole, so the search for this one does not also find "Kestrovane Output",
// which begins with it.
constexpr const char* kMainTitle = "Kestrovane";
constexpr const char* kOutputTitle = "Kestrovane Output";

// A private settings folder holding `settings`, a private runtime folder (no camera program of the
// machine is found) and the environment the program runs with.
class ProgramRun {
public:
    // Prepares everything the program finds at its start. The folders and the saved settings must
    // exist before run() or start(), since the child reads them from disk and not from this
    // object.
    explicit ProgramRun(const core::Settings& settings) {
        std::filesystem::create_directories(runtime());
        // The XDG rules ask for a runtime folder that its owner alone can enter, which is mode
        // 0700.
        std::filesystem::permissions(runtime(), std::filesystem::perms::owner_all);
        {
            // save() runs in the test's own process, so the guard points that process at the
            // private folder for this block. The child gets the same path through its environment
            // below and so loads what was saved here.
            const core::testing::EnvGuard config("XDG_CONFIG_HOME", config_home().string());
            EXPECT_TRUE(settings.save().has_value());
        }
        // Scale factor 1 and 96 DPI keep one layout unit equal to one pixel, which the fixed
        // positions and picture sizes in the tests rely on.
        options_.environment = {
            {"QT_QPA_PLATFORM", "xcb"},
            {"QT_FONT_DPI", "96"},
            {"QT_ENABLE_HIGHDPI_SCALING", "0"},
            {"QT_SCALE_FACTOR", "1"},
            {"XDG_CONFIG_HOME", config_home().string()},
            {"XDG_RUNTIME_DIR", runtime().string()},
            {"KESTROVANE_MODELS", KESTROVANE_ENGINE_TEST_MODELS},
            {"SPDLOG_LEVEL", std::nullopt},
            {"KESTROVANE_PROJECTOR", std::nullopt},
            {"KESTROVANE_SNAPSHOT", std::nullopt},
            {"KESTROVANE_SNAPSHOT_DELAY", std::nullopt},
            {"KESTROVANE_WINDOW_SIZE", std::nullopt},
        };
        options_.stderr_path = (home_.path() / "stderr.txt").string();
    }
    ~ProgramRun() {
        if (pid_ > 0) wait_child(pid_, 0ms);  // kills a child a failed test left running
    }
    // Two copies would hold the same pid_ and both would try to end that child.
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    // Adds or replaces one variable. Call it before run() or start(), which hand options_ to the
    // child as it is at that moment.
    void set(const std::string& name, std::optional<std::string> value) {
        options_.environment[name] = std::move(value);
    }
    [[nodiscard]] std::filesystem::path path(const std::string& name) const {
        return home_.path() / name;
    }
    [[nodiscard]] std::string log() const {
        return read_file((config_home() / "Kestrovane" / "kestrovane.log").string());
    }
    [[nodiscard]] std::string stderr_text() const { return read_file(options_.stderr_path); }

    // Blocks until the child's result is there and leaves pid_ alone, so the destructor has
    // nothing to end afterwards.
    ChildResult run() { return run_child(KESTROVANE_BIN, {}, options_); }
    void start() { pid_ = spawn_child(KESTROVANE_BIN, {}, options_); }
    // Waits up to `limit` for the started program to end; still running → timed_out, left running.
    ChildResult wait(std::chrono::milliseconds limit) {
        ChildResult result = wait_child(pid_, limit, false);
        // The pid is kept after a timeout, so wait() can be called again: the closing test first
        // waits 2 s, then 30 s for the same child.
        if (!result.timed_out) pid_ = -1;
        return result;
    }

private:
    [[nodiscard]] std::filesystem::path config_home() const { return home_.path() / "config"; }
    [[nodiscard]] std::filesystem::path runtime() const { return home_.path() / "runtime"; }

    // The destructor's body runs before the members are destroyed, so a child still running is
    // ended before its folder goes.
    core::testing::TempDir home_{"kv-program"};
    ChildOptions options_;
    // Above zero only while a started child has not been seen to end.
    pid_t pid_ = -1;
};

// The first-run notice accepted, the test pattern, the generated detector, no camera.
core::Settings running_settings() {
    core::Settings s = view::testing::pattern_settings();
    s.accepted_terms = 1;
    return s;
}

// Waits until exactly one managed window carries `title`.
std::optional<std::uintptr_t> wait_for_window(const std::string& title) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto found = client_windows_titled(title);
        // No match or several matches mean another round after 50 ms. A display that cannot be
        // opened also gives an empty list and ends in nullopt after 30 s.
        if (found.size() == 1) return found.front();
        std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
}

TEST(ProgramWindows, TheSnapshotShowsTheMainWindowInItsColours) {
    ProgramRun program(running_settings());
    program.set("KESTROVANE_SNAPSHOT", program.path("shot.png").string());
    program.set("KESTROVANE_SNAPSHOT_DELAY", "3");
    const ChildResult result = program.run();
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 0) << program.stderr_text();
    // The leading space and the line end tie the match to the end of a log line.
    EXPECT_NE(program.log().find(" Snapshot: true\n"), std::string::npos) << program.log();

    const QImage picture(QString::fromStdString(program.path("shot.png").string()), "png");
    // The size is settled first because the positions below count from the bottom edge, 900.
    ASSERT_EQ(picture.size(), QSize(1440, 900));
    // The menu bar sits above the main view; the view's black starts below it at the left edge.
    int top = 0;
    while (top < 200 && (picture.pixel(5, top) & 0xFFFFFF) != 0) ++top;
    // The loop drops the alpha byte, so opaque black compares equal to 0. Reaching 200 means no
    // black row was met, and the positions built on top would be meaningless.
    ASSERT_LT(top, 200) << "no black header found";
    EXPECT_TRUE(near(picture, 5, top + 20, qRgb(0x00, 0x00, 0x00)));   // header bar
    EXPECT_TRUE(near(picture, 5, top + 300, qRgb(0x00, 0x00, 0x00)));  // window background
    // x is 8 + 300 + 8 + 30 = 346, with 300 the sources panel's width. Red 0x2C is 44 and passes
    // from 41 to 47, while the lower point's 0x12 is 18 and passes from 15 to 21, so one flat
    // colour cannot satisfy both checks.
    EXPECT_TRUE(near(picture, 8 + 300 + 8 + 30, top + 44 + 2, qRgb(0x2C, 0x21, 0x52)));  // card top
    EXPECT_TRUE(
        near(picture, 8 + 300 + 8 + 30, 900 - 8 - 76 - 20, qRgb(0x12, 0x12, 0x12)));  // card low
    // y is 900 - 8 - 38 = 854, where 38 is half of the 76 used above.
    EXPECT_TRUE(near(picture, 14, 900 - 8 - 38, qRgb(0x12, 0x12, 0x12)));  // status header
    EXPECT_TRUE(near(picture, 5, 900 - 4, qRgb(0x00, 0x00, 0x00)));  // below the status header
}

TEST(ProgramWindows, TheOutputWindowInFrontIsTheSnapshot) {
    ProgramRun program(running_settings());
    // The constructor leaves this variable without a value; the tests that give it one expect the
    // output window to open at start.
    program.set("KESTROVANE_PROJECTOR", "");
    program.set("KESTROVANE_SNAPSHOT", program.path("shot.png").string());
    program.set("KESTROVANE_SNAPSHOT_DELAY", "4");
    const ChildResult result = program.run();
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 0) << program.stderr_text();
    const QImage picture(QString::fromStdString(program.path("shot.png").string()), "png");
    // The main window's picture is 1440 x 900, so the size alone tells which window was taken.
    EXPECT_EQ(picture.size(), QSize(1280, 720));
}

TEST(ProgramWindows, ClosingTheOutputWindowKeepsTheProgramAndTheMainWindowQuitsIt) {
    ProgramRun program(running_settings());
    program.set("KESTROVANE_PROJECTOR", "");
    program.start();
    const auto main = wait_for_window(kMainTitle);
    const auto output = wait_for_window(kOutputTitle);
    ASSERT_TRUE(main && output) << program.stderr_text();

    ASSERT_TRUE(ask_window_manager_to_close(*output));
    // The request returns before the window is gone, so its title is polled until it leaves the
    // window manager's list.
    const auto gone = std::chrono::steady_clock::now() + 30s;
    while (!client_windows_titled(kOutputTitle).empty() && std::chrono::steady_clock::now() < gone)
        std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(client_windows_titled(kOutputTitle).empty());
    // Here the timeout is the wanted result: after 2 s the child must still run, and it stays
    // available for the second half.
    EXPECT_TRUE(program.wait(2s).timed_out) << "the program ended with its output window";

    ASSERT_TRUE(ask_window_manager_to_close(*main));
    const ChildResult result = program.wait(30s);
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 0) << program.stderr_text();
}

TEST(ProgramWindows, ClosingTheMainWindowQuitsWithTheOutputWindowOpen) {
    ProgramRun program(running_settings());
    program.set("KESTROVANE_PROJECTOR", "");
    program.start();
    const auto main = wait_for_window(kMainTitle);
    // If the main window never appears, the wait for the output window is skipped.
    ASSERT_TRUE(main && wait_for_window(kOutputTitle)) << program.stderr_text();

    ASSERT_TRUE(ask_window_manager_to_close(*main));
    const ChildResult result = program.wait(30s);
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 0) << program.stderr_text();
}

class ProgramShortcuts : public view::testing::ViewTest {};

TEST_F(ProgramShortcuts, CtrlQInTheOutputWindowQuits) {
    store(running_settings());
    shell::MainWindow window(new view::MainView);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    view::MainView* view = window.main_view();
    view->open_output_window();
    QWidget* output = view->output_window();
    ASSERT_NE(output, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(output));

    // Queued before exec(), which blocks. With the output window as context the call is dropped if
    // that window is destroyed first.
    QTimer::singleShot(200, output, [output] {
        output->activateWindow();
        QTest::keyClick(output, Qt::Key_Q, Qt::ControlModifier);
    });
    // Fails the test, rather than hanging it, when the shortcut does nothing; gone with the test.
    QTimer fallback;
    fallback.setSingleShot(true);
    QObject::connect(&fallback, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    fallback.start(20000);
    // A normal quit returns 0 and the fallback returns 1, so the value tells which of them ended
    // the loop.
    EXPECT_EQ(QApplication::exec(), 0);
}

}  // namespace
}  // namespace kestrovane::desktop::testing
