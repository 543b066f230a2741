#pragma once

// Which kind tab lists a source, and which icon its row shows. The tab follows the kind of
// capture (the test pattern stands in for a screen, so it sits with the displays); the icon
// follows the variant itself, so the test pattern is still told apart in that tab.

#include <cstdint>
#include <string_view>

#include "kestrovane/core/types.hpp"

namespace kestrovane::view::panels {

// 0 displays (and the test pattern), 1 windows, 2 cameras.
[[nodiscard]] std::uint8_t source_kind(const core::SourceId& id);

// "monitor", "window", "camera" or "sparkles".
[[nodiscard]] std::string_view source_icon(const core::SourceId& id);

}  // namespace kestrovane::view::panels
