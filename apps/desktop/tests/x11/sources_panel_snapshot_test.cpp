// The sources panel as the X server shows it: a grab of the panel of a shown main window checked
// for its width, its background and the selected row's colours. The real screen-capture check
// answers here (the private X server opens), so no banner pushes the list down.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <cstdlib>

#include "unit/view_fixture.hpp"
#include "view/main_window_ui.hpp"
#include "view/panels/source_banner.hpp"
#include "view/panels/source_row.hpp"
#include "view/panels/sources_panel.hpp"
#include "x11/picture_near.hpp"

namespace kestrovane::view::testing {
namespace {

using core::SourceId;
using core::SourceInfo;

class SourcesPanelSnapshot : public ViewTest {};

TEST_F(SourcesPanelSnapshot, PanelAndSelectedRowInThePaletteColours) {
    const SourceInfo chat{SourceId::window(21, "Discord", "Voice"), "Voice", "Discord"};
    const SourceInfo stream{SourceId::window(22, "OBS", "Scene"), "Scene", "OBS"};
    core::Settings settings = pattern_settings();
    settings.accepted_terms = 1;
    settings.source = stream.id;
    store(settings);
    MainView::Options options;
    options.list_sources = [chat, stream] { return std::vector<SourceInfo>{chat, stream}; };
    auto view = make_view(std::move(options));
    view->resize(1500, 860);
    view->show();
    ASSERT_TRUE(wait_until([&] { return !view->listing_sources(); }));
    QApplication::processEvents();

    auto* panel = view->ui()->sources_panel();
    ASSERT_TRUE(view->screen_access());
    ASSERT_TRUE(panel->screen_banner()->isHidden());
    const auto rows = panel->shown_rows();
    ASSERT_EQ(rows.size(), 2u);
    ASSERT_TRUE(rows[1]->selected());

    const QImage picture = panel->grab().toImage();
    EXPECT_EQ(panel->width(), 300);
    EXPECT_EQ(picture.width(), 300);
    EXPECT_EQ(picture.height(), panel->height());
    ASSERT_GT(picture.height(), 400);

    // Background: below the rows, and between the rows' edge and the panel's.
    EXPECT_TRUE(near(picture, {150, picture.height() - 30}, qRgb(0x12, 0x12, 0x12)));
    const auto in_panel = [&](QWidget* w, QPoint at) { return w->mapTo(panel, at); };
    EXPECT_TRUE(
        near(picture, in_panel(rows[1], {-4, rows[1]->height() / 2}), qRgb(0x12, 0x12, 0x12)));

    // The selected row and its square; the other row has no fill and a grey square.
    const auto* selected = rows[1];
    EXPECT_TRUE(
        near(picture, in_panel(rows[1], {3, selected->height() / 2}), qRgb(0x2A, 0x2A, 0x2A)));
    EXPECT_TRUE(near(picture, in_panel(rows[1], {selected->width() - 4, selected->height() / 2}),
                     qRgb(0x2A, 0x2A, 0x2A)));
    EXPECT_TRUE(near(picture, in_panel(rows[1]->square(), {4, 24}), qRgb(0x8B, 0x6C, 0xFF)));
    EXPECT_TRUE(near(picture, in_panel(rows[1]->square(), {44, 24}), qRgb(0x8B, 0x6C, 0xFF)));
    EXPECT_TRUE(
        near(picture, in_panel(rows[0], {3, rows[0]->height() / 2}), qRgb(0x12, 0x12, 0x12)));
    EXPECT_TRUE(near(picture, in_panel(rows[0]->square(), {4, 24}), qRgb(0x33, 0x33, 0x33)));
    EXPECT_EQ(rows[1]->square()->size(), QSize(48, 48));
    EXPECT_EQ(rows[1]->height(), 64);
}

}  // namespace
}  // namespace kestrovane::view::testing
