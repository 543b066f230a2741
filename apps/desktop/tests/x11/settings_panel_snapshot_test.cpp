// The settings panel of a shown main window under X: its width and the palette of the panel, a
// card and a switch that is on, read back from a PNG of the grabbed panel.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QWindow>

#include "kestrovane/core/i18n.hpp"
#include "ui/blocks/toggle_switch.hpp"
#include "unit/view_fixture.hpp"
#include "view/main_window_ui.hpp"
#include "view/panels/settings_panel.hpp"
#include "x11/picture_near.hpp"

namespace kestrovane::view::testing {
namespace {

class SettingsPanelSnapshot : public ViewTest {};

TEST_F(SettingsPanelSnapshot, ThePanelIsDrawnInItsPalette) {
    core::i18n::set_language(core::Language::English);
    auto settings = pattern_settings();
    settings.accepted_terms = 1;
    settings.show_preview = true;
    store(settings);
    auto view = make_view();
    view->resize(1440, 900);
    view->show();
    ASSERT_TRUE(wait_until([&] { return view->isVisible() && view->windowHandle()->isExposed(); }));
    QApplication::processEvents();

    panels::SettingsPanel* panel = view->ui()->settings_panel();
    ASSERT_NE(panel, nullptr);
    auto* card = panel->findChild<QWidget*>("output-card");
    auto* on = panel->findChild<ui::ToggleSwitch*>("show-preview");
    ASSERT_NE(card, nullptr);
    ASSERT_NE(on, nullptr);
    ASSERT_TRUE(on->on());

    core::testing::TempDir dir("kv-settings-shot");
    const QString file = QString::fromStdString((dir.path() / "settings-panel.png").string());
    ASSERT_TRUE(panel->grab().save(file, "png"));
    const QImage shot(file, "png");
    if (const char* keep = std::getenv("KV_KEEP_SHOT")) shot.save(keep, "png");
    ASSERT_FALSE(shot.isNull());

    EXPECT_EQ(shot.width(), 360);
    EXPECT_EQ(shot.height(), panel->height());
    // The panel's padding at both sides (left of the scroll bar), clear of its rounded corners.
    EXPECT_TRUE(near(shot, {5, 60}, qRgb(0x12, 0x12, 0x12)));
    EXPECT_TRUE(near(shot, {panel->viewport()->width() - 6, 120}, qRgb(0x12, 0x12, 0x12)));
    // Inside the Output card's padding, left of its rows.
    EXPECT_TRUE(
        near(shot, card->mapTo(panel, QPoint(6, card->height() / 2)), qRgb(0x1F, 0x1F, 0x1F)));
    // The track of the live-preview switch, left of its knob (which sits at the right when on).
    EXPECT_TRUE(near(shot, on->mapTo(panel, QPoint(7, 11)), qRgb(0x8B, 0x6C, 0xFF)));
    EXPECT_TRUE(near(shot, on->mapTo(panel, QPoint(29, 11)), qRgb(0xFF, 0xFF, 0xFF)));
}

}  // namespace
}  // namespace kestrovane::view::testing
