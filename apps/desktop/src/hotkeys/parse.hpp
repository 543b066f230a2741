#pragma once

// The keyboard form of a hotkey string: modifiers joined by "+", then exactly one key named as in
// the W3C UI Events `code` values ("KeyB", "Digit7", "F5", "PageUp"). Case does not matter. The
// result names the key by its X keysym, so nothing here needs a connection to the server.

#include <cstdint>
#include <string_view>

#include "kestrovane/core/error.hpp"

namespace kestrovane::hotkeys {

// Modifier bits of a parsed combination (not X's masks: the service maps them).
inline constexpr std::uint8_t kModAlt = 1;
inline constexpr std::uint8_t kModControl = 2;
inline constexpr std::uint8_t kModShift = 4;
inline constexpr std::uint8_t kModSuper = 8;

struct Hotkey {
    std::uint8_t modifiers = 0;
    std::uint32_t keysym = 0;

    friend bool operator==(const Hotkey&, const Hotkey&) = default;
};

// Fails with a text naming the fault: an empty token, an unrecognised key name, a second key, a
// modifier after the key, or no key at all.
[[nodiscard]] core::Result<Hotkey> parse_hotkey(std::string_view text);

}  // namespace kestrovane::hotkeys
