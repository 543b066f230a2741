/*
 * Checks which level a filter string gives a target, then what the log macros really emit through
 * sinks that the tests can read back. A line passes from the macro through the logger of its
 * target to the sinks attached at that moment, so text is captured in a string stream or an
 * unlinked temporary file. Loggers and sinks are shared between tests, which is why a test that
 * adds a sink or changes a level undoes it before looking at the captured text.
 */
#include "kestrovane/core/log.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace kestrovane::core::log {
namespace {

using spdlog::level::level_enum;

TEST(LogFilter, LevelForTarget) {
    struct Case {
        const char* filter;
        const char* target;
        level_enum expected;
    };
    // A bare word sets the general level and target=level overrides it for that target and what
    // lies below it after "::". With kestrovane_engine=debug, kestrovane_engine::detector gets
    // debug, but kestrovane_engine_extra stays at info because a shared prefix alone is no match.
    // Spaces around names and "=" are ignored, and unknown level words leave info in force.
    const Case cases[] = {
        {"", "kestrovane_engine", spdlog::level::info},
        {"debug", "kestrovane_engine", spdlog::level::debug},
        {"info,kestrovane_engine=debug", "kestrovane_engine", spdlog::level::debug},
        {"info,kestrovane_engine=debug", "kestrovane_engine::detector", spdlog::level::debug},
        {"info,kestrovane_engine=debug", "kestrovane_engine_extra", spdlog::level::info},
        {"info,kestrovane_engine=debug", "kestrovane_detect", spdlog::level::info},
        {"kestrovane_engine=trace,kestrovane_engine::scene=warn", "kestrovane_engine::scene",
         spdlog::level::warn},
        {"kestrovane_engine=trace,kestrovane_engine::scene=warn", "kestrovane_engine::text",
         spdlog::level::trace},
        {"warn, kestrovane::view = error", "kestrovane::view", spdlog::level::err},
        {"bogus,kestrovane::view=loud", "kestrovane::view", spdlog::level::info},
        {"off", "anything", spdlog::level::off},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(level_for(c.filter, c.target), c.expected) << c.filter << " / " << c.target;
    }
}

TEST(Log, LineCarriesLevelTargetSourceAndMessage) {
    std::ostringstream out;
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
    add_sink(sink);
    KV_WARN("kestrovane_core::test", "Modell laden: {}", "kaputt");
    remove_sink(sink);
    // Logged after the sink is gone; the last check relies on this text not reaching the stream.
    KV_WARN("kestrovane_core::test", "nicht mehr gesehen");

    const std::string line = out.str();
    EXPECT_NE(line.find(" warning kestrovane_core::test "), std::string::npos) << line;
    EXPECT_NE(line.find("crates/core/tests/log_test.cpp:"), std::string::npos) << line;
    EXPECT_NE(line.find("Modell laden: kaputt"), std::string::npos) << line;
    EXPECT_EQ(line.find("nicht mehr gesehen"), std::string::npos) << line;
}

TEST(Log, FilteredOutLinesDoNotEvaluateTheirArguments) {
    std::ostringstream out;
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
    add_sink(sink);
    auto target = logger("kestrovane_core::test::filtered");
    const auto old_level = target->level();
    int evaluated = 0;
    auto costly = [&] {
        ++evaluated;
        return std::string("teuer");
    };
    // The same call site runs twice: at info the debug line is dropped and costly() must not run,
    // at debug it runs once. That makes evaluated 1; a macro that built its arguments first would
    // give 2.
    for (level_enum level : {spdlog::level::info, spdlog::level::debug}) {
        target->set_level(level);  // the call site sees the change: it holds the same logger
        KV_DEBUG("kestrovane_core::test::filtered", "Wert: {}", costly());
    }
    target->set_level(old_level);
    remove_sink(sink);

    EXPECT_EQ(evaluated, 1);
    EXPECT_NE(out.str().find("Wert: teuer"), std::string::npos) << out.str();
}

TEST(Log, FdSinkAsOutputWritesWholeLinesAndExposesItsDescriptor) {
    char path[] = "/tmp/kv-log-XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ::unlink(path);
    // The sink takes over fd and may close it, so reading back needs a descriptor of its own. It
    // also keeps the unlinked file alive. Both share one file offset, which the writes leave at
    // the end; hence the seek to 0 before reading.
    const int reader = ::dup(fd);
    auto sink = make_fd_sink(UniqueFd(fd));
    set_output(sink);
    EXPECT_EQ(output_fd(), fd);
    KV_WARN("kestrovane_core::test::fd", "erste Zeile");
    KV_WARN("kestrovane_core::test::fd", "zweite {}", 2);
    // Back to standard error: the descriptor is no longer offered to a crash handler.
    set_output(std::make_shared<spdlog::sinks::stderr_sink_mt>());
    EXPECT_EQ(output_fd(), -1);
    sink.reset();
    KV_WARN("kestrovane_core::test::fd", "nicht in der Datei");

    std::string text;
    char buf[4096];
    ::lseek(reader, 0, SEEK_SET);
    // Ends on 0 at the end of the file and on -1 for an error.
    for (ssize_t n; (n = ::read(reader, buf, sizeof buf)) > 0;) text.append(buf, std::size_t(n));
    ::close(reader);
    std::istringstream lines(text);
    std::vector<std::string> got;
    for (std::string line; std::getline(lines, line);) got.push_back(line);
    ASSERT_EQ(got.size(), 2u) << text;
    EXPECT_TRUE(got[0].ends_with(" erste Zeile")) << got[0];
    EXPECT_TRUE(got[1].ends_with(" zweite 2")) << got[1];
    EXPECT_NE(got[0].find(" warning kestrovane_core::test::fd "), std::string::npos) << got[0];
}

TEST(Log, DefaultFilterAppliesWhileTheVariableIsUnset) {
    if (std::getenv("SPDLOG_LEVEL") != nullptr) GTEST_SKIP() << "SPDLOG_LEVEL is set";
    // Created before the filter is set, to show that existing loggers are updated as well as later
    // ones.
    auto made_before = logger("kestrovane_core::test::deflt");
    set_default_filter("info,kestrovane_core::test::deflt=warn");
    EXPECT_EQ(made_before->level(), spdlog::level::warn);
    EXPECT_EQ(logger("kestrovane_core::test::deflt::inner")->level(), spdlog::level::warn);
    EXPECT_EQ(logger("kestrovane_core::test::other")->level(), spdlog::level::info);
    set_default_filter("");
    EXPECT_EQ(made_before->level(), spdlog::level::info);
}

TEST(Log, SameTargetSameLogger) {
    // Compares the returned handles, not names: one target maps to one shared logger.
    EXPECT_EQ(logger("kestrovane_core::a"), logger("kestrovane_core::a"));
    EXPECT_NE(logger("kestrovane_core::a"), logger("kestrovane_core::b"));
}

}  // namespace
}  // namespace kestrovane::core::log
