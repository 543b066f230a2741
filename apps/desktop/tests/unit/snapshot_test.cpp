/*
 * Checks how a snapshot is prepared and taken: delay text becomes whole seconds, seconds become a
 * timer wait, and a window is chosen and written as a PNG. The delay tests are tables run through
 * plain functions. The picture tests show real widgets, so they need a running Qt application.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QWidget>
#include <chrono>
#include <climits>
#include <optional>
#include <string>

#include "kestrovane/core/testing/temp_dir.hpp"
#include "snapshot/snapshot.hpp"

namespace kestrovane::snapshot {
namespace {

// Digits with at most one leading plus are accepted; other text, and no text, gives 3. The largest
// 64-bit value still parses, while one more overflows and gives 3 instead of being clamped.
TEST(SnapshotDelay, WholeSecondsOrThree) {
    struct Case {
        std::optional<std::string> value;
        std::uint64_t seconds;
    };
    const Case cases[] = {
        {std::nullopt, 3},
        {"0", 0},
        {"+10", 10},
        {"7", 7},
        {"007", 7},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", 3},
        {"99999999999999999999", 3},
        {"", 3},
        {"+", 3},
        {"-", 3},
        {"-1", 3},
        {"++1", 3},
        {"+-1", 3},
        {"abc", 3},
        {"5s", 3},
        {" 5", 3},
        {"5 ", 3},
        {"1.5", 3},
        {"0x10", 3},
    };
    for (const Case& c : cases) {
        const auto value = c.value ? std::optional<std::string_view>(*c.value) : std::nullopt;
        EXPECT_EQ(parse_delay(value), c.seconds) << (c.value ? *c.value : "(unset)");
    }
}

TEST(SnapshotDelay, LongDelaysSaturateInsteadOfWrapping) {
    using std::chrono::milliseconds;
    struct Case {
        std::uint64_t seconds;
        milliseconds wait;
    };
    // The cap is 2147483647 ms: 2147483 s gives 2147483000 ms and fits, 2147484 s would give
    // 2147484000 ms and is cut to the cap.
    const milliseconds most{INT_MAX};
    const Case cases[] = {
        {0, milliseconds{0}},
        {3, milliseconds{3000}},
        {2147483, milliseconds{2147483000}},
        {2147484, most},
        // 2^54 s * 1000 wraps a 64-bit product to a small number; it must stay the longest wait.
        {std::uint64_t{1} << 54, most},
        {UINT64_MAX, most},
    };
    for (const Case& c : cases) EXPECT_EQ(timer_wait(c.seconds), c.wait) << c.seconds;
}

TEST(SnapshotPicture, WritesThePngOfTheWindowOrFails) {
    core::testing::TempDir dir("kv-snap");
    QWidget window;
    window.resize(320, 200);
    window.setStyleSheet("background: #FF0000;");
    window.show();

    const QString good = QString::fromStdString((dir.path() / "shot.png").string());
    ASSERT_TRUE(write_png(&window, good));
    const QImage image(good, "png");
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(320, 200));

    // A folder, and a file in a folder that is not there: nothing written.
    EXPECT_FALSE(write_png(&window, QString::fromStdString(dir.path().string())));
    EXPECT_FALSE(
        write_png(&window, QString::fromStdString((dir.path() / "missing" / "x.png").string())));
}

TEST(SnapshotPicture, OnlyShownNormalWindowsAreTaken) {
    QWidget main_window;
    main_window.show();
    EXPECT_EQ(frontmost_window(&main_window), &main_window);
    QWidget tool(nullptr, Qt::Tool);
    tool.show();
    EXPECT_NE(frontmost_window(&main_window), &tool);
    // Qt still counts a minimized window as visible, so this case is separate from the hidden one
    // below.
    main_window.showMinimized();
    EXPECT_EQ(frontmost_window(&main_window), nullptr);
    main_window.hide();
    EXPECT_EQ(frontmost_window(&main_window), nullptr);
}

}  // namespace
}  // namespace kestrovane::snapshot
