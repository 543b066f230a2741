// The output window under a real window manager: closing it through the window manager (as its
// title bar's close button does) clears Shared::output_on and deletes the window.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QWindow>
#include <cstdint>
#include <functional>
#include <memory>

#include "kestrovane/engine/shared.hpp"
#include "preview/projector.hpp"

namespace {

// Asks the window manager to close a window (_NET_CLOSE_WINDOW), as a pager or a title bar
// would; defined below, after Xlib's macros can no longer reach the other headers.
bool ask_window_manager_to_close(std::uintptr_t window);
// Whether the window is marked transient for another one.
bool transient(std::uintptr_t window);

// Runs the event loop until `done` holds or 10 s pass.
bool wait_for(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > 10000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

TEST(OutputWindowUnderWindowManager, ClosingThroughTheWindowManagerClearsOutputOn) {
    auto shared = std::make_shared<kestrovane::engine::Shared>();
    shared->output_on = true;
    auto opened = kestrovane::projector::open_output_window(shared, 16.0f / 9.0f);
    ASSERT_TRUE(opened.has_value()) << opened.error().full_text();
    QPointer<kestrovane::projector::ProjectorView> window = *opened;
    ASSERT_TRUE(wait_for([&] { return window->windowHandle()->isExposed(); }));
    const auto id = static_cast<std::uintptr_t>(window->winId());
    // A window of its own, not a dialog of another window.
    EXPECT_FALSE(transient(id));

    ASSERT_TRUE(ask_window_manager_to_close(id));
    EXPECT_TRUE(wait_for([&] { return window.isNull(); }));
    EXPECT_FALSE(shared->output_on.load());
}

}  // namespace

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

bool ask_window_manager_to_close(std::uintptr_t window) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = static_cast<Window>(window);
    event.xclient.message_type = XInternAtom(display, "_NET_CLOSE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = CurrentTime;
    event.xclient.data.l[1] = 2;  // from a pager: acted on at once
    const Status sent = XSendEvent(display, DefaultRootWindow(display), False,
                                   SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(display);
    XCloseDisplay(display);
    return sent != 0;
}

bool transient(std::uintptr_t window) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    Window owner = 0;
    const Status found = XGetTransientForHint(display, static_cast<Window>(window), &owner);
    XCloseDisplay(display);
    return found != 0 && owner != 0;
}

}  // namespace
