#include "kestrovane/core/log.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <sstream>

namespace kestrovane::core::log {
namespace {

using spdlog::level::level_enum;

TEST(LogFilter, LevelForTarget) {
    struct Case {
        const char* filter;
        const char* target;
        level_enum expected;
    };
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
    for (level_enum level : {spdlog::level::info, spdlog::level::debug}) {
        target->set_level(level);  // the call site sees the change: it holds the same logger
        KV_DEBUG("kestrovane_core::test::filtered", "Wert: {}", costly());
    }
    target->set_level(old_level);
    remove_sink(sink);

    EXPECT_EQ(evaluated, 1);
    EXPECT_NE(out.str().find("Wert: teuer"), std::string::npos) << out.str();
}

TEST(Log, SameTargetSameLogger) {
    EXPECT_EQ(logger("kestrovane_core::a"), logger("kestrovane_core::a"));
    EXPECT_NE(logger("kestrovane_core::a"), logger("kestrovane_core::b"));
}

}  // namespace
}  // namespace kestrovane::core::log
