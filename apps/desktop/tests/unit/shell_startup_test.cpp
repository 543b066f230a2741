// The whole program started as a child on the offscreen platform, quitting by itself through an
// immediate snapshot.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QImage>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "kestrovane/core/testing/temp_dir.hpp"
#include "probes/child_process.hpp"

namespace kestrovane::shell {
namespace {

using desktop::testing::ChildOptions;
using desktop::testing::ChildResult;
using desktop::testing::read_file;
using desktop::testing::run_child;

// Level and target as they stand inside a log line. The spaces at both ends keep a longer target
// that merely starts with this name from matching.
constexpr const char* kBanner = " info kestrovane ";

int count_of(const std::string& text, const std::string& needle) {
    int n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos;
         at = text.find(needle, at + 1)) {
        ++n;
    }
    return n;
}

// A line of this level and target ending in exactly this message.
bool has_line(const std::string& text, const std::string& tag, const std::string& message) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // Tag and message must be on the same line. The added space makes the message start at a
        // word boundary, so the end of a longer word does not count.
        if (line.find(tag) != std::string::npos && line.ends_with(" " + message)) return true;
    }
    return false;
}

// Gives each test its own folder tree for settings, runtime files, snapshot and error output.
// home_ has to stay the first member: the other paths are built from it in declaration order.
class ProgramStart : public ::testing::Test {
protected:
    core::testing::TempDir home_{"kv-start"};
    std::filesystem::path config_ = home_.path() / "config";
    std::filesystem::path folder_ = config_ / "Kestrovane";
    std::filesystem::path runtime_ = home_.path() / "runtime";
    std::filesystem::path shot_ = home_.path() / "shot.png";

    ChildOptions options() {
        std::filesystem::create_directories(runtime_);
        // The XDG rules want the runtime folder open to its owner alone, mode 0700, and Qt warns
        // about other modes. The log tests read standard error, so such noise is unwelcome there.
        std::filesystem::permissions(runtime_, std::filesystem::perms::owner_all);
        ChildOptions o;
        // Fixed DPI and a scale of 1 make one logical pixel one image pixel, which the size check
        // of the snapshot relies on. Tests may replace single entries before starting.
        o.environment = {
            {"QT_QPA_PLATFORM", "offscreen"},         {"QT_FONT_DPI", "96"},
            {"QT_ENABLE_HIGHDPI_SCALING", "0"},       {"QT_SCALE_FACTOR", "1"},
            {"XDG_CONFIG_HOME", config_.string()},    {"XDG_RUNTIME_DIR", runtime_.string()},
            {"KESTROVANE_SNAPSHOT", shot_.string()},  {"KESTROVANE_SNAPSHOT_DELAY", "0"},
            {"SPDLOG_LEVEL", std::nullopt},           {"KESTROVANE_PROJECTOR", std::nullopt},
            {"KESTROVANE_WINDOW_SIZE", std::nullopt},
        };
        o.stderr_path = (home_.path() / "stderr.txt").string();
        return o;
    }

    ChildResult start(const ChildOptions& o) { return run_child(KESTROVANE_BIN, {}, o); }

    std::string log() const { return read_file((folder_ / "kestrovane.log").string()); }
    std::string stderr_text() const { return read_file((home_.path() / "stderr.txt").string()); }
};

TEST_F(ProgramStart, LogsTheBannerTakesTheSnapshotAndQuits) {
    const auto result = start(options());
    ASSERT_TRUE(result.started);
    // A child that had to be stopped has no exit code worth comparing, so this comes first.
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 0) << stderr_text();
    const std::string text = log();
    EXPECT_TRUE(has_line(text, kBanner, "Kestrovane 0.1.14 (linux x86_64)")) << text;
    EXPECT_TRUE(has_line(text, kBanner, "Snapshot: true")) << text;
    // The log file is the only output: nothing of it on standard error.
    EXPECT_EQ(stderr_text().find("Kestrovane 0.1.14 (linux x86_64)"), std::string::npos);
    // The main window's client area (menu bar included) at its default size.
    const QImage shot(QString::fromStdString(shot_.string()), "png");
    // The image is null if the file is missing or is no PNG.
    ASSERT_FALSE(shot.isNull());
    EXPECT_EQ(shot.size(), QSize(1440, 900));
}

TEST_F(ProgramStart, ASecondStartTruncatesTheLog) {
    ASSERT_EQ(start(options()).exit_code, 0) << stderr_text();
    {
        // Appending keeps the first run's text in place, so only the second start can remove both
        // that text and the marker.
        std::ofstream marker(folder_ / "kestrovane.log", std::ios::app);
        marker << "left over from the first run\n";
    }
    ASSERT_EQ(start(options()).exit_code, 0) << stderr_text();
    const std::string text = log();
    EXPECT_EQ(count_of(text, "Kestrovane 0.1.14 (linux x86_64)"), 1) << text;
    EXPECT_EQ(text.find("left over"), std::string::npos) << text;
}

TEST_F(ProgramStart, FilesGetTheirPermissionsBeforeTheUmask) {
    auto o = options();
    // With a umask of 0 the modes the program asks for arrive unchanged. Under the common 022,
    // 0777 would show as 0755 and 0666 as 0644.
    o.zero_umask = true;
    ASSERT_EQ(start(o).exit_code, 0) << stderr_text();
    struct stat info {};
    ASSERT_EQ(::stat(folder_.c_str(), &info), 0);
    // The mask drops the file type bits and keeps the permissions with the setuid, setgid and
    // sticky bits.
    EXPECT_EQ(info.st_mode & 07777, 0777u);
    ASSERT_EQ(::stat((folder_ / "kestrovane.log").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0666u);
}

TEST_F(ProgramStart, WithoutALogFileTheLogGoesToStandardError) {
    // Opening a folder for writing fails even for root, whereas a file without write permission
    // would not stop root.
    std::filesystem::create_directories(folder_ / "kestrovane.log");  // a folder: cannot open
    const auto result = start(options());
    EXPECT_EQ(result.exit_code, 0) << stderr_text();
    const std::string err = stderr_text();
    EXPECT_NE(err.find("Kestrovane 0.1.14 (linux x86_64)"), std::string::npos) << err;
    EXPECT_NE(err.find("Snapshot: true"), std::string::npos) << err;
}

TEST_F(ProgramStart, AnUnwritableSnapshotPathStillQuits) {
    auto o = options();
    // The folder \"missing\" is never created, so saving fails. The run must still end with code 0
    // and report the failure only in the log.
    o.environment["KESTROVANE_SNAPSHOT"] = (home_.path() / "missing" / "shot.png").string();
    const auto result = start(o);
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 0) << stderr_text();
    EXPECT_NE(log().find("Snapshot: false"), std::string::npos) << log();
}

// Enabled once the main view writes the settings at start (it does on the integrated program).
TEST_F(ProgramStart, FirstStartWritesTheSettingsWithTheRunningVersion) {
    ASSERT_EQ(start(options()).exit_code, 0) << stderr_text();
    const std::string settings = read_file((folder_ / "settings.toml").string());
    // The same version stands in the banner checks above; they have to change together.
    EXPECT_NE(settings.find("last_version = \"0.1.14\""), std::string::npos) << settings;
}

}  // namespace
}  // namespace kestrovane::shell
