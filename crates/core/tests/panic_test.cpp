/*
 * Checks the panic text directly, and the hook and the abort in child processes, since a panic
 * ends the process it happens in.
 */
#include "kestrovane/core/panic.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace kestrovane::core {
namespace {

TEST(Panic, DescriptionNamesFileLineColumnAndMessage) {
    // Taken once and passed on, so the expected line and column are those given to
    // panic_description.
    const auto here = std::source_location::current();
    const std::string text = panic_description("Fenster: kaputt", here);
    EXPECT_EQ(text, std::string(here.file_name()) + ":" + std::to_string(here.line()) + ":" +
                        std::to_string(here.column()) + ": Fenster: kaputt");
}

void announce(std::string_view description) noexcept {
    const std::string line = "hook saw [" + std::string(description) + "]\n";
    // Writes straight to the descriptor: the abort that follows would not flush buffered output.
    [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
}

TEST(PanicDeathTest, HandsTheDescriptionToTheHookThenAborts) {
    // The hook is set inside the child, so it never reaches the test process.
    EXPECT_DEATH(
        {
            set_panic_hook(announce);
            panic("kaputt");
        },
        "hook saw \\[.*panic_test.cpp:[0-9]+:[0-9]+: kaputt\\]");
}

TEST(PanicDeathTest, WithoutAHookTheDescriptionGoesToStandardError) {
    EXPECT_DEATH(
        {
            set_panic_hook(nullptr);
            panic("ohne Haken");
        },
        "panic_test.cpp:[0-9]+:[0-9]+: ohne Haken");
}

}  // namespace
}  // namespace kestrovane::core
