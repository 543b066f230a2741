// The insights samples of a running engine: one a second, in order, with the loop's counts.

#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "engine_fixture.hpp"
#include "kestrovane/engine/insights/report.hpp"

namespace kestrovane::engine::testing {
namespace {

TEST_F(EngineTest, RecordsASampleEverySecondWhileItRuns) {
    const core::Settings settings = pattern_settings();
    start(settings);
    const auto samples = [&] { return *engine_->shared()->samples(); };
    ASSERT_TRUE(wait_until([&] { return samples().size() >= 3; }, kWaitLimit + 5s));

    const std::deque<insights::Sample> taken = samples();
    EXPECT_LE(taken.size(), insights::kKeptSamples);
    for (std::size_t i = 1; i < taken.size(); ++i) EXPECT_GT(taken[i].t, taken[i - 1].t) << i;
    // Frames came in, and the process has memory; the first seconds may still be loading.
    std::uint64_t captured = 0;
    for (const insights::Sample& s : taken) {
        captured += s.in;
        EXPECT_GT(s.ram, 0.0f);
        EXPECT_LE(s.busy, 100.0f);
        EXPECT_GE(s.syscpu, 0.0f);
        EXPECT_LE(s.syscpu, 100.0f);
    }
    EXPECT_GT(captured, 0u);

    const std::string text = insights::report(*engine_->shared(), settings, "");
    EXPECT_NE(text.find("\n## Verlauf (1 Zeile pro Sekunde)\n"), std::string::npos);
    EXPECT_NE(text.find("Bilder           "), std::string::npos) << text;
}

}  // namespace
}  // namespace kestrovane::engine::testing
