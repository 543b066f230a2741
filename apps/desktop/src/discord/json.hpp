#pragma once

// The few JSON texts the Discord connection exchanges. They are small and fixed in shape, so they
// are written by hand (compact, keys in the order Discord's examples use) rather than through a
// JSON library; replies are only checked for being well-formed, never read.

#include <cstdint>
#include <string>
#include <string_view>

#include "discord/presence.hpp"

namespace kestrovane::discord {

// `text` as a JSON string literal, quotes included. Valid UTF-8 passes through unchanged.
[[nodiscard]] std::string json_string(std::string_view text);

// {"v":1,"client_id":"<id>"}
[[nodiscard]] std::string handshake_payload(std::string_view client_id);

// What every activity command carries besides the presence.
struct ActivityContext {
    std::int64_t pid = 0;
    std::uint64_t start_ms = 0;  // wall-clock milliseconds since the Unix epoch
    std::string site_url;        // the button's link
};

// The SET_ACTIVITY command for `presence`; none makes the clear command (a null activity).
[[nodiscard]] std::string activity_payload(const PresenceMessage& presence,
                                           const ActivityContext& context, std::string_view nonce);

// A fresh random (version 4) UUID, hyphenated, lower case.
[[nodiscard]] std::string new_nonce();

// Whether `text` is one well-formed JSON value in valid UTF-8 (white space around it allowed).
// Nesting deeper than 64 levels counts as malformed, so a hostile reply cannot exhaust the stack.
[[nodiscard]] bool valid_json(std::string_view text);

}  // namespace kestrovane::discord
