#pragma once

#include <stop_token>

#include "kestrovane/core/clock.hpp"

namespace kestrovane::media {

/// Sleeps until `deadline` unless a stop is requested first, so that a stopping thread does not
/// sleep out its frame period. True when it slept until the deadline, false on a stop.
bool sleep_until(const std::stop_token& stop, core::Instant deadline);

}  // namespace kestrovane::media
