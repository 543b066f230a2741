/*
 * Checks the rules that take a frame from the pending queue to the output. mark_done flags frames
 * once the scans have reached them or nothing holds them back, next_release then decides about the
 * front frame, select_timeout bounds the wait until the next pass, and cover_for picks the
 * covering. The unchecked flag set while marking is what the cover decision reads later. Queues
 * run oldest first with ascending seq, and the tests pass in every instant, so limits can be hit
 * to the millisecond.
 */
#include "kestrovane/engine/release.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace kestrovane::engine {
namespace {

using namespace std::chrono_literals;

const core::Instant kStart = core::Instant{} + 1h;

// Frames seq 1..n captured 33 ms apart from kStart, queued 5 ms after capture.
PendingQueue frames(std::size_t n, bool done = false) {
    PendingQueue q;
    for (std::size_t i = 0; i < n; ++i) {
        const core::Instant capture = kStart + i * 33ms;
        // Capture and queue time differ on purpose: the pace runs from capture, while the age
        // limits run from queued, so mixing them up shifts a result by 5 ms.
        q.push_back(Pending{capture, capture + 5ms, nullptr, i + 1, done, false});
    }
    return q;
}

// The text and scene fields keep their defaults, and the tests rely on those meaning that no text
// check is active and no scene check is loading.
CheckStates all_ready() {
    CheckStates c;
    c.protection = true;
    c.nudity = true;
    c.detector_ready = true;
    return c;
}

std::vector<bool> done_flags(const PendingQueue& q) {
    std::vector<bool> flags;
    for (const Pending& p : q) flags.push_back(p.done);
    return flags;
}

TEST(ChecksLoading, CountsOnlyEnabledChecksThatHaveNotFinishedStarting) {
    struct Case {
        const char* name;
        CheckStates checks;
        bool loading;
    };
    CheckStates detector_loading = all_ready();
    detector_loading.detector_ready = false;
    // Copied from the loading state, so the detector is still not ready here and only the
    // switched-off check can make the result false.
    CheckStates nudity_off = detector_loading;
    nudity_off.nudity = false;
    CheckStates protection_off = detector_loading;
    protection_off.protection = false;
    CheckStates scene_loading = all_ready();
    scene_loading.scene_loading = true;
    CheckStates scene_behind_detector = detector_loading;
    scene_behind_detector.scene_loading = true;
    CheckStates text_loading = all_ready();
    text_loading.text_active = true;
    text_loading.text_loading = true;
    CheckStates text_failed = all_ready();
    text_failed.text_active = true;
    text_failed.text_failed = true;
    const Case cases[] = {
        {"all ready", all_ready(), false},
        {"detector loading", detector_loading, true},
        {"detector not needed with nudity off", nudity_off, false},
        {"nothing loads with protection off", protection_off, false},
        {"scene loading", scene_loading, true},
        {"scene loading behind a loading detector", scene_behind_detector, true},
        {"text loading", text_loading, true},
        {"a failed text check does not count", text_failed, false},
    };
    for (const Case& c : cases) EXPECT_EQ(checks_loading(c.checks), c.loading) << c.name;
}

TEST(DoneRule, WaitsForTheNewestScanToReachEachFrame) {
    struct Case {
        const char* name;
        std::optional<std::uint64_t> newest_scan;
        std::vector<bool> done;
    };
    // A frame is done when its seq is at or below that of the newest scan, so a scan of frame 2
    // also settles frame 1, and a scan of frame 9 settles all three although none of them was
    // scanned itself.
    const Case cases[] = {
        {"no scan yet", std::nullopt, {false, false, false}},
        {"scan of frame 2", 2, {true, true, false}},
        {"scan of a later frame", 9, {true, true, true}},
    };
    for (const Case& c : cases) {
        PendingQueue q = frames(3);
        DoneInputs in{all_ready(), true, c.newest_scan, std::nullopt};
        const auto oldest = mark_done(q, in);
        EXPECT_EQ(done_flags(q), c.done) << c.name;
        // Frame 1 is at the front and starts out not done, so a capture time comes back exactly
        // when its flag gets set.
        EXPECT_EQ(oldest.has_value(), c.done.front()) << c.name;
        if (oldest) {
            EXPECT_EQ(*oldest, kStart) << c.name;
        }
        for (const Pending& p : q) EXPECT_FALSE(p.unchecked) << c.name;
    }
}

TEST(DoneRule, AnActiveTextCheckHoldsFramesUntilItsScanReachesThem) {
    CheckStates checks = all_ready();
    checks.text_active = true;
    PendingQueue q = frames(3);
    // The detector has reached frame 3 but the text check only frame 1, so the slower of the two
    // decides and only frame 1 is done.
    mark_done(q, DoneInputs{checks, true, 3, 1});
    EXPECT_EQ(done_flags(q), (std::vector<bool>{true, false, false}));

    checks.text_failed = true;  // a failed check is ignored
    // The same queue is used again: frame 1 keeps its flag, and frames 2 and 3 now follow the
    // detector's scan alone.
    mark_done(q, DoneInputs{checks, true, 3, 1});
    EXPECT_EQ(done_flags(q), (std::vector<bool>{true, true, true}));
}

TEST(DoneRule, ReportsTheOldestFrameMarkedByThisCallOnly) {
    PendingQueue q = frames(3);
    // Frame 1 counts as marked by an earlier pass, so the result must be the capture time of frame
    // 2. The repeated call finds nothing left to mark and returns empty, which keeps one frame's
    // latency from being reported twice.
    q[0].done = true;
    const auto oldest = mark_done(q, DoneInputs{all_ready(), true, 3, std::nullopt});
    ASSERT_TRUE(oldest);
    EXPECT_EQ(*oldest, q[1].capture);
    EXPECT_FALSE(mark_done(q, DoneInputs{all_ready(), true, 3, std::nullopt}));
}

TEST(DoneRule, FramesNobodyChecksAreDoneAtOnceAndRememberedAsUnchecked) {
    struct Case {
        const char* name;
        CheckStates checks;
        bool scan_before_show;
        bool unchecked;
    };
    CheckStates loading = all_ready();
    loading.detector_ready = false;
    CheckStates off = all_ready();
    off.protection = false;
    const Case cases[] = {
        {"a check is loading", loading, true, true},
        {"protection off", off, true, true},
        // Not holding frames back is the user's choice: they go out with the scans at or before
        // them.
        {"scan before show off", all_ready(), false, false},
    };
    for (const Case& c : cases) {
        PendingQueue q = frames(2);
        ASSERT_TRUE(
            mark_done(q, DoneInputs{c.checks, c.scan_before_show, std::nullopt, std::nullopt}))
            << c.name;
        for (const Pending& p : q) {
            EXPECT_TRUE(p.done) << c.name;
            EXPECT_EQ(p.unchecked, c.unchecked) << c.name;
        }
    }
}

TEST(Release, LetsDoneFramesOutOncePacedAndOnlyTheNewestOfADueRun) {
    const core::Duration pace = 100ms;
    struct Case {
        const char* name;
        std::size_t pending;
        std::size_t done;  // how many of the oldest are done
        core::Duration t;  // after kStart
        ReleaseAction action;
    };
    // Frame 1 is due at 100 ms and frame 2, captured 33 ms later, at 133 ms. Frame 1 is skipped
    // only if frame 2 could go out in its place, which needs it both done and due: at 120 ms it is
    // not yet due, and at 140 ms it is due but not done, so frame 1 is output both times.
    const Case cases[] = {
        {"not due yet", 1, 1, 99ms, ReleaseAction::Wait},
        {"due exactly at capture plus pace", 1, 1, 100ms, ReleaseAction::Output},
        {"next one done but not due", 2, 2, 120ms, ReleaseAction::Output},
        {"next one due but not done", 2, 1, 140ms, ReleaseAction::Output},
        {"next one done and due", 2, 2, 133ms, ReleaseAction::Skip},
        {"nothing pending", 0, 0, 1s, ReleaseAction::Wait},
    };
    for (const Case& c : cases) {
        PendingQueue q = frames(c.pending);
        for (std::size_t i = 0; i < c.done; ++i) q[i].done = true;
        const core::Instant t = kStart + c.t;
        // The last render is put 10 ms back so that the one-second failsafe cannot decide a case.
        EXPECT_EQ(next_release(q, t, t, pace, t - 10ms), c.action) << c.name;
    }
}

TEST(Release, UncheckedFramesAreDroppedWhenOldOrCrowdedButNeverTheLastOne) {
    struct Case {
        const char* name;
        std::size_t pending;
        core::Duration age;  // of the oldest, since it was queued
        ReleaseAction action;
    };
    // Both limits are exclusive: 400 ms and 24 frames still wait, 401 ms and 25 frames drop. The
    // crowding cases use an age of 10 ms so that only the count can matter.
    const Case cases[] = {
        {"young", 3, 400ms, ReleaseAction::Wait},
        {"older than 400 ms", 3, 401ms, ReleaseAction::Drop},
        {"one alone is never dropped", 1, 600ms, ReleaseAction::Wait},
        {"24 waiting", 24, 10ms, ReleaseAction::Wait},
        {"25 waiting", 25, 10ms, ReleaseAction::Drop},
    };
    for (const Case& c : cases) {
        PendingQueue q = frames(c.pending);
        const core::Instant now = q.front().queued + c.age;
        // Rendered recently, so the failsafe is not due.
        EXPECT_EQ(next_release(q, now, now, 100ms, now - 10ms), c.action) << c.name;
    }
}

TEST(Release, FailsafeCoversTheOldestOnceNothingWentOutForASecond) {
    PendingQueue q = frames(1);
    const core::Instant queued = q.front().queued;
    // Before the first render the frame's own time in the queue counts.
    EXPECT_EQ(next_release(q, queued + 1s, queued + 1s, 0ms, std::nullopt), ReleaseAction::Wait);
    // No frame here is marked done, so the pace of 0 ms releases nothing, and a lone frame is not
    // dropped for its age. That leaves the failsafe, which needs strictly more than a second.
    EXPECT_EQ(next_release(q, queued + 1001ms, queued + 1001ms, 0ms, std::nullopt),
              ReleaseAction::Failsafe);
    // After it, the time since the last render.
    const core::Instant rendered = queued + 300ms;
    // By now the frame has been queued for 1300 ms, yet it waits: once something was rendered, its
    // own age no longer triggers the failsafe.
    EXPECT_EQ(next_release(q, rendered + 1s, rendered + 1s, 0ms, rendered), ReleaseAction::Wait);
    EXPECT_EQ(next_release(q, rendered + 1001ms, rendered + 1001ms, 0ms, rendered),
              ReleaseAction::Failsafe);
}

TEST(Release, AStalledDetectorGivesOneCoveredFramePerSecondAndDropsTheRest) {
    // Frames arrive every 33 ms and nothing is ever checked; walk the end-of-pass steps.
    PendingQueue q;
    // Starts as if a frame had just been rendered. Left empty, the failsafe would go by each
    // frame's own wait, which the 400 ms drop limit ends well before a second.
    std::optional<core::Instant> last_render = kStart;
    std::size_t failsafe = 0;
    std::size_t dropped = 0;
    std::size_t longest = 0;
    for (std::uint64_t i = 1; i <= 91; ++i) {  // three seconds
        const core::Instant now = kStart + i * 33ms;
        q.push_back(Pending{now, now, nullptr, i, false, false});
        // One pass can let several frames go, so the decision is repeated until it is Wait.
        // next_release only names the action; the caller has to remove the front frame, or the
        // same answer would come back forever.
        for (;;) {
            const ReleaseAction a = next_release(q, now, now, 0ms, last_render);
            if (a == ReleaseAction::Wait) break;
            q.pop_front();
            if (a == ReleaseAction::Failsafe) {
                ++failsafe;
                // Only a covered frame counts as a render. If drops moved this time as well, the
                // failsafe would keep being put off and the output would stand still.
                last_render = now;
            }
            if (a == ReleaseAction::Drop) ++dropped;
        }
        longest = std::max(longest, q.size());
    }
    // The failsafe needs more than 1000 ms, which at 33 ms steps means 31 frames or 1023 ms. It
    // fires at frames 31 and 62, and the next would be frame 93, past the end of the walk.
    EXPECT_GE(failsafe, 2u);
    EXPECT_LE(failsafe, 3u);
    EXPECT_GT(dropped, 60u);
    EXPECT_LE(longest, 14u);  // 400 ms of frames
}

TEST(SelectTimeout, TwoFramePeriodsUnlessTheOldestDoneFrameFallsDueSooner) {
    const core::Duration period = std::chrono::nanoseconds(16'666'668);
    PendingQueue none;
    EXPECT_EQ(select_timeout(none, 0ms, period, kStart), std::chrono::nanoseconds(33'333'336));

    PendingQueue waiting = frames(1);
    // The frame is not done, so its due time does not matter; only a new scan can move it on.
    EXPECT_EQ(select_timeout(waiting, 100ms, period, kStart), 2 * period);

    PendingQueue done = frames(1, true);
    // Due at capture plus pace, 20 ms after the start, with 5 ms gone: 15 ms remain, less than two
    // periods. With a pace of 100 ms the two periods are shorter and win. At 30 ms the frame is 10
    // ms overdue, and the timeout stops at zero instead of going negative.
    EXPECT_EQ(select_timeout(done, 20ms, period, kStart + 5ms), 15ms);
    EXPECT_EQ(select_timeout(done, 100ms, period, kStart), 2 * period);
    EXPECT_EQ(select_timeout(done, 20ms, period, kStart + 30ms), core::Duration::zero());
}

}  // namespace
}  // namespace kestrovane::engine

