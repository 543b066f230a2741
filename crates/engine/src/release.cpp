/*
 * Decides when a captured frame goes out and how much of it is covered. mark_done walks the queue
 * and marks the frames whose checks have caught up, next_release picks an action for the frame at
 * the head, and select_timeout bounds the wait until that frame is due. The cover functions share
 * the loading test with mark_done, so frames let through during loading are also covered fully.
 * Only mark_done changes the queue's frames, through done and unchecked.
 */
#include "kestrovane/engine/release.hpp"

#include <algorithm>

namespace kestrovane::engine {

// Only checks that are switched on count: with nudity off, a detector that is not ready holds
// nothing up.
bool checks_loading(const CheckStates& c) {
    if (!c.protection) return false;
    if (c.nudity && !c.detector_ready) return true;
    if (c.nudity && c.detector_ready && c.scene_loading) return true;
    return c.text_active && c.text_loading;
}

std::optional<core::Instant> mark_done(PendingQueue& pending, const DoneInputs& in) {
    const CheckStates& c = in.checks;
    std::optional<core::Instant> oldest;
    auto mark = [&](Pending& f) {
        if (!oldest) oldest = f.capture;
        f.done = true;
    };

    const bool loading = checks_loading(c);
    // Three cases mark every waiting frame at once, but only the first two set unchecked. With
    // scan_before_show off alone the flag stays false, and cover_for can still choose rectangles.
    if (!c.protection || loading || !in.scan_before_show) {
        for (Pending& f : pending) {
            if (f.done) continue;
            // Nothing will ever check these frames; remember it for the moment they go out.
            f.unchecked = !c.protection || loading;
            mark(f);
        }
        return oldest;
    }

    const bool wait_detector = c.nudity;
    // A failed text check is not waited for, since no newer text scan might ever arrive to release
    // the frames.
    const bool wait_text = c.text_active && !c.text_failed;
    for (Pending& f : pending) {
        if (f.done) continue;
        // The first frame without a recent enough scan ends the walk, so the later ones wait too.
        // With newest_scan at 7, frames 6 and 7 pass this test and 8 stops.
        if (wait_detector && !(in.newest_scan && *in.newest_scan >= f.seq)) break;
        if (wait_text && !(in.newest_text_scan && *in.newest_text_scan >= f.seq)) break;
        mark(f);
    }
    return oldest;
}

ReleaseAction next_release(const PendingQueue& pending, core::Instant t, core::Instant now,
                           core::Duration pace, std::optional<core::Instant> last_render) {
    if (pending.empty()) return ReleaseAction::Wait;
    const Pending& f = pending.front();
    if (f.done) {
        if (t < f.capture + pace) return ReleaseAction::Wait;
        if (pending.size() >= 2) {
            const Pending& next = pending[1];
            // The head is skipped once its successor is due as well. With a pace of 100 ms and
            // captures at 0 and 33 ms, the head is output at 120 ms but skipped at 133 ms.
            if (next.done && t >= next.capture + pace) return ReleaseAction::Skip;
        }
        return ReleaseAction::Output;
    }
    const core::Duration age = now - f.queued;
    // Silence runs from the last render, or from the frame's queueing if nothing was rendered yet.
    // It is tested before dropping, so the failsafe takes precedence.
    const bool silent = last_render ? now - *last_render > kFailsafeAfter : age > kFailsafeAfter;
    if (silent) return ReleaseAction::Failsafe;
    // Dropping needs a second frame in the queue, so the last one left is kept.
    if ((age > kDropAfter || pending.size() >= kDropAtPending) && pending.size() >= 2)
        return ReleaseAction::Drop;
    return ReleaseAction::Wait;
}

Cover cover_for(const CheckStates& checks, const Pending& frame) {
    if (!checks.protection) return Cover::None;
    if (checks_loading(checks) || frame.unchecked) return Cover::Full;
    return Cover::Rects;
}

bool rerender_covers_fully(const CheckStates& checks, bool frame_was_checked) {
    return checks_loading(checks) || !frame_was_checked;
}

core::Duration select_timeout(const PendingQueue& pending, core::Duration pace,
                              core::Duration period, core::Instant now) {
    const core::Duration longest = 2 * period;
    // A head that is not done has no due time yet, so the wait is the full two periods.
    if (pending.empty() || !pending.front().done) return longest;
    const core::Instant due = pending.front().capture + pace;
    if (due <= now) return core::Duration::zero();
    return std::min(longest, due - now);
}

}  // namespace kestrovane::engine
