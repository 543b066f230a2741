#pragma once

// The counters the engine loop and its output step add to as they work. The insights recorder
// reads them about once a second and resets them. A plain struct owned by the engine thread.

#include <cstdint>

#include "kestrovane/core/clock.hpp"

namespace kestrovane::engine {

struct LoopCounters {
    // The loop.
    core::Duration busy{};          // time the engine thread spent working, not waiting
    core::Duration ingest_total{};  // letterboxing and model inputs
    std::uint32_t ingest_count = 0;
    std::uint32_t captured = 0;      // frames taken from capture
    std::uint32_t skipped = 0;       // due frames passed over for a newer due one
    std::uint32_t dropped = 0;       // unchecked frames given up
    std::uint64_t pending_peak = 0;  // longest pending queue seen

    // The output step.
    core::Duration render_total{};  // rendering and delivery
    std::uint32_t render_count = 0;
    std::uint32_t sent = 0;      // output frames that came from capture (not re-renders)
    float latency_peak = 0;      // capture to output, ms
    float gap_peak = 0;          // between two outputs, ms
    std::uint32_t dense = 0;     // rendered while the scene check covered the whole frame
    std::uint32_t overflow = 0;  // covered whole because the rectangles could not be fitted
    std::uint64_t crops_peak = 0;
};

}  // namespace kestrovane::engine
