/*
 * Runs the program from start to teardown. run_program prepares the process, creates the
 * QApplication and queues run_app, which opens the main window once the event loop turns. A filter
 * on the application sees windows close and queues a check that quits when no visible window holds
 * a MainView. After the loop ends, the windows are deleted while the QApplication still exists.
 */
#include "shell/app.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "crash/crash_handler.hpp"
#include "kestrovane/core/i18n.hpp"
#include "kestrovane/core/log.hpp"
#include "kestrovane/core/panic.hpp"
#include "kestrovane/core/settings.hpp"
#include "kestrovane/core/version.hpp"
#include "shell/logging.hpp"
#include "shell/main_window.hpp"
#include "shell/shell.hpp"
#include "shell/window_geometry.hpp"
#include "snapshot/snapshot.hpp"
#include "view/main_view.hpp"

namespace kestrovane::shell {
namespace {

constexpr const char* kTarget = "kestrovane";

// Keeps an unset variable (nullopt) apart from an empty one. The view points into the process
// environment, so use it before anything changes that variable.
std::optional<std::string_view> environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string_view(value);
}

// Sees every close event in the application; the check runs once the close has been handled, so
// a window that refused to close still counts as open.
class CloseWatcher final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Child widgets can get close events too; only those of windows count.
        if (event->type() == QEvent::Close && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->isWindow()) {
            // With the watcher as context, Qt drops the queued check if the watcher is destroyed
            // first.
            QTimer::singleShot(0, this, [] { quit_when_window_closed(); });
        }
        // False lets the event go on to the window, which may still refuse it.
        return false;
    }
};

}  // namespace

// The view may be the window itself or sit anywhere below it. A window that is closed but not yet
// deleted is hidden and does not count.
bool holds_main_view(const QWidget* window) {
    if (window == nullptr || !window->isWindow() || !window->isVisible()) return false;
    if (qobject_cast<const view::MainView*>(window) != nullptr) return true;
    return window->findChild<view::MainView*>() != nullptr;
}

void quit_when_window_closed() {
    for (const QWidget* window : QApplication::topLevelWidgets()) {
        if (holds_main_view(window)) return;
    }
    quit();
}

void watch_window_closes(QObject* app) {
    QGuiApplication::setQuitOnLastWindowClosed(false);
    static constexpr const char* kWatcherName = "kestrovane-close-watcher";
    // The object name marks an installed watcher, so a second call adds no second filter and no
    // double checks.
    if (app->findChild<CloseWatcher*>(kWatcherName, Qt::FindDirectChildrenOnly) != nullptr) return;
    auto* watcher = new CloseWatcher(app);
    watcher->setObjectName(kWatcherName);
    app->installEventFilter(watcher);
}

MainWindow* run_app() {
    // The menu's action carries the quit binding (Ctrl+Q in every window of the program).
    auto* window = new MainWindow(new view::MainView);
    const QSize size = window_size_from(environment("KESTROVANE_WINDOW_SIZE"));
    window->setMinimumSize(kMinimumWindowSize);
    window->resize(size);
    std::optional<QRect> screen;
    if (const QScreen* primary = QGuiApplication::primaryScreen()) screen = primary->geometry();
    window->move(centred_origin(screen, size));
    window->show();
    // Qt reports most failures to open a window as fatal messages (which panic); this catches
    // the quiet one.
    if (window->windowHandle() == nullptr) core::panic("Fenster: keine Fensterfläche");
    watch_window_closes(QCoreApplication::instance());
    window->raise();
    window->activateWindow();
    snapshot::start_if_asked(window);
    return window;
}

// The order matters: logging is set up before the first line is written and before Qt's messages
// are sent to it.
std::filesystem::path prepare_process() {
    const std::filesystem::path folder = core::Settings::dir();
    setup_logging(folder);
    KV_INFO(kTarget, "Kestrovane {} (linux x86_64)", core::kVersion);
    crash::install(folder);
    forward_qt_messages();
    core::i18n::set_language(core::Settings::load().language);
    return folder;
}

int run_program(int argc, char** argv) {
    prepare_process();
    auto app = std::make_unique<QApplication>(argc, argv);
    QGuiApplication::setDesktopFileName(
        QString::fromUtf8(app_id().data(), static_cast<qsizetype>(app_id().size())));
    QPointer<MainWindow> window;
    // The zero timer fires only once exec() runs. The captured reference stays valid because
    // window outlives the loop.
    QTimer::singleShot(0, app.get(), [&window] { window = run_app(); });
    const int result = QApplication::exec();
    // The guarded pointer is null if the window is already gone, and deleting null does nothing.
    delete window.data();
    // Deleting one window may delete others it owns: hold them by guarded pointers.
    std::vector<QPointer<QWidget>> others;
    for (QWidget* other : QApplication::topLevelWidgets()) others.emplace_back(other);
    for (const QPointer<QWidget>& other : others) delete other.data();
    // Last, because widgets must not outlive the QApplication.
    app.reset();
    return result;
}

}  // namespace kestrovane::shell
