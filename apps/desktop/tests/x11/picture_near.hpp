#pragma once

// Colour checks on window pictures taken under Xvfb: a pixel within a few steps per channel of
// the palette colour (anti-aliasing and rounding of blended colours move it slightly).

#include <gtest/gtest.h>

#include <QImage>
#include <QPoint>
#include <cstdlib>

namespace kestrovane::view::testing {

inline ::testing::AssertionResult near(const QImage& picture, QPoint at, QRgb expected,
                                       int tolerance = 3) {
    const QRgb got = picture.pixel(at);
    const auto close = [tolerance](int a, int b) { return std::abs(a - b) <= tolerance; };
    if (close(qRed(got), qRed(expected)) && close(qGreen(got), qGreen(expected)) &&
        close(qBlue(got), qBlue(expected)))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "(" << at.x() << ", " << at.y() << ") is #" << std::hex << (got & 0xFFFFFF)
           << ", expected #" << (expected & 0xFFFFFF);
}

inline ::testing::AssertionResult near(const QImage& picture, int x, int y, QRgb expected) {
    return near(picture, QPoint(x, y), expected);
}

}  // namespace kestrovane::view::testing
