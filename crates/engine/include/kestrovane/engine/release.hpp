#pragma once

// Holding frames back until they are checked, and letting them go.
//
// Every ingested frame waits in the pending queue until every check the settings ask for has
// looked at it or at a later frame (it is "done"); then it waits for its capture time plus the
// pace and goes out with the rectangles that hold for it. A frame that cannot be checked in time
// is dropped while newer ones wait, and when nothing went out for a second the oldest goes out
// fully covered (the failsafe). So a frame reaches the output checked, fully covered, or not at
// all.
//
// These are the pure decisions of that step; the worker applies them. Engine thread only.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>

#include "kestrovane/core/clock.hpp"
#include "kestrovane/media/compositor/compositor.hpp"

namespace kestrovane::engine {

// One ingested frame waiting for its checks.
struct Pending {
    core::Instant capture;  // stamped by the capture source
    core::Instant queued;   // when it entered the queue: the drop and failsafe ages count from it
    std::shared_ptr<const media::StagedFrame> staged;
    std::uint64_t seq = 0;
    bool done = false;
    // Done without its checks having looked at it (they were loading, or protection was off).
    // Should protection be on when it is released, it goes out fully covered: no scan exists for
    // it, so its own rectangles cannot be known.
    bool unchecked = false;
};

using PendingQueue = std::deque<Pending>;

// Readiness of the checks, as the done rule and the output step see it.
struct CheckStates {
    bool protection = false;  // protection_enabled
    bool nudity = false;      // nudity_guard
    bool detector_ready = false;
    bool scene_loading = false;  // scene check on and neither ready nor failed
    bool text_active = false;    // the text check has something to look for
    bool text_loading = false;   // active and neither ready nor failed
    bool text_failed = false;
};

// An enabled check has not finished starting: frames are then not held back but go out fully
// covered. A failed check does not count; the working ones still cover what they find.
[[nodiscard]] bool checks_loading(const CheckStates& checks);

// What the done rule needs besides the check states.
struct DoneInputs {
    CheckStates checks;
    bool scan_before_show = true;
    std::optional<std::uint64_t> newest_scan;       // seq of the newest detector scan
    std::optional<std::uint64_t> newest_text_scan;  // seq of the newest completed text scan
};

// Marks frames done: all at once when protection is off, a check is loading or frames are not
// held back; otherwise oldest first while the newest scans reach them. Returns the capture time
// of the oldest frame marked by this call.
std::optional<core::Instant> mark_done(PendingQueue& pending, const DoneInputs& inputs);

enum class ReleaseAction {
    Wait,      // the oldest frame is not due yet, or must wait for its checks
    Skip,      // the oldest is due but so is the next one: only the newest due frame goes out
    Output,    // the oldest goes out
    Failsafe,  // the oldest, unchecked, goes out fully covered: nothing went out for a second
    Drop,      // the oldest, unchecked, is given up: too old or too many waiting
};

inline constexpr auto kFailsafeAfter = std::chrono::seconds(1);
inline constexpr auto kDropAfter = std::chrono::milliseconds(400);
inline constexpr std::size_t kDropAtPending = 25;

// The next step for the oldest pending frame. `t` is the instant the end-of-pass step began
// (dueness is measured against it); `now` is read afresh for the ages of unchecked frames.
// `last_render` is when a frame last went out, none before the first.
[[nodiscard]] ReleaseAction next_release(const PendingQueue& pending, core::Instant t,
                                         core::Instant now, core::Duration pace,
                                         std::optional<core::Instant> last_render);

// How a done frame goes out.
enum class Cover {
    None,   // protection off: the frame as it is
    Full,   // nothing looked at it: fully covered, counted as a failsafe frame
    Rects,  // with the rectangles its checks found
};

// A frame marked done while a check was still loading (or protection was off) has no scan of its
// own, even when that check is ready by the time the frame is due: it goes out fully covered.
[[nodiscard]] Cover cover_for(const CheckStates& checks, const Pending& frame);

// Whether a re-render of the last output frame must cover it fully: while a check is loading, and
// for a frame nothing ever checked (a failsafe frame, or one that went out while protection was
// off), whatever is held now.
[[nodiscard]] bool rerender_covers_fully(const CheckStates& checks, bool frame_was_checked);

// How long the loop may wait for messages: two frame periods, less when the oldest frame is done
// and falls due sooner, zero when it is already due.
[[nodiscard]] core::Duration select_timeout(const PendingQueue& pending, core::Duration pace,
                                            core::Duration period, core::Instant now);

}  // namespace kestrovane::engine
