// What the sources list shows, worked out from the view's state: the tab of each kind of source,
// the rows with their numbers and selection, the empty-tab texts and which banner applies.
#include <gtest/gtest.h>

#include "kestrovane/core/i18n.hpp"
#include "view/main_view.hpp"
#include "view/panels/source_kind.hpp"
#include "view/panels/source_list.hpp"

namespace kestrovane::view::panels {
namespace {

using core::SourceId;
using core::SourceInfo;

// In the order the listing produces: displays, windows, cameras, the test pattern.
std::vector<SourceInfo> listing() {
    // Windows 11 and 12 share their title and application, so only the window id tells them apart.
    // The selection tests rely on that pair.
    return {
        {SourceId::display(1), "Display 1", "1920 × 1080"},
        {SourceId::display(2), "Display 2", "2560 × 1440"},
        {SourceId::window(11, "Firefox", "Stream"), "Stream", "Firefox"},
        {SourceId::window(12, "Firefox", "Stream"), "Stream", "Firefox"},
        {SourceId::window(13, "Firefox", "Chat"), "Chat", "Firefox"},
        {SourceId::camera("usb-1 Cam"), "Cam", "uvcvideo"},
        {SourceId::test_pattern(), "Test pattern", "Built in"},
    };
}

std::vector<std::string> names(const std::vector<SourceInfo>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.name);
    return out;
}

TEST(SourceKind, TabAndIconFollowTheVariant) {
    struct Case {
        SourceId id;
        std::uint8_t tab;
        std::string_view icon;
    };
    // The test pattern has no tab of its own: it shares the displays tab but keeps its own icon.
    const Case cases[] = {
        {SourceId::display(7), kTabDisplays, "monitor"},
        {SourceId::window(3, "App", "Title"), kTabWindows, "window"},
        {SourceId::camera("bus card"), kTabCameras, "camera"},
        {SourceId::test_pattern(), kTabDisplays, "sparkles"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(source_kind(c.id), c.tab) << c.icon;
        EXPECT_EQ(source_icon(c.id), c.icon);
    }
}

TEST(SourcesOfKind, EachTabKeepsListOrderWithThePatternAfterTheDisplays) {
    // The pattern is last here, behind the windows and cameras, so the displays tab has to gather
    // entries that do not lie side by side.
    const auto all = listing();
    EXPECT_EQ(names(sources_of_kind(all, kTabDisplays)),
              (std::vector<std::string>{"Display 1", "Display 2", "Test pattern"}));
    EXPECT_EQ(names(sources_of_kind(all, kTabWindows)),
              (std::vector<std::string>{"Stream", "Stream", "Chat"}));
    EXPECT_EQ(names(sources_of_kind(all, kTabCameras)), (std::vector<std::string>{"Cam"}));
    EXPECT_TRUE(sources_of_kind({}, kTabDisplays).empty());
    // kNone stands for no tab, so it must give an empty list and not the whole one.
    EXPECT_TRUE(sources_of_kind(all, kNone).empty());
}

TEST(SourceRows, NumbersStartAtZeroInEveryTab) {
    const auto all = listing();
    for (std::uint8_t tab : {kTabDisplays, kTabWindows, kTabCameras}) {
        const auto entries = sources_of_kind(all, tab);
        const auto rows = source_rows(entries, std::nullopt);
        ASSERT_EQ(rows.size(), entries.size());
        for (std::size_t n = 0; n < rows.size(); ++n) {
            // The number is the position within the tab, not within the whole listing: the camera
            // is the sixth entry of listing() but gets 0 in its tab. The tab is printed as an int
            // because a std::uint8_t would come out as a character.
            EXPECT_EQ(rows[n].number, n) << int(tab);
            EXPECT_EQ(rows[n].entry, entries[n]);
            EXPECT_FALSE(rows[n].selected);
        }
    }
}

// A row is marked when the kind and every part of the id agree. For a window that means id,
// application and title together, so a window whose title has changed since it was stored is no
// longer marked.
TEST(SourceRows, OnlyTheRowWithTheWholeIdIsSelected) {
    const auto windows = sources_of_kind(listing(), kTabWindows);
    const auto displays = sources_of_kind(listing(), kTabDisplays);
    struct Case {
        const char* name;
        // Only a reference, so the lists built above must outlive the table.
        const std::vector<SourceInfo>& entries;
        std::optional<SourceId> selected;
        std::vector<bool> marked;
    };
    const Case cases[] = {
        {"the second of two alike titled windows",
         windows,
         SourceId::window(12, "Firefox", "Stream"),
         {false, true, false}},
        {"window id matches, title differs",
         windows,
         SourceId::window(12, "Firefox", "Other"),
         {false, false, false}},
        {"window id matches, application differs",
         windows,
         SourceId::window(11, "Chromium", "Stream"),
         {false, false, false}},
        {"a window while displays show",
         displays,
         SourceId::window(11, "Firefox", "Stream"),
         {false, false, false}},
        {"a camera id equal to nothing here",
         windows,
         SourceId::camera("usb-1 Cam"),
         {false, false, false}},
        {"the test pattern", displays, SourceId::test_pattern(), {false, false, true}},
        {"a display by its id", displays, SourceId::display(2), {false, true, false}},
        {"a display that is gone", displays, SourceId::display(9), {false, false, false}},
        {"nothing selected", displays, std::nullopt, {false, false, false}},
    };
    for (const auto& c : cases) {
        const auto rows = source_rows(c.entries, c.selected);
        // The whole pattern of marks is compared, which catches a second marked row as well as a
        // missing one.
        std::vector<bool> marked;
        for (const auto& row : rows) marked.push_back(row.selected);
        EXPECT_EQ(marked, c.marked) << c.name;
    }
}

TEST(EmptyListText, NamesTheTabInTheCurrentLanguage) {
    struct Case {
        std::uint8_t tab;
        std::string_view english;
        std::string_view german;
    };
    const Case cases[] = {
        {kTabDisplays, "No displays found.", "Keine Bildschirme gefunden."},
        {kTabWindows, "No windows found.", "Keine Fenster gefunden."},
        {kTabCameras, "No cameras found.", "Keine Kameras gefunden."},
    };
    // The language changes twice for each tab, so a text kept from the previous language would
    // fail the next check.
    for (const auto& c : cases) {
        core::i18n::set_language(core::Language::English);
        EXPECT_EQ(empty_list_text(c.tab), c.english);
        core::i18n::set_language(core::Language::German);
        EXPECT_EQ(empty_list_text(c.tab), c.german);
    }
    // The language is shared by the whole process. The checks above do not end the test when they
    // fail, so this line is reached and later tests find English again.
    core::i18n::set_language(core::Language::English);
}

// Displays and windows depend on screen access alone, cameras on camera access alone. When both
// are missing the tab decides, so a single banner applies: windows with neither give Screen,
// cameras with neither give Camera.
TEST(PermissionBannerChoice, EachTabAsksOnlyForWhatItNeeds) {
    struct Case {
        std::uint8_t tab;
        bool screen;
        bool camera;
        PermissionBanner expected;
    };
    const Case cases[] = {
        {kTabDisplays, false, true, PermissionBanner::Screen},
        {kTabWindows, false, true, PermissionBanner::Screen},
        {kTabWindows, false, false, PermissionBanner::Screen},
        {kTabDisplays, true, false, PermissionBanner::None},
        {kTabWindows, true, true, PermissionBanner::None},
        {kTabCameras, true, false, PermissionBanner::Camera},
        {kTabCameras, false, false, PermissionBanner::Camera},
        {kTabCameras, false, true, PermissionBanner::None},
    };
    for (const auto& c : cases)
        EXPECT_EQ(permission_banner(c.tab, c.screen, c.camera), c.expected)
            << int(c.tab) << " screen " << c.screen << " camera " << c.camera;
}

}  // namespace
}  // namespace kestrovane::view::panels
