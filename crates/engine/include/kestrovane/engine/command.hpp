#pragma once

// The messages the UI sends the engine thread, strictly in sending order over an unbounded
// channel, so that a UI handler never blocks.

#include <memory>
#include <variant>

#include "kestrovane/core/settings.hpp"

namespace kestrovane::engine {

struct Command {
    // The whole settings record, copied: the engine applies what changed.
    struct Configure {
        std::unique_ptr<core::Settings> settings;
    };
    // Black out the output (true) or show it again; the last frame is re-rendered at once.
    struct Blackout {
        bool on = false;
    };
    // Empty the stream delay and go live.
    struct DiscardDelay {};
    // Empty the stream delay and let it build up again.
    struct RebuildDelay {};
    // End the loop; the engine thread returns. A closed command channel means the same.
    struct Stop {};

    std::variant<Configure, Blackout, DiscardDelay, RebuildDelay, Stop> message;
};

}  // namespace kestrovane::engine
