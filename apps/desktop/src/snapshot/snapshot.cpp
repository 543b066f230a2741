/*
 * Turns two environment variables into one delayed picture of the program and then ends it.
 * start_if_asked reads them and hands path and delay to take_snapshot, which arms a one-shot timer
 * and returns at once. The rest happens when the timer fires: the window is chosen then, not at
 * start, its picture is written and the result logged. The quit follows a failure as well as a
 * success.
 */
#include "snapshot/snapshot.hpp"

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <vector>

#include "kestrovane/core/log.hpp"
#include "kestrovane/core/utf8.hpp"
#include "shell/shell.hpp"
#include "snapshot/x11_stacking.hpp"

namespace kestrovane::snapshot {
namespace {

constexpr const char* kTarget = "kestrovane";

// Dialogs, popups and tool tips can be top-level widgets too, but their window type differs, so
// they are left out.
bool candidate(const QWidget* window) {
    return window->isWindow() && window->isVisible() && !window->isMinimized() &&
           window->windowType() == Qt::Window;
}

}  // namespace

std::uint64_t parse_delay(std::optional<std::string_view> value) {
    if (!value) return kDefaultDelaySeconds;
    std::string_view digits = *value;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    // Checked after one "+" is removed, so "++5" and "+-5" give the default.
    if (digits.empty() || digits.front() < '0' || digits.front() > '9') return kDefaultDelaySeconds;
    std::uint64_t seconds = 0;
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
    // Trailing text fails as overflow does: "12s" parses as 12 but stops at the "s", so the result
    // is 3.
    if (error != std::errc{} || end != digits.data() + digits.size()) return kDefaultDelaySeconds;
    return seconds;
}

std::chrono::milliseconds timer_wait(std::uint64_t seconds) {
    constexpr std::uint64_t kMostMs = std::numeric_limits<int>::max();
    // Divides before it multiplies, since the product could overflow: 2147483 s become 2147483000
    // ms, 2147484 s get the cap of 2147483647.
    const std::uint64_t ms = seconds > kMostMs / 1000 ? kMostMs : seconds * 1000;
    return std::chrono::milliseconds(static_cast<std::int64_t>(ms));
}

void start_if_asked(QWidget* main_window) {
    const char* path = std::getenv("KESTROVANE_SNAPSHOT");
    if (path == nullptr || !core::utf8::valid(path)) return;
    const char* delay = std::getenv("KESTROVANE_SNAPSHOT_DELAY");
    take_snapshot(QString::fromUtf8(path),
                  parse_delay(delay ? std::optional<std::string_view>(delay) : std::nullopt),
                  main_window);
}

void take_snapshot(const QString& path, std::uint64_t delay_seconds, QWidget* main_window) {
    // Turns null if the window is destroyed during the wait, so the timer's lambda holds no
    // dangling pointer.
    QPointer<QWidget> main(main_window);
    QTimer::singleShot(timer_wait(delay_seconds), QCoreApplication::instance(), [path, main] {
        QWidget* window = frontmost_window(main.data());
        const bool written = window != nullptr && write_png(window, path);
        KV_INFO(kTarget, "Snapshot: {}", written ? "true" : "false");
        shell::quit();
    });
}

QWidget* frontmost_window(QWidget* main_window) {
    std::vector<QWidget*> windows;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (candidate(window)) windows.push_back(window);
    }
    if (windows.empty()) return nullptr;
    // On xcb winId() is an X11 window id, which is what front_to_back compares. An empty order
    // falls through to the active window.
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        std::vector<std::uint64_t> ids;
        for (QWidget* window : windows) ids.push_back(window->winId());
        const std::vector<std::uint64_t> order = front_to_back(ids);
        if (!order.empty()) {
            for (QWidget* window : windows) {
                if (window->winId() == order.front()) return window;
            }
        }
    }
    if (QWidget* active = QApplication::activeWindow(); active != nullptr && candidate(active)) {
        return active;
    }
    if (main_window != nullptr && candidate(main_window)) return main_window;
    return nullptr;
}

bool write_png(QWidget* window, const QString& path) {
    const QPixmap picture = window->grab();
    if (picture.isNull()) return false;
    // The format is named here, so the path needs no ".png" ending.
    QImageWriter writer(path, "png");
    return writer.write(picture.toImage());
}

}  // namespace kestrovane::snapshot
