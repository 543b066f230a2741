// The snapshot under a real window manager: which of our windows is in front, and the whole
// program's picture of its main window.
#include <gtest/gtest.h>

#include <QImage>
#include <QTest>
#include <QWidget>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "kestrovane/core/testing/temp_dir.hpp"
#include "probes/child_process.hpp"
#include "snapshot/snapshot.hpp"
#include "snapshot/x11_stacking.hpp"

namespace kestrovane::snapshot {
namespace {

using desktop::testing::ChildOptions;
using desktop::testing::read_file;
using desktop::testing::run_child;

TEST(SnapshotStacking, TheRaisedWindowIsTheFrontmost) {
    QWidget first;
    QWidget second;
    first.setWindowTitle("first");
    second.setWindowTitle("second");
    first.resize(300, 200);
    second.resize(300, 200);
    first.show();
    second.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&first));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&second));
    for (QWidget* front : {&first, &second, &first}) {
        front->raise();
        front->activateWindow();
        // The window manager restacks on its own time: wait for it, generously.
        EXPECT_TRUE(QTest::qWaitFor([&] { return frontmost_window(nullptr) == front; }, 10000))
            << front->windowTitle().toStdString();
        // The server's order itself, not the active-window fallback.
        const std::vector<std::uint64_t> ids{first.winId(), second.winId()};
        const std::vector<std::uint64_t> order = front_to_back(ids);
        ASSERT_EQ(order.size(), 2u);
        EXPECT_EQ(order.front(), front->winId());
    }
    // A minimised window is never taken, even if it was in front.
    first.showMinimized();
    EXPECT_TRUE(QTest::qWaitFor([&] { return frontmost_window(nullptr) == &second; }, 10000));
}

TEST(SnapshotProgram, TakesTheMainWindowAtItsDefaultSize) {
    core::testing::TempDir home("kv-snapx");
    const auto runtime = home.path() / "runtime";
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    const auto shot = home.path() / "shot.png";
    ChildOptions o;
    o.environment = {
        {"QT_QPA_PLATFORM", "xcb"},
        {"QT_FONT_DPI", "96"},
        {"QT_ENABLE_HIGHDPI_SCALING", "0"},
        {"QT_SCALE_FACTOR", "1"},
        {"XDG_CONFIG_HOME", (home.path() / "config").string()},
        {"XDG_RUNTIME_DIR", runtime.string()},
        {"KESTROVANE_SNAPSHOT", shot.string()},
        {"KESTROVANE_SNAPSHOT_DELAY", "2"},
        {"SPDLOG_LEVEL", std::nullopt},
        {"KESTROVANE_PROJECTOR", std::nullopt},
        {"KESTROVANE_WINDOW_SIZE", std::nullopt},
    };
    o.stderr_path = (home.path() / "stderr.txt").string();
    const auto result = run_child(KESTROVANE_BIN, {}, o);
    ASSERT_TRUE(result.started);
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 0) << read_file(o.stderr_path);
    const std::string log =
        read_file((home.path() / "config" / "Kestrovane" / "kestrovane.log").string());
    EXPECT_NE(log.find(" Snapshot: true\n"), std::string::npos) << log;
    // The window's client area: the menu bar and the main view, without the frame.
    const QImage picture(QString::fromStdString(shot.string()), "png");
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.size(), QSize(1440, 900));
}

}  // namespace
}  // namespace kestrovane::snapshot
