/*
 * Checks the shell's small helpers with tables of inputs and results, then real windows in a
 * running event loop. The helper tests cover the window size read from text, the centring on a
 * screen and the log target for a Qt message category. The window tests queue a close or a menu
 * action, run the loop with a time limit and judge by its exit code: 0 means something quit the
 * program, 7 means the time ran out. Before each of them the fixture sets the close watcher on the
 * application, since the main window's closing has to end the loop even while another window is
 * open.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QTimer>
#include <memory>
#include <optional>
#include <string>

#include "kestrovane/core/testing/env_guard.hpp"
#include "kestrovane/core/testing/temp_dir.hpp"
#include "shell/app.hpp"
#include "shell/logging.hpp"
#include "shell/main_window.hpp"
#include "shell/window_geometry.hpp"
#include "view/main_view.hpp"

namespace kestrovane::shell {
namespace {

TEST(WindowSize, FromTheVariable) {
    struct Case {
        std::optional<std::string> value;
        QSize expected;
    };
    const QSize fallback{1440, 900};
    // Fractions and exponents are accepted and rounded, so 1440.4x899.6 gives 1440 by 900. The
    // lower limit applies before rounding: 0.5 falls back instead of becoming 1. 1e300 still fits
    // a double and is capped, while 1e400 does not and falls back. In the last entry the literal
    // is split because the hex escape would otherwise swallow the 0.
    const Case cases[] = {
        {std::nullopt, fallback},
        {"800x600", {800, 600}},
        {"1e3x700", {1000, 700}},
        {"+800x600", {800, 600}},
        {"1440.4x899.6", {1440, 900}},
        {"2.5e3x1.2E3", {2500, 1200}},
        {"800", fallback},
        {"x600", fallback},
        {"800x", fallback},
        {" 800x600", fallback},
        {"800x600 ", fallback},
        {"800x600x2", fallback},
        {"800X600", fallback},
        {"", fallback},
        {"++800x600", fallback},
        {"+-800x600", fallback},
        {"0x10x600", fallback},
        // Not finite or below one pixel: the default, not a window of no size.
        {"infx700", fallback},
        {"800xinf", fallback},
        {"nanx700", fallback},
        {"-800x600", fallback},
        {"0x0", fallback},
        {"0.5x600", fallback},
        {"1x1", {1, 1}},
        // Far too large: capped at the largest size Qt accepts, not an overflowed int.
        {"1e30x1e300", {QWIDGETSIZE_MAX, QWIDGETSIZE_MAX}},
        {"800x1e400", fallback},
        {std::string("800x6\xff"
                     "0"),
         fallback},
    };
    for (const Case& c : cases) {
        // The view points into the table's string, which outlives the call. The type is spelled
        // out so that both branches of the conditional agree.
        const std::optional<std::string_view> value =
            c.value ? std::optional<std::string_view>(*c.value) : std::nullopt;
        EXPECT_EQ(window_size_from(value), c.expected) << (c.value ? *c.value : "(unset)");
    }
}

TEST(WindowSize, CentredOnThePrimaryScreen) {
    struct Case {
        std::optional<QRect> screen;
        QSize size;
        QPoint expected;
    };
    // Half the spare room is added to the screen's own origin: (1920 - 1440) / 2 = 240 and (1080 -
    // 900) / 2 = 90. A screen smaller than the window gives a negative offset, which is not
    // clamped, as in (1280 - 1440) / 2 = -80. Without a screen the origin is 0, 0.
    const Case cases[] = {
        {QRect(0, 0, 1920, 1080), {1440, 900}, {240, 90}},
        {QRect(1920, 0, 2560, 1440), {1440, 900}, {1920 + 560, 270}},
        {QRect(0, 0, 1280, 720), {1440, 900}, {-80, -90}},
        {QRect(-1280, 100, 1280, 1024), {800, 600}, {-1280 + 240, 100 + 212}},
        {std::nullopt, {1440, 900}, {0, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(centred_origin(c.screen, c.size), c.expected);
}

TEST(QtMessages, CategoriesBecomeLogTargets) {
    struct Case {
        const char* category;
        const char* target;
    };
    // Dots become double colons, and the qt prefix is added only where the category lacks it. Null
    // and empty both count as the default category.
    const Case cases[] = {
        {"qt.qpa.xcb", "qt::qpa::xcb"}, {"qt.svg", "qt::svg"}, {"default", "qt::default"},
        {nullptr, "qt::default"},       {"", "qt::default"},   {"kf.widgets", "qt::kf::widgets"},
    };
    for (const Case& c : cases) EXPECT_EQ(qt_log_target(c.category), c.target);
}

// Runs the event loop until something quits it; 7 when nothing did within `wait_ms` (long enough
// for the queued quit to have run, which needs only a few turns of the loop).
int run_loop_until_quit(int wait_ms) {
    QTimer::singleShot(wait_ms, qApp, [] { QCoreApplication::exit(7); });
    return QApplication::exec();
}

class ShellWindows : public ::testing::Test {
protected:
    core::testing::TempDir config_{"kv-shell"};
    core::testing::EnvGuard xdg_{"XDG_CONFIG_HOME", config_.path().string()};
    core::testing::EnvGuard snapshot_{"KESTROVANE_SNAPSHOT", std::nullopt};
    core::testing::EnvGuard projector_{"KESTROVANE_PROJECTOR", std::nullopt};

    void SetUp() override { watch_window_closes(qApp); }
    void TearDown() override {
        // A QPointer turns null once its window is destroyed, and deleting null does nothing, so
        // this works whether or not the test's close already removed the window.
        delete main_.data();
        delete output_.data();
    }

    void open_both() {
        main_ = new MainWindow(new view::MainView);
        main_->show();
        // A plain widget without a main view inside, which is what sets it apart from the main
        // window when it closes.
        output_ = new QWidget;
        output_->setWindowTitle("output");
        output_->show();
    }

    QPointer<MainWindow> main_;
    QPointer<QWidget> output_;
};

TEST_F(ShellWindows, MainWindowCarriesTheMenuTheQuitKeyAndTheView) {
    main_ = new MainWindow(new view::MainView);
    EXPECT_EQ(main_->objectName(), MainWindow::kObjectName);
    EXPECT_EQ(main_->windowTitle(), "Kestrovane");
    EXPECT_NE(qobject_cast<view::MainView*>(main_->centralWidget()), nullptr);
    ASSERT_EQ(main_->menuBar()->actions().size(), 1);
    EXPECT_EQ(main_->menuBar()->actions().front()->text(), "Kestrovane");
    QAction* quit = main_->quit_action();
    ASSERT_NE(quit, nullptr);
    EXPECT_EQ(main_->menuBar()->actions().front()->menu()->actions(), QList<QAction*>{quit});
    EXPECT_EQ(quit->text(), "Quit Kestrovane");
    EXPECT_EQ(quit->shortcut().toString(), "Ctrl+Q");
    // This context lets the key work from any window of the program, not just the main one.
    EXPECT_EQ(quit->shortcutContext(), Qt::ApplicationShortcut);

    main_->show();
    // Queued with a zero timer so that it fires inside the loop; a quit requested before exec()
    // has no effect.
    QTimer::singleShot(0, quit, &QAction::trigger);
    EXPECT_EQ(run_loop_until_quit(2000), 0);
}

TEST_F(ShellWindows, ClosingOnlyTheOutputWindowKeepsRunning) {
    open_both();
    QTimer::singleShot(0, output_.data(), &QWidget::close);
    EXPECT_EQ(run_loop_until_quit(1000), 7);
    EXPECT_TRUE(holds_main_view(main_));
}

TEST_F(ShellWindows, ClosingTheMainWindowQuitsWhileTheOutputWindowIsOpen) {
    open_both();
    QTimer::singleShot(0, main_.data(), &QWidget::close);
    EXPECT_EQ(run_loop_until_quit(5000), 0);
    // With this window still visible, the quit cannot come from Qt's rule of ending after the last
    // window closes.
    EXPECT_TRUE(output_->isVisible());
}

TEST_F(ShellWindows, AWindowThatRefusesToCloseStillCounts) {
    class Stubborn final : public QWidget {
    protected:
        void closeEvent(QCloseEvent* event) override { event->ignore(); }
    };
    auto* stubborn = new Stubborn;
    // The parent owns the view, so it needs no delete of its own.
    auto* view = new view::MainView(stubborn);
    (void)view;
    stubborn->show();
    // Stored here so that TearDown() deletes it, as the refused close leaves it alive.
    output_ = stubborn;
    QTimer::singleShot(0, stubborn, &QWidget::close);
    EXPECT_EQ(run_loop_until_quit(1000), 7);
}

}  // namespace
}  // namespace kestrovane::shell
