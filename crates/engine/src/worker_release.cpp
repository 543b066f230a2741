// The end-of-pass step: mark checked frames, follow the pace, let due frames out (or drop them,
// or cover them when the checks fall too far behind), and keep the virtual camera connected.

#include "kestrovane/core/log.hpp"
#include "worker.hpp"

namespace kestrovane::engine {
namespace {

constexpr const char* kTarget = "kestrovane_engine";
constexpr auto kCameraRetry = std::chrono::seconds(2);

}  // namespace

// The order matters: the text watch may change what check_states() reports, marking uses those
// states, and the release relies on the marks and on the pace just updated. The clock is read
// again after the release because rendering takes time.
void Worker::end_of_pass() {
    const core::Instant t = core::Clock::now();
    watch_text(t);

    DoneInputs done;
    done.checks = check_states();
    done.scan_before_show = settings_.scan_before_show;
    if (!scans_.empty()) done.newest_scan = scans_.back().seq;
    done.newest_text_scan = text_.newest_scan();
    if (auto oldest = mark_done(pending_, done)) pacer_.frames_done(t, *oldest);

    release_pending(t);
    if (settings_.stream_delay_ms != 0 && !delay_live_) delayed_output(core::Clock::now());
    connect_camera(core::Clock::now());
    counters_.busy += core::Clock::now() - t;
    // Comes last so that the busy time of this pass is already in the counters when a sample is
    // taken.
    record_second();
}

void Worker::record_second() {
    // Copied in one statement, so the stats lock is not held while the samples are locked below.
    const Stats stats = *shared_->stats();
    // Lines the text models read (not taken from the cache) in the last finished scan.
    const std::uint64_t read = text_.fresh();
    if (auto sample = recorder_.tick(stats, read, counters_))
        insights::keep_sample(*shared_->samples(), *sample);
}

// Takes frames from the front of the queue until next_release() says to wait, so they leave in the
// order they were queued. The current time and the last render time are read again on each turn,
// since a render in the previous turn moves both; t stays at the start of the step.
void Worker::release_pending(core::Instant t) {
    for (;;) {
        const ReleaseAction action =
            next_release(pending_, t, core::Clock::now(), pacer_.pace(),
                         last_frame_ ? std::optional(last_frame_->rendered) : std::nullopt);
        if (action == ReleaseAction::Wait) return;
        Pending f = std::move(pending_.front());
        pending_.pop_front();
        switch (action) {
            case ReleaseAction::Skip:
                ++counters_.skipped;
                break;
            case ReleaseAction::Drop:
                ++counters_.dropped;
                break;
            case ReleaseAction::Failsafe:
                // The lock lasts for this statement only, as render() takes the stats lock itself.
                shared_->stats()->failsafe_frames += 1;
                render(std::move(f.staged), {}, /*full_cover=*/true, f.capture, /*checked=*/false);
                break;
            case ReleaseAction::Output:
                // The cover is chosen at release, not when the frame was queued, so a setting
                // changed in between applies to waiting frames as well.
                switch (cover_for(check_states(), f)) {
                    case Cover::None:
                        render(std::move(f.staged), {}, false, f.capture, /*checked=*/false);
                        break;
                    case Cover::Full:
                        shared_->stats()->failsafe_frames += 1;
                        render(std::move(f.staged), {}, true, f.capture, /*checked=*/false);
                        break;
                    case Cover::Rects: {
                        // Looks the rectangles up by the frame's own number and capture time, with
                        // later scans considered only when scan_before_show is set.
                        auto rects =
                            rects_for(*f.staged, f.seq, f.capture, settings_.scan_before_show);
                        render(std::move(f.staged), std::move(rects), false, f.capture,
                               /*checked=*/true);
                        break;
                    }
                }
                break;
            case ReleaseAction::Wait:
                return;
        }
    }
}

// Joins detector and text rectangles; overlaps are not merged here. The nudity setting gates the
// detector part alone, and the text guard is asked in either case.
std::vector<core::CensorRect> Worker::rects_for(const media::StagedFrame& frame, std::uint64_t seq,
                                                core::Instant at, bool look_ahead) const {
    const core::Duration hold = std::chrono::milliseconds(settings_.hold_ms);
    std::vector<core::CensorRect> rects;
    if (settings_.protection_enabled && settings_.nudity_guard)
        rects = regions::rects_at(scans_, seq, at, hold, look_ahead, settings_.censor_area);
    auto text = text_.rects_at(seq, at, hold, look_ahead, frame.width(), frame.height());
    rects.insert(rects.end(), text.begin(), text.end());
    return rects;
}

// Collects the outcome of an earlier attempt first, then starts a new one if there is still no
// camera, none is under way and the retry time has come.
void Worker::connect_camera(core::Instant now) {
    if (!settings_.virtual_camera) return;
    // The attempt runs on the link's own thread: a camera program that does not answer must not
    // hold up the output.
    if (auto outcome = camera_link_.take_outcome()) {
        if (*outcome) {
            vcam_ = std::move(**outcome);
            shared_->status()->vcam = VcamState::Connected;
        } else {
            KV_DEBUG(kTarget, "Virtuelle Kamera nicht verfügbar: {}", outcome->error().full_text());
            shared_->status()->vcam = VcamState::NotInstalled;
        }
    }
    if (!vcam_ && !camera_link_.in_flight() && now >= vcam_next_try_) {
        // Counted from the start of an attempt: one begun at 10 s that fails at 10.5 s is repeated
        // from 12 s on, while one that takes 3 s may be followed by the next at once.
        vcam_next_try_ = now + kCameraRetry;
        (void)camera_link_.request();
    }
}

}  // namespace kestrovane::engine
