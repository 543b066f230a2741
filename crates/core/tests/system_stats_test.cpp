/*
 * Tests the parsers on fixed text and SystemStats on live processes. The text follows the stat,
 * statm and cpu lines of Linux /proc, and a parser must return an empty result when a needed field
 * is absent or unreadable. The live tests refresh first and read second, because a reading shows
 * what the last refresh stored, and a CPU percentage needs two refreshes to compare.
 */
#include "kestrovane/core/system_stats.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace kestrovane::core {
namespace {

TEST(TaskStat, ParsesNameAndCpuTicks) {
    struct Case {
        const char* what;
        std::string line;
        std::optional<std::string> comm;
        std::uint64_t ticks;
    };
    // Ten numbers follow the state, then 250 user and 31 system ticks, which sum to the expected
    // 281. A name may hold blanks and brackets itself, so it ends at the last closing bracket of
    // the line.
    const std::string tail = " S 1 2 3 4 5 6 7 8 9 10 250 31 0 0 20 0 7 0 100 2000 300\n";
    const Case cases[] = {
        {"plain", "1234 (kv-engine)" + tail, "kv-engine", 281},
        {"blanks and brackets in the name", "77 (a) b (c) d)" + tail, "a) b (c) d", 281},
        {"empty name", "5 ()" + tail, "", 281},
        {"no brackets", "1234 kv-engine S 1 2 3", std::nullopt, 0},
        {"cut off before stime", "1234 (x) S 1 2 3 4 5 6 7 8 9 10 250", std::nullopt, 0},
        {"not a number", "1234 (x) S 1 2 3 4 5 6 7 8 9 10 abc 31", std::nullopt, 0},
    };
    for (const Case& c : cases) {
        const auto parsed = parse_task_stat(c.line);
        ASSERT_EQ(parsed.has_value(), c.comm.has_value()) << c.what;
        if (!parsed) continue;
        EXPECT_EQ(parsed->comm, *c.comm) << c.what;
        EXPECT_EQ(parsed->cpu_ticks, c.ticks) << c.what;
    }
}

TEST(TaskStat, CpuSecondsUseTheClockTickRate) {
    TaskStat t;
    t.cpu_ticks = static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK)) * 3;
    EXPECT_DOUBLE_EQ(t.cpu_seconds(), 3.0);
}

TEST(Statm, ResidentIsTheSecondFieldInPages) {
    const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    EXPECT_EQ(parse_statm_resident("5000 1200 300 10 0 900 0\n"), 1200 * page);
    EXPECT_FALSE(parse_statm_resident("5000\n"));
    EXPECT_FALSE(parse_statm_resident(""));
}

TEST(CpuLine, SumsTheStatesAndCountsIoWaitAsIdle) {
    const auto ticks =
        parse_cpu_line("cpu  100 5 50 800 20 3 2 1 40 0\ncpu0 50 2 25 400 10 1 1 0 20 0\nintr 1\n");
    ASSERT_TRUE(ticks);
    // Idle is 800 plus 20 of I/O wait. The total is the first eight numbers: 100 + 5 + 50 + 800 +
    // 20 + 3 + 2 + 1 = 981.
    EXPECT_EQ(ticks->idle, 820u);
    EXPECT_EQ(ticks->total, 981u);  // guest time (40) is inside user already
    EXPECT_FALSE(parse_cpu_line("cpu0 50 2 25 400 10 1 1 0\n"));
    EXPECT_FALSE(parse_cpu_line("cpu  100 5\n"));
}

TEST(SystemStats, ReadsThisProcess) {
    SystemStats stats;
    const pid_t self = ::getpid();
    EXPECT_FALSE(stats.process(self));
    stats.refresh_process(self);
    const auto first = stats.process(self);
    ASSERT_TRUE(first);
    EXPECT_GT(first->resident_bytes, 0u);
    EXPECT_EQ(first->cpu_percent, 0.0f);  // nothing to compare with yet

    // Volatile keeps the compiler from dropping the loop, which burns CPU time between the two
    // refreshes.
    volatile double sink = 0;
    for (int i = 0; i < 20'000'000; ++i) sink = sink + i * 0.5;
    stats.refresh_process(self);
    const auto second = stats.process(self);
    ASSERT_TRUE(second);
    EXPECT_GE(second->cpu_percent, 0.0f);
    EXPECT_GT(second->resident_bytes, 0u);
}

TEST(SystemStats, AProcessThatEndedIsForgotten) {
    const pid_t child = ::fork();
    // A failed fork returns -1, and kill with that pid would signal every process this user may
    // signal, so the test must stop here.
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    SystemStats stats;
    stats.refresh_process(child);
    // Not an ASSERT: a failure must still reach the kill and waitpid below, or the paused child
    // would be left behind.
    EXPECT_TRUE(stats.process(child));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // The child has been reaped by now. Before waitpid it would be a zombie, which still has its
    // /proc entry.
    stats.refresh_process(child);
    EXPECT_FALSE(stats.process(child));
}

TEST(SystemStats, MachineCpuIsAPercentageAfterTwoReads) {
    SystemStats stats;
    EXPECT_EQ(stats.global_cpu(), 0.0f);
    stats.refresh_cpu();
    EXPECT_EQ(stats.global_cpu(), 0.0f);
    volatile double sink = 0;
    for (int i = 0; i < 20'000'000; ++i) sink = sink + i * 0.5;
    stats.refresh_cpu();
    EXPECT_GE(stats.global_cpu(), 0.0f);
    EXPECT_LE(stats.global_cpu(), 100.0f);
}

}  // namespace
}  // namespace kestrovane::core
