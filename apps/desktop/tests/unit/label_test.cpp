/*
 * Checks the texts shown for hotkeys and for stream delays, in English and German. Table-driven
 * tests pass each input to the label functions and compare the result with a fixed string. The
 * functions take no language argument: they read the one set through i18n, so a test must set it
 * before the call, and the fixture puts English back around every test.
 */
#include <gtest/gtest.h>

#include <string_view>

#include "hotkeys/label.hpp"
#include "kestrovane/core/i18n.hpp"
#include "view/main_model.hpp"

namespace {

using kestrovane::core::Language;
namespace i18n = kestrovane::core::i18n;

// The language outlives a single test, so it is reset on both sides: a test that ends in German
// cannot change what the next one sees.
class Labels : public ::testing::Test {
protected:
    void SetUp() override { i18n::set_language(Language::English); }
    void TearDown() override { i18n::set_language(Language::English); }
};

TEST_F(Labels, HotkeyLabels) {
    struct Case {
        std::string_view text;
        std::string_view english;
        std::string_view german;
    };
    // Labels are built token by token and joined with "+". Modifier aliases are mapped without
    // merging duplicates, so "cmd+meta" gives "Super+Super".
    const Case cases[] = {
        {"", "", ""},
        {"Mouse3", "Middle click", "Mittelklick"},
        {"Mouse4", "Mouse 4", "Maus 4"},
        {"Mouse5", "Mouse 5", "Maus 5"},
        // Only the exact strings name a mouse button.
        {"mouse4", "mouse4", "mouse4"},
        {"Mouse6", "Mouse6", "Mouse6"},
        {"Alt+Shift+KeyB", "Alt+Shift+B", "Alt+Shift+B"},
        {"Control+Super+F5", "Ctrl+Super+F5", "Ctrl+Super+F5"},
        {"option+ctrl+COMMAND+Digit7", "Alt+Ctrl+Super+7", "Alt+Ctrl+Super+7"},
        {"cmd+meta+SHIFT+Space", "Super+Super+Shift+Space", "Super+Super+Shift+Space"},
        {"Alt+PageUp", "Alt+PageUp", "Alt+PageUp"},
    };
    for (const auto& c : cases) {
        i18n::set_language(Language::English);
        EXPECT_EQ(kestrovane::hotkeys::hotkey_label(c.text), c.english) << c.text;
        i18n::set_language(Language::German);
        EXPECT_EQ(kestrovane::hotkeys::hotkey_label(c.text), c.german) << c.text;
    }
}

TEST_F(Labels, HotkeyTokenLabels) {
    struct Case {
        std::string_view token;
        std::string_view label;
    };
    // Modifier names match in any letter case, but the "Key" and "Digit" prefixes must match
    // exactly: "KeyB" loses its prefix, "keyB" stays whole. A bare prefix leaves an empty label.
    const Case cases[] = {
        {"alt", "Alt"},         {"OPTION", "Alt"},     {"Ctrl", "Ctrl"},     {"control", "Ctrl"},
        {"Shift", "Shift"},     {"Cmd", "Super"},      {"command", "Super"}, {"Meta", "Super"},
        {"super", "Super"},     {"KeyB", "B"},         {"Key", ""},          {"Ke", "Ke"},
        {"keyB", "keyB"},       {"KeyEnter", "Enter"}, {"Digit7", "7"},      {"Digit", ""},
        {"Digi", "Digi"},       {"digit7", "digit7"},  {"F5", "F5"},         {"", ""},
        {"ArrowUp", "ArrowUp"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kestrovane::hotkeys::hotkey_token_label(c.token), c.label) << c.token;
    }
}

TEST_F(Labels, DelayLabels) {
    struct Case {
        std::uint32_t ms;
        std::string_view english;
        std::string_view german;
    };
    // Milliseconds are cut to whole seconds, not rounded: 1999 gives 1 s, and anything below 1000
    // reads as off. The largest 32-bit value is 4294967 s, which is 71582 min and 47 s, so the sum
    // must not overflow on the way.
    const Case cases[] = {
        {0, "Off", "Aus"},
        {999, "Off", "Aus"},
        {1000, "+1 s", "+1 s"},
        {1999, "+1 s", "+1 s"},
        {30000, "+30 s", "+30 s"},
        {59999, "+59 s", "+59 s"},
        {60000, "+1:00 min", "+1:00 min"},
        {65000, "+1:05 min", "+1:05 min"},
        {90000, "+1:30 min", "+1:30 min"},
        {120000, "+2:00 min", "+2:00 min"},
        {4294967295u, "+71582:47 min", "+71582:47 min"},
    };
    for (const auto& c : cases) {
        i18n::set_language(Language::English);
        EXPECT_EQ(kestrovane::view::delay_label(c.ms), c.english) << c.ms;
        i18n::set_language(Language::German);
        EXPECT_EQ(kestrovane::view::delay_label(c.ms), c.german) << c.ms;
    }
}

}  // namespace
