// The engine loop's handling of commands, captured frames and detector results.

#include <type_traits>
#include <utility>

#include "kestrovane/core/log.hpp"
#include "kestrovane/engine/scans.hpp"
#include "worker.hpp"

namespace kestrovane::engine {
namespace {

constexpr const char* kTarget = "kestrovane_engine";

}  // namespace

// Applies one command on the engine thread and returns false for Stop alone, which ends run(). The
// static_assert in the last branch makes the build fail when a command type is added without a
// branch of its own.
bool Worker::handle_command(Command command) {
    return std::visit(
        [&](auto& message) -> bool {
            using T = std::decay_t<decltype(message)>;
            if constexpr (std::is_same_v<T, Command::Configure>) {
                if (message.settings) apply_settings(*message.settings, /*first=*/false);
            } else if constexpr (std::is_same_v<T, Command::Blackout>) {
                blackout_ = message.on;
                // Shows the change without waiting for a new frame. With frames pending,
                // rerender() does nothing, and the next frame rendered picks up blackout_ instead.
                rerender();
            } else if constexpr (std::is_same_v<T, Command::DiscardDelay> ||
                                 std::is_same_v<T, Command::RebuildDelay>) {
                // Both commands empty the buffer and restart the delay clock; they differ in what
                // follows. After a discard, render() sends straight to the camera and
                // end_of_pass() skips delayed_output(); after a rebuild, frames go through the
                // buffer again.
                const bool live = std::is_same_v<T, Command::DiscardDelay>;
                if (live)
                    KV_INFO(kTarget, "Stream-Verzögerung: Puffer verworfen, live weiter");
                else
                    KV_INFO(kTarget, "Stream-Verzögerung: wird wieder aufgebaut");
                delay_.clear();
                delay_live_ = live;
                delay_clock_ = core::Clock::now();
                shared_->status()->delay_live = live;
            } else {
                static_assert(std::is_same_v<T, Command::Stop>);
                return false;
            }
            return true;
        },
        command.message);
}

// Takes a snapshot of the settings and guards for the release and cover decisions. A check that
// has failed does not count as loading, so the two states stay apart for the code that reads them.
// Callers ask anew each time, since a result or a command may change the answer.
CheckStates Worker::check_states() const {
    CheckStates c;
    c.protection = settings_.protection_enabled;
    c.nudity = settings_.nudity_guard;
    c.detector_ready = detector_.ready();
    c.scene_loading = settings_.scene_guard && !scene_.ready() && !scene_.failed();
    c.text_active = text_.active();
    c.text_failed = text_.failed();
    c.text_loading = c.text_active && !text_.ready() && !c.text_failed;
    return c;
}

// Stages a captured frame, hands it to the checks and queues it; nothing is shown from here, as
// release_pending() decides that later. When ingest fails, the frame is counted as captured but
// gets no number and is not queued.
void Worker::take_frame(media::CapturedFrame captured) {
    const core::Instant t0 = core::Clock::now();
    capture_rate_.count(t0);
    const OutputSize out = output_pixels(settings_.resolution);
    ++counters_.captured;
    const Letterbox box = letterbox(captured.buffer.width(), captured.buffer.height(), out);
    const core::InputDims dims = core::input_dims_for(settings_.model, box.width, box.height);

    std::optional<std::pair<std::uint32_t, std::uint32_t>> request;
    if (settings_.protection_enabled && settings_.nudity_guard) {
        // The input size follows the letterboxed picture, not the whole output. The resize comes
        // before the ready() test below, so the request is made against the detector as it stands
        // after the change.
        if (std::pair{dims.width, dims.height} != detector_size_) {
            KV_INFO(kTarget, "Erkennung passt sich an den Bildinhalt an: {}×{}", dims.width,
                    dims.height);
            resize_detector(dims.width, dims.height);
        }
        // One detector run is outstanding at a time. Frames that arrive meanwhile are staged and
        // queued without an input of their own.
        if (!awaiting_ && detector_.ready()) request = std::pair{dims.width, dims.height};
    }

    auto ingested = compositor_.ingest(captured.buffer, out.width, out.height, request);
    // The captured buffer goes back to capture's pool as soon as the compositor has its copy.
    captured.buffer = media::PixelBuffer();
    if (!ingested) {
        KV_WARN(kTarget, "Ingest: {}", ingested.error().full_text());
    } else {
        auto& [staged_frame, input] = *ingested;
        // Counted up before use, so the first staged frame is number 1. The detector job, the text
        // check and the pending entry carry the same number, which is how later results are
        // matched to frames.
        ++seq_;
        if (input) {
            const float w = static_cast<float>(out.width);
            const float h = static_cast<float>(out.height);
            DetectJob::Run run;
            run.rgba = std::move(input->pixels);
            run.labels = settings_.labels;
            run.capture = captured.captured_at;
            // Scale and origin are divided by the output size, which makes them independent of the
            // resolution: an origin of 480 at a width of 1920 becomes 0.25.
            run.seq = seq_;
            run.map = {input->scale / w, input->scale / h, input->origin_x / w,
                       input->origin_y / h};
            // Down to half the threshold: the full one is applied with the recent boxes in view.
            run.threshold = settings_.threshold * 0.5f;
            (void)detector_.jobs().send(DetectJob{std::move(run)});
            // Cleared by a Done or Failed result in on_detect_result().
            awaiting_ = true;
        }
        auto staged = std::make_shared<const media::StagedFrame>(std::move(staged_frame));
        if (settings_.scene_guard && settings_.protection_enabled && settings_.nudity_guard &&
            !check_states().text_loading)
            scene_check(out, box, staged);
        if (settings_.protection_enabled)
            text_.on_frame(compositor_, seq_, captured.captured_at, staged);
        pending_.push_back(Pending{captured.captured_at, core::Clock::now(), std::move(staged),
                                   seq_, false, false});
        counters_.pending_peak = std::max<std::uint64_t>(counters_.pending_peak, pending_.size());
    }
    const core::Duration spent = core::Clock::now() - t0;
    counters_.ingest_total += spent;
    ++counters_.ingest_count;
    counters_.busy += spent;
}

void Worker::on_detect_result(DetectResult result) {
    std::visit(
        [&](auto& r) {
            using T = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<T, DetectResult::Loaded>) {
                auto status = shared_->status();
                status->detector_ready = !r.error.has_value();
                status->detector_error = r.error;
            } else if constexpr (std::is_same_v<T, DetectResult::Failed>) {
                // A failed run adds no scan, but the flag must still be cleared, or take_frame()
                // would not request another run.
                awaiting_ = false;
                KV_WARN(kTarget, "Erkennung: {}", r.error);
            } else {
                static_assert(std::is_same_v<T, DetectResult::Done>);
                awaiting_ = false;
                const core::Instant now = core::Clock::now();
                scan_rate_.count(now);
                // A moving average that starts at 0: with steady runs of 20 ms it reads 2, then
                // 3.8, then 5.42, and nears 20 only after many runs.
                inference_ms_ = inference_ms_ * 0.9f + millis_f32(r.inference) * 0.1f;
                const core::Duration hold = std::chrono::milliseconds(settings_.hold_ms);
                // The job asked for scores from half the threshold, 0.25 for a setting of 0.5. The
                // earlier scans help decide which of these stay, so this must come before the new
                // scan is inserted.
                auto kept = keep_with_memory(std::move(r.detections), scans_, r.capture,
                                             settings_.threshold, hold);
                // Filed under the frame's capture time and number, not the time the result
                // arrived, since rects_for() looks scans up by both.
                insert_scan(scans_, regions::Scan{std::move(kept), r.capture, r.seq});
                prune_scans(scans_, now);
            }
        },
        result.result);
}

}  // namespace kestrovane::engine
