#pragma once

// What the streamer's Discord profile shows, and the main view's rule for when a new one goes to
// the Discord thread.

#include <optional>
#include <string>

#include "kestrovane/core/channel.hpp"
#include "kestrovane/core/settings.hpp"

namespace kestrovane::discord {

struct Presence {
    std::string details;
    std::string state;
    std::string button;  // the label of the one link button
    bool operator==(const Presence&) const = default;
};

// One message on the presence channel: a presence to show, or none to show nothing.
using PresenceMessage = std::optional<Presence>;
using PresenceSender = core::Sender<PresenceMessage>;
using PresenceReceiver = core::Receiver<PresenceMessage>;

// What the view last put into the channel. The outer "nothing" means nothing was sent yet, which
// is not the same as having sent none: the first update must go out even when it is none.
using SentPresence = std::optional<PresenceMessage>;

// The presence for the current state, none when the streamer switched the Discord status off.
// Texts in the current UI language.
[[nodiscard]] PresenceMessage build_presence(const core::Settings& settings, bool blackout);

// Whether `next` must be sent after `last`: always when nothing was sent yet, else only when it
// differs (none equals none).
[[nodiscard]] bool presence_changed(const SentPresence& last, const PresenceMessage& next);

}  // namespace kestrovane::discord
