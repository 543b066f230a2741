// Test main for the tests that need a window manager: a private Xvfb with openbox, then a
// QApplication on it. Listing the tests (test discovery) starts no server.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdio>
#include <memory>
#include <string>

#include "kestrovane/desktop/testing/qt_environment.hpp"
#include "kestrovane/x11/testing/xvfb.hpp"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();

    std::string why;
    auto server = kestrovane::x11::testing::XvfbServer::start(true, &why);
    if (!server) {
        std::fprintf(stderr, "no private X server with a window manager: %s\n", why.c_str());
        return 1;
    }
    kestrovane::desktop::testing::pin_qt_environment("xcb");
    int result = 0;
    {
        QApplication app(argc, argv);
        result = RUN_ALL_TESTS();
    }
    return result;
}
