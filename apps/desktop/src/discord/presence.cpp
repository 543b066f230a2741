/*
 * Turns the settings and the black-out flag into the texts of the Discord status, and compares the
 * result with what was last sent so that repeats can be dropped.
 */
#include "discord/presence.hpp"

#include "kestrovane/core/i18n.hpp"

namespace kestrovane::discord {

using core::i18n::tr;

PresenceMessage build_presence(const core::Settings& settings, bool blackout) {
    // Tested before the black-out, so a switched-off status stays none even then.
    if (!settings.discord_presence) return std::nullopt;
    std::string_view state;
    // Black-out wins over everything: the stream shows nothing at all then.
    if (blackout)
        state = tr("Blackout", "Blackout");
    else if (!settings.protection_enabled)
        state = tr("Protection off", "Schutz aus");
    else if (!settings.source)
        state = tr("Getting ready", "Bereitet sich vor");
    else
        state = tr("Protected by on-device AI", "Geschützt durch lokale KI");
    return Presence{
        .details =
            std::string(tr("Streaming mature games safely", "Streamt Spiele mit Nacktheit sicher")),
        .state = std::string(state),
        .button = std::string(tr("Get Kestrovane", "Kestrovane holen")),
    };
}

bool presence_changed(const SentPresence& last, const PresenceMessage& next) {
    // The first test guards the dereference; after it, two optionals are compared, texts included.
    return !last || *last != next;
}

}  // namespace kestrovane::discord
