/*
 * Checks how screen content and cameras become the flat list of sources a user can pick from. Most
 * tests fill a ShareableContent by hand with the two small builders and pass it with a camera list
 * to detail::build_source_list, so no real screen is needed; the last one calls list_sources
 * against the host. The expected order is displays, windows, cameras, then the test pattern, which
 * stays even when screen content fails. Names depend on the process-wide language, so the fixture
 * sets it around each test.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include "kestrovane/core/i18n.hpp"
#include "kestrovane/core/testing/env_guard.hpp"
#include "kestrovane/media/capture/sources.hpp"

namespace kestrovane::media {
namespace {

using core::SourceId;
using core::SourceInfo;

// The defaults pass every window filter: large enough, normal layer, on screen, and pid 1 rather
// than the test process's own. A test can therefore break one property at a time and know which
// one dropped the window.
WindowInfo window(std::uint32_t id, std::string app, std::string title) {
    WindowInfo w;
    w.id = id;
    w.app = std::move(app);
    // Must be read before the move below, after which title no longer has a dependable value.
    w.has_title = !title.empty();
    w.title = std::move(title);
    w.width = 800;
    w.height = 600;
    w.normal_layer = true;
    w.on_screen = true;
    w.pid = 1;
    return w;
}

DisplayInfo display(std::uint32_t id, std::uint32_t w, std::uint32_t h) {
    DisplayInfo d;
    d.id = id;
    d.width = w;
    d.height = h;
    return d;
}

class SourceList : public ::testing::Test {
protected:
    void SetUp() override { core::i18n::set_language(core::Language::English); }
    // The language outlives a test, so it is put back here; otherwise the German test would leak
    // its texts into the next one.
    void TearDown() override { core::i18n::set_language(core::Language::English); }
};

TEST_F(SourceList, GroupsInOrderWithSortedWindows) {
    ShareableContent content;
    content.displays = {display(7, 2560, 1440), display(9, 1920, 1080), display(11, 1280, 1024)};
    // The input order differs from the expected one on purpose. Windows sort by application, then
    // title, so id 5 with its empty title comes before id 3 with "x".
    content.windows = {window(1, "Notes", "b"), window(2, "Notes", "a"), window(3, "Mail", "x"),
                       window(4, "notes", "c"), window(5, "Mail", "")};
    const std::vector<CameraDevice> cameras = {
        {"/dev/video0", "Cam A", "uvcvideo (usb-1)", "usb-1/Cam A"},
        {"/dev/video2", "Cam B", "uvcvideo (usb-2)", "usb-2/Cam B"}};
    const auto list = detail::build_source_list(content, cameras);
    const std::vector<SourceInfo> want = {
        {SourceId::display(7), "Main display", "2560 × 1440"},
        {SourceId::display(9), "Display 2", "1920 × 1080"},
        {SourceId::display(11), "Display 3", "1280 × 1024"},
        // A window without a title lists under its application; its id keeps the empty title.
        {SourceId::window(5, "Mail", ""), "Mail", "Mail"},
        {SourceId::window(3, "Mail", "x"), "x", "Mail"},
        {SourceId::window(2, "Notes", "a"), "a", "Notes"},
        {SourceId::window(1, "Notes", "b"), "b", "Notes"},
        {SourceId::window(4, "notes", "c"), "c", "notes"},  // lower case after upper case
        {SourceId::camera("usb-1/Cam A"), "Cam A", "uvcvideo (usb-1)"},
        {SourceId::camera("usb-2/Cam B"), "Cam B", "uvcvideo (usb-2)"},
        {SourceId::test_pattern(), "Test pattern", "Animated bars · no permission needed"},
    };
    EXPECT_EQ(list, want);
}

TEST_F(SourceList, IneligibleWindowsAreLeftOut) {
    ShareableContent content;
    auto small = window(1, "App", "small");
    // One below the limit: 119 fails where the edge window's 120 passes, and likewise 79 against
    // 80 for the height. The other dimension stays large, so each limit is tested alone.
    small.width = 119;
    auto short_one = window(2, "App", "short");
    short_one.height = 79;
    auto own = window(3, "App", "own");
    own.pid = static_cast<std::int32_t>(getpid());
    auto dock = window(4, "Panel", "dock");
    dock.normal_layer = false;
    auto hidden = window(5, "App", "hidden");
    hidden.on_screen = false;
    auto anonymous = window(6, "", "");
    auto edge = window(7, "App", "edge");
    edge.width = 120;
    edge.height = 80;
    auto titled_only = window(8, "", "Only a title");
    content.windows = {small, short_one, own, dock, hidden, anonymous, edge, titled_only};
    const auto list = detail::build_source_list(content, {});
    // A titled window without a known owning program is left out too.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].id, SourceId::window(7, "App", "edge"));
    EXPECT_EQ(list[1].id, SourceId::test_pattern());
}

TEST_F(SourceList, WithoutScreenContentOnlyCamerasAndPattern) {
    // The error itself is not reported by the list; it only removes the display and window groups.
    const core::Result<ShareableContent> failed = core::fail("ScreenCaptureKit antwortet nicht");
    const std::vector<CameraDevice> cameras = {{"/dev/video0", "Cam", "uvcvideo", "bus/Cam"}};
    const auto list = detail::build_source_list(failed, cameras);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].id, SourceId::camera("bus/Cam"));
    EXPECT_EQ(list[1].id, SourceId::test_pattern());
    const auto alone = detail::build_source_list(failed, {});
    ASSERT_EQ(alone.size(), 1u);
    EXPECT_EQ(alone[0].id, SourceId::test_pattern());
}

TEST_F(SourceList, GermanTexts) {
    core::i18n::set_language(core::Language::German);
    ShareableContent content;
    content.displays = {display(1, 1920, 1080), display(2, 1280, 720)};
    const auto list = detail::build_source_list(content, {});
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].name, "Hauptbildschirm");
    EXPECT_EQ(list[1].name, "Bildschirm 2");
    EXPECT_EQ(list[2].name, "Testbild");
    EXPECT_EQ(list[2].detail, "Animierte Balken · keine Berechtigung nötig");
}

TEST_F(SourceList, NoXServerStillListsThePattern) {
    // A display number nobody serves.
    const core::testing::EnvGuard display("DISPLAY", ":7391");
    // Runs while the guard above holds DISPLAY, as do the access checks below. The host may have
    // real cameras, so the test checks which kinds are absent and what comes last, not an exact
    // list.
    const auto list = list_sources();
    EXPECT_FALSE(screen_capture_access());
    auto content = shareable_content();
    ASSERT_FALSE(content);
    // rfind with start position 0 can match only at the beginning, so this is a prefix test.
    EXPECT_EQ(content.error().message().rfind("ScreenCaptureKit: ", 0), 0u)
        << content.error().message();
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list.back().id, SourceId::test_pattern());
    for (const auto& s : list) {
        EXPECT_FALSE(s.id.is<SourceId::Display>());
        EXPECT_FALSE(s.id.is<SourceId::Window>());
    }
}

}  // namespace
}  // namespace kestrovane::media
