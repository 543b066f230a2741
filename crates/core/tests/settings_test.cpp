/*
 * Pins down the settings record, its debug text, its TOML form and the way it is saved and loaded.
 * Text checks compare literal output, while file checks go through a private folder: a test puts a
 * file there or calls save, then load reads it and the captured log tells whether it warned. A
 * load that cannot use the file falls back to the complete defaults, not to a mix of old and new
 * values. The large table near the end runs each sample file through load, save and load again, so
 * that whatever was accepted can also be written and read back.
 */
#include "kestrovane/core/settings.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "file_text.hpp"
#include "kestrovane/core/testing/log_capture.hpp"
#include "unprivileged.hpp"

namespace kestrovane::core {
namespace {

namespace fs = std::filesystem;

// The exact bytes a default record is written as, also used as the existing file that a failing
// save must leave untouched. Optional values that are not set, source and censor_image, have no
// line at all. Lists of several entries take one line per entry with a trailing comma. The hotkeys
// table stands last because TOML assigns every key after a table header to that table.
constexpr const char* kDefaultFile = R"(resolution = "P1080"
frame_rate = "Fps60"
protection_enabled = true
nudity_guard = true
model = "Accurate"
threshold = 0.3
labels = [
    "ButtocksExposed",
    "FemaleBreastExposed",
    "FemaleGenitaliaExposed",
    "AnusExposed",
    "MaleGenitaliaExposed",
]
scan_before_show = true
scene_guard = true
hold_ms = 600
censor_area = 3.0
style = "Blur"
censor_color = [
    18,
    18,
    23,
]
scope = "Regions"
strength = 0.8
virtual_camera = true
stream_delay_ms = 0
show_detections = false
show_preview = true
text_guard = true
text_terms = []
text_system_names = true
text_emails = false
text_phones = false
auto_update = true
discord_presence = true
language = "Auto"
last_version = ""
accepted_terms = 0

[hotkeys]
blackout = "Alt+Shift+KeyB"
protection = "Alt+Shift+KeyP"
dump = "Alt+Shift+KeyD"
)";

using testing::read_all;
using testing::write_all;

// A private settings folder through XDG_CONFIG_HOME, and a capture of the settings log target.
class SettingsFileTest : public ::testing::Test {
protected:
    // Creates the root but not the settings folder inside it, so a test can still see whether load
    // or save creates that folder. Process id and test name keep tests that run at the same time
    // apart.
    void SetUp() override {
        // A parameterised test's name holds a "/", which would make a nested folder that the
        // clean-up below misses.
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::ranges::replace(name, '/', '-');
        root_ =
            fs::temp_directory_path() / ("kv-settings-" + std::to_string(::getpid()) + "-" + name);
        // Clears what an earlier, interrupted run with the same process id and test name may have
        // left.
        fs::remove_all(root_);
        fs::create_directories(root_);
        ::setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("XDG_CONFIG_HOME");
        std::error_code ec;
        // A test may have taken write permission from the folder, which would stop the removal of
        // its contents. The error code form matters because the folder need not exist: a test that
        // only loads never creates it.
        fs::permissions(folder(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(root_, ec);
    }

    fs::path folder() const { return root_ / "Kestrovane"; }
    fs::path file() const { return folder() / "settings.toml"; }
    // Creates the folder on demand and places the text as the settings file, bypassing save, so
    // that content save would never produce can be tested.
    void put(std::string_view text) {
        fs::create_directories(folder());
        write_all(file(), text);
    }
    // Counts how often the fixed start of the fallback warning occurs in the captured log.
    // Counting instead of searching once lets a test tell one warning from two for the same load.
    int warnings() const {
        const std::string text = log_.text();
        int n = 0;
        for (auto pos = text.find("settings.toml ungültig, nutze Standardwerte: ");
             pos != std::string::npos;
             pos = text.find("settings.toml ungültig, nutze Standardwerte: ", pos + 1)) {
            ++n;
        }
        return n;
    }
    std::string log_text() const { return log_.text(); }

    fs::path root_;
    // Belongs to the fixture, so each test starts with a capture of its own, already in place when
    // SetUp runs.
    testing::LogCapture log_;
};

// ---------------------------------------------------------------------------------------------
// Record

TEST(SettingsRecord, DefaultsMatchTheTable) {
    // Spells out every default as a literal instead of comparing with a second record, which would
    // follow a changed default without notice.
    const Settings s = Settings::defaults();
    EXPECT_FALSE(s.source.has_value());
    EXPECT_EQ(s.resolution, Resolution::P1080);
    EXPECT_EQ(s.frame_rate, FrameRate::Fps60);
    EXPECT_TRUE(s.protection_enabled);
    EXPECT_TRUE(s.nudity_guard);
    EXPECT_EQ(s.model, DetectorModel::Accurate);
    // Exact comparison is fine here: no arithmetic happened, so both sides are the same decimal
    // rounded to the same float.
    EXPECT_EQ(s.threshold, 0.3f);
    EXPECT_EQ(s.labels, (std::vector<Label>{Label::ButtocksExposed, Label::FemaleBreastExposed,
                                            Label::FemaleGenitaliaExposed, Label::AnusExposed,
                                            Label::MaleGenitaliaExposed}));
    EXPECT_TRUE(s.scan_before_show);
    EXPECT_TRUE(s.scene_guard);
    EXPECT_EQ(s.hold_ms, 600u);
    EXPECT_EQ(s.censor_area, 3.0f);
    EXPECT_EQ(s.style, CensorStyle::Blur);
    EXPECT_EQ(s.censor_color, (std::array<std::uint8_t, 3>{18, 18, 23}));
    EXPECT_FALSE(s.censor_image.has_value());
    EXPECT_EQ(s.scope, CensorScope::Regions);
    EXPECT_EQ(s.strength, 0.8f);
    EXPECT_TRUE(s.virtual_camera);
    EXPECT_EQ(s.stream_delay_ms, 0u);
    EXPECT_EQ(s.hotkeys, Hotkeys::defaults());
    EXPECT_FALSE(s.show_detections);
    EXPECT_TRUE(s.show_preview);
    EXPECT_TRUE(s.text_guard);
    EXPECT_TRUE(s.text_terms.empty());
    EXPECT_TRUE(s.text_system_names);
    EXPECT_FALSE(s.text_emails);
    EXPECT_FALSE(s.text_phones);
    EXPECT_TRUE(s.auto_update);
    EXPECT_TRUE(s.discord_presence);
    EXPECT_EQ(s.language, Language::Auto);
    EXPECT_EQ(s.last_version, "");
    EXPECT_EQ(s.accepted_terms, 0u);
}

TEST(SettingsRecord, CloneIsIndependent) {
    Settings a;
    a.source = SourceId::window(4, "Game", "Level 1");
    a.text_terms = {"Alice"};
    a.censor_image = "/tmp/logo.png";
    Settings b = a.clone();
    EXPECT_EQ(a, b);
    // Changes one member of each kind that could share storage with the original: lists, a string,
    // a nested record and the window data inside the source. A shallow copy of any of them would
    // show up in the checks on a.
    b.text_terms.push_back("Bob");
    b.labels.clear();
    b.last_version = "0.1.14";
    b.hotkeys.dump = "Mouse4";
    // std::get throws if the source holds another variant, so this line also depends on the clone
    // still being a window.
    std::get<SourceId::Window>(b.source->value).title = "Level 2";
    EXPECT_EQ(a.text_terms, std::vector<std::string>{"Alice"});
    EXPECT_EQ(a.labels.size(), 5u);
    EXPECT_EQ(a.last_version, "");
    EXPECT_EQ(a.hotkeys.dump, "Alt+Shift+KeyD");
    EXPECT_EQ(a.source, SourceId::window(4, "Game", "Level 1"));
    EXPECT_NE(a, b);
}

// Values outside the panel's ranges pass unchanged through every path a record takes: copies,
// the debug text and the file.
TEST(SettingsRecord, StoresValuesUnclamped) {
    Settings s;
    s.threshold = 5.0f;
    s.hold_ms = 0;
    s.strength = -2.0f;
    s.censor_area = 1000.0f;
    // The largest value of an unsigned 32-bit number; a signed or narrower step on the way would
    // change it.
    s.stream_delay_ms = 4294967295u;
    s.accepted_terms = 77;

    const Settings copy = s.clone();
    EXPECT_EQ(copy.threshold, 5.0f);
    EXPECT_EQ(copy.hold_ms, 0u);
    EXPECT_EQ(copy.strength, -2.0f);
    EXPECT_EQ(copy.censor_area, 1000.0f);
    EXPECT_EQ(copy.stream_delay_ms, 4294967295u);

    const std::string debug = debug_text(s);
    // The comma after each value closes it off: without it, "hold_ms: 0" would also match a value
    // such as 0.5.
    for (const char* field : {"threshold: 5.0,", "hold_ms: 0,", "strength: -2.0,",
                              "censor_area: 1000.0,", "stream_delay_ms: 4294967295,"}) {
        EXPECT_NE(debug.find(field), std::string::npos) << field << " in " << debug;
    }

    const std::string text = to_toml(s).value();
    // The line breaks on both sides force a match of the entire line, so neither a longer key nor
    // extra digits can slip through. None of these keys is the first line of the file, so a
    // leading break is there to find.
    for (const char* line : {"\nthreshold = 5.0\n", "\nhold_ms = 0\n", "\nstrength = -2.0\n",
                             "\ncensor_area = 1000.0\n", "\nstream_delay_ms = 4294967295\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << " in " << text;
    }
    // Reading must not clamp either: 5.0 and -2.0 come back as they were written.
    EXPECT_EQ(from_toml(text).value(), s);
}

// ---------------------------------------------------------------------------------------------
// Debug text

TEST(SettingsDebug, SingleLineDefault) {
    // Checks the start, two stretches in the middle and the end; the order of the complete field
    // list is left to the multi-line test.
    const std::string text = debug_text(Settings::defaults());
    EXPECT_TRUE(
        text.starts_with("Settings { source: None, resolution: P1080, frame_rate: Fps60, "
                         "protection_enabled: true, nudity_guard: true, model: Accurate, "
                         "threshold: 0.3, labels: [ButtocksExposed, FemaleBreastExposed, "
                         "FemaleGenitaliaExposed, AnusExposed, MaleGenitaliaExposed], "))
        << text;
    EXPECT_NE(text.find("censor_color: [18, 18, 23], censor_image: None, scope: Regions, "
                        "strength: 0.8, "),
              std::string::npos);
    EXPECT_NE(text.find("hotkeys: Hotkeys { blackout: \"Alt+Shift+KeyB\", protection: "
                        "\"Alt+Shift+KeyP\", dump: \"Alt+Shift+KeyD\" }, "),
              std::string::npos);
    EXPECT_TRUE(text.ends_with("language: Auto, last_version: \"\", accepted_terms: 0 }")) << text;
}

TEST(SettingsDebug, MultiLineListsAllFieldsInOrder) {
    const std::string text = debug_text(Settings::defaults(), true);
    const char* fields[] = {"source",
                            "resolution",
                            "frame_rate",
                            "protection_enabled",
                            "nudity_guard",
                            "model",
                            "threshold",
                            "labels",
                            "scan_before_show",
                            "scene_guard",
                            "hold_ms",
                            "censor_area",
                            "style",
                            "censor_color",
                            "censor_image",
                            "scope",
                            "strength",
                            "virtual_camera",
                            "stream_delay_ms",
                            "hotkeys",
                            "show_detections",
                            "show_preview",
                            "text_guard",
                            "text_terms",
                            "text_system_names",
                            "text_emails",
                            "text_phones",
                            "auto_update",
                            "discord_presence",
                            "language",
                            "last_version",
                            "accepted_terms"};
    // Ties this list to the record: a field added there and counted in kFieldCount fails here
    // until it is listed too.
    ASSERT_EQ(std::size(fields), Settings::kFieldCount);
    std::size_t pos = 0;
    for (const char* f : fields) {
        // A line break, exactly four spaces and the name match top-level fields only. Entries of a
        // nested record such as blackout are indented by eight spaces and are passed over.
        const auto at = text.find(std::string("\n    ") + f + ": ", pos);
        ASSERT_NE(at, std::string::npos) << f << " missing or out of order in\n" << text;
        // The next search starts behind this hit, so a field printed too early is not found any
        // more and is reported as out of order.
        pos = at + 1;
    }
    EXPECT_TRUE(text.starts_with("Settings {\n    source: None,\n    resolution: P1080,\n"));
    EXPECT_NE(
        text.find("\n    labels: [\n        ButtocksExposed,\n        FemaleBreastExposed,\n"),
        std::string::npos);
    EXPECT_NE(text.find("\n    censor_color: [\n        18,\n        18,\n        23,\n    ],\n"),
              std::string::npos);
    EXPECT_NE(text.find("\n    hotkeys: Hotkeys {\n        blackout: \"Alt+Shift+KeyB\",\n"),
              std::string::npos);
    EXPECT_NE(text.find("\n    text_terms: [],\n"), std::string::npos);
    EXPECT_NE(text.find("\n    last_version: \"\",\n"), std::string::npos);
    EXPECT_TRUE(text.ends_with("\n    accepted_terms: 0,\n}"));
}

TEST(SettingsDebug, SourcesAndTexts) {
    struct Case {
        std::optional<SourceId> source;
        std::string single;
        std::string pretty;
    };
    // The strings carry two layers of escaping. The camera name is cam"1 and prints as cam\"1; the
    // window title is T, a backslash and a real line break, and prints as T\\\n on one line. In
    // the pretty form each level of nesting adds four spaces and each item ends with a comma, also
    // inside Some, Display and Camera.
    const Case cases[] = {
        {std::nullopt, "None", "None"},
        {SourceId::test_pattern(), "Some(TestPattern)", "Some(\n    TestPattern,\n)"},
        {SourceId::display(3), "Some(Display(3))", "Some(\n    Display(\n        3,\n    ),\n)"},
        {SourceId::camera("cam\"1"), "Some(Camera(\"cam\\\"1\"))",
         "Some(\n    Camera(\n        \"cam\\\"1\",\n    ),\n)"},
        {SourceId::window(9, "App", "T\\\n"),
         "Some(Window { id: 9, app: \"App\", title: \"T\\\\\\n\" })",
         "Some(\n    Window {\n        id: 9,\n        app: \"App\",\n        title: "
         "\"T\\\\\\n\",\n    },\n)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(debug_text(c.source), c.single);
        EXPECT_EQ(debug_text(c.source, true), c.pretty);
    }
}

// The shortest digits that read back to the same f32, also where they end before the point:
// 123456789.0f is 123456792 exactly, but 123456790 already reads back to it.
const std::pair<float, const char*> kShortestFloats[] = {
    {0.3f, "0.3"},
    {3.0f, "3.0"},
    {0.0f, "0.0"},
    {-0.0f, "-0.0"},
    {0.8f, "0.8"},
    {-1.5f, "-1.5"},
    {0.15f, "0.15"},
    {0.0001f, "0.0001"},
    {123456.0f, "123456.0"},
    {0.1f + 0.2f, "0.3"},
    {0.30000001f, "0.3"},
    {0.3000001f, "0.3000001"},
    {16777216.0f, "16777216.0"},
    {16777218.0f, "16777218.0"},
    {123456789.0f, "123456790.0"},
    {-123456789.0f, "-123456790.0"},
    {1e10f, "10000000000.0"},
    {1.2345678e15f, "1234567800000000.0"},
    {9.999999e15f, "9999999000000000.0"},
};

TEST(SettingsDebug, FloatsAreShortestWithAPoint) {
    for (auto [v, text] : kShortestFloats) EXPECT_EQ(debug_float(v), text) << v;
    // Very small and very large values switch to exponent form in the debug text. The shared table
    // holds the neighbours on the plain side: 0.0001 is still plain while 1e-5 is not, and
    // 9.999999e15 is written out while 1e16 is not. The file never uses this form, so the two
    // writers need separate expectations here.
    const std::pair<float, const char*> exponent_form[] = {
        {1e-5f, "1e-5"},
        {1.5e-7f, "1.5e-7"},
        {-9.99e-5f, "-9.99e-5"},
        {1e16f, "1e16"},
        {3.4028235e38f, "3.4028235e38"},
    };
    for (auto [v, text] : exponent_form) EXPECT_EQ(debug_float(v), text) << v;
}

// ---------------------------------------------------------------------------------------------
// File layout

TEST(SettingsLayout, DefaultFileIsExactlyTheDocumentedText) {
    // Compares the whole text, so a change in key order, spacing, list layout or the final line
    // break fails, not just a changed value.
    EXPECT_EQ(to_toml(Settings::defaults()).value(), kDefaultFile);
}

TEST(SettingsLayout, SourceVariantsAndOptionalKeys) {
    Settings s;
    // A variant without data is a plain string and can stay at the top, in field order. Variants
    // with data become tables, which have to follow the last plain key, or the keys after them
    // would be read as part of the source.
    s.source = SourceId::test_pattern();
    auto text = to_toml(s).value();
    EXPECT_TRUE(text.starts_with("source = \"TestPattern\"\nresolution = \"P1080\"\n")) << text;
    // No table header may appear next to the plain string: source would then be defined twice,
    // which TOML rejects.
    EXPECT_EQ(text.find("[source"), std::string::npos);

    s.source = SourceId::display(69734208);
    text = to_toml(s).value();
    // Matches from the last plain key to the next header, which fixes the position of the table,
    // between accepted_terms and the hotkeys, as well as its content.
    EXPECT_NE(text.find("accepted_terms = 0\n\n[source]\nDisplay = 69734208\n\n[hotkeys]\n"),
              std::string::npos)
        << text;

    s.source = SourceId::camera("usb-0000:00:14.0-1 HD Webcam");
    text = to_toml(s).value();
    EXPECT_NE(text.find("\n\n[source]\nCamera = \"usb-0000:00:14.0-1 HD Webcam\"\n\n[hotkeys]\n"),
              std::string::npos);

    s.source = SourceId::window(42, "Firefox", "Stream – Chat");
    text = to_toml(s).value();
    // Window data has named fields, so it gets a table one level deeper instead of a single key in
    // [source].
    EXPECT_NE(text.find("accepted_terms = 0\n\n[source.Window]\nid = 42\napp = \"Firefox\"\n"
                        "title = \"Stream – Chat\"\n\n[hotkeys]\n"),
              std::string::npos)
        << text;
    // The deeper header creates its parent implicitly; a separate empty [source] line is not
    // written.
    EXPECT_EQ(text.find("[source]"), std::string::npos);

    // The source is still the window from above. The picture path must nevertheless land among the
    // plain keys, between the colour and the scope, and not behind the source table.
    s.censor_image = "/home/me/.config/Kestrovane/censor-image-1.png";
    text = to_toml(s).value();
    EXPECT_NE(
        text.find("censor_color = [\n    18,\n    18,\n    23,\n]\ncensor_image = "
                  "\"/home/me/.config/Kestrovane/censor-image-1.png\"\nscope = \"Regions\"\n"),
        std::string::npos);
}

TEST(SettingsLayout, ListsAndNumbers) {
    Settings s;
    // A list with one entry stays on one line. The second half of the test uses two entries, which
    // spread over several lines, and none, which gives [].
    s.text_terms = {"Alice"};
    s.labels = {Label::FeetExposed};
    // Whole numbers keep their ".0" in the file; without it TOML would read the value as an
    // integer.
    s.threshold = 1.0f;
    s.strength = 0.0f;
    s.censor_area = 0.15f;
    s.style = CensorStyle::Color;
    auto text = to_toml(s).value();
    EXPECT_NE(text.find("\ntext_terms = [\"Alice\"]\n"), std::string::npos);
    EXPECT_NE(text.find("\nlabels = [\"FeetExposed\"]\n"), std::string::npos);
    EXPECT_NE(text.find("\nthreshold = 1.0\n"), std::string::npos);
    EXPECT_NE(text.find("\nstrength = 0.0\n"), std::string::npos);
    EXPECT_NE(text.find("\ncensor_area = 0.15\n"), std::string::npos);
    EXPECT_NE(text.find("\nstyle = \"Color\"\n"), std::string::npos);
    s.text_terms = {"Alice", "Main Street 5"};
    s.labels.clear();
    s.threshold = 1e-6f;
    text = to_toml(s).value();
    EXPECT_NE(text.find("\ntext_terms = [\n    \"Alice\",\n    \"Main Street 5\",\n]\n"),
              std::string::npos);
    EXPECT_NE(text.find("\nlabels = []\n"), std::string::npos);
    // Never in exponent form.
    EXPECT_NE(text.find("\nthreshold = 0.000001\n"), std::string::npos) << text;
}

TEST(SettingsLayout, FloatsAreShortestWithoutExponent) {
    // Starts from the table shared with the debug text and adds values for which the two differ:
    // 1e16 is "1e16" there, but seventeen digits and ".0" here.
    std::vector<std::pair<float, std::string>> cases(std::begin(kShortestFloats),
                                                     std::end(kShortestFloats));
    cases.emplace_back(1e-6f, "0.000001");
    cases.emplace_back(1.5e-7f, "0.00000015");
    cases.emplace_back(1e16f, "10000000000000000.0");
    cases.emplace_back(3.4028235e38f, "340282350000000000000000000000000000000.0");
    // The smallest positive float. Its shortest digits are a single 1 at the 45th decimal place,
    // hence 44 zeros before it.
    cases.emplace_back(1e-45f, "0." + std::string(44, '0') + "1");
    for (const auto& [v, text] : cases) {
        Settings s;
        s.threshold = v;
        const std::string file = to_toml(s).value();
        EXPECT_NE(file.find("\nthreshold = " + text + "\n"), std::string::npos) << v << " in\n"
                                                                                << file;
        // Reads the written text again: digits that look right but are one too few would give a
        // neighbouring float.
        const auto back = from_toml(file);
        ASSERT_TRUE(back.has_value()) << back.error().full_text();
        // Compares bits, because == treats -0.0 and 0.0 as equal and would miss a lost sign.
        EXPECT_EQ(std::bit_cast<std::uint32_t>(back->threshold), std::bit_cast<std::uint32_t>(v))
            << text;
    }
}

// ---------------------------------------------------------------------------------------------
// Save and load

TEST_F(SettingsFileTest, FolderFollowsXdgConfigHome) {
    // SetUp has pointed XDG_CONFIG_HOME at the root, and the application's folder name is added
    // below it.
    EXPECT_EQ(Settings::dir(), root_ / "Kestrovane");
    // A relative XDG_CONFIG_HOME is ignored in favour of the home folder.
    ::setenv("XDG_CONFIG_HOME", "relative/config", 1);
    const char* old_home = std::getenv("HOME");
    // Copied before HOME changes, since setenv may invalidate the text that getenv pointed to.
    // Afterwards old_home only tells whether there was a value to restore.
    const std::string saved_home = old_home ? old_home : "";
    ::setenv("HOME", "/home/streamer", 1);
    EXPECT_EQ(Settings::dir(), fs::path("/home/streamer/.config/Kestrovane"));
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(Settings::dir(), fs::path("/home/streamer/.config/Kestrovane"));
    // An empty HOME falls back to the user database.
    ::setenv("HOME", "", 1);
    const fs::path from_db = Settings::dir();
    // The result depends on the machine: an absolute home from the user database, or the current
    // directory when there is none. The test accepts both and fixes only the last path element.
    EXPECT_TRUE(from_db.is_absolute() || from_db == fs::path("./Kestrovane")) << from_db;
    EXPECT_EQ(from_db.filename(), "Kestrovane");
    if (old_home) ::setenv("HOME", saved_home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
}

TEST_F(SettingsFileTest, MissingFileGivesDefaultsSilentlyAndCreatesNothing) {
    EXPECT_EQ(Settings::load(), Settings::defaults());
    // Loading must not create the folder as a side effect; only save does that.
    EXPECT_FALSE(fs::exists(folder()));
    EXPECT_EQ(warnings(), 0);
}

TEST_F(SettingsFileTest, SaveWritesThroughTemporaryFileAndLoadsBack) {
    Settings s;
    // The texts hold what a TOML string has to escape: quotes, backslashes, a tab, a line break
    // and the control character 1. Characters beyond ASCII are mixed in to show that they survive
    // next to the escapes.
    s.source = SourceId::window(7, "Game \"Deluxe\"", "C:\\path\\ – Über\tTab\nline\x01");
    s.text_terms = {"Jörg Müller", "quote\"back\\slash", "日本語"};
    s.last_version = "0.1.14";
    s.hotkeys.blackout = "Mouse4";
    s.threshold = 0.15f;
    s.censor_area = 0.0f;
    s.strength = 1.0f;
    // 0 and 255 are the limits of a colour channel; accepted_terms below likewise takes the
    // largest 32-bit value.
    s.censor_color = {0, 255, 7};
    s.censor_image = folder() / "censor-image-1700000000.png";
    s.language = Language::ChineseTraditional;
    s.accepted_terms = 4294967295u;
    s.stream_delay_ms = 120000;
    ASSERT_TRUE(s.save().has_value());
    EXPECT_TRUE(fs::exists(file()));
    // The new text is first written beside the target and then renamed over it, so after a
    // successful save the temporary name must be gone.
    EXPECT_FALSE(fs::exists(folder() / "settings.toml.tmp"));
    EXPECT_EQ(read_all(file()), to_toml(s).value());
    // Compares whole records, so a field that is written but not read, or the reverse, fails even
    // though the file looks complete.
    EXPECT_EQ(Settings::load(), s);
    EXPECT_EQ(warnings(), 0);
}

TEST_F(SettingsFileTest, EverySourceVariantRoundTrips) {
    // Covers the smallest and largest display id, and texts with brackets, "=" and "#", which mean
    // something in TOML outside quotes and must stay plain text inside them.
    const std::optional<SourceId> sources[] = {
        std::nullopt,
        SourceId::test_pattern(),
        SourceId::display(0),
        SourceId::display(4294967295u),
        SourceId::camera(""),
        SourceId::camera("usb-1 \"cam\""),
        SourceId::window(0, "", ""),
        SourceId::window(12, "Ärger \\ App", "Title [with] = signs # not a comment")};
    // All passes share one file. If a save left parts of the previous source behind, the next load
    // would find two variants and fall back to the defaults.
    for (const auto& src : sources) {
        Settings s;
        s.source = src;
        ASSERT_TRUE(s.save().has_value());
        EXPECT_EQ(Settings::load().source, src) << debug_text(src);
    }
    EXPECT_EQ(warnings(), 0);
}

TEST_F(SettingsFileTest, InvalidUtf8InTextsStillSavesAReadableFile) {
    Settings s;
    // The bytes ff and fe occur in no UTF-8 text, and c3 below starts a two-byte character that
    // never ends. Written raw, they would make the file invalid TOML and cost the user every other
    // setting at the next load.
    s.source = SourceId::window(1, "App", std::string("bad \xff\xfe title"));
    s.text_terms = {std::string("ok"), std::string("\xc3")};
    ASSERT_TRUE(s.save().has_value());
    const Settings back = Settings::load();
    EXPECT_EQ(warnings(), 0) << log_text();
    // Only the number of entries and the intact neighbours are checked; what takes the place of
    // the broken bytes is left open.
    EXPECT_EQ(back.text_terms.size(), 2u);
    EXPECT_EQ(back.text_terms[0], "ok");
    EXPECT_EQ(std::get<SourceId::Window>(back.source->value).app, "App");
}

TEST_F(SettingsFileTest, PicturePathThatIsNotUtf8FailsAndWritesNothing) {
    // A file is already there, and hold_ms differs from it below, so even a partly completed save
    // would be visible in the comparison.
    put(kDefaultFile);
    Settings s;
    s.hold_ms = 1234;
    // Unlike the texts, a path with such bytes is not converted: save returns an error and touches
    // nothing on disk.
    s.censor_image = fs::path(std::string("/tmp/\xff\xfe.png"));
    const auto r = s.save();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().full_text(), "path contains invalid UTF-8 characters");
    EXPECT_EQ(read_all(file()), kDefaultFile);
    EXPECT_FALSE(fs::exists(folder() / "settings.toml.tmp"));
}

TEST_F(SettingsFileTest, FailedRenameLeavesTheOldFileAndReportsTheSystemError) {
    // A non-empty directory where the file should be: the rename cannot replace it.
    fs::create_directories(file() / "blocker");
    // The folder is writable, so writing the temporary file succeeds and only the last step, the
    // rename, fails.
    Settings s;
    const auto r = s.save();
    ASSERT_FALSE(r.has_value());
    // The wording comes from the system, so the test asks only for some text.
    EXPECT_FALSE(r.error().full_text().empty());
    EXPECT_TRUE(fs::is_directory(file()));
    // After a failed rename the temporary file stays, holding the text that could not be moved
    // into place.
    EXPECT_TRUE(fs::exists(folder() / "settings.toml.tmp"));
    // Loading with a directory in place of the file gives the defaults without a warning.
    EXPECT_EQ(Settings::load(), Settings::defaults());
    EXPECT_EQ(warnings(), 0);
}

TEST_F(SettingsFileTest, FolderThatCannotBeCreatedIsAnError) {
    // A plain file where the settings folder should be.
    write_all(folder(), "not a folder");
    // Save creates missing folders itself, and a plain file of that name is in the way. The file
    // must keep its content.
    const auto r = Settings{}.save();
    ASSERT_FALSE(r.has_value());
    EXPECT_FALSE(r.error().full_text().empty());
    EXPECT_EQ(read_all(folder()), "not a folder");
}

TEST_F(SettingsFileTest, UnwritableFolderIsAnErrorAndKeepsTheFile) {
    put(kDefaultFile);
    // Readable and enterable, not writable, for everyone.
    fs::permissions(folder(), fs::perms::owner_read | fs::perms::owner_exec |
                                  fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    // Root ignores permission bits, so as root the save would succeed. The lambda therefore runs
    // without those rights and reports through its return value, which becomes status; 0 means
    // that save failed for the expected reason.
    const int status = testing::run_unprivileged([this] {
        // The folder must be reachable, so the failure is the missing write permission.
        if (read_all(file()) != kDefaultFile) return 4;
        Settings s;
        // Differs from the default of 600, so a save that went through would change the file and
        // fail the comparison below.
        s.hold_ms = 99;
        const auto r = s.save();
        if (r.has_value()) return 1;
        return r.error().full_text() == "Permission denied" ? 0 : 2;
    });
    EXPECT_EQ(status, 0) << "1: saved anyway, 2: another error, 4: folder not reachable, "
                         << testing::kCouldNotDropRoot << ": could not drop root";
    // Gives the owner full access again; TearDown needs it to delete the file inside.
    fs::permissions(folder(), fs::perms::owner_all);
    EXPECT_EQ(read_all(file()), kDefaultFile);
    EXPECT_FALSE(fs::exists(folder() / "settings.toml.tmp"));
}

// A file on disk, what load must make of it, and whether it warns.
struct LoadCase {
    // Becomes part of the test name, so it has to be unique in the table and made of letters,
    // digits and underscores only.
    const char* name;
    // A std::string rather than a C string, because one case has a NUL byte in the middle of its
    // text.
    std::string text;
    bool warns;
    std::function<void(const Settings&)> check;  // empty: expect the defaults
    // Files of megabytes are made when their case runs: the table is built when the test program
    // starts, and every test runs in a program of its own.
    std::string (*make_text)() = nullptr;
};

// Googletest finds this through the namespace of LoadCase and uses it to print the parameter. The
// name alone keeps reports short where the text runs to hundreds of thousands of characters.
void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

// Adds a table row as parameter to the file fixture, so that each row gets its own folder and its
// own log capture.
class SettingsLoadTable : public SettingsFileTest,
                          public ::testing::WithParamInterface<LoadCase> {};

TEST_P(SettingsLoadTable, LoadsAndSavesBackAValidFile) {
    const auto& c = GetParam();
    // A generator takes precedence over text, which such rows leave empty.
    put(c.make_text ? c.make_text() : c.text);
    const Settings loaded = Settings::load();
    // Rows without a check expect the defaults. That holds for the rows that warn, since one bad
    // value discards the file, and for harmless files that set nothing.
    if (c.check) {
        c.check(loaded);
    } else {
        EXPECT_EQ(loaded, Settings::defaults()) << debug_text(loaded, true);
    }
    // Exactly one warning, not at least one: a file with several problems must not fill the log.
    EXPECT_EQ(warnings(), c.warns ? 1 : 0) << log_text();
    if (c.warns) {
        EXPECT_NE(log_text().find(" warning kestrovane_core::settings "), std::string::npos);
    }
    // Whatever was on disk, the next save writes a valid file that reads back the same record.
    ASSERT_TRUE(loaded.save().has_value());
    // Drops the warning of the first load, so that the count below concerns only the file that
    // save has just written.
    log_.clear();
    EXPECT_EQ(Settings::load(), loaded);
    EXPECT_EQ(warnings(), 0) << log_text();
}

// Builds long samples, so repeat(".a", 3) gives ".a.a.a". The space is reserved up front, as some
// rows ask for hundreds of thousands of copies; n = 0 gives an empty text.
std::string repeat(std::string_view part, std::size_t n) {
    std::string out;
    out.reserve(part.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += part;
    return out;
}

std::string huge_comment_file() {
    std::string text = "hold_ms = 700\n";
    const std::string line = "# " + std::string(1000, 'x') + "\n";
    while (text.size() < 2 * 1024 * 1024) text += line;
    return text;
}

// Each row gives the name, the text, whether load warns, a check and, for very large files, a
// generator. The rows with thousands of brackets or key parts must end in an ordinary warning, not
// exhaust the stack of a recursive parser. Where a row sets hold_ms = 700 after unusual syntax,
// the value proves that reading went on correctly behind it. The length 14 in NulByte is needed
// because a plain literal would end at the NUL.
const LoadCase kLoadCases[] = {
    {"Empty", "", false, {}},
    {"OnlyBlackoutHotkey", "[hotkeys]\nblackout = \"Mouse5\"\n", false,
     [](const Settings& s) {
         // Starts from a default record and changes one field, so the comparison also proves that
         // the two hotkeys not in the file and all other settings keep their defaults.
         Settings expected;
         expected.hotkeys.blackout = "Mouse5";
         EXPECT_EQ(s, expected);
     }},
    {"ThresholdInteger", "threshold = 1\n", false,
     [](const Settings& s) { EXPECT_EQ(s.threshold, 1.0f); }},
    {"ThresholdOutOfPanelRange", "threshold = 5.0\nhold_ms = 0\n", false,
     [](const Settings& s) {
         // Numbers outside the range of the panel are valid input and pass without a warning; only
         // a wrong type or a number that does not fit its field is refused.
         EXPECT_EQ(s.threshold, 5.0f);
         EXPECT_EQ(s.hold_ms, 0u);
     }},
    {"HoldMsFloat", "hold_ms = 600.0\n", true, {}},
    {"AcceptedTermsNegative", "accepted_terms = -1\n", true, {}},
    {"DelayTooLargeForU32", "stream_delay_ms = 4294967296\n", true, {}},
    {"DelayLargestU32", "stream_delay_ms = 4294967295\n", false,
     [](const Settings& s) { EXPECT_EQ(s.stream_delay_ms, 4294967295u); }},
    {"StyleLowerCase", "style = \"blur\"\n", true, {}},
    {"StyleSolidIsColor", "style = \"Solid\"\n", false,
     [](const Settings& s) {
         // "Solid" is a second name that is accepted when reading. Writing uses "Color", so the
         // file changes to that name with the next save.
         EXPECT_EQ(s.style, CensorStyle::Color);
         EXPECT_NE(to_toml(s).value().find("\nstyle = \"Color\"\n"), std::string::npos);
     }},
    {"StyleNumber", "style = 2\n", true, {}},
    {"LabelNotAName", "labels = [\"Feet\"]\n", true, {}},
    {"LabelsWithRepeats", "labels = [\"FeetExposed\", \"FeetExposed\", \"FaceMale\"]\n", false,
     [](const Settings& s) {
         // Repeats and order are kept; the list is not treated as a set.
         EXPECT_EQ(s.labels,
                   (std::vector<Label>{Label::FeetExposed, Label::FeetExposed, Label::FaceMale}));
     }},
    {"LabelsEmpty", "labels = []\n", false,
     [](const Settings& s) { EXPECT_TRUE(s.labels.empty()); }},
    {"ColorFourElements", "censor_color = [1, 2, 3, 4]\n", false,
     [](const Settings& s) {
         // Surplus entries are dropped silently, while a list that is too short, as in the next
         // row, counts as an error.
         EXPECT_EQ(s.censor_color, (std::array<std::uint8_t, 3>{1, 2, 3}));
     }},
    {"ColorTwoElements", "censor_color = [1, 2]\n", true, {}},
    {"ColorOutOfRange", "censor_color = [1, 2, 256]\n", true, {}},
    {"ColorNotArray", "censor_color = \"#ff0000\"\n", true, {}},
    {"UnknownKeysDropped", "volume = 3\n[hotkeys]\nextra = 1\ndump = \"Mouse3\"\n[other]\nx = 1\n",
     false,
     [](const Settings& s) {
         // Unknown keys stand at the top, inside hotkeys and in a table of their own. None of them
         // may disturb the known key beside it.
         EXPECT_EQ(s.hotkeys.dump, "Mouse3");
         EXPECT_EQ(s.hotkeys.blackout, "Alt+Shift+KeyB");
         // The record has no place for unknown keys, so they disappear from the file with the next
         // save.
         EXPECT_EQ(to_toml(s).value().find("volume"), std::string::npos);
     }},
    {"BoolAsString", "protection_enabled = \"yes\"\nhold_ms = 900\n", true, {}},
    {"ThresholdString", "threshold = \"0.3\"\n", true, {}},
    {"SyntaxError", "hold_ms = = 5\n", true, {}},
    {"DuplicateKey", "hold_ms = 5\nhold_ms = 6\n", true, {}},
    {"KeysAreCaseSensitive", "Hold_MS = 5\n", false, {}},
    {"InvalidUtf8", "last_version = \"\xff\xfe\"\n", false, {}},
    {"NulByte", std::string("hold_ms = 5\n\0\n", 14), true, {}},
    {"DeepNesting",
     "text_terms = " + std::string(5000, '[') + std::string(5000, ']') + "\n",
     true,
     {}},
    {"DeepDottedKey", "x" + repeat(".a", 200000) + " = 1\n", true, {}},
    {"DeepTableHeader", "[x" + repeat(".a", 200000) + "]\n", true, {}},
    {"DeepInlineTables",
     "x = " + repeat("{a=", 100000) + "1" + repeat("}", 100000) + "\n",
     true,
     {}},
    // Decimal points are no key parts: an unknown key with many numbers is skipped like any other.
    {"ManyDecimalsInAnUnknownKey", "x = [0.5" + repeat(", 0.5", 69) + "]\nhold_ms = 700\n", false,
     [](const Settings& s) { EXPECT_EQ(s.hold_ms, 700u); }},
    // A multi-line string may end in four or five quotes; the extra ones are text, and what
    // follows is read as keys again, however deep.
    {"DeepKeyAfterMultiLineStringWithExtraQuote",
     "s = \"\"\"a\"\"\"\"\nk" + repeat(".a", 120000) + " = 1\n",
     true,
     {}},
    {"DeepKeyInInlineTableAfterExtraQuote",
     "x = { s = \"\"\"a\"\"\"\", k" + repeat(".a", 120000) + " = 1 }\n",
     true,
     {}},
    {"DeepKeyInInlineTableAfterLiteralExtraQuote",
     "x = { s = '''a'''', k" + repeat(".a", 120000) + " = 1 }\n",
     true,
     {}},
    {"ExtraClosingQuotesBelongToTheText",
     "last_version = \"\"\"1.0\"\"\"\"\"\nx = { s = '''a''''', k.a = 1 }\nhold_ms = 700\n", false,
     [](const Settings& s) {
         // Five quotes end the string: the last three close it and the two before them are text,
         // which gives 1.0 followed by two quotes.
         EXPECT_EQ(s.last_version, "1.0\"\"");
         // Stands after both strings with extra quotes; it is found only if the reader knew where
         // each of them ended.
         EXPECT_EQ(s.hold_ms, 700u);
     }},
    // A letter outside a string, which TOML allows in no bare key. The header-only build of the
    // TOML reader reaches undefined behaviour on it; the library build returns a parse error, and
    // this case shows when that changes.
    {"LetterOutsideAString", "\xC7\xA0 = 1\n", true, {}},
    {"LetterAsAValue", "last_version = \xC7\xA0\n", true, {}},
    {"DotsInsideTextsAndComments",
     "text_terms = [\"" + repeat(".", 500) + "\", '" + repeat(".", 500) + "', \"\"\"" +
         repeat(".", 500) + "\"\"\"]\n# " + repeat(".", 500) + "\nthreshold = 0.5\n",
     false,
     [](const Settings& s) {
         // An ASSERT, so that a list that is too short ends the check before index 2 is read. The
         // three entries use basic, literal and multi-line quotes, whose dots must not be counted
         // as key parts.
         ASSERT_EQ(s.text_terms.size(), 3u);
         EXPECT_EQ(s.text_terms[2], std::string(500, '.'));
         EXPECT_EQ(s.threshold, 0.5f);
     }},
    {"HugeValidFile",
     {},
     false,
     [](const Settings& s) { EXPECT_EQ(s.hold_ms, 700u); },
     huge_comment_file},
    {"TooLargeFile", {}, true, {}, [] { return std::string(17 * 1024 * 1024, '#'); }},
    {"LanguageUnknown", "language = \"Klingon\"\n", true, {}},
    {"LanguageTable", "language = 3\n", true, {}},
    {"LanguageKnown", "language = \"PortugueseBr\"\n", false,
     [](const Settings& s) { EXPECT_EQ(s.language, Language::PortugueseBr); }},
    {"TermsNotArray", "text_terms = \"Alice\"\n", true, {}},
    {"TermsNotStrings", "text_terms = [1, 2]\n", true, {}},
    {"HotkeysAsArray", "hotkeys = [\"Mouse4\", \"Ctrl+KeyP\"]\n", false,
     [](const Settings& s) {
         // An array fills the hotkeys by position: blackout, protection, dump. Two entries set the
         // first two, and the third keeps its default.
         EXPECT_EQ(s.hotkeys, (Hotkeys{"Mouse4", "Ctrl+KeyP", "Alt+Shift+KeyD"}));
     }},
    {"HotkeysArrayExtraIgnored", "hotkeys = [\"A\", \"B\", \"C\", \"D\"]\n", false,
     [](const Settings& s) {
         // The fourth entry has no field to go to and is ignored without a warning.
         EXPECT_EQ(s.hotkeys, (Hotkeys{"A", "B", "C"}));
     }},
    {"HotkeysNumber", "hotkeys = 5\n", true, {}},
    {"HotkeyNotString", "[hotkeys]\nblackout = 5\n", true, {}},
    {"SourceTestPattern", "source = \"TestPattern\"\n", false,
     [](const Settings& s) { EXPECT_EQ(s.source, SourceId::test_pattern()); }},
    {"SourceInlineDisplay", "source = { Display = 2 }\n", false,
     [](const Settings& s) { EXPECT_EQ(s.source, SourceId::display(2)); }},
    {"SourceDottedCamera", "source.Camera = \"cam-1\"\n", false,
     [](const Settings& s) { EXPECT_EQ(s.source, SourceId::camera("cam-1")); }},
    {"SourceWindowArray", "source = { Window = [5, \"App\", \"Title\"] }\n", false,
     [](const Settings& s) { EXPECT_EQ(s.source, SourceId::window(5, "App", "Title")); }},
    {"SourceWindowFieldsAnyOrder", "[source.Window]\ntitle = 'T'\napp = '''A'''\nid = 3\n", false,
     [](const Settings& s) { EXPECT_EQ(s.source, SourceId::window(3, "A", "T")); }},
    {"SourceWindowShortArray", "source = { Window = [5, \"App\"] }\n", true, {}},
    {"SourceWindowMissingTitle", "[source.Window]\nid = 3\napp = \"A\"\n", true, {}},
    {"SourceTwoVariants", "[source]\nDisplay = 1\nCamera = \"x\"\n", true, {}},
    {"SourceEmptyTable", "[source]\n", true, {}},
    {"SourceUnknownName", "source = \"Screen\"\n", true, {}},
    {"SourceVariantWithoutData", "source = \"Display\"\n", true, {}},
    {"SourceNumber", "source = 1\n", true, {}},
    {"SourceDisplayNegative", "source = { Display = -1 }\n", true, {}},
    {"PictureNotString", "censor_image = 5\n", true, {}},
    {"CommentsAndOrder",
     "# my settings\naccepted_terms = 1 # accepted\nresolution = \"P720\"\nmodel = \"Max\"\n"
     "scope = \"FullFrame\"\nframe_rate = \"Fps30\"\ncensor_image = \"/p/a b.png\"\n",
     false,
     [](const Settings& s) {
         // The keys come in another order than save writes them, with a comment behind a value;
         // neither may matter.
         EXPECT_EQ(s.accepted_terms, 1u);
         EXPECT_EQ(s.resolution, Resolution::P720);
         EXPECT_EQ(s.model, DetectorModel::Max);
         EXPECT_EQ(s.scope, CensorScope::FullFrame);
         EXPECT_EQ(s.frame_rate, FrameRate::Fps30);
         EXPECT_EQ(s.censor_image, fs::path("/p/a b.png"));
     }},
};

// The function returns the row name, so a test is called LoadsAndSavesBackAValidFile/Empty, for
// example. That slash is the one SetUp replaces before it builds the folder name.
INSTANTIATE_TEST_SUITE_P(Files, SettingsLoadTable, ::testing::ValuesIn(kLoadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsFileTest, WrongValueDiscardsTheValidKeysToo) {
    // The first two lines are valid and differ from the defaults, so keeping either of them would
    // make the comparison fail.
    put("hold_ms = 900\nthreshold = 0.5\nstyle = \"blur\"\n");
    EXPECT_EQ(Settings::load(), Settings::defaults());
    EXPECT_EQ(warnings(), 1);
    const std::string text = log_text();
    EXPECT_NE(text.find("TOML parse error at line 3, column"), std::string::npos) << text;
    EXPECT_NE(text.find("style = \"blur\""), std::string::npos) << text;
    EXPECT_NE(text.find("unknown variant `blur`"), std::string::npos) << text;
}

TEST_F(SettingsFileTest, SyntaxErrorNamesLineAndColumn) {
    // The value is missing on the second line, so this error comes from the TOML syntax itself,
    // before any setting is looked at.
    put("hold_ms = 900\nthreshold = \n");
    EXPECT_EQ(Settings::load(), Settings::defaults());
    EXPECT_NE(log_text().find("TOML parse error at line 2, column"), std::string::npos)
        << log_text();
}

TEST_F(SettingsFileTest, WrongTypeMessageNamesWhatWasExpected) {
    put("protection_enabled = 1\n");
    Settings::load();
    // The message names both the type found, with its value, and the type wanted; an integer 1 is
    // not taken as true.
    EXPECT_NE(log_text().find("invalid type: integer `1`, expected a boolean"), std::string::npos)
        << log_text();
}

TEST_F(SettingsFileTest, ExistingValidFileIsNotRewrittenByLoad) {
    put("hold_ms = 900\n");
    // The text check alone would miss a rewrite with identical content; the unchanged time shows
    // that load did not write.
    const auto before = fs::last_write_time(file());
    EXPECT_EQ(Settings::load().hold_ms, 900u);
    // Saving would have added the other keys, so the single line also shows that load does not
    // complete a short file.
    EXPECT_EQ(read_all(file()), "hold_ms = 900\n");
    EXPECT_EQ(fs::last_write_time(file()), before);
}

}  // namespace
}  // namespace kestrovane::core
