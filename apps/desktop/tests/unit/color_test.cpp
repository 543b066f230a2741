/*
 * Turns colour texts, font sizes and SVG sources into Qt values and checks what comes out, mostly
 * by reading pixels back. The icon tests render a pixmap, convert it to a plain ARGB image and
 * compare single pixels with the colour that was asked for. Tests that need embedded icons first
 * list the icon folder and skip when it is empty, while the tinting test brings its own SVG and
 * always runs.
 */
#include <gtest/gtest.h>

#include <QFont>
#include <QFontInfo>
#include <QImage>
#include <optional>
#include <string_view>

#include "assets/assets.hpp"
#include "ui/color.hpp"
#include "ui/font.hpp"
#include "ui/icon.hpp"

namespace {

using kestrovane::ui::Rgba;

TEST(Color, ParsesSixAndEightDigitFormsWithAlphaLast) {
    struct Case {
        std::string_view text;
        std::optional<Rgba> expected;
    };
    // "#FFB54 " and "#-1B547" have the seven characters of a valid short form, so only a check of
    // each digit refuses them. A number parser that takes a sign or stops at a blank would let
    // them through.
    const Case cases[] = {
        {"#FFB54724", Rgba{0xFF, 0xB5, 0x47, 0x24}},
        {"#1F1F1FFF", Rgba{0x1F, 0x1F, 0x1F, 0xFF}},
        {"#000000", Rgba{0, 0, 0, 255}},
        {"#8b6cff2e", Rgba{0x8B, 0x6C, 0xFF, 0x2E}},
        {"#A58DFF", Rgba{0xA5, 0x8D, 0xFF, 255}},
        {"", std::nullopt},
        {"#", std::nullopt},
        {"FFB547", std::nullopt},
        {"#FFF", std::nullopt},
        {"#FFB5472", std::nullopt},
        {"#FFB5472400", std::nullopt},
        {"#GGB547", std::nullopt},
        {"#FFB54 ", std::nullopt},
        {"#-1B547", std::nullopt},
        {"rgb(1,2,3)", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kestrovane::ui::parse_hex(c.text), c.expected) << "'" << c.text << "'";
    }
}

// Qt itself reads an eight-digit text as alpha first. Handing "#FFB54724" straight to QColor would
// give alpha 0xFF and red 0xB5, which these checks would catch.
TEST(Color, QColorKeepsAlphaLast) {
    const QColor amber = kestrovane::ui::color("#FFB54724");
    EXPECT_EQ(amber.red(), 0xFF);
    EXPECT_EQ(amber.green(), 0xB5);
    EXPECT_EQ(amber.blue(), 0x47);
    EXPECT_EQ(amber.alpha(), 0x24);
    EXPECT_EQ(kestrovane::ui::color("#121212").alpha(), 255);
}

TEST(Font, WholeAndFractionalPixelSizesAndWeight) {
    const QFont whole = kestrovane::ui::font(34, 800);
    EXPECT_EQ(whole.family(), QString("Noto Sans"));
    EXPECT_EQ(whole.pixelSize(), 34);
    EXPECT_EQ(whole.weight(), QFont::Weight(800));
    const QFont half = kestrovane::ui::font(13.5, 500);
    // QFont holds pixel sizes as whole numbers, so a fractional size has to travel as points: 13.5
    // × 72 / 96 = 10.125.
    EXPECT_DOUBLE_EQ(half.pointSizeF(), 13.5 * 72.0 / 96.0);
    EXPECT_EQ(half.weight(), QFont::Weight(500));
    // At the pinned 96 DPI the point size lands on the fractional pixel size.
    EXPECT_NEAR(QFontInfo(half).pixelSize(), 13.5, 0.51);
}

TEST(Icon, UnknownNameGivesNoPixmap) {
    EXPECT_TRUE(
        kestrovane::ui::icon_pixmap("no-such-icon", kestrovane::ui::color("#FFFFFF"), 16, 1.0)
            .isNull());
    EXPECT_TRUE(kestrovane::ui::asset_pixmap("brand/none.svg", 22, 1.0).isNull());
}

// The strongest pixel of an icon: its colour shows where the shape is fully covered.
QColor strongest_pixel(const QPixmap& pixmap) {
    // ARGB32 holds colour that is not multiplied by alpha, so a half-transparent pixel still reads
    // back with its full colour.
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    QColor best(0, 0, 0, 0);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The strict comparison keeps the first of equally strong pixels, and a fully
            // transparent picture leaves the result at alpha 0.
            if (c.alpha() > best.alpha()) best = c;
        }
    }
    return best;
}

