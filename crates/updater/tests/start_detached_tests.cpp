/*
 * Runs real files through start_detached and checks that a good call returns at once while the
 * program starts about a second later, and that a program that cannot run is reported by the call
 * itself. The script leaves its arguments in a file, which the test polls for.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "bundle_fixture.hpp"
#include "kestrovane/core/testing/temp_dir.hpp"
#include "kestrovane/updater/install.hpp"

namespace kestrovane::updater {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

TEST(StartDetached, StartsTheProgramASecondLaterWithExactlyItsArguments) {
    core::testing::TempDir dir("kv-relaunch");
    const fs::path out = dir.path() / "arguments";
    // The space would break a command line that is split at blanks.
    const fs::path program = dir.path() / "with space" / "record";
    fs::create_directories(program.parent_path());
    // Writes its own path and each argument on a line, then renames the file in place, so the
    // test never sees half of it.
    testing::write_file(
        program,
        "#!/bin/sh\n"
        "{ printf '%s\\n' \"$0\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > '" +
            out.string() + ".part'\nmv '" + out.string() + ".part' '" + out.string() + "'\n",
        0755);

    // A shell reading these again would split the first argument, run the second and choke on the
    // third.
    const std::vector<std::string> argv{program.string(), "two words", "$(touch nope)", "'"};
    const auto started_at = Clock::now();
    const auto started = start_detached(argv);
    ASSERT_TRUE(started.has_value()) << started.error().full_text();
    // Returns at once: the one-second wait is the child's.
    EXPECT_LT(Clock::now() - started_at, std::chrono::milliseconds(900));

    // Thirty seconds is only the upper limit; the loop ends once the file is there.
    while (!fs::exists(out) && Clock::now() - started_at < std::chrono::seconds(30)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const auto waited = Clock::now() - started_at;
    ASSERT_TRUE(fs::exists(out));
    // One second less 50 ms of tolerance, counted from before the call.
    EXPECT_GE(waited, std::chrono::milliseconds(950));
    EXPECT_EQ(testing::read_file(out), program.string() + "\ntwo words\n$(touch nope)\n'\n");
    EXPECT_FALSE(fs::exists("nope"));
}

TEST(StartDetached, AProgramThatCannotRunFailsAtOnce) {
    core::testing::TempDir dir("kv-relaunch");
    const fs::path plain = dir.path() / "not-executable";
    testing::write_file(plain, "#!/bin/sh\n", 0644);
    // One path does not exist, the other exists without an execute bit.
    for (const std::string& program : {(dir.path() / "missing").string(), plain.string()}) {
        SCOPED_TRACE(program);
        const auto started = start_detached({program});
        ASSERT_FALSE(started.has_value());
        EXPECT_FALSE(started.error().full_text().empty());
    }
    // An empty list names no program and has to give an error too.
    EXPECT_FALSE(start_detached({}).has_value());
}

}  // namespace
}  // namespace kestrovane::updater
