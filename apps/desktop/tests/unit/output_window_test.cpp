/*
 * Checks the separate output window: its size, its first painted picture, and that the shared
 * output_on flag is cleared however the window goes away. The first tests open the window directly
 * on a bare engine::Shared; the fixture tests go through MainView, whose open_output_window works
 * as a toggle. Windows are held in QPointer, which turns null when the widget is destroyed, so the
 * tests can observe deletion without touching freed memory.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPointer>
#include <QScreen>
#include <memory>

#include "kestrovane/core/i18n.hpp"
#include "kestrovane/core/language.hpp"
#include "kestrovane/core/testing/env_guard.hpp"
#include "kestrovane/core/testing/temp_dir.hpp"
#include "kestrovane/engine/shared.hpp"
#include "preview/projector.hpp"
#include "ui/color.hpp"
#include "view/main_view.hpp"

namespace kestrovane {
namespace {

using core::testing::EnvGuard;
using core::testing::TempDir;

// Lets a window closed with WA_DeleteOnClose go, as the event loop would.
void run_deferred_deletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

// Relaxed order is enough, because only the flag's own value matters here and no other data is
// read on the strength of it.
bool output_on(const engine::Shared& shared) {
    return shared.output_on.load(std::memory_order_relaxed);
}

TEST(ProjectorView, OpensAsTheFixedOutputWindow) {
    core::i18n::set_language(core::Language::English);
    auto shared = std::make_shared<engine::Shared>();
    auto opened = projector::open_output_window(shared, 16.0f / 9.0f);
    ASSERT_TRUE(opened.has_value()) << opened.error().full_text();
    QPointer<projector::ProjectorView> window = *opened;

    EXPECT_TRUE(window->isWindow());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), QString("Kestrovane Output"));
    EXPECT_EQ(window->size(), QSize(1280, 720));
    EXPECT_EQ(window->minimumSize(), QSize(320, 180));
    EXPECT_TRUE(window->testAttribute(Qt::WA_DeleteOnClose));
    // There may be no primary screen, so the position is checked only if one exists. Integer
    // centres of even sizes are rounded, hence the tolerance of two pixels.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QPoint centre = screen->geometry().center();
        EXPECT_LE((window->geometry().center() - centre).manhattanLength(), 2);
    }

    ASSERT_NE(window->preview(), nullptr);
    EXPECT_EQ(window->preview()->parentWidget(), window.data());
    const preview::Look look = window->preview()->look();
    EXPECT_EQ(look.mode, preview::kModeLive);
    EXPECT_FALSE(look.show_detections);
    EXPECT_TRUE(look.has_source);
    EXPECT_TRUE(look.bare);
    EXPECT_FLOAT_EQ(look.aspect, 16.0f / 9.0f);

    // The window is never closed here, so WA_DeleteOnClose does not apply and the test has to
    // delete it.
    delete window.data();
}

TEST(ProjectorView, GoingAwayClearsOutputOnHoweverItCloses) {
    auto shared = std::make_shared<engine::Shared>();

    // Closed like the title bar's button does it.
    shared->output_on = true;
    QPointer<projector::ProjectorView> window =
        *projector::open_output_window(shared, 16.0f / 9.0f);
    EXPECT_TRUE(output_on(*shared));
    window->close();
    // close() only schedules the deletion, and no event loop runs in this test. Without this step
    // the window would still exist at the checks below.
    run_deferred_deletes();
    EXPECT_TRUE(window.isNull());
    EXPECT_FALSE(output_on(*shared));

    // Deleted outright.
    shared->output_on = true;
    window = *projector::open_output_window(shared, 4.0f / 3.0f);
    // The opening height stays at 720 and the width follows the aspect: 720 × 4 / 3 = 960.
    EXPECT_EQ(window->size(), QSize(960, 720));
    delete window.data();
    EXPECT_FALSE(output_on(*shared));
}

TEST(ProjectorView, ShowsABlackBoxBeforeTheFirstFrame) {
    auto shared = std::make_shared<engine::Shared>();
    auto* window = *projector::open_output_window(shared, 16.0f / 9.0f);
    // A 16:9 picture in 640×480 is 640×360, which leaves bars of 60 pixels above and below. The
    // points checked later lie in the picture, the upper bar and the lower bar.
    window->resize(640, 480);
    QImage image(window->size(), QImage::Format_ARGB32);
    // Filled with a colour other than black, so that a pixel the window fails to paint shows up as
    // an error.
    image.fill(QColor(0x40, 0x80, 0x40));
    window->render(&image);
    EXPECT_EQ(window->preview()->last_painted().content, preview::Content::Black);
    EXPECT_TRUE(window->preview()->last_painted().outlines.empty());
    // The pixels are compared only if ui::color returns pure black unchanged; otherwise black on
    // screen would have another value.
    if (ui::color("#000000") == QColor(0, 0, 0)) {
        // Box and the bars around it alike.
        for (const QPoint p : {QPoint(320, 240), QPoint(5, 5), QPoint(320, 470)})
            EXPECT_EQ(image.pixel(p) & 0xFFFFFF, 0u) << p.x() << "," << p.y();
    }
    delete window;
}

// The main view starts a real engine: a private settings folder and the generated test models.
class OutputWindowToggle : public ::testing::Test {
protected:
    // Declared first because the next member reads its path. Members are destroyed in reverse
    // order, so the folder outlives the guard that refers to it. All of them are set up before a
    // test body creates its MainView.
    TempDir config{"kv-output"};
    EnvGuard xdg{"XDG_CONFIG_HOME", config.path().string()};
    EnvGuard models{"KESTROVANE_MODELS", std::string(KESTROVANE_ENGINE_TEST_MODELS)};
    EnvGuard projector{"KESTROVANE_PROJECTOR", std::nullopt};
};

TEST_F(OutputWindowToggle, SecondCallCloses) {
    view::MainView main_view;
    const std::shared_ptr<engine::Shared> shared = main_view.shared();
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(main_view.output_window(), nullptr);

    main_view.open_output_window();
    QPointer<QWidget> window = main_view.output_window();
    ASSERT_FALSE(window.isNull());
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(output_on(*shared));
    EXPECT_NE(window.data(), main_view.window());

    // The same call closes an open window. No deferred deletes are run before the checks, so the
    // window must be gone by the time the call returns.
    main_view.open_output_window();
    EXPECT_EQ(main_view.output_window(), nullptr);
    EXPECT_TRUE(window.isNull());
    EXPECT_FALSE(output_on(*shared));

    // And a third call opens a fresh one.
    main_view.open_output_window();
    ASSERT_NE(main_view.output_window(), nullptr);
    EXPECT_NE(main_view.output_window(), window.data());
    EXPECT_TRUE(output_on(*shared));
    main_view.open_output_window();
    EXPECT_FALSE(output_on(*shared));
}

TEST_F(OutputWindowToggle, UserClosingClearsTheFlagAndTheNextCallOpensAgain) {
    view::MainView main_view;
    const std::shared_ptr<engine::Shared> shared = main_view.shared();
    main_view.open_output_window();
    QPointer<QWidget> window = main_view.output_window();
    ASSERT_FALSE(window.isNull());

    window->close();
    run_deferred_deletes();
    EXPECT_TRUE(window.isNull());
    EXPECT_FALSE(output_on(*shared));
    // After the user closes the window, the view must no longer hand it out. Otherwise the next
    // call would try to close it instead of opening a new one.
    EXPECT_EQ(main_view.output_window(), nullptr);

    main_view.open_output_window();
    EXPECT_NE(main_view.output_window(), nullptr);
    EXPECT_TRUE(output_on(*shared));
    main_view.open_output_window();
}

TEST_F(OutputWindowToggle, WindowDoesNotOutliveTheView) {
    // Both are declared outside the inner block: the shared pointer keeps the flag readable after
    // the view is destroyed, and the QPointer shows whether the window went with it.
    std::shared_ptr<engine::Shared> shared;
    QPointer<QWidget> window;
    {
        view::MainView main_view;
        shared = main_view.shared();
        main_view.open_output_window();
        window = main_view.output_window();
        ASSERT_FALSE(window.isNull());
    }
    EXPECT_TRUE(window.isNull());
    EXPECT_FALSE(output_on(*shared));
}

TEST_F(OutputWindowToggle, AspectComesFromTheResolution) {
    view::MainView main_view;
    // Set before opening, as the window gets its aspect at that point. P720 is 1280×720, the same
    // 16:9 shape that gives a window 1280 wide at the fixed height of 720.
    main_view.edit_settings().resolution = core::Resolution::P720;
    main_view.open_output_window();
    auto* window = qobject_cast<projector::ProjectorView*>(main_view.output_window());
    ASSERT_NE(window, nullptr);
    EXPECT_FLOAT_EQ(window->preview()->look().aspect, 1280.0f / 720.0f);
    EXPECT_EQ(window->size(), QSize(1280, 720));
    main_view.open_output_window();
}

}  // namespace
}  // namespace kestrovane
