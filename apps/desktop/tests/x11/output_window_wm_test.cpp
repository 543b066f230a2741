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
#include "wm_client.hpp"

namespace {

using kestrovane::desktop::testing::ask_window_manager_to_close;
using kestrovane::desktop::testing::transient;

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
