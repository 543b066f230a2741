// Option groups, colour swatches and category rows: what they show for the stored settings and
// what a click hands on.
#include <QApplication>
#include <QEnterEvent>
#include <QImage>
#include <QLabel>
#include <QTest>
#include <algorithm>

#include "kestrovane/core/i18n.hpp"
#include "ui/blocks/panel_rows.hpp"
#include "ui/blocks/toggle_switch.hpp"
#include "view/form/color_swatches.hpp"
#include "view/form/label_checkboxes.hpp"
#include "view/form/option_group.hpp"
#include "view/panels/settings_look.hpp"
#include "view_fixture.hpp"

namespace kestrovane::view::testing {
namespace {

using form::Option;
using form::OptionGroup;

// Renders the widget off screen, so it need not be shown. The point is looked up in image pixels,
// which match widget coordinates at a device pixel ratio of 1.
QRgb pixel(QWidget& widget, QPoint at) { return widget.grab().toImage().pixel(at); }

// Here each value equals its position, which suits the layout tests; the test with 5 and 9 tells
// the two apart.
std::vector<Option> resolutions() { return {{0, "720p"}, {1, "1080p"}, {2, "1440p"}, {3, "4K"}}; }

TEST(OptionGroupTest, ExactlyTheCurrentOptionIsSelected) {
    OptionGroup group("res", resolutions(), {});
    ASSERT_EQ(group.size(), 4u);
    for (std::uint8_t current = 0; current < 4; ++current) {
        group.refresh(current);
        EXPECT_EQ(group.selected(), std::optional<std::size_t>(current));
    }
    // No option has the value 7. The selection left by the loop, option 3, is cleared rather than
    // kept.
    group.refresh(7);
    EXPECT_EQ(group.selected(), std::nullopt);
}

// Object names count positions (opt0, opt1) while the handler receives values (5, 9). An index
// past the end gives a null button. The list is declared before the group, so it outlives the
// handler that refers to it.
TEST(OptionGroupTest, ButtonsCarryTheirIdsAndHandTheirValues) {
    std::vector<std::uint8_t> chosen;
    // Values that are not positions: the handler gets the value.
    OptionGroup group("fps", {{5, "30 FPS"}, {9, "60 FPS"}},
                      [&](std::uint8_t value) { chosen.push_back(value); });
    group.refresh(9);
    group.resize(400, 32);
    EXPECT_EQ(group.objectName(), "fps");
    EXPECT_EQ(group.button(0)->objectName(), "fps-opt0");
    EXPECT_EQ(group.button(1)->objectName(), "fps-opt1");
    EXPECT_EQ(group.button(2), nullptr);
    QTest::mouseClick(group.button(0), Qt::LeftButton);
    // The selected option runs the handler too.
    QTest::mouseClick(group.button(1), Qt::LeftButton);
    EXPECT_EQ(chosen, (std::vector<std::uint8_t>{5, 9}));
    // Buttons that refuse focus leave the keyboard focus where it was when they are clicked.
    EXPECT_EQ(group.button(0)->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(group.button(0)->cursor().shape(), Qt::PointingHandCursor);
}

// Widths are summed from the buttons' own hints, so the test does not depend on the font. Four
// buttons need three gaps, 24 px in all; one pixel less pushes the last button onto a second line,
// and the height goes from 32 to 32 + 8 + 32 = 72.
TEST(OptionGroupTest, WrapsOntoFurtherLinesWithEightPixelGaps) {
    OptionGroup group("res", resolutions(), {});
    group.refresh(1);
    ASSERT_TRUE(group.hasHeightForWidth());
    const int one_line = group.sizeHint().width();
    int widths = 0;
    for (std::size_t n = 0; n < group.size(); ++n) {
        const QWidget* button = group.button(n);
        EXPECT_EQ(button->sizeHint().height(), 32);
        widths += button->sizeHint().width();
    }
    EXPECT_EQ(one_line, widths + 3 * 8);
    EXPECT_EQ(group.heightForWidth(one_line), 32);
    EXPECT_EQ(group.heightForWidth(one_line - 1), 32 + 8 + 32);

    // A hidden widget gets its resize only when shown.
    group.show();
    group.resize(one_line, 32);
    QApplication::processEvents();
    const QRect first = group.button(0)->geometry();
    const QRect second = group.button(1)->geometry();
    // QRect::right() is the last pixel inside the rectangle, so one is added before the 8 px gap.
    EXPECT_EQ(second.left(), first.right() + 1 + 8);
    EXPECT_EQ(second.top(), 0);

    // Room for one button a line: each sits on its own line, 40 px below the last.
    group.resize(group.minimumSizeHint().width(), group.heightForWidth(1));
    QApplication::processEvents();
    // The tops come out at 0, 40, 80 and 120: a 32 px button plus the 8 px gap each time. The last
    // line has no gap below it, which is why the height is 4 * 32 + 3 * 8 = 152.
    for (std::size_t n = 0; n < group.size(); ++n) {
        EXPECT_EQ(group.button(n)->geometry().left(), 0) << n;
        EXPECT_EQ(group.button(n)->geometry().top(), static_cast<int>(n) * 40) << n;
    }
    EXPECT_EQ(group.heightForWidth(1), 4 * 32 + 3 * 8);
}

TEST(OptionGroupTest, PaddingAndRelabelling) {
    OptionGroup group("model", {{0, "Fast"}, {1, "Accurate"}, {2, "Max"}}, {});
    group.refresh(1);
    const QWidget* fast = group.button(0);
    const int text = fast->fontMetrics().horizontalAdvance("Fast");
    // Twice the 14 px side padding, around a text width measured with the button's own font.
    EXPECT_EQ(fast->sizeHint().width(), text + 2 * 14);
    EXPECT_EQ(fast->font().pixelSize(), 13);
    EXPECT_EQ(fast->font().weight(), QFont::Medium);

    // New labels replace the texts by position and leave the values alone, so selecting 0 still
    // finds the first button. The size hint has to follow at once, or a longer translation would
    // be laid out in the old width.
    group.refresh(0, {"Schnell", "Genau", "Max"});
    EXPECT_EQ(group.selected(), std::optional<std::size_t>(0));
    EXPECT_EQ(group.button(0)->sizeHint().width(),
              fast->fontMetrics().horizontalAdvance("Schnell") + 28);
}

TEST(OptionGroupTest, SelectedIsWhiteOthersInsetAndLighterUnderThePointer) {
    OptionGroup group("scope", {{0, "Regions"}, {1, "Full frame"}}, {});
    group.refresh(0);
    group.resize(group.sizeHint());
    QApplication::processEvents();
    // A point inside the pill, left of the text.
    const QPoint inside(8, 16);
    // x = 8 lies within the 14 px padding and y = 16 is half the button's height, so the sample
    // meets neither the text nor the rounded ends.
    EXPECT_EQ(pixel(*group.button(0), inside), qRgb(0xFF, 0xFF, 0xFF));
    EXPECT_EQ(pixel(*group.button(1), inside), qRgb(0x2A, 0x2A, 0x2A));
    QEnterEvent enter(QPointF(8, 16), QPointF(8, 16), QPointF(8, 16));
    // A hand-made enter event stands in for the cursor; the same pixel as before must now be
    // lighter, 0x33 instead of 0x2A.
    QApplication::sendEvent(group.button(1), &enter);
    EXPECT_EQ(pixel(*group.button(1), inside), qRgb(0x33, 0x33, 0x33));
}

// --- with a view ---------------------------------------------------------------------------

class FormWithView : public ViewTest {
protected:
    void SetUp() override { core::i18n::set_language(core::Language::English); }
    // One of the category tests ends with German set, so English is restored here.
    void TearDown() override { core::i18n::set_language(core::Language::English); }

    // The settings must be stored before the view is made, which then starts from them. The view
    // is sized but not shown; clicks and grabs in these tests work on hidden widgets.
    void open(const core::Settings& stored) {
        store(stored);
        view_ = make_view();
        view_->resize(1200, 800);
    }

    std::unique_ptr<MainView> view_;
};

using Swatches = FormWithView;

// The order counts: object names, the expected marks and the indices 0, 3 and 4 used below are
// positions in this list. The first entry equals the default censor colour.
const std::vector<form::Rgb> kPalette = {
    {0x12, 0x12, 0x17}, {0xF5, 0xF5, 0xF7}, {0x7C, 0x5C, 0xFF}, {0xFF, 0x3B, 0x5C},
    {0xFF, 0x95, 0x00}, {0xFF, 0xD6, 0x0A}, {0x30, 0xD1, 0x58}, {0x0A, 0x84, 0xFF},
};

std::vector<bool> marks(const std::vector<form::ColorSwatch*>& swatches) {
    std::vector<bool> out;
    for (const auto* swatch : swatches) out.push_back(swatch->marked());
    return out;
}

TEST_F(Swatches, MarkedOnlyOnAnExactMatch) {
    open(core::Settings{});  // the default colour 18, 18, 23
    auto swatches = form::color_swatches(*view_, kPalette);
    ASSERT_EQ(swatches.size(), kPalette.size());
    for (std::size_t n = 0; n < swatches.size(); ++n) {
        // The swatches come back as plain pointers without an owner; giving them the view as
        // parent means they are deleted with it.
        swatches[n]->setParent(view_.get());
        EXPECT_EQ(swatches[n]->objectName(), QString("color-%1").arg(n));
        EXPECT_EQ(swatches[n]->size(), QSize(26, 26));
        EXPECT_EQ(swatches[n]->colour(), kPalette[n]);
    }
    std::vector<bool> expected(8, false);
    expected[0] = true;
    // Checked before any refresh, so the marks must already be right when the swatches are created
    // from the view's settings.
    EXPECT_EQ(marks(swatches), expected);

    struct Case {
        form::Rgb current;
        int marked;  // -1: none
    };
    // The first two colours miss the first swatch by one step in blue and in red, which rules out
    // a nearest match. Black is not in the palette, so it marks nothing instead of falling back to
    // the first.
    const Case cases[] = {{{0x12, 0x12, 0x18}, -1},
                          {{0x13, 0x12, 0x17}, -1},
                          {{0xFF, 0x3B, 0x5C}, 3},
                          {{0x0A, 0x84, 0xFF}, 7},
                          {{0, 0, 0}, -1}};
    for (const Case& c : cases) {
        for (auto* swatch : swatches) swatch->refresh(c.current);
        std::vector<bool> want(8, false);
        if (c.marked >= 0) want[static_cast<std::size_t>(c.marked)] = true;
        EXPECT_EQ(marks(swatches), want) << c.marked;
    }
}

TEST_F(Swatches, BorderIsWhiteOnlyOnTheMarkedOne) {
    open(core::Settings{});
    auto swatches = form::color_swatches(*view_, kPalette);
    for (auto* swatch : swatches) swatch->setParent(view_.get());
    // Inside the 2 px border at the top, and the middle.
    const QPoint border(13, 1);
    const QPoint middle(13, 13);
    EXPECT_EQ(pixel(*swatches[0], border), qRgb(0xFF, 0xFF, 0xFF));
    EXPECT_EQ(pixel(*swatches[0], middle), qRgb(0x12, 0x12, 0x17));
    // An unmarked swatch has its own fill colour at the border too, so it looks like one plain
    // disc of colour.
    EXPECT_EQ(pixel(*swatches[3], border), qRgb(0xFF, 0x3B, 0x5C));
    EXPECT_EQ(pixel(*swatches[3], middle), qRgb(0xFF, 0x3B, 0x5C));
}

// Starts from the image style, where the colour is not what is being chosen: picking one must not
// switch the style as a side effect.
TEST_F(Swatches, AClickStoresTheSwatchColourAndKeepsTheStyle) {
    core::Settings stored = pattern_settings();
    stored.style = core::CensorStyle::Image;
    open(stored);
    auto swatches = form::color_swatches(*view_, kPalette);
    for (auto* swatch : swatches) swatch->setParent(view_.get());
    QTest::mouseClick(swatches[4], Qt::LeftButton);
    EXPECT_EQ(view_->settings().censor_color, kPalette[4]);
    EXPECT_EQ(view_->settings().style, core::CensorStyle::Image);
    EXPECT_EQ(core::Settings::load(), view_->settings());
    // The marks are set by refresh(), so the swatches are given the new colour before they are
    // compared.
    for (auto* swatch : swatches) swatch->refresh(view_->settings().censor_color);
    std::vector<bool> want(8, false);
    want[4] = true;
    EXPECT_EQ(marks(swatches), want);
}

using Categories = FormWithView;

// The settings panel's ten categories, in its order.
const std::vector<core::Label> kCategories(panels::kCategories.begin(), panels::kCategories.end());

// Three labels are stored, but only the two the panel offers can turn a switch on. The one without
// a row must not get a switch or add an eleventh row.
TEST_F(Categories, RowsShowTheListedLabelsOnly) {
    core::Settings stored = pattern_settings();
    stored.labels = {core::Label::AnusExposed, core::Label::FeetExposed, core::Label::BellyExposed};
    open(stored);
    auto* boxes = new form::LabelCheckboxes(*view_, kCategories, view_.get());
    boxes->refresh();
    for (const core::Label label : kCategories) {
        const std::string_view name = core::name(label);
        auto* toggle = boxes->findChild<ui::ToggleSwitch*>(
            QStringLiteral("label-") + QString::fromUtf8(name.data(), qsizetype(name.size())));
        // The name is a string_view, so its length is passed along in the lookup above instead of
        // relying on a terminating null.
        ASSERT_NE(toggle, nullptr) << name;
        EXPECT_EQ(toggle, boxes->toggle(label));
        const bool on = label == core::Label::AnusExposed || label == core::Label::BellyExposed;
        EXPECT_EQ(toggle->on(), on) << name;
    }
    // Feet are stored but not offered.
    EXPECT_EQ(boxes->findChild<QWidget*>("label-FeetExposed"), nullptr);
    EXPECT_EQ(boxes->toggle(core::Label::FeetExposed), nullptr);
    const auto rows = boxes->findChildren<ui::SettingRow*>();
    ASSERT_EQ(rows.size(), 10);
    // findChildren() lists direct children in the order they were added, so these indices check
    // the order of the rows as well as their texts.
    EXPECT_EQ(rows[0]->label()->text(), "Breasts");
    EXPECT_EQ(rows[2]->label()->text(), "Genitals (male)");
    EXPECT_EQ(rows[0]->hint(), nullptr);

    // The row texts are looked up again on refresh, so a change of language needs no new widgets.
    core::i18n::set_language(core::Language::German);
    boxes->refresh();
    EXPECT_EQ(rows[0]->label()->text(), "Brüste");
}

// The stored list keeps its order. Switching a label off removes every copy, so the doubled entry
// leaves {Feet, Anus}; switching it on appends it once at the end. The label without a row has to
// survive each click in its place, or using the panel would drop a choice it cannot show.
TEST_F(Categories, SwitchingOffAndOnMovesTheLabelToTheEnd) {
    core::Settings stored = pattern_settings();
    // Listed twice by hand, and a label the panel does not offer.
    stored.labels = {core::Label::ButtocksExposed, core::Label::FeetExposed,
                     core::Label::AnusExposed, core::Label::ButtocksExposed};
    open(stored);
    auto* boxes = new form::LabelCheckboxes(*view_, kCategories, view_.get());
    // The rows need room, so that the click, sent to the middle of a switch, falls inside it.
    boxes->resize(360, 600);
    boxes->refresh();
    using L = core::Label;
    // Clicks change the settings; the refresh brings the switches back in line with them before
    // the next check or click.
    auto click = [&](L label) {
        QTest::mouseClick(boxes->toggle(label), Qt::LeftButton);
        boxes->refresh();
    };

    click(L::ButtocksExposed);
    EXPECT_EQ(view_->settings().labels, (std::vector<L>{L::FeetExposed, L::AnusExposed}));
    EXPECT_FALSE(boxes->toggle(L::ButtocksExposed)->on());
    click(L::ButtocksExposed);
    EXPECT_EQ(view_->settings().labels,
              (std::vector<L>{L::FeetExposed, L::AnusExposed, L::ButtocksExposed}));
    click(L::AnusExposed);
    click(L::AnusExposed);
    EXPECT_EQ(view_->settings().labels,
              (std::vector<L>{L::FeetExposed, L::ButtocksExposed, L::AnusExposed}));
    EXPECT_TRUE(boxes->toggle(L::AnusExposed)->on());
    EXPECT_EQ(core::Settings::load(), view_->settings());
}

}  // namespace
}  // namespace kestrovane::view::testing
