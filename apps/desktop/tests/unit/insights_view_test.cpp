// Saving the insights file through the main view: where it lands, what the status line says,
// which folder is handed to the file manager, and what the file holds.
#include <gtest/gtest.h>

#include <QString>
#include <QUrl>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kestrovane/core/i18n.hpp"
#include "kestrovane/core/testing/env_guard.hpp"
#include "kestrovane/core/testing/temp_dir.hpp"
#include "view_fixture.hpp"

namespace kestrovane::view {
namespace {

namespace fs = std::filesystem;

// Reads in binary mode so that line ends compare byte for byte with the "\n" in the expectations.
// A file that cannot be opened gives an empty string rather than an exception, so a missing file
// shows up as a failed content check.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Truncates, so an existing file keeps nothing of its old content. The stream closes on return,
// which puts the text on disk before the caller goes on.
void write_text(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// The folder must exist, since directory_iterator throws otherwise. The order of the result is
// unspecified, so comparing it with a list is only meaningful for at most one file.
std::vector<fs::path> insights_files(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().starts_with("kestrovane-insights-"))
            found.push_back(entry.path());
    return found;
}

class InsightsView : public testing::ViewTest {
protected:
    void SetUp() override {
        core::i18n::set_language(core::Language::English);
        fs::create_directories(core::Settings::dir());
        store(testing::pattern_settings());
        MainView::Options options;
        // Records the URL instead of launching a file manager. The lambda holds `this`, so the
        // view must not outlive `opened_`.
        options.open_url = [this](const std::string& url) { opened_.push_back(url); };
        view_ = make_view(std::move(options));
    }
    // Destroys the view while the temporary folders and the redirected variables are still in
    // place; the members go only after TearDown.
    void TearDown() override { view_.reset(); }

    // The path the status line names after "Saved: ".
    fs::path saved_path() const {
        const auto& status = view_->insights_status();
        // Anything but an English success gives an empty path: no status yet, a failure, or the
        // German "Gespeichert: ". Otherwise the seven characters of the prefix are cut, so "Saved:
        // /h/Desktop/a.txt" becomes "/h/Desktop/a.txt".
        if (!status || !status->first.starts_with("Saved: ")) return {};
        return status->first.substr(std::string_view("Saved: ").size());
    }
    fs::path desktop() const { return home_.path() / "Desktop"; }
    // Goes through QUrl so that percent-encoded characters are decoded before the comparison with
    // a plain path. A URL that is not a local file gives an empty string.
    static std::string folder_of(const std::string& url) {
        return QUrl(QString::fromStdString(url)).toLocalFile().toStdString();
    }

