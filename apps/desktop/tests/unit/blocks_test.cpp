/*
 * Builds the small interface widgets one by one, drives them with synthetic mouse and hover
 * events, and checks what they report, how they are laid out and which colours they paint. Colours
 * are read from a widget's accessors or from a grabbed picture of it. Widths that depend on text
 * are worked out from the widget's own font metrics, so they hold for whatever font is installed.
 * Qt needs a QApplication before the first widget is built.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QTest>
#include <vector>

#include "ui/blocks/badge.hpp"
#include "ui/blocks/header_button.hpp"
#include "ui/blocks/key_cap.hpp"
#include "ui/blocks/labels.hpp"
#include "ui/blocks/link.hpp"
#include "ui/blocks/panel_rows.hpp"
#include "ui/blocks/pill_button.hpp"
#include "ui/blocks/status_row.hpp"
#include "ui/blocks/toggle_switch.hpp"
#include "ui/color.hpp"

namespace {

namespace ui = kestrovane::ui;

// grab() paints the widget into a picture even when it is not shown. The point is in widget
// coordinates, which match the picture's pixels only at a device pixel ratio of 1.
QColor pixel(QWidget& widget, QPoint at) { return widget.grab().toImage().pixelColor(at); }

// Sends the event straight to the widget, so no real pointer is needed. sendEvent delivers before
// it returns, and the new look can be read on the next line.
void hover(QWidget& widget, bool in) {
    if (in) {
        QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
        QApplication::sendEvent(&widget, &enter);
    } else {
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(&widget, &leave);
    }
}

// The callback gets the value on screen, not the wanted one, and a click does not flip the switch
// by itself: the owner does that through set_on.
TEST(Blocks, ToggleHandsOnTheShownValueEachClick) {
    std::vector<bool> seen;
    ui::ToggleSwitch toggle("switch", true, [&](bool shown) { seen.push_back(shown); });
    EXPECT_EQ(toggle.objectName(), QString("switch"));
    EXPECT_EQ(toggle.size(), QSize(40, 22));
    EXPECT_EQ(toggle.cursor().shape(), Qt::PointingHandCursor);
    // No render in between: both clicks report what is still on screen.
    QTest::mouseClick(&toggle, Qt::LeftButton);
    QTest::mouseClick(&toggle, Qt::LeftButton);
    EXPECT_EQ(seen, (std::vector<bool>{true, true}));
    toggle.set_on(false);
    QTest::mouseClick(&toggle, Qt::LeftButton);
    // set_on changed what is shown, so the third click reports false.
    EXPECT_EQ(seen.back(), false);
    // Other buttons do nothing.
    QTest::mouseClick(&toggle, Qt::RightButton);
    EXPECT_EQ(seen.size(), 3u);
}

TEST(Blocks, ToggleColours) {
    struct Case {
        bool on;
        bool hovered;
        const char* track;
        const char* knob;
        QPoint knob_at;
    };
    // The switch is 40 × 22, so y = 11 is its middle row. The knob's centre lies 11 px from the
    // end it rests at: x = 40 - 11 = 29 when on, x = 11 when off.
    const Case cases[] = {
        {true, false, "#8B6CFF", "#FFFFFF", {29, 11}},
        {true, true, "#A58DFF", "#FFFFFF", {29, 11}},
        {false, false, "#4D4D4D", "#121212", {11, 11}},
        {false, true, "#7A7A7A", "#121212", {11, 11}},
    };
    for (const auto& c : cases) {
        ui::ToggleSwitch toggle("switch", c.on, nullptr);
        hover(toggle, c.hovered);
        // The track between knob and end, and the knob's centre.
        const QPoint track_at = c.on ? QPoint(8, 11) : QPoint(32, 11);
        EXPECT_EQ(pixel(toggle, track_at), ui::color(c.track)) << c.on << c.hovered;
        EXPECT_EQ(pixel(toggle, c.knob_at), ui::color(c.knob)) << c.on << c.hovered;
    }
}

TEST(Blocks, PillButtons) {
    int clicks = 0;
    ui::PillButton* accent = ui::accent_button("accept", "Accept", [&] { ++clicks; });
    ui::PillButton* outline = ui::outline_button("quit", "Quit", [&] { ++clicks; });
    QWidget holder;
    auto* row = new QHBoxLayout(&holder);
    // Adding the buttons to the holder's layout makes them its children, so the holder deletes
    // them at the end of the test.
    row->addWidget(outline);
    row->addWidget(accent);
    holder.show();
    for (auto* button : {accent, outline}) {
        EXPECT_EQ(button->height(), 34);
        EXPECT_EQ(button->width(), button->fontMetrics().horizontalAdvance(button->label()) + 36);
        EXPECT_EQ(button->cursor().shape(), Qt::PointingHandCursor);
    }
    EXPECT_EQ(accent->objectName(), QString("accept"));
    // The middle of the width, 2 px below the top edge: inside the button, but above the label,
    // whose glyphs would disturb a colour reading.
    const QPoint inside(accent->width() / 2, 2);
    EXPECT_EQ(pixel(*accent, QPoint(accent->width() / 2, 2)), ui::color("#8B6CFF"));
    hover(*accent, true);
    EXPECT_EQ(pixel(*accent, QPoint(accent->width() / 2, 2)), ui::color("#A58DFF"));
    // The outline's border row is grey, white when hovered; its inside is not filled.
    EXPECT_EQ(pixel(*outline, QPoint(outline->width() / 2, 0)), ui::color("#7A7A7A"));
    hover(*outline, true);
    EXPECT_EQ(pixel(*outline, QPoint(outline->width() / 2, 0)), ui::color("#FFFFFF"));

    QTest::mouseClick(accent, Qt::LeftButton);
    QTest::mouseClick(outline, Qt::LeftButton);
    EXPECT_EQ(clicks, 2);
    // Pressed inside, released outside: no click.
    QTest::mousePress(accent, Qt::LeftButton, {}, inside);
    // The button that was pressed gets the release even though it lies outside, and has to compare
    // the position itself.
    QTest::mouseRelease(accent, Qt::LeftButton, {}, QPoint(-5, -5));
    EXPECT_EQ(clicks, 2);
}

// When the row is too narrow, the text column gives way and the control keeps its full size at the
// right edge.
TEST(Blocks, SettingRowSqueezesTheTextNotTheControl) {
    auto* control = new ui::ToggleSwitch("t", true, nullptr);
    ui::SettingRow row("A label that is much wider than the row it sits in, by far",
                       QString("And a hint that is even longer than the label above it is"),
                       control);
    row.resize(220, 60);
    row.show();
    // Lays the row out now; otherwise the geometry read below could still be from before the
    // resize.
    row.layout()->activate();
    EXPECT_EQ(control->size(), QSize(40, 22));
    // QRect::right() is the last pixel inside, hence the - 1. In a row 220 px wide the switch
    // covers x = 180 to 219, and the text column may reach 180 - 14 = 166 at most.
    EXPECT_EQ(control->geometry().right(), row.width() - 1);
    EXPECT_LE(row.text_column()->geometry().right(), control->geometry().left() - 14);
    EXPECT_GE(row.height(), 30);
    ASSERT_NE(row.hint(), nullptr);

    auto* button = ui::outline_button("b", "Choose…", nullptr);
    ui::SettingRow narrow("Label", std::nullopt, button);
    narrow.resize(60, 40);
    narrow.show();
    narrow.layout()->activate();
    // Even in a row of 60 px the button keeps the width its label asks for.
    EXPECT_EQ(button->width(), button->sizeHint().width());
    EXPECT_EQ(narrow.hint(), nullptr);
}

TEST(Blocks, SettingFieldHintOnlyWhenGiven) {
    ui::SettingField bare("Label", "", new QWidget);
    EXPECT_EQ(bare.hint(), nullptr);
    // findChildren also finds hidden labels, so a count of 1 shows that an empty hint creates no
    // label at all, not merely an invisible one.
    EXPECT_EQ(bare.findChildren<QLabel*>().size(), 1);
    ui::SettingField hinted("Label", "A hint", new QWidget);
    ASSERT_NE(hinted.hint(), nullptr);
    EXPECT_EQ(hinted.hint()->text(), QString("A hint"));
    EXPECT_EQ(hinted.findChildren<QLabel*>().size(), 2);
    // Without the hint line there is no gap for it either.
    bare.adjustSize();
    hinted.adjustSize();
    // The hint adds its own height and a gap of 2 px: a hint 15 px high makes the field 17 px
    // higher.
    EXPECT_EQ(hinted.sizeHint().height() - bare.sizeHint().height(),
              hinted.hint()->sizeHint().height() + 2);
}

TEST(Blocks, HeaderButtonLooks) {
    struct Case {
        const char* name;
        ui::HeaderButtonLook look;
        bool hovered;
        QColor background;
        int right_padding;
        const char* state_colour;
    };
    QColor green_tint = ui::color("#1ED760");
    // QColor holds 16 bits per channel and compares them exactly, so the expected tint is made
    // from the fraction. 0.16 is stored as 10486, while the nearest alpha byte, 41, would be
    // stored as 10537 and not match.
    green_tint.setAlphaF(0.16f);
    // When on, the background is a tint of the state colour and hovering leaves it alone. When
    // off, it is a solid grey that hovering lightens, and the state text is grey whatever colour
    // the look names. A key cap cuts the right padding from 16 to 10.
    const Case cases[] = {
        {"on with key cap",
         {"shield", "Protection", "On", "Alt+Shift+P", true, "#1ED760"},
         false,
         green_tint,
         10,
         "#1ED760"},
        {"on hovered keeps its tint",
         {"shield", "Protection", "On", "", true, "#1ED760"},
         true,
         green_tint,
         16,
         "#1ED760"},
        {"off",
         {"eye-off", "Blackout", "Off", "", false, "#FF4D5E"},
         false,
         ui::color("#1F1F1F"),
         16,
         "#7A7A7A"},
        {"off hovered",
         {"eye-off", "Blackout", "Off", "Mouse 4", false, "#FF4D5E"},
         true,
         ui::color("#2A2A2A"),
         10,
         "#7A7A7A"},
    };
    for (const auto& c : cases) {
        ui::HeaderButton button("btn", c.look);
        button.show();
        hover(button, c.hovered);
        EXPECT_EQ(button.height(), 46) << c.name;
        EXPECT_EQ(button.background(), c.background) << c.name;
        EXPECT_EQ(button.layout()->contentsMargins().right(), c.right_padding) << c.name;
        EXPECT_EQ(button.layout()->contentsMargins().left(), 14) << c.name;
        // isVisibleTo asks whether the key cap would show if the button did, so the answer does
        // not depend on the button being on screen.
        EXPECT_EQ(button.key_cap()->isVisibleTo(&button), !c.look.key_cap.isEmpty()) << c.name;
        EXPECT_EQ(button.label()->text(), c.look.label) << c.name;
        EXPECT_EQ(button.state_label()->palette().color(QPalette::WindowText),
                  ui::color(c.state_colour))
            << c.name;
        // A translucent tint is blended with what lies beneath it, so its painted pixel differs
        // from the background colour. That leaves the two solid "off" cases for the pixel check.
        if (c.background.alpha() == 255) {
            EXPECT_EQ(pixel(button, QPoint(button.width() / 2, 2)), c.background) << c.name;
        }
    }
    // Changing the look moves the key cap in and out.
    ui::HeaderButton button("btn", {"shield", "Protection", "On", "", true, "#1ED760"});
    // The padding has to follow the key cap on a later change too: this button starts without one,
    // at 16, and ends at 10.
    button.set_look({"shield", "Protection", "On", "Alt+P", true, "#1ED760"});
    EXPECT_TRUE(button.key_cap()->isVisibleTo(&button));
    EXPECT_EQ(button.key_cap()->text(), QString("Alt+P"));
    EXPECT_EQ(button.layout()->contentsMargins().right(), 10);
}

TEST(Blocks, BadgeHoverOnlyWhenItHasOne) {
    ui::Badge badge("update-badge");
    badge.set_look({"Update 1.2.0", "#8B6CFF", "#A58DFF", "#FFFFFF", true});
    EXPECT_EQ(badge.height(), 26);
    EXPECT_EQ(badge.cursor().shape(), Qt::PointingHandCursor);
    hover(badge, true);
    EXPECT_EQ(badge.background(), ui::color("#A58DFF"));
    // The badge is still hovered here, as no leave event was sent. With an empty hover colour it
    // must fall back to its normal background.
    badge.set_look({"Installing update…", "#8B6CFF2E", "", "#FFFFFF", false});
    EXPECT_EQ(badge.background(), ui::color("#8B6CFF2E"));
    EXPECT_NE(badge.cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(badge.label()->text(), QString("Installing update…"));
}

TEST(Blocks, ElidedLabelKeepsOneLine) {
    ui::ElidedLabel label(QString(200, QChar('W')), 34, 800, "#FFFFFF");
    label.resize(300, label.sizeHint().height());
    // 200 wide letters cannot fit into 300 px, so the shown text ends in U+2026, the ellipsis,
    // which counts towards the width as well.
    EXPECT_TRUE(label.shown_text().endsWith(QChar(0x2026)));
    EXPECT_LE(label.fontMetrics().horizontalAdvance(label.shown_text()), 300);
    // A minimum width of 0 lets a layout squeeze the label below its full text, which is what
    // makes it elide.
    EXPECT_EQ(label.minimumSizeHint().width(), 0);
    EXPECT_EQ(label.sizeHint().height(), label.fontMetrics().height());
    label.set_text("Short");
    // New text is fitted to the current width again, and a short one is shown whole, without the
    // ellipsis.
    EXPECT_EQ(label.shown_text(), QString("Short"));
}

TEST(Blocks, SmallPieces) {
    ui::KeyCap cap("Alt+Shift+B");
    // The cap is its text plus fixed room around it: 14 px in width and 6 px in height.
    EXPECT_EQ(cap.sizeHint(), QSize(cap.fontMetrics().horizontalAdvance("Alt+Shift+B") + 14,
                                    cap.fontMetrics().height() + 6));
    ui::Link link("terms-link", "Terms of Use", "https://example.invalid/terms");
    EXPECT_EQ(link.objectName(), QString("terms-link"));
    EXPECT_EQ(link.url(), "https://example.invalid/terms");
    EXPECT_EQ(link.cursor().shape(), Qt::PointingHandCursor);
    ui::SectionCard card("Output");
    auto* body = new QWidget;
    card.add_body(body);
    // The title holds the first place in the layout, and a body added later goes below it.
    EXPECT_EQ(card.layout()->indexOf(card.title()), 0);
    EXPECT_EQ(card.layout()->indexOf(body), 1);
    EXPECT_EQ(card.layout()->spacing(), 14);
    EXPECT_EQ(card.layout()->contentsMargins(), QMargins(16, 16, 16, 16));
    ui::StatusRow row("Camera", "Live", "#1ED760");
    EXPECT_GE(row.minimumWidth(), 64);
    row.set("Camera", "Not installed", "#FFB547");
    EXPECT_EQ(row.value()->text(), QString("Not installed"));
    EXPECT_EQ(row.value()->palette().color(QPalette::WindowText), ui::color("#FFB547"));
    // The colour passed to set applies to the value; the label beside it stays grey.
    EXPECT_EQ(row.label()->palette().color(QPalette::WindowText), ui::color("#7A7A7A"));
}

}  // namespace
