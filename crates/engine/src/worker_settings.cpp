// Applying a new settings record: only what changed is redone.

#include "kestrovane/core/log.hpp"
#include "kestrovane/engine/censor_image.hpp"
#include "kestrovane/engine/settings_changes.hpp"
#include "kestrovane/engine/text/scans.hpp"
#include "worker.hpp"

namespace kestrovane::engine {
namespace {

constexpr const char* kTarget = "kestrovane_engine";

// GCC 12 cannot see which alternative a job holds when it inlines the variant's destructor and
// warns that the other one's vectors may be uninitialised; the code is fine.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
void send_load_job(core::Sender<DetectJob>& jobs, DetectJob::Load load) {
    (void)jobs.send(DetectJob{load});
}
#pragma GCC diagnostic pop

media::CaptureConfig capture_config(const core::Settings& settings) {
    const OutputSize out = output_pixels(settings.resolution);
    return {out.width, out.height, core::frames_per_second(settings.frame_rate), true};
}

}  // namespace

void Worker::apply_settings(const core::Settings& settings, bool first) {
    const core::Settings old = std::exchange(settings_, settings.clone());
    const SettingsChanges changes = settings_changes(old, settings_, first);

    if (changes.reload_detector) {
        const OutputSize out = output_pixels(settings_.resolution);
        // The whole output for now; the first frame adapts it to the letterboxed content.
        const core::InputDims dims = core::input_dims_for(
            settings_.model, static_cast<float>(out.width), static_cast<float>(out.height));
        resize_detector(dims.width, dims.height);
    }
    if (changes.restart_capture) restart_capture();
    // Every time: the guard itself does nothing when the configuration is unchanged.
    text_.configure(settings_.text_guard ? TextConfig::from_settings(settings_) : TextConfig{},
                    text::max_side_for(settings_.model));
    if (changes.reload_image) set_censor_image();
    if (changes.reset_delay) {
        delay_.clear();
        delay_live_ = false;
        delay_clock_ = core::Clock::now();
        shared_->status()->delay_live = false;
    }
    if (settings_.virtual_camera) {
        vcam_next_try_ = core::Clock::now();
    } else {
        camera_link_.cancel();
        vcam_.reset();
        shared_->status()->vcam = VcamState::Off;
    }
}

void Worker::resize_detector(std::uint32_t width, std::uint32_t height) {
    detector_size_ = {width, height};
    detector_.clear_ready();
    send_load_job(detector_.jobs(), DetectJob::Load{settings_.model, width, height});
    // A run for the old size may still be answered: "veralteter Auftrag", or a result stored
    // like any other.
    awaiting_ = false;
    shared_->status()->detector_ready = false;
}

void Worker::restart_capture() {
    capture_.reset();
    pending_.clear();
    pacer_.reset();
    scans_.clear();
    scene_.reset_held();
    text_.clear();
    last_frame_.reset();
    while (frames_.try_recv()) {}

    {
        auto status = shared_->status();
        status->capturing = false;
        status->capture_error.reset();
        // Status before frame: the one nesting of Shared's locks.
        if (!settings_.source) shared_->frame()->reset();
    }
    if (!settings_.source) return;
    // Started without the status lock held: a source can take a while to start, and the UI
    // reads the status on its own thread.
    auto started = media::Capture::start(*settings_.source, capture_config(settings_), frame_sink_);
    if (started) {
        capture_ = std::move(*started);
        shared_->status()->capturing = true;
    } else {
        const std::string text = started.error().full_text();
        KV_WARN(kTarget, "Aufnahme fehlgeschlagen: {}", text);
        shared_->status()->capture_error = text;
    }
}

void Worker::set_censor_image() {
    std::optional<RgbaImage> image;
    if (settings_.censor_image) {
        auto loaded = load_censor_image(*settings_.censor_image);
        if (loaded)
            image = std::move(*loaded);
        else
            KV_WARN(kTarget, "Zensurbild {}: {}", settings_.censor_image->string(),
                    loaded.error().full_text());
    }
    std::optional<media::ImagePixels> pixels;
    if (image) pixels = media::ImagePixels{image->width, image->height, image->pixels};
    if (auto set = compositor_.set_image(pixels); !set)
        KV_WARN(kTarget, "Zensurbild: {}", set.error().full_text());
    rerender();
}

}  // namespace kestrovane::engine
