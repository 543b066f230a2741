#pragma once

// Pins what makes Qt's sizes and colours machine-dependent, before the QApplication exists:
// the platform, a logical DPI of 96 with no scaling (so a 13 px font is 13 px), and the UI font's
// configuration. Tests that start the program as a child pass the same environment on.

#include <cstdlib>

namespace kestrovane::desktop::testing {

inline void pin_qt_environment(const char* platform) {
    setenv("QT_QPA_PLATFORM", platform, 1);
    setenv("QT_FONT_DPI", "96", 1);
    setenv("QT_ENABLE_HIGHDPI_SCALING", "0", 1);
    setenv("QT_SCALE_FACTOR", "1", 1);
    unsetenv("QT_SCREEN_SCALE_FACTORS");
    unsetenv("QT_AUTO_SCREEN_SCALE_FACTOR");
}

}  // namespace kestrovane::desktop::testing
