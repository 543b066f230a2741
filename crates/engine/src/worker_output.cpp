// Rendering the censored output frame, delivering it, and publishing it to the UI.

#include "kestrovane/core/log.hpp"
#include "kestrovane/media/compositor/rects.hpp"
#include "worker.hpp"

namespace kestrovane::engine {
namespace {

constexpr const char* kTarget = "kestrovane_engine";

}  // namespace

// Draws one frame with its cover, passes it to the camera or the delay line, and publishes
// picture, rectangles and figures for the UI. An empty captured marks a re-render, which is left
// out of the sent count and the latency. If the compositor fails, nothing is sent and last_frame_
// stays as it was.
void Worker::render(std::shared_ptr<const media::StagedFrame> frame,
                    std::vector<core::CensorRect> rects, bool full_cover,
                    std::optional<core::Instant> captured, bool checked) {
    const core::Instant now0 = core::Clock::now();
    // Scene rectangles join here and not in rects_for(), so re-renders and fully covered frames
    // get them too. They are those active now, not at the capture time.
    if (settings_.protection_enabled && settings_.nudity_guard && settings_.scene_guard) {
        auto scene = scene_.active(now0);
        rects.insert(rects.end(), scene.begin(), scene.end());
        if (scene_.full_hold() && *scene_.full_hold() > now0) ++counters_.dense;
        counters_.crops_peak =
            std::max<std::uint64_t>(counters_.crops_peak, scene_.held_crops(now0));
    }

    media::RenderParams params;
    const auto fitted = media::fit_rects(rects);
    // Rectangles that cannot be fitted lead to a full cover, never to a frame with some of them
    // left out.
    if (!fitted) {
        ++counters_.overflow;
        params.full = true;
    } else {
        // With the FullFrame scope a single rectangle covers the whole picture, while an empty
        // list leaves it open unless full_cover is set.
        params.rects = *fitted;
        params.full =
            full_cover || (!rects.empty() && settings_.scope == core::CensorScope::FullFrame);
    }
    params.strength = settings_.strength;
    params.blackout = blackout_;
    params.style = core::style_code(settings_.style);
    params.color = settings_.censor_color;

    // Decides only whether the UI gets the buffer; with both flags off, the shared frame is
    // emptied further down.
    const bool keep = shared_->output_on.load(std::memory_order_relaxed) ||
                      shared_->preview_on.load(std::memory_order_relaxed);

    const core::Instant start = core::Clock::now();
    auto rendered = compositor_.render(*frame, params);
    if (!rendered) {
        KV_WARN(kTarget, "Render: {}", rendered.error().full_text());
        return;
    }
    media::PixelBuffer buffer = std::move(*rendered);

    // Without a delay, or while live, the buffer goes out at once. Otherwise an NV12 copy waits in
    // the delay line until delayed_output() sends it.
    if (settings_.stream_delay_ms == 0 || delay_live_) {
        send_output(buffer);
    } else if (vcam_) {
        // Not buffered without a camera: nobody would see the delayed frames.
        if (auto nv12 = buffer.to_nv12())
            delay_.intake(std::move(*nv12), buffer.width(), buffer.height(), core::Clock::now(),
                          delay::delay_for(settings_.stream_delay_ms));
    }

    const core::Instant now = core::Clock::now();
    counters_.render_total += now - start;
    ++counters_.render_count;
    output_rate_.count(now);
    if (captured) {
        ++counters_.sent;
        const float latency = millis_f32(now - *captured);
        latency_ms_ = latency_ms_ * 0.9f + latency * 0.1f;
        counters_.latency_peak = std::max(counters_.latency_peak, latency);
    }
    // Measured before last_frame_ is overwritten below, as it needs the time of the previous
    // render.
    if (last_frame_)
        counters_.gap_peak = std::max(counters_.gap_peak, millis_f32(now - last_frame_->rendered));
    const std::uint32_t width = frame->width();
    const std::uint32_t height = frame->height();
    // Holds the staged frame, not the rendered one, so that a re-render can apply other rectangles
    // or settings. The size is read above because the frame is moved away here.
    last_frame_ = LastFrame{std::move(frame), now, checked};

    std::optional<media::PixelBuffer> kept;
    if (keep) kept = std::move(buffer);
    // The buffer that goes out of the frame field is released outside the lock.
    std::optional<media::PixelBuffer> previous;
    {
        auto shown = shared_->frame();
        previous = std::exchange(*shown, std::move(kept));
    }
    previous.reset();
    // Worked out before the rectangles are moved into the shared state, after which the list can
    // no longer be relied on.
    const bool hidden = !rects.empty() || full_cover;
    *shared_->rects() = std::move(rects);
    {
        auto stats = shared_->stats();
        stats->capture_fps = capture_rate_.value();
        stats->output_fps = output_rate_.value();
        stats->scan_rate = scan_rate_.value();
        stats->inference_ms = inference_ms_;
        stats->latency_ms = latency_ms_;
        stats->pace_ms = millis_f32(pacer_.pace());
        stats->active_regions = params.rects.size();
        stats->nsfw_active = hidden;
        stats->output_size = {width, height};
    }
    if (keep && notify_) notify_();
}

// Shows the last frame again under the present settings. It does nothing before the first frame or
// while frames are pending, since those are left to release_pending().
void Worker::rerender() {
    if (!last_frame_ || !pending_.empty()) return;
    auto frame = last_frame_->frame;
    const bool checked = last_frame_->checked;
    if (!settings_.protection_enabled) {
        // A clean frame, as the user asked; blackout still applies.
        render(std::move(frame), {}, false, std::nullopt, checked);
        return;
    }
    // Asks for the rectangles held at this moment, whichever frame they came from. The checked
    // mark is passed on unchanged, so repeating a frame does not make it count as checked.
    auto rects = rects_for(*frame, regions::kAnyFrame, core::Clock::now(), /*look_ahead=*/false);
    const bool full_cover = rerender_covers_fully(check_states(), checked);
    render(std::move(frame), std::move(rects), full_cover, std::nullopt, checked);
}

// Does nothing without a camera. A failed send drops the camera, and connect_camera() then asks
// for a new one once the retry time has passed.
void Worker::send_output(const media::PixelBuffer& buffer) {
    if (!vcam_) return;
    auto sent = vcam_->send(buffer);
    if (sent) return;
    KV_WARN(kTarget, "Virtuelle Kamera: {}", sent.error().full_text());
    vcam_.reset();
    shared_->status()->vcam = VcamState::NotInstalled;
}

}  // namespace kestrovane::engine
