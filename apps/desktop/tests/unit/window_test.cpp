/*
 * The tests build and show the main window over a private settings folder, find its widgets by
 * object name, click them and compare three places: the view's settings, the settings file and
 * what the widget shows. Clicks take two routes: sent straight to a widget, they reach it even
 * when something covers it; sent to the window, they land on whatever is on top, which is how the
 * terms notice is tested. A handled click redraws the window itself, but after changing settings
 * or update state by hand a test has to call `render()`.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QWindow>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "kestrovane/core/i18n.hpp"
#include "kestrovane/core/settings.hpp"
#include "kestrovane/core/testing/env_guard.hpp"
#include "kestrovane/core/testing/temp_dir.hpp"
#include "preview/preview.hpp"
#include "ui/blocks/badge.hpp"
#include "ui/blocks/header_button.hpp"
#include "ui/blocks/labels.hpp"
#include "ui/blocks/link.hpp"
#include "ui/blocks/status_row.hpp"
#include "ui/blocks/surfaces.hpp"
#include "view/main_view.hpp"
#include "view/main_window_ui.hpp"

namespace {

using kestrovane::core::Settings;
using kestrovane::core::testing::EnvGuard;
using kestrovane::core::testing::TempDir;
namespace view = kestrovane::view;
namespace ui = kestrovane::ui;
namespace updater = kestrovane::updater;

// A real main view over a private settings folder and the generated test detector.
class Window : public ::testing::Test {
protected:
    // Set before the view is built, because the tests compare the English texts.
    void SetUp() override {
        kestrovane::core::i18n::set_language(kestrovane::core::Language::English);
    }

    // Writes the settings file the view will read, then builds and shows the view.
    void open(std::optional<Settings> stored) {
        // With nothing stored there is no settings file, the view starts from the defaults and the
        // terms notice is shown.
        if (stored) {
            ASSERT_TRUE(stored->save().has_value());
        }
        view_ = std::make_unique<view::MainView>();
        // The long-name test calculates with this width of 1500.
        view_->resize(1500, 860);
        view_->show();
        // Lets the show and layout events arrive, so that visibility and sizes are settled before
        // a test reads them.
        QApplication::processEvents();
    }

    [[nodiscard]] std::filesystem::path settings_file() const {
        return dir_.path() / "Kestrovane" / "settings.toml";
    }
    // Yields an empty string when the file can't be opened, so a test that compares two readings
    // should first make sure that the text is not empty.
    [[nodiscard]] std::string file_text() const {
        std::ifstream in(settings_file(), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Searches the whole tree below the view and gives null both for an unknown name and for a
    // widget of another type.
    template <class T>
    T* find(const char* id) const {
        return view_->findChild<T*>(id);
    }
    // A click the way a user makes it: at a point of the window, landing on whatever is on top.
    void click_through_window(QWidget* target) {
        // The widget's centre in the view's coordinates, as the click is delivered to the window.
        // `windowHandle()` needs the view to have been shown.
        const QPoint at = target->mapTo(view_.get(), target->rect().center());
        QTest::mouseClick(view_->windowHandle(), Qt::LeftButton, {}, at);
        QApplication::processEvents();
    }

    // The folder comes first because the guard below reads its path. The view comes last and so is
    // destroyed first, while the folder and the variables are still in place.
    TempDir dir_{"kv-window"};
    EnvGuard config_{"XDG_CONFIG_HOME", dir_.path().string()};
    EnvGuard models_{"KESTROVANE_MODELS", std::string(KESTROVANE_ENGINE_TEST_MODELS)};
    std::unique_ptr<view::MainView> view_;
};

// The value 1 is what a click on the accept button stores, so a view built on these settings opens
// without the notice.
Settings accepted() {
    Settings s;
    s.accepted_terms = 1;
    return s;
}

TEST_F(Window, BuildsTheTreeWithItsIds) {
    open(accepted());
    EXPECT_EQ(view_->objectName(), QString("root"));
    for (const char* id : {"btn-protection", "btn-blackout", "btn-dump"}) {
        EXPECT_NE(find<ui::HeaderButton>(id), nullptr) << id;
    }
    auto* badge = find<ui::Badge>("update-badge");
    ASSERT_NE(badge, nullptr);
    // Hidden is meaningful here because the window itself is shown; the protection button further
    // down is the counterpart that is visible.
    EXPECT_FALSE(badge->isVisible());
    auto* overlay = find<QWidget>("terms-overlay");
    ASSERT_NE(overlay, nullptr);
    EXPECT_FALSE(overlay->isVisible());
    // The button is part of the tree from the start but stays hidden while no delay is set.
    EXPECT_FALSE(find<QWidget>("btn-dump")->isVisible());
    EXPECT_TRUE(find<QWidget>("btn-protection")->isVisible());

    auto* ui_tree = view_->ui();
    ASSERT_NE(ui_tree, nullptr);
    EXPECT_EQ(find<QWidget>("header-bar")->height(), 44);
    EXPECT_EQ(ui_tree->sources_slot()->width(), 300);
    EXPECT_EQ(ui_tree->settings_slot()->width(), 360);
    ASSERT_NE(view_->preview(), nullptr);
    EXPECT_EQ(view_->preview()->parentWidget(), ui_tree->preview_area());
    EXPECT_GT(view_->preview()->width(), 0);
    EXPECT_EQ(ui_tree->source_name()->text(), QString("No source"));
    EXPECT_EQ(ui_tree->info_line()->text(), QString("Pick a display, window or camera in Sources"));
    EXPECT_EQ(ui_tree->state_title()->text(), QString("Ready"));
    EXPECT_EQ(ui_tree->figures()[0]->label()->text(), QString("Output"));
    EXPECT_EQ(ui_tree->figures()[3]->label()->text(), QString("Camera"));
}

TEST_F(Window, ProtectionClickFlipsTheSettingAndSavesIt) {
    open(accepted());
    auto* button = find<ui::HeaderButton>("btn-protection");
    ASSERT_TRUE(button->look().on);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_FALSE(view_->settings().protection_enabled);
    // Read again from disk: the click itself saves, with no further step by the test.
    EXPECT_FALSE(Settings::load().protection_enabled);
    EXPECT_FALSE(button->look().on);
    EXPECT_EQ(view_->ui()->state_title()->text(), QString("Unprotected"));
}

TEST_F(Window, BlackoutClickFlipsTheFlagAndStoresNothing) {
    open(accepted());
    const std::string before = file_text();
    // Guards the comparison at the end, where two unreadable files would also look equal.
    ASSERT_FALSE(before.empty());
    auto* button = find<ui::HeaderButton>("btn-blackout");
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(view_->blackout());
    EXPECT_TRUE(button->look().on);
    EXPECT_EQ(button->look().state_text, QString("On"));
    EXPECT_EQ(view_->ui()->state_title()->text(), QString("Blackout"));
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_FALSE(view_->blackout());
    // Compared after both clicks, so neither switching on nor switching off has left a trace in
    // the file.
    EXPECT_EQ(file_text(), before);
    EXPECT_EQ(view_->settings(), Settings::load());
}

TEST_F(Window, DumpButtonFollowsTheDelayAndAStaleOneDoesNothing) {
    open(accepted());
    view_->edit_settings().stream_delay_ms = 30000;
    // Changing the settings directly doesn't show the button; it appears with this render.
    view_->render();
    auto* dump = find<ui::HeaderButton>("btn-dump");
    ASSERT_TRUE(dump->isVisible());
    EXPECT_EQ(dump->look().label, QString("Discard"));
    QTest::mouseClick(dump, Qt::LeftButton);
    // The first click drops the 30 s delay, and the same button now offers to build it up again.
    EXPECT_TRUE(view_->status().delay_live);
    EXPECT_EQ(dump->look().label, QString("Rebuild delay"));
    EXPECT_EQ(dump->look().state_text, QString("Live – no delay"));

    // The delay went to zero but the button is still on screen until the next render.
    view_->edit_settings().stream_delay_ms = 0;
    // With a delay set, this second click would ask for the rebuild. At zero it leaves
    // `delay_live` as it was, and the redraw that follows hides the button.
    QTest::mouseClick(dump, Qt::LeftButton);
    EXPECT_TRUE(view_->status().delay_live);
    EXPECT_FALSE(dump->isVisible());
}

// The counterpart to the next test: the same click gets through when nothing covers the button, so
// an unchanged setting there is the notice's doing.
TEST_F(Window, WithoutTheNoticeAWindowClickReachesTheButton) {
    open(accepted());
    click_through_window(find<QWidget>("btn-protection"));
    EXPECT_FALSE(view_->settings().protection_enabled);
}

TEST_F(Window, NoticeCoversTheWindowAndSwallowsClicks) {
    open(std::nullopt);
    auto* overlay = view_->ui()->terms_overlay();
    ASSERT_TRUE(overlay->isVisible());
    // The notice is placed in the view's own coordinates, so covering everything means equalling
    // the view's rectangle, and it has to follow the resize below.
    EXPECT_EQ(overlay->geometry(), view_->rect());
    view_->resize(1600, 900);
    QApplication::processEvents();
    EXPECT_EQ(overlay->geometry(), view_->rect());

    click_through_window(find<QWidget>("btn-protection"));
    // Protection is on by default, so a click that got through would have turned it off.
    EXPECT_TRUE(view_->settings().protection_enabled);
    // The start wrote the file once (the running version); the swallowed click changed nothing.
    EXPECT_TRUE(Settings::load().protection_enabled);

    EXPECT_NE(find<QWidget>("terms-quit"), nullptr);
    EXPECT_NE(find<QWidget>("terms-accept"), nullptr);
    EXPECT_TRUE(find<ui::Link>("terms-link")->url().ends_with("/terms"));
    EXPECT_TRUE(find<ui::Link>("privacy-link")->url().ends_with("/privacy"));
}

TEST_F(Window, AcceptHidesTheNoticeAndStoresIt) {
    open(std::nullopt);
    // Sent through the window, which also shows that the accept button lies on top of the notice
    // and can be reached.
    click_through_window(find<QWidget>("terms-accept"));
    EXPECT_EQ(view_->settings().accepted_terms, 1u);
    EXPECT_FALSE(view_->ui()->terms_overlay()->isVisible());
    EXPECT_EQ(Settings::load().accepted_terms, 1u);
}

TEST_F(Window, UpdateBadgeShowsTheState) {
    open(accepted());
    updater::UpdateInfo info;
    info.version = "1.2.0";
    // Put in by hand, with no check behind it: an offer is shown all the same, unlike the failure
    // further down.
    view_->update_state()->replace(updater::Available{info});
    view_->render();
    auto* badge = find<ui::Badge>("update-badge");
    ASSERT_TRUE(badge->isVisible());
    EXPECT_EQ(badge->look().label, QString("Update 1.2.0 – install & restart"));
    view_->update_state()->replace(updater::Failed{"kaputt"});
    view_->render();
    // No check has run in this view: a failure is not shown.
    EXPECT_FALSE(badge->isVisible());
}

TEST_F(Window, LongSourceNameStaysOnOneLine) {
    open(accepted());
    auto* name = view_->ui()->source_name();
    // 36 characters eight times over make 288, more than the card can show on one line.
    name->set_text(QString("A window whose title goes on and on ").repeated(8));
    QApplication::processEvents();
    // The size hint still asks for the full text while the layout grants less, and the shown text
    // ends in an ellipsis. The limit further down works out to 1500 - 32 - 660 - 48 = 760 pixels.
    EXPECT_LT(name->width(), name->sizeHint().width());
    EXPECT_TRUE(name->shown_text().endsWith(QChar(0x2026)));
    // Exactly one line of the font; a wrapped name would be taller.
    EXPECT_EQ(name->height(), name->fontMetrics().height());
    // The card gives the name the room between the fixed slots, less its padding.
    EXPECT_LE(name->width(), 1500 - 16 - 16 - 300 - 360 - 48);
    // The info line, by contrast, may run over several lines.
    EXPECT_TRUE(view_->ui()->info_line()->wordWrap());
}

}  // namespace
