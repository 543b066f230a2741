// The engine loop's side of the scene check: a pass for the frame just taken in, and the results
// the scene thread sends back.

#include <chrono>
#include <cstdint>
#include <limits>

#include "worker.hpp"

namespace kestrovane::engine {

void Worker::scene_check(OutputSize out, const Letterbox& box,
                         const std::shared_ptr<const media::StagedFrame>& staged) {
    scene_.ensure_started(compositor_);
    auto pass = scene_.next_pass(out.width, out.height, {box.x, box.y, box.width, box.height},
                                 core::Clock::now());
    if (pass) scene_.submit(pass->index, staged, std::move(pass->crops));
}

void Worker::take_scene_result() {
    core::Receiver<SceneResult>* results = scene_.results();
    if (!results) return;
    auto result = results->try_recv();
    if (!result) {
        if (result.error() == core::RecvError::Disconnected) scene_.results_closed();
        return;
    }
    const core::Instant now = core::Clock::now();
    const core::Duration hold = std::chrono::milliseconds(settings_.hold_ms);
    const auto boxes = regions::rects_at(scans_, std::numeric_limits<std::uint64_t>::max(), now,
                                         hold, /*look_ahead=*/false, /*margin=*/0);
    if (auto loaded = scene_.on_result(std::move(*result), boxes, hold, now)) {
        auto status = shared_->status();
        status->scene_ready = !loaded->error;
        status->scene_error = std::move(loaded->error);
    }
    shared_->stats()->scene_ms = scene_.scene_ms();
}

}  // namespace kestrovane::engine
