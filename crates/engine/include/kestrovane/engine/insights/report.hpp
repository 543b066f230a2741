#pragma once

// The insights report: a readable account of how the engine ran, for the user to hand in.

#include <string>
#include <string_view>

#include "kestrovane/core/settings.hpp"
#include "kestrovane/engine/shared.hpp"

namespace kestrovane::engine::insights {

// State, current numbers, the settings without their personal parts, a summary of the kept
// samples and their history second by second. `header` is printed as given near the top.
// Takes the stats, status and samples locks one after the other, each only to copy; formats
// outside them. Runs on the caller's thread.
[[nodiscard]] std::string report(Shared& shared, const core::Settings& settings,
                                 std::string_view header);

}  // namespace kestrovane::engine::insights