    // Declaration order matters: each folder has to exist before the guard below it takes its
    // path, and is removed only after that guard is gone.
    core::testing::TempDir home_{"kv-insights-home"};
    core::testing::EnvGuard home_var_{"HOME", home_.path().string()};
    core::testing::TempDir cache_{"kv-insights-cache"};
    core::testing::EnvGuard cache_var_{"XDG_CACHE_HOME", cache_.path().string()};
    std::vector<std::string> opened_;
    std::unique_ptr<MainView> view_;
};

TEST_F(InsightsView, NoStatusBeforeTheFirstSave) {
    EXPECT_FALSE(view_->insights_status().has_value());
    EXPECT_TRUE(opened_.empty());
}

TEST_F(InsightsView, SavesOnTheDesktopWhenThereIsOne) {
    fs::create_directories(desktop());
    write_text(core::Settings::dir() / "kestrovane.log", "started\nrunning\n");
    const fs::path update_log = cache_.path() / "Kestrovane" / "kestrovane-update-0.2.0" / "x.log";
    write_text(update_log, "unpacked\n");

    view_->save_insights();

    ASSERT_TRUE(view_->insights_status().has_value());
    EXPECT_TRUE(view_->insights_status()->second);
    const fs::path file = saved_path();
    EXPECT_EQ(file.parent_path(), desktop()) << view_->insights_status()->first;
    EXPECT_TRUE(file.filename().string().starts_with("kestrovane-insights-"));
    EXPECT_EQ(file.extension(), ".txt");
    ASSERT_EQ(opened_.size(), 1u);
    EXPECT_EQ(folder_of(opened_[0]), desktop().string());
    EXPECT_TRUE(opened_[0].starts_with("file://"));

    const std::string content = read_text(file);
    EXPECT_TRUE(content.starts_with("Kestrovane insights\n")) << content.substr(0, 200);
    // These labels are expected in German although the UI language is English. The leading "\n"
    // ties the match to the start of a line.
    const auto flags = content.find(
        "\nFenster aktiv: false \u00B7 Vorschau: true \u00B7 "
        "App in Aufnahmen sichtbar: false\n");
    const auto log = content.find("\n## Log (Ende)\nstarted\nrunning\n");
    const auto update = content.find("\n## Update-Log " + update_log.string() + "\nunpacked\n");
    const auto status = content.find("\n## Status\n");
    // npos is the largest size_t, so a missing last section would pass the order checks below:
    // `update < npos` holds. Each position is therefore checked first.
    ASSERT_NE(flags, std::string::npos);
    ASSERT_NE(log, std::string::npos);
    ASSERT_NE(update, std::string::npos);
    ASSERT_NE(status, std::string::npos);
    EXPECT_LT(flags, log);
    EXPECT_LT(log, update);
    EXPECT_LT(update, status);
    // No crash.log was written, so its section has to be left out altogether.
    EXPECT_EQ(content.find("## crash.log"), std::string::npos);
}

TEST_F(InsightsView, SettingsFolderWithoutADesktop) {
    view_->save_insights();
    ASSERT_TRUE(view_->insights_status().has_value());
    EXPECT_TRUE(view_->insights_status()->second);
    EXPECT_EQ(saved_path().parent_path(), core::Settings::dir());
    EXPECT_TRUE(fs::is_regular_file(saved_path()));
    ASSERT_EQ(opened_.size(), 1u);
    EXPECT_EQ(folder_of(opened_[0]), core::Settings::dir().string());
}

TEST_F(InsightsView, GermanStatusLine) {
    core::i18n::set_language(core::Language::German);
    view_->save_insights();
    // Switched back before the first ASSERT, which could leave the test early and hand German on
    // to later tests. The status is read after the switch and still has to be German, so its text
    // is fixed when saving.
    core::i18n::set_language(core::Language::English);
    ASSERT_TRUE(view_->insights_status().has_value());
    EXPECT_TRUE(view_->insights_status()->first.starts_with(
        "Gespeichert: " + core::Settings::dir().string() + "/"));
}

TEST_F(InsightsView, FailedWriteShowsTheSystemsMessage) {
    // The settings folder, where the file would go, is gone.
    fs::remove_all(core::Settings::dir());
    view_->save_insights();
    ASSERT_TRUE(view_->insights_status().has_value());
    EXPECT_EQ(view_->insights_status()->first, "Could not save: No such file or directory");
    EXPECT_FALSE(view_->insights_status()->second);
    EXPECT_TRUE(opened_.empty());

    // A later save that works clears the failure.
    fs::create_directories(desktop());
    // The settings folder is still missing, so this save can only succeed by choosing the Desktop
    // just created.
    view_->save_insights();
    ASSERT_TRUE(view_->insights_status().has_value());
    EXPECT_TRUE(view_->insights_status()->second);
}

TEST_F(InsightsView, SecondSaveInTheSameSecondReplacesTheFile) {
    fs::create_directories(desktop());
    // The two saves may straddle a second's border; try again until a pair lands in one second.
    for (int attempt = 0; attempt < 10; ++attempt) {
        // Clears what an earlier attempt left. A pair that straddled a second leaves two files,
        // which would break the single-file check below.
        for (const fs::path& old : insights_files(desktop())) fs::remove(old);
        view_->save_insights();
        const fs::path first = saved_path();
        // Marks the first file, so that a second save that skipped or appended to it would be
        // noticed: the content would still start with "stale".
        write_text(first, "stale");
        view_->save_insights();
        // Different names mean the pair fell into two seconds, for example 12:00:00.9 and
        // 12:00:01.0, which says nothing about replacing.
        if (saved_path() != first) continue;
        EXPECT_EQ(insights_files(desktop()), std::vector<fs::path>{first});
        EXPECT_TRUE(read_text(first).starts_with("Kestrovane insights\n"));
        return;
    }
    FAIL() << "no two saves within the same second";
}

}  // namespace
}  // namespace kestrovane::view
