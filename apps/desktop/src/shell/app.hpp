#pragma once

// The application's launch step and its end: opening the main window, quitting when no main
// window is left, and the order things are torn down in.

#include <filesystem>

class QObject;
class QWidget;

namespace kestrovane::shell {

class MainWindow;

// Runs once the event loop runs: opens the main window (its root is a new MainView) at the
// requested size, centred on the primary screen, watches window closes, brings the program to the
// front and starts the window snapshot when KESTROVANE_SNAPSHOT asks for one. Returns the window;
// the caller deletes it after the event loop ends.
MainWindow* run_app();

// Quits unless an open top-level window still holds a MainView. Called after every window close.
void quit_when_window_closed();

// True when `window` is a visible top-level window holding a MainView.
[[nodiscard]] bool holds_main_view(const QWidget* window);

// Watches `app` for window closes and calls quit_when_window_closed after each, for the program's
// life. Also turns off Qt's own "quit when the last window closes", which would keep running while
// the output window stays open.
void watch_window_closes(QObject* app);

// Logging, the settings folder, the crash handler and the language; everything main() does before
// the QApplication exists. Returns the settings folder.
std::filesystem::path prepare_process();

// main(): prepare_process, the QApplication, run_app, exec(), then the teardown (the main window
// first: its MainView stops and joins the engine; then the other windows; then the application).
int run_program(int argc, char** argv);

}  // namespace kestrovane::shell
