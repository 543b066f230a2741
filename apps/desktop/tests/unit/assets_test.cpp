/*
 * Compares the assets served by path with a fixed table of paths and byte sizes, then checks the
 * content as SVG text and with Qt's own renderer. The table also gives the listing order, so
 * adding, resizing or moving an asset means changing it too. Loading needs the exact path, while
 * listing takes a plain text prefix.
 */
#include <gtest/gtest.h>

#include <QByteArray>
#include <QSvgRenderer>
#include <string>
#include <vector>

#include "assets/assets.hpp"

namespace kestrovane::assets {
namespace {

struct Expected {
    const char* path;
    std::size_t size;
};

// Listing order and sizes the views and the brand header rely on.
constexpr Expected kTable[] = {
    {"icons/monitor.svg", 243},  {"icons/window.svg", 341},     {"icons/camera.svg", 258},
    {"icons/shield.svg", 283},   {"icons/shield-off.svg", 278}, {"icons/eye-off.svg", 374},
    {"icons/refresh.svg", 294},  {"icons/video.svg", 251},      {"icons/keyboard.svg", 277},
    {"icons/sparkles.svg", 308}, {"icons/check.svg", 201},      {"icons/alert.svg", 238},
    {"icons/power.svg", 223},    {"brand/mark.svg", 1698},
};

TEST(Assets, EveryFileHasItsSizeAndIsOneSvgDocumentEndingInANewline) {
    for (const Expected& e : kTable) {
        const auto bytes = Assets::load(e.path);
        ASSERT_TRUE(bytes) << e.path;
        // An edit to an asset that changes its length fails here until the table's size is changed
        // with it.
        EXPECT_EQ(bytes->size(), e.size) << e.path;
        EXPECT_TRUE(bytes->starts_with("<svg")) << e.path;
        EXPECT_TRUE(bytes->ends_with("</svg>\n")) << e.path;
        // Served from the program's constant data: the same bytes every time, never a copy.
        EXPECT_EQ(Assets::load(e.path)->data(), bytes->data()) << e.path;
    }
}

TEST(Assets, IconsShareOneStrokeForm) {
    for (std::string_view path : Assets::list("icons/")) {
        const std::string text(*Assets::load(path));
        for (const char* attribute :
             {"viewBox=\"0 0 24 24\"", "fill=\"none\"", "stroke=\"currentColor\"",
              "stroke-width=\"1.8\"", "stroke-linecap=\"round\"", "stroke-linejoin=\"round\""}) {
            EXPECT_NE(text.find(attribute), std::string::npos) << path << " lacks " << attribute;
        }
    }
    // The brand mark is drawn in its own coordinates, so it is held to its own view box and not to
    // the icons' 24 × 24 one.
    const std::string mark(*Assets::load("brand/mark.svg"));
    EXPECT_NE(mark.find("viewBox=\"240 150 680 680\""), std::string::npos);
}

// Nearly right paths must miss: "icons/shield" begins two real names, and the others differ by a
// leading slash, by case or by a trailing newline.
TEST(Assets, UnknownPathsGiveNothing) {
    for (const char* path : {"", "icons/", "icons/shield", "icons/nope.svg", "/icons/shield.svg",
                             "ICONS/SHIELD.SVG", "brand/mark.svg\n"}) {
        EXPECT_FALSE(Assets::load(path)) << path;
    }
}

TEST(Assets, ListKeepsTableOrder) {
    std::vector<std::string_view> all, icons;
    for (const Expected& e : kTable) {
        all.push_back(e.path);
        if (std::string_view(e.path).starts_with("icons/")) icons.push_back(e.path);
    }
    struct Case {
        const char* prefix;
        std::vector<std::string_view> expected;
    };
    // A prefix is matched as text, not as a folder: "brand" works without its slash,
    // "icons/shield" finds two files, and a full path finds itself. No match gives an empty list.
    const Case cases[] = {
        {"", all},
        {"icons/", icons},
        {"brand", {"brand/mark.svg"}},
        {"icons/shield", {"icons/shield.svg", "icons/shield-off.svg"}},
        {"fonts/", {}},
        {"icons/power.svg", {"icons/power.svg"}},
    };
    for (const Case& c : cases) EXPECT_EQ(Assets::list(c.prefix), c.expected) << c.prefix;
}

TEST(Assets, EveryFileIsAPictureTheSvgRendererAccepts) {
    for (std::string_view path : Assets::list("")) {
        const auto bytes = *Assets::load(path);
        // fromRawData wraps the bytes without copying them, so they must stay alive while the
        // renderer reads them.
        QSvgRenderer renderer(QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size())));
        EXPECT_TRUE(renderer.isValid()) << path;
        EXPECT_FALSE(renderer.viewBoxF().isEmpty()) << path;
    }
}

}  // namespace
}  // namespace kestrovane::assets
