#pragma once

// What one read line holds: the configured words (short ones only as whole words), e-mail
// addresses and phone numbers, as stretches of the line's width.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "kestrovane/detect/spot.hpp"
#include "kestrovane/engine/text/messages.hpp"

namespace kestrovane::engine::text {

// A word spot scoring below this mean log score per character is no hit.
inline constexpr float kMinSpotScore = -2.0f;
// Words this short (white space not counted) must stand alone: inside a longer word they are
// too likely a part of another word.
inline constexpr std::size_t kWholeWordLength = 7;

// What the spotting looks for; read-only, shared by the spotting workers of one job.
struct SpotSetup {
    std::span<const detect::text::spot::Term> terms;
    const detect::text::spot::Charset* charset = nullptr;
    bool emails = false;
    bool phones = false;
    detect::text::spot::FormRules form{};
};

// The hits of one line of recogniser scores (T × C), `width` being its real width at recogniser
// height: the terms in order, then the patterns.
[[nodiscard]] std::vector<Span> spot_line(std::span<const float> scores, std::uint32_t width,
                                          const SpotSetup& setup);

}  // namespace kestrovane::engine::text
