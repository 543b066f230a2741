// The desktop program's header of the insights file, built from a settings folder and an update
// work folder on disk.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "insights/header.hpp"
#include "kestrovane/core/testing/temp_dir.hpp"

namespace kestrovane::insights {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

// Fills temporary settings and update folders, runs header_text() on them and compares the text,
// mostly in full so that a stray section or blank line fails too. The text starts with the flags
// line and the end of kestrovane.log; sections for crash.log and for logs in the update folders
// follow only when such files exist. Each kind of log has its own limit: the last 400, 80 and 120
// lines.
void write_text(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    ASSERT_TRUE(out.good());
}

// "1\n2\n…count\n"
std::string numbered(int count) {
    std::string out;
    for (int i = 1; i <= count; ++i) out += std::to_string(i) + "\n";
    return out;
}

// Changes the modification time alone; UTIME_OMIT leaves the access time as it is.
void set_modified(const fs::path& path, Clock::time_point when) {
    const auto since = when.time_since_epoch();
    // Rounding down keeps the nanoseconds between 0 and 999,999,999, as utimensat() requires, even
    // before the epoch: -0.5 s becomes -1 s plus 500,000,000 ns, where a plain cast would leave a
    // negative rest.
    const auto secs = std::chrono::floor<std::chrono::seconds>(since);
    const struct timespec times[2] = {
        {.tv_sec = 0, .tv_nsec = UTIME_OMIT},
        {.tv_sec = secs.count(),
         .tv_nsec = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count()},
    };
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

constexpr std::string_view kFlagsOff =
    "Fenster aktiv: false \u00B7 Vorschau: false \u00B7 App in Aufnahmen sichtbar: false\n";

class Header : public ::testing::Test {
protected:
    // The three flags are not set here and keep their defaults, which the tests expect to be
    // false. Tests that check an age replace now with the value they also used for the file's
    // time.
    HeaderInputs inputs() const {
        return {.settings_dir = settings_.path(), .update_dir = work_.path(), .now = Clock::now()};
    }
    fs::path update_folder(std::string_view name) const { return work_.path() / name; }

    core::testing::TempDir settings_{"kv-insights-settings"};
    core::testing::TempDir work_{"kv-insights-work"};
};

TEST_F(Header, FlagsLine) {
    struct Case {
        bool window_active, show_preview, visible;
        std::string_view line;
    };
    // At most one flag is on in each case, so two flags swapped in the line would be noticed.
    const Case cases[] = {
        {false, false, false, kFlagsOff},
        {true, false, false,
         "Fenster aktiv: true \u00B7 Vorschau: false \u00B7 App in Aufnahmen sichtbar: false\n"},
        {false, true, false,
         "Fenster aktiv: false \u00B7 Vorschau: true \u00B7 App in Aufnahmen sichtbar: false\n"},
        {false, false, true,
         "Fenster aktiv: false \u00B7 Vorschau: false \u00B7 App in Aufnahmen sichtbar: true\n"},
    };
    for (const Case& c : cases) {
        HeaderInputs in = inputs();
        in.window_active = c.window_active;
        in.show_preview = c.show_preview;
        in.visible_in_captures = c.visible;
        EXPECT_TRUE(header_text(in).starts_with(c.line)) << c.line;
    }
}

TEST_F(Header, NothingButTheFlagsAndAnEmptyLogSection) {
    // The log heading stays even without a log file; the empty line after it is the empty tail
    // with its line end.
    EXPECT_EQ(header_text(inputs()), std::string(kFlagsOff) + "\n## Log (Ende)\n\n");
    HeaderInputs without_work = inputs();
    // No update folder given must read the same as an empty one.
    without_work.update_dir.reset();
    EXPECT_EQ(header_text(without_work), std::string(kFlagsOff) + "\n## Log (Ende)\n\n");
}

TEST_F(Header, LogSectionKeepsTheLast400Lines) {
    write_text(settings_.path() / "kestrovane.log", "first\nsecond\n");
    EXPECT_EQ(header_text(inputs()), std::string(kFlagsOff) + "\n## Log (Ende)\nfirst\nsecond\n");

    write_text(settings_.path() / "kestrovane.log", numbered(450));
    const std::string header = header_text(inputs());
    std::string kept;
    // 450 lines less the 400 kept leaves 50 dropped, so the text starts at 51. The last line is
    // joined without a line end because the header adds that itself.
    for (int i = 51; i <= 450; ++i) kept += std::to_string(i) + (i < 450 ? "\n" : "");
    EXPECT_EQ(header, std::string(kFlagsOff) + "\n## Log (Ende)\n" + kept + "\n");
}

TEST_F(Header, CrashLogSectionOnlyWhenOneExists) {
    EXPECT_EQ(header_text(inputs()).find("## crash.log"), std::string::npos);

    const fs::path crash = settings_.path() / "crash.log";
    write_text(crash, numbered(100));
    const auto now = Clock::now();
    // The same now sets the file's time and goes into the header, so the age is exactly 90 s, or 1
    // whole minute, however long the test takes.
    set_modified(crash, now - 90s);
    HeaderInputs in = inputs();
    in.now = now;
    std::string kept;
    // The limit here is 80 lines: of 100, the first 20 are dropped.
    for (int i = 21; i <= 100; ++i) kept += std::to_string(i) + (i < 100 ? "\n" : "");
    EXPECT_EQ(header_text(in), std::string(kFlagsOff) + "\n## Log (Ende)\n\n" +
                                   "\n## crash.log (vor 1 min geschrieben)\n" + kept + "\n");
}

TEST_F(Header, CrashLogAgeInWholeMinutes) {
    struct Case {
        std::chrono::seconds ago;
        std::string_view title;
    };
    // Ages are cut to whole minutes, not rounded: 59 s gives 0 and 3601 s gives 60. A negative age
    // counts as 0.
    const Case cases[] = {
        {0s, "(vor 0 min geschrieben)"},    {59s, "(vor 0 min geschrieben)"},
        {90s, "(vor 1 min geschrieben)"},   {3601s, "(vor 60 min geschrieben)"},
        {-600s, "(vor 0 min geschrieben)"},  // written "in the future": the clock was set back
    };
    const fs::path crash = settings_.path() / "crash.log";
    write_text(crash, "boom\n");
    for (const Case& c : cases) {
        const auto now = Clock::now();
        set_modified(crash, now - c.ago);
        HeaderInputs in = inputs();
        in.now = now;
        EXPECT_NE(header_text(in).find("\n## crash.log " + std::string(c.title) + "\nboom\n"),
                  std::string::npos)
            << c.ago.count() << " s";
    }
}

TEST_F(Header, AgeMinutes) {
    // A fixed moment keeps the borders exact: one millisecond short of 120 s is still 1 minute,
    // and 120 s is 2.
    const Clock::time_point now{std::chrono::seconds(1'700'000'000)};
    EXPECT_EQ(age_minutes(now - 90s, now), 1);
    EXPECT_EQ(age_minutes(now - 119s - 999ms, now), 1);
    EXPECT_EQ(age_minutes(now - 120s, now), 2);
    EXPECT_EQ(age_minutes(now + 1ms, now), 0);
}

TEST_F(Header, UpdateFolderWithOnlyAnArchiveAddsNothing) {
    // The folder's name matches, but an archive is no log, so not even a heading appears for it.
    write_text(update_folder("kestrovane-update-0.2.0") / "Kestrovane-0.2.0.tar", "archive");
    EXPECT_EQ(header_text(inputs()), std::string(kFlagsOff) + "\n## Log (Ende)\n\n");
}

TEST_F(Header, UpdateLogsGetASectionEachUnderTheirFullPath) {
    const fs::path folder = update_folder("kestrovane-update-0.2.0");
    write_text(folder / "Kestrovane-0.2.0.tar", "archive");
    // The only entry that qualifies. The others each miss on one point: another extension, a name
    // that goes on after ".log", a folder without the "kestrovane-update-" prefix, and a directory
    // named like a log.
    write_text(folder / "install.log", numbered(130));
    write_text(folder / "notes.txt", "not a log\n");
    write_text(folder / "install.log.old", "not a log either\n");
    write_text(update_folder("other-0.2.0") / "stray.log", "elsewhere\n");
    fs::create_directories(folder / "nested.log");

    const std::string header = header_text(inputs());
    std::string kept;
    // The limit here is 120 lines: of 130, the first 10 are dropped.
    for (int i = 11; i <= 130; ++i) kept += std::to_string(i) + (i < 130 ? "\n" : "");
    EXPECT_EQ(header, std::string(kFlagsOff) + "\n## Log (Ende)\n\n" + "\n## Update-Log " +
                          (folder / "install.log").string() + "\n" + kept + "\n");
}

TEST_F(Header, EveryUpdateFolderIsVisited) {
    const fs::path a = update_folder("kestrovane-update-0.2.0") / "a.log";
    const fs::path b = update_folder("kestrovane-update-0.3.0") / "b.log";
    write_text(a, "from a\n");
    // The carriage return before the line end must not reach the header; the other file has none
    // for comparison.
    write_text(b, "from b\r\n");
    // A plain file whose name matches the prefix has to be passed over without ending the search
    // through the real folders.
    write_text(update_folder("kestrovane-update-file"), "a file, not a folder\n");
    const std::string header = header_text(inputs());
    EXPECT_NE(header.find("\n## Update-Log " + a.string() + "\nfrom a\n"), std::string::npos);
    EXPECT_NE(header.find("\n## Update-Log " + b.string() + "\nfrom b\n"), std::string::npos);
}

TEST_F(Header, MissingWorkFolderAddsNothing) {
    HeaderInputs in = inputs();
    // Unlike an update_dir that is not set, this path is given but cannot be listed, and that must
    // not fail the header.
    in.update_dir = work_.path() / "not-there";
    EXPECT_EQ(header_text(in), std::string(kFlagsOff) + "\n## Log (Ende)\n\n");
}

// Whatever else lies in the update folders: a link to a private file, a link standing in for a
// whole folder, a pipe. None is followed, read or waited for.
TEST_F(Header, OnlyRegularFilesInRealUpdateFoldersAreRead) {
    const fs::path secret = settings_.path() / "id_rsa";
    write_text(secret, "SECRET KEY\n");
    const fs::path folder = update_folder("kestrovane-update-0.2.0");
    fs::create_directories(folder);
    // The name ends in ".log" and the target is readable, so the text would appear in the header
    // if the link were followed.
    fs::create_symlink(secret, folder / "support.log");
    // Opening a pipe for reading normally waits until someone writes, and nobody does here, so a
    // reader that did so would hang the test.
    ASSERT_EQ(::mkfifo((folder / "pipe.log").c_str(), 0600), 0);
    const fs::path elsewhere = settings_.path() / "elsewhere";
    fs::create_directories(elsewhere);
    write_text(elsewhere / "other.log", "SECRET FOLDER\n");
    // The link's name fits the prefix and the folder behind it holds a real log, so only the check
    // for a link keeps that log out.
    fs::create_directory_symlink(elsewhere, update_folder("kestrovane-update-0.3.0"));

    EXPECT_EQ(header_text(inputs()), std::string(kFlagsOff) + "\n## Log (Ende)\n\n");
}

}  // namespace
}  // namespace kestrovane::insights
