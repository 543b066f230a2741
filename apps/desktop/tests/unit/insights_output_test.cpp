// Where the insights file goes and its name.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "insights/output_file.hpp"
#include "kestrovane/core/testing/temp_dir.hpp"

namespace kestrovane::insights {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Takes the Desktop entry of one temporary home through its possible states and checks that
// output_folder() picks it only when it leads to a directory, and the settings folder otherwise. A
// second test checks that file_name() carries the time in whole seconds since the epoch.
TEST(InsightsOutput, DesktopFolderWhenItIsADirectory) {
    core::testing::TempDir root{"kv-insights-home"};
    const fs::path settings = root.path() / "settings";
    const fs::path home = root.path() / "home";
    fs::create_directories(home);
    // Asks again at every call, so each check sees what is on disk at that moment.
    const auto place = [&] { return output_folder(home.string(), settings); };

    EXPECT_EQ(place(), settings) << "no Desktop";
    std::ofstream(home / "Desktop") << "a file";
    EXPECT_EQ(place(), settings) << "Desktop is a file";
    fs::remove(home / "Desktop");
    fs::create_directory_symlink(root.path() / "gone", home / "Desktop");
    EXPECT_EQ(place(), settings) << "Desktop is a dangling link";
    // Creating the target turns the same dangling link into a valid one; the link itself is not
    // touched.
    fs::create_directories(root.path() / "gone");
    EXPECT_EQ(place(), home / "Desktop") << "Desktop links to a folder";
    fs::remove(home / "Desktop");
    fs::create_directories(home / "Desktop");
    EXPECT_EQ(place(), home / "Desktop") << "Desktop is a folder";
    EXPECT_EQ(output_folder(std::nullopt, settings), settings) << "no home";
}

TEST(InsightsOutput, FileNameCarriesTheUnixTime) {
    using Clock = std::chrono::system_clock;
    const Clock::time_point epoch{};
    // The 999 ms are cut off, not rounded up to the next second.
    EXPECT_EQ(file_name(epoch + 1'700'000'000s + 999ms), "kestrovane-insights-1700000000.txt");
    EXPECT_EQ(file_name(epoch), "kestrovane-insights-0.txt");
    // Rounding down would give -1 here; times before the epoch count as 0, so the name never holds
    // a minus sign.
    EXPECT_EQ(file_name(epoch - 500ms), "kestrovane-insights-0.txt");
    EXPECT_EQ(file_name(epoch - 86'400s), "kestrovane-insights-0.txt");
}

}  // namespace
}  // namespace kestrovane::insights