TEST(Icon, CurrentColorTakesTheColourAndItsAlpha) {
    using kestrovane::ui::color;
    // At 20 pixels each unit is two pixels wide, so the large square covers pixels 4 to 15. The
    // centre pixel 10 is fully covered and the last pixel 19 is empty.
    constexpr std::string_view kSquare =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 10 10\">"
        "<rect x=\"2\" y=\"2\" width=\"6\" height=\"6\" fill=\"currentColor\"/>"
        "<rect x=\"0\" y=\"0\" width=\"1\" height=\"1\" fill=\"currentColor\"/></svg>\n";
    struct Case {
        const char* colour;
        int size;
        qreal dpr;
    };
    // The last case also yields 20 pixels, from size 10 at ratio 2.0, so the same sample points
    // fit all three.
    const Case cases[] = {{"#FF0000", 20, 1.0}, {"#00FF0080", 20, 1.0}, {"#8B6CFF2E", 10, 2.0}};
    for (const auto& c : cases) {
        const QColor wanted = color(c.colour);
        const QPixmap pixmap = kestrovane::ui::tinted_svg_pixmap(kSquare, wanted, c.size, c.dpr);
        ASSERT_FALSE(pixmap.isNull()) << c.colour;
        EXPECT_EQ(pixmap.width(), static_cast<int>(c.size * c.dpr)) << c.colour;
        const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
        const QColor centre = image.pixelColor(image.width() / 2, image.height() / 2);
        EXPECT_NEAR(centre.alpha(), wanted.alpha(), 2) << c.colour;
        // Premultiplied storage loses colour steps at low alpha: with 0x2E (46) they lie about 5.5
        // apart, so rounding can shift a channel by almost 3.
        EXPECT_NEAR(centre.red(), wanted.red(), 3) << c.colour;
        EXPECT_NEAR(centre.green(), wanted.green(), 3) << c.colour;
        EXPECT_NEAR(centre.blue(), wanted.blue(), 3) << c.colour;
        // Outside the shapes nothing is drawn.
        EXPECT_EQ(image.pixelColor(image.width() - 1, image.height() - 1).alpha(), 0) << c.colour;
    }
    EXPECT_TRUE(kestrovane::ui::tinted_svg_pixmap("not svg", color("#FFFFFF"), 16, 1.0).isNull());
}

TEST(Icon, DrawsInTheGivenColourWithItsAlphaAsOpacity) {
    if (kestrovane::assets::Assets::list("icons/").empty()) {
        GTEST_SKIP() << "this build embeds no icons yet";
    }
    using kestrovane::ui::color;
    const QPixmap red = kestrovane::ui::icon_pixmap("shield", color("#FF0000"), 32, 1.0);
    ASSERT_FALSE(red.isNull());
    EXPECT_EQ(red.width(), 32);
    // Searching for the strongest pixel keeps the test independent of where the icon's outline
    // lies.
    const QColor solid = strongest_pixel(red);
    EXPECT_EQ(solid.alpha(), 255);
    EXPECT_EQ(solid.red(), 255);
    EXPECT_EQ(solid.green(), 0);
    EXPECT_EQ(solid.blue(), 0);

    const QPixmap faint = kestrovane::ui::icon_pixmap("shield", color("#00FF0080"), 32, 1.0);
    const QColor half = strongest_pixel(faint);
    EXPECT_NEAR(half.alpha(), 0x80, 2);
    // Green stays at 255 although alpha is halved: the alpha acts as opacity and must not darken
    // the colour as well.
    EXPECT_EQ(half.green(), 255);
    EXPECT_EQ(half.red(), 0);

    // Twice the pixels at twice the device pixel ratio, same logical size.
    const QPixmap sharp = kestrovane::ui::icon_pixmap("shield", color("#FF0000"), 32, 2.0);
    EXPECT_EQ(sharp.width(), 64);
    EXPECT_DOUBLE_EQ(sharp.devicePixelRatio(), 2.0);
}

TEST(Icon, EveryIconTheWindowUsesExists) {
    if (kestrovane::assets::Assets::list("icons/").empty()) {
        GTEST_SKIP() << "this build embeds no icons yet";
    }
    // Icons are looked up by text, so a misspelt or missing one shows up only as a null pixmap at
    // run time.
    for (const char* name : {"alert", "eye-off", "refresh", "shield", "shield-off", "sparkles"}) {
        EXPECT_FALSE(
            kestrovane::ui::icon_pixmap(name, kestrovane::ui::color("#FFFFFF"), 18, 1.0).isNull())
            << name;
    }
    EXPECT_FALSE(kestrovane::ui::asset_pixmap("brand/mark.svg", 22, 1.0).isNull());
}

}  // namespace
