/*
 * Checks that a crash leaves a readable report behind. The text layout is tested directly; the
 * rest runs a probe program in a child process, since a real crash ends the process it happens in.
 * Each case gives the child a fresh folder and a way to crash, then compares the signal that ended
 * it and the files it left with the expected thread and description.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "crash/crash_handler.hpp"
#include "kestrovane/core/testing/temp_dir.hpp"
#include "probes/child_process.hpp"

namespace kestrovane::crash {
namespace {

using desktop::testing::ChildOptions;
using desktop::testing::read_file;
using desktop::testing::run_child;

// Whole seconds, cut off like the number in the report, so that the two can be compared directly.
std::int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

TEST(CrashText, HasTheFixedShape) {
    // The backtrace goes in without a closing line break and the report adds one.
    EXPECT_EQ(crash_text(1700000000, "kestrovane-engine", "a.cpp:1:2: kaputt", "frame 0\nframe 1"),
              "Kestrovane 0.1.14 · Unix-Zeit 1700000000\nPANIC in Thread 'kestrovane-engine': "
              "a.cpp:1:2: kaputt\nframe 0\nframe 1\n");
    // A clock before the epoch reads as 0.
    EXPECT_TRUE(crash_text(-5, "main", "x", "").starts_with("Kestrovane 0.1.14 · Unix-Zeit 0\n"));
}

TEST(CrashText, TheMainThreadIsCalledMain) { EXPECT_STREQ(thread_label(), "main"); }

// One way to crash and what it must leave: `how` is handed to the probe, and `signal` is what must
// end the child.
struct CrashCase {
    const char* how;
    int signal;
    const char* thread;
    const char* description;  // the text after "<file>:<line>:<column>: " for a panic
    bool panic;               // the description carries the place it was raised
    bool crash_log_blocked = false;
};

class CrashReport : public ::testing::TestWithParam<CrashCase> {};

TEST_P(CrashReport, LeavesTheReportInCrashLogAndInTheLog) {
    const CrashCase& c = GetParam();
    core::testing::TempDir folder("kv-crash");
    const std::string dir = folder.path().string();
    // A folder of that name keeps crash.log from being opened as a file, so the report can only
    // reach the ordinary log.
    if (c.crash_log_blocked) std::filesystem::create_directory(folder.path() / "crash.log");

    ChildOptions options;
    options.stderr_path = dir + "/stderr.txt";
    options.environment["SPDLOG_LEVEL"] = std::nullopt;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    if (c.signal == SIGSEGV) {
        // The sanitizer reports faults itself; the handler under test must see this one.
#if defined(__SANITIZE_ADDRESS__)
        const char* variable = "ASAN_OPTIONS";
#else
        const char* variable = "TSAN_OPTIONS";
#endif
        const char* current = std::getenv(variable);
        // Appending keeps options that are already set, and the later entry wins where both name
        // the same one.
        options.environment[variable] = std::string(current != nullptr ? current : "") +
                                        ":handle_segv=0:allow_user_segv_handler=1";
    }
#endif
    // Taken on both sides of the run, these two times bracket the second the child writes into its
    // report.
    const std::int64_t before = now_seconds();
    const auto result = run_child(KESTROVANE_PROBE_CRASH_PROBE, {dir, c.how}, options);
    const std::int64_t after = now_seconds();
    ASSERT_TRUE(result.started);
    ASSERT_FALSE(result.timed_out);
    // The child must still die from the original signal; a handler that ended it with a normal
    // exit would hide the crash from its parent.
    EXPECT_EQ(result.signal, c.signal) << "exit " << result.exit_code << "\n"
                                       << read_file(options.stderr_path);

    const std::string head_line = std::string("PANIC in Thread '") + c.thread + "': ";
    const std::string log = read_file(dir + "/kestrovane.log");
    EXPECT_NE(log.find(head_line), std::string::npos) << log;
    EXPECT_NE(log.find(c.description), std::string::npos) << log;
    if (c.crash_log_blocked) return;

    const std::string text = read_file(dir + "/crash.log");
    const std::string prefix = "Kestrovane 0.1.14 · Unix-Zeit ";
    ASSERT_TRUE(text.starts_with(prefix)) << text;
    const std::size_t first_break = text.find('\n');
    ASSERT_NE(first_break, std::string::npos);
    const std::string seconds = text.substr(prefix.size(), first_break - prefix.size());
    ASSERT_FALSE(seconds.empty());
    // std::stoll accepts a sign and ignores trailing text, so the digits are checked first.
    ASSERT_EQ(seconds.find_first_not_of("0123456789"), std::string::npos) << seconds;
    EXPECT_GE(std::stoll(seconds), before);
    EXPECT_LE(std::stoll(seconds), after);

    const std::size_t second_break = text.find('\n', first_break + 1);
    ASSERT_NE(second_break, std::string::npos);
    // The second line without its break, which leaves the description once the thread part is cut
    // off.
    const std::string panic_line = text.substr(first_break + 1, second_break - first_break - 1);
    ASSERT_TRUE(panic_line.starts_with(head_line)) << panic_line;
    const std::string description = panic_line.substr(head_line.size());
    if (c.panic) {
        // "<file>:<line>:<column>: <message>", raised in the probe.
        const std::string tail = std::string(": ") + c.description;
        EXPECT_TRUE(description.ends_with(tail)) << description;
        // Line and column move whenever the probe is edited, so only the file name and the message
        // are compared.
        EXPECT_NE(description.find("crash_probe.cpp:"), std::string::npos) << description;
    } else {
        // Without a place in front, the description must match in full.
        EXPECT_EQ(description, c.description);
    }
    // At least one frame of the crashing thread, then the closing line break.
    const std::string backtrace = text.substr(second_break + 1);
    EXPECT_GT(backtrace.size(), 2u) << text;
    EXPECT_TRUE(text.ends_with("\n"));
    // Written once, even where an abort follows the report.
    EXPECT_EQ(text.find(prefix, 1), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Crashes, CrashReport,
    ::testing::Values(
        CrashCase{"panic-main", SIGABRT, "main", "Fenster: kaputt", true},
        CrashCase{"panic-named", SIGABRT, "kestrovane-engine", "Motor steht", true},
        CrashCase{"panic-plain", SIGABRT, "?", "namenlos", true},
        CrashCase{"exception", SIGABRT, "main", "std::terminate: nicht gefangen", false},
        CrashCase{"exception-other", SIGABRT, "main", "std::terminate", false},
        CrashCase{"segv", SIGSEGV, "main", "Signal SIGSEGV (11)", false},
        CrashCase{"segv-named", SIGSEGV, "kestrovane-text-read", "Signal SIGSEGV (11)", false},
        CrashCase{"panic-main", SIGABRT, "main", "Fenster: kaputt", true, true}),
    [](const ::testing::TestParamInfo<CrashCase>& info) {
        // GoogleTest allows only letters, digits and underscores in these names, so "panic-main"
        // becomes "panic_main".
        std::string name = info.param.how;
        for (char& ch : name) {
            if (ch == '-') ch = '_';
        }
        // "panic-main" occurs twice in the list, and test names must be unique, so the blocked
        // case gets a suffix.
        return name + (info.param.crash_log_blocked ? "_crash_log_blocked" : "");
    });

}  // namespace
}  // namespace kestrovane::crash
