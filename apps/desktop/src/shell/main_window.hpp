#pragma once

// The program's main window: a menu "Kestrovane" with "Quit Kestrovane" (Ctrl+Q everywhere in the
// program) above the main view.

#include <QMainWindow>

class QAction;

namespace kestrovane::view {
class MainView;
}

namespace kestrovane::shell {

class MainWindow final : public QMainWindow {
    Q_OBJECT

public:
    // objectName, for tests that look for the window.
    static constexpr const char* kObjectName = "main-window";

    // Takes ownership of the view, which becomes the central widget.
    explicit MainWindow(view::MainView* view);

    [[nodiscard]] view::MainView* main_view() const { return view_; }
    [[nodiscard]] QAction* quit_action() const { return quit_; }

protected:
    // The language handler announces a new language with Qt's LanguageChange.
    void changeEvent(QEvent* event) override;

private:
    void retranslate();

    view::MainView* view_;
    QAction* quit_;
};

}  // namespace kestrovane::shell
