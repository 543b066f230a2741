#pragma once

// Every instant in the system comes from one monotonic clock that stops while the machine sleeps,
// so pacing and hold times are never thrown off by wall-clock changes.

#include <chrono>

namespace kestrovane::core {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;
using Duration = Clock::duration;

}  // namespace kestrovane::core
