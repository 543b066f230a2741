#include "shell/shell.hpp"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QMetaObject>
#include <QString>
#include <QUrl>

namespace kestrovane::shell {

std::string_view app_id() { return KESTROVANE_APP_ID; }

void quit() {
    // Queued, not QCoreApplication::quit(): that would first try to close every window.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

void open_url(std::string_view url) {
    QDesktopServices::openUrl(
        QUrl(QString::fromUtf8(url.data(), static_cast<qsizetype>(url.size()))));
}

}  // namespace kestrovane::shell
