#include "shell/main_window.hpp"

#include <QAction>
#include <QEvent>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QString>

#include "kestrovane/core/i18n.hpp"
#include "shell/shell.hpp"
#include "view/main_view.hpp"

namespace kestrovane::shell {
namespace {

QString text(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

}  // namespace

MainWindow::MainWindow(view::MainView* view) : view_(view) {
    setObjectName(kObjectName);
    setWindowTitle(QStringLiteral("Kestrovane"));
    QMenu* menu = menuBar()->addMenu(QStringLiteral("Kestrovane"));
    quit_ = menu->addAction(QString());
    retranslate();
    // Spelled out rather than QKeySequence::Quit: that comes from the platform theme, and some
    // (the offscreen platform's, minimal desktops') have no quit key at all.
    quit_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    // One action for the whole program: a second Ctrl+Q shortcut elsewhere would make Qt treat
    // the key as ambiguous and fire neither.
    quit_->setShortcutContext(Qt::ApplicationShortcut);
    quit_->setMenuRole(QAction::QuitRole);
    connect(quit_, &QAction::triggered, this, [] { quit(); });
    setCentralWidget(view_);
}

void MainWindow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) retranslate();
    QMainWindow::changeEvent(event);
}

void MainWindow::retranslate() {
    quit_->setText(text(core::i18n::tr("Quit Kestrovane", "Kestrovane beenden")));
}

}  // namespace kestrovane::shell
