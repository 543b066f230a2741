// What the Discord profile shows for the protection state, and when the view sends it.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "discord/presence.hpp"
#include "kestrovane/core/i18n.hpp"

namespace kestrovane::discord {
namespace {

// Checks how settings and the black-out flag become the presence texts, and when a new presence
// differs enough from the last one to be sent. The language is global state that the texts depend
// on, so the fixture sets English before each of its tests and restores it afterwards, even when a
// test switched to German or stopped early. The comparison tests use literal texts and need no
// fixture.
class PresenceTest : public ::testing::Test {
protected:
    void SetUp() override { core::i18n::set_language(core::Language::English); }
    void TearDown() override { core::i18n::set_language(core::Language::English); }
};

struct StateCase {
    const char* name;
    bool discord_presence;
    bool blackout;
    bool protection;
    bool source;
    std::optional<std::string> state;  // none: no presence at all
};

TEST_F(PresenceTest, TheStateFollowsTheFirstRuleThatApplies) {
    // The rules apply in the order switched off, black-out, protection off, no source, protected.
    // Rows with several conditions at once pin that order: with protection and source both false,
    // the result is "Protection off", not "Getting ready".
    const StateCase cases[] = {
        {"switched off", false, false, true, true, std::nullopt},
        {"switched off wins over black-out", false, true, false, false, std::nullopt},
        {"black-out", true, true, true, true, "Blackout"},
        {"black-out wins over protection off", true, true, false, true, "Blackout"},
        {"black-out wins over no source", true, true, true, false, "Blackout"},
        {"protection off", true, false, false, true, "Protection off"},
        {"protection off wins over no source", true, false, false, false, "Protection off"},
        {"no source", true, false, true, false, "Getting ready"},
        {"protected", true, false, true, true, "Protected by on-device AI"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        core::Settings settings;
        settings.discord_presence = c.discord_presence;
        settings.protection_enabled = c.protection;
        // Without this assignment the source keeps its default, which the "no source" rows rely on
        // counting as none.
        if (c.source) settings.source = core::SourceId::test_pattern();
        const PresenceMessage presence = build_presence(settings, c.blackout);
        // A mismatch ends the test here, so past the next line both optionals hold a value and can
        // be dereferenced.
        ASSERT_EQ(presence.has_value(), c.state.has_value());
        if (!presence) continue;
        EXPECT_EQ(presence->state, *c.state);
        EXPECT_EQ(presence->details, "Streaming mature games safely");
        EXPECT_EQ(presence->button, "Get Kestrovane");
    }
}

TEST_F(PresenceTest, TextsFollowTheLanguage) {
    core::i18n::set_language(core::Language::German);
    // Only the source is set: the expected text also depends on presence and protection being on
    // by default.
    core::Settings settings;
    settings.source = core::SourceId::test_pattern();
    EXPECT_EQ(build_presence(settings, false),
              (Presence{"Streamt Spiele mit Nacktheit sicher", "Geschützt durch lokale KI",
                        "Kestrovane holen"}));
    settings.protection_enabled = false;
    EXPECT_EQ(build_presence(settings, false)->state, "Schutz aus");
}

TEST(PresenceChange, OnlyChangesAndTheFirstUpdateGoOut) {
    // Each variant differs from this one in a single field, so a comparison that left out a field
    // would fail its row.
    const Presence a{"d", "Protected", "b"};
    const Presence other_state{"d", "Blackout", "b"};
    const Presence other_details{"x", "Protected", "b"};
    const Presence other_button{"d", "Protected", "x"};
    struct Case {
        const char* name;
        // Two layers of optional: an empty outer one means nothing was sent yet, while a held
        // PresenceMessage{} means the last update was "no presence".
        SentPresence last;
        PresenceMessage next;
        bool send;
    };
    // The first and third rows differ only in that layer: "no presence" goes out as the first
    // update, but is not repeated once it has been sent.
    const Case cases[] = {
        {"nothing yet, then none", std::nullopt, std::nullopt, true},
        {"nothing yet, then a presence", std::nullopt, a, true},
        {"none again", PresenceMessage{}, std::nullopt, false},
        {"none, then a presence", PresenceMessage{}, a, true},
        {"a presence, then none", PresenceMessage{a}, std::nullopt, true},
        {"the same presence", PresenceMessage{a}, a, false},
        {"another state", PresenceMessage{a}, other_state, true},
        {"other details", PresenceMessage{a}, other_details, true},
        {"another button", PresenceMessage{a}, other_button, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(presence_changed(c.last, c.next), c.send);
    }
}

}  // namespace
}  // namespace kestrovane::discord
