/*
 * Builds the engine's worker, runs its wait loop and takes it down. A pass of the loop collects
 * the channels that are open at that moment, waits for one of them or for the timeout, and handles
 * a single message or shows the last frame again. The end-of-pass step follows in either case, and
 * it is there that queued frames leave. A stop command or a disconnected command channel ends the
 * loop.
 */
#include "worker.hpp"

#include <utility>

#include "kestrovane/core/log.hpp"

namespace kestrovane::engine {
namespace {

// Frames arriving while the loop is busy wait here; the newest two are kept.
constexpr std::size_t kFrameHandOff = 2;

}  // namespace

Worker::Worker(media::Compositor compositor, std::shared_ptr<Shared> shared, Notify notify)
    : compositor_(std::move(compositor)),
      detector_(DetectorThread::spawn()),
      capture_rate_(core::Clock::now()),
      scan_rate_(core::Clock::now()),
      output_rate_(core::Clock::now()),
      shared_(std::move(shared)),
      notify_(std::move(notify)) {
    auto [sink, frames] = media::FrameSink::create(kFrameHandOff);
    frame_sink_ = std::move(sink);
    frames_ = std::move(frames);
    const core::Instant now = core::Clock::now();
    // Due at once, so connect_camera() may make its first attempt in the first pass.
    vcam_next_try_ = now;
    delay_clock_ = now;
}

core::Result<std::unique_ptr<Worker>> Worker::create(core::Settings settings,
                                                     std::shared_ptr<Shared> shared,
                                                     Notify notify) {
    auto compositor = KV_TRY(media::Compositor::create());
    // Read before the compositor and the shared state are moved into the worker by the next
    // statement.
    shared->stats()->gpu = compositor.device_name();
    std::unique_ptr<Worker> worker(
        new Worker(std::move(compositor), std::move(shared), std::move(notify)));
    worker->apply_settings(settings, /*first=*/true);
    return worker;
}

Worker::~Worker() {
    // Members are destroyed in reverse order of declaration, which would otherwise take down
    // pending_, camera_link_ and the guards while capture_ still existed.
    capture_.reset();
    vcam_.reset();
}

void Worker::run(core::Receiver<Command>& commands) {
    enum Source : std::uint8_t { kCommands, kFrames, kDetector, kScene, kText };
    // The two vectors are filled in step, so the index that select_any returns for the one names
    // the source in the other. Positions shift: with the detector closed and the scene check open,
    // index 2 is the scene.
    std::vector<core::channel_detail::StateBase*> set;
    std::vector<Source> sources;
    for (;;) {
        set.clear();
        sources.clear();
        set.push_back(commands.select_state());
        sources.push_back(kCommands);
        set.push_back(frames_.select_state());
        sources.push_back(kFrames);
        if (detector_results_open_) {
            set.push_back(detector_.results().select_state());
            sources.push_back(kDetector);
        }
        if (auto* scene = scene_.results()) {
            set.push_back(scene->select_state());
            sources.push_back(kScene);
        }
        if (auto* text = text_.results()) {
            set.push_back(text->select_state());
            sources.push_back(kText);
        }

        const core::Instant now = core::Clock::now();
        const core::Duration timeout =
            select_timeout(pending_, pacer_.pace(), frame_period(settings_.frame_rate), now);
        const auto ready = core::select_any(now + timeout, set);
        if (!ready) {
            rerender();
        } else {
            switch (sources[*ready]) {
                case kCommands: {
                    auto command = commands.try_recv();
                    // A wake-up with nothing to read is no error; the pass simply goes on to its
                    // end.
                    if (!command) {
                        if (command.error() == core::RecvError::Disconnected) return;
                        break;
                    }
                    // Returning here skips end_of_pass(), so frames still queued at a stop are not
                    // shown.
                    if (!handle_command(std::move(*command))) return;
                    break;
                }
                case kFrames:
                    if (auto frame = frames_.try_recv()) take_frame(std::move(*frame));
                    break;
                case kDetector: {
                    auto result = detector_.results().try_recv();
                    // Disconnected takes the detector out of the wait set from the next pass on,
                    // so a dead channel cannot keep waking the loop.
                    if (result)
                        on_detect_result(std::move(*result));
                    else if (result.error() == core::RecvError::Disconnected)
                        detector_results_open_ = false;
                    break;
                }
                case kScene:
                    take_scene_result();
                    break;
                case kText:
                    take_text_result();
                    break;
            }
        }
        // Also runs after a timeout, because a queued frame can fall due without a message
        // arriving.
        end_of_pass();
    }
}

}  // namespace kestrovane::engine
