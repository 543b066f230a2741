// The main view follows its window's activation under a real window manager: another window
// taking the focus pauses the preview and stops the engine's preview frames; coming back makes
// it live again. With the preview switched off it stays off either way.
#include <QMainWindow>

#include "preview/preview.hpp"
#include "unit/view_fixture.hpp"

namespace kestrovane::view::testing {
namespace {

class ActivationTest : public ViewTest {};

void activate(QWidget& window) {
    window.raise();
    window.activateWindow();
}

TEST_F(ActivationTest, ThePreviewFollowsTheMainWindowsActivation) {
    struct Case {
        bool show_preview;
        std::uint8_t active_mode;
        std::uint8_t inactive_mode;
    };
    const Case cases[] = {
        {true, preview::kModeLive, preview::kModePaused},
        {false, preview::kModeOff, preview::kModeOff},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "show_preview " << c.show_preview);
        core::testing::TempDir config("kv-activation");
        core::testing::EnvGuard xdg("XDG_CONFIG_HOME", config.path().string());
        auto s = pattern_settings();
        s.show_preview = c.show_preview;
        store(s);

        QMainWindow main;
        auto* view = new MainView(MainView::Options{}, nullptr);
        main.setCentralWidget(view);
        main.resize(800, 500);
        main.show();
        activate(main);
        ASSERT_TRUE(wait_until([&] { return main.isActiveWindow(); }, 10s)) << "window manager";
        ASSERT_TRUE(wait_until([&] { return view->window_active(); }, 10s));
        EXPECT_EQ(view->preview()->look().mode, c.active_mode);
        EXPECT_EQ(view->shared()->preview_on.load(), c.active_mode == preview::kModeLive);

        QWidget other;
        other.resize(300, 200);
        other.show();
        activate(other);
        ASSERT_TRUE(wait_until([&] { return !view->window_active(); }));
        EXPECT_EQ(view->preview()->look().mode, c.inactive_mode);
        EXPECT_FALSE(view->shared()->preview_on.load());

        activate(main);
        ASSERT_TRUE(wait_until([&] { return view->window_active(); }));
        EXPECT_EQ(view->preview()->look().mode, c.active_mode);
        EXPECT_EQ(view->shared()->preview_on.load(), c.active_mode == preview::kModeLive);
    }
}

}  // namespace
}  // namespace kestrovane::view::testing
