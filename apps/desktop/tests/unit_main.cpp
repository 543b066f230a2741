// Test main for the desktop program's offscreen tests: Qt needs its application object before any
// widget, and sizes are only exact with the scaling pinned, so both are set before the first test.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "kestrovane/desktop/testing/qt_environment.hpp"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    kestrovane::desktop::testing::pin_qt_environment("offscreen");
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