namespace kestrovane::engine {
namespace {

TEST(Cover, AFrameNothingCheckedGoesOutFullyCovered) {
    CheckStates ready;
    ready.protection = true;
    ready.nudity = true;
    ready.detector_ready = true;
    CheckStates loading = ready;
    loading.detector_ready = false;
    CheckStates off = ready;
    off.protection = false;

    Pending checked_frame;
    checked_frame.done = true;
    Pending unchecked_frame = checked_frame;
    unchecked_frame.unchecked = true;

    struct Case {
        const char* name;
        CheckStates checks;
        const Pending& frame;
        Cover cover;
        bool rerender_full;
    };
    // The current check states and the frame's own history both count. Protection off is the one
    // case where the two answers part: the frame goes out bare, but rendering it again covers it
    // fully, since nothing ever checked its content.
    const Case cases[] = {
        {"checked, all ready", ready, checked_frame, Cover::Rects, false},
        {"a check loading", loading, checked_frame, Cover::Full, true},
        // Marked done while the detector loaded, due after it became ready: no scan of its own.
        {"done while loading, due once ready", ready, unchecked_frame, Cover::Full, true},
        {"protection off", off, unchecked_frame, Cover::None, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cover_for(c.checks, c.frame), c.cover) << c.name;
        // The second argument says whether the frame was checked, the opposite of the stored flag,
        // hence the negation.
        EXPECT_EQ(rerender_covers_fully(c.checks, !c.frame.unchecked), c.rerender_full) << c.name;
    }
}

}  // namespace
}  // namespace kestrovane::engine
