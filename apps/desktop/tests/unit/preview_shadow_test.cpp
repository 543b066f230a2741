#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include "preview/shadow.hpp"

namespace kestrovane::preview {
namespace {

int alpha(const QImage& image, int x, int y) { return qAlpha(image.pixel(x, y)); }

TEST(PreviewShadow, FallsBelowTheBoxAndFadesOut) {
    const QColor tint(0, 0, 0, 26);  // black at 10 %
    const QImage shadow = render_shadow(QSize(400, 200), 8, 1.0, tint);
    ASSERT_EQ(shadow.size(), QSize(400 + 2 * kShadowPad, 200 + 2 * kShadowPad));
    const int cx = kShadowPad + 200;
    const int bottom = kShadowPad + 200;
    const int top = kShadowPad;

    // Offset downwards: more shadow under the box than over it.
    EXPECT_GT(alpha(shadow, cx, bottom + 4), alpha(shadow, cx, top - 4));
    EXPECT_GT(alpha(shadow, cx, bottom + 4), 5);
    // Fading with distance, gone at the edge of the pad.
    EXPECT_GT(alpha(shadow, cx, bottom + 4), alpha(shadow, cx, bottom + 16));
    EXPECT_EQ(alpha(shadow, 0, 0), 0);
    EXPECT_EQ(alpha(shadow, cx, 0), 0);
    // Symmetric left and right.
    EXPECT_NEAR(alpha(shadow, kShadowPad - 2, kShadowPad + 150),
                alpha(shadow, kShadowPad + 401, kShadowPad + 150), 1);
    // Two layers of 10 % never add up to more than 20 %.
    for (int y = 0; y < shadow.height(); ++y)
        for (int x = 0; x < shadow.width(); ++x) ASSERT_LE(alpha(shadow, x, y), 52);
}

TEST(PreviewShadow, TinyBoxesAndRatios) {
    const QImage tiny = render_shadow(QSize(1, 1), 8, 1.0, QColor(0, 0, 0, 26));
    EXPECT_EQ(tiny.size(), QSize(1 + 2 * kShadowPad, 1 + 2 * kShadowPad));
    const QImage doubled = render_shadow(QSize(100, 50), 8, 2.0, QColor(0, 0, 0, 26));
    EXPECT_EQ(doubled.size(), QSize(2 * (100 + 2 * kShadowPad), 2 * (50 + 2 * kShadowPad)));
    EXPECT_DOUBLE_EQ(doubled.devicePixelRatio(), 2.0);
}

}  // namespace
}  // namespace kestrovane::preview
