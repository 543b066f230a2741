#pragma once

// The engine thread's whole working state and its loop. Lives on the engine thread only; nothing
// here is locked except the fields of Shared.
//
// One pass of the loop: wait (at most two frame periods, less when the oldest checked frame
// falls due) for a command, a captured frame or a detector result; handle it, or re-render the
// last frame on a timeout; then the end-of-pass step lets checked frames out.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "kestrovane/core/channel.hpp"
#include "kestrovane/core/clock.hpp"
#include "kestrovane/core/error.hpp"
#include "kestrovane/core/settings.hpp"
#include "kestrovane/engine/camera_link.hpp"
#include "kestrovane/engine/command.hpp"
#include "kestrovane/engine/counters.hpp"
#include "kestrovane/engine/delay_line.hpp"
#include "kestrovane/engine/detector_thread.hpp"
#include "kestrovane/engine/insights/recorder.hpp"
#include "kestrovane/engine/intake.hpp"
#include "kestrovane/engine/pacing.hpp"
#include "kestrovane/engine/regions.hpp"
#include "kestrovane/engine/release.hpp"
#include "kestrovane/engine/scene_guard.hpp"
#include "kestrovane/engine/shared.hpp"
#include "kestrovane/engine/text_guard.hpp"
#include "kestrovane/media/capture/capture.hpp"
#include "kestrovane/media/compositor/compositor.hpp"
#include "kestrovane/media/frame.hpp"
#include "kestrovane/vcam/virtual_camera.hpp"

namespace kestrovane::engine {

// The engine's threads get the platform's usual 2 MiB stack.
inline constexpr std::size_t kWorkerStackSize = 2 * 1024 * 1024;

class Worker {
public:
    // Builds the compositor, the frame hand-off, the detector thread and the rest, then applies
    // the settings for the first time (capture starts, the model starts loading). Fails only when
    // the compositor cannot be made.
    static core::Result<std::unique_ptr<Worker>> create(core::Settings settings,
                                                        std::shared_ptr<Shared> shared,
                                                        Notify notify);

    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;
    // Stops capture first, so no frame arrives into a half-dismantled worker.
    ~Worker();

    // Until Command::Stop or until every command sender is gone.
    void run(core::Receiver<Command>& commands);

private:
    Worker(media::Compositor compositor, std::shared_ptr<Shared> shared, Notify notify);

    // The loop (worker_loop.cpp).
    bool handle_command(Command command);  // false: stop
    void take_frame(media::CapturedFrame frame);
    void on_detect_result(DetectResult result);
    [[nodiscard]] CheckStates check_states() const;

    // The scene check (worker_scene.cpp).
    void scene_check(OutputSize out, const Letterbox& box,
                     const std::shared_ptr<const media::StagedFrame>& staged);
    void take_scene_result();

    // The text check (worker_text.cpp).
    void take_text_result();
    // Fails the text check when one of its stages stopped answering.
    void watch_text(core::Instant now);
    void publish_text_status(const std::optional<std::string>& error);

    // The end-of-pass step (worker_release.cpp).
    void end_of_pass();
    void release_pending(core::Instant t);
    // The detector and text rectangles that hold for frame `seq` at instant `at`.
    [[nodiscard]] std::vector<core::CensorRect> rects_for(const media::StagedFrame& frame,
                                                          std::uint64_t seq, core::Instant at,
                                                          bool look_ahead) const;
    void connect_camera(core::Instant now);
    // The insights sample of the second, when one is due (worker_release.cpp).
    void record_second();

    // Settings (worker_settings.cpp).
    void apply_settings(const core::Settings& settings, bool first);
    void resize_detector(std::uint32_t width, std::uint32_t height);
    void restart_capture();
    void set_censor_image();

    // Output (worker_output.cpp).
    void render(std::shared_ptr<const media::StagedFrame> frame,
                std::vector<core::CensorRect> rects, bool full_cover,
                std::optional<core::Instant> captured, bool checked);
    void rerender();
    void send_output(const media::PixelBuffer& buffer);
    // The stream delay's take-out and its figures (worker_delay.cpp).
    void delayed_output(core::Instant now);

    // Hand-off and helpers.
    media::FrameSink frame_sink_;
    core::Receiver<media::CapturedFrame> frames_;
    media::Compositor compositor_;
    DetectorThread detector_;
    DelayLine delay_;
    std::optional<media::Capture> capture_;
    SceneGuard scene_;
    TextGuard text_;
    CameraLink camera_link_;
    std::optional<vcam::VirtualCamera> vcam_;
    core::Instant vcam_next_try_;
    LoopCounters counters_;
    insights::Recorder recorder_;  // reads and resets counters_ once a second

    // Settings and sizes.
    core::Settings settings_;
    std::pair<std::uint32_t, std::uint32_t> detector_size_{0, 0};

    // Frame bookkeeping.
    std::uint64_t seq_ = 0;
    PendingQueue pending_;
    regions::ScanQueue scans_;
    bool awaiting_ = false;  // a detector run is outstanding
    bool detector_results_open_ = true;
    struct LastFrame {
        std::shared_ptr<const media::StagedFrame> frame;
        core::Instant rendered;
        // Its checks looked at it, so a re-render may show it with the rectangles held now. One
        // that went out fully covered by the failsafe, or clean while protection was off, was
        // never checked: re-rendered while protection is on, it stays fully covered.
        bool checked = false;
    };
    std::optional<LastFrame> last_frame_;
    bool blackout_ = false;
    bool delay_live_ = false;
    core::Instant delay_clock_;

    // Measurements.
    RateWindow capture_rate_;
    RateWindow scan_rate_;
    float inference_ms_ = 0;
    Pacer pacer_;
    RateWindow output_rate_;
    float latency_ms_ = 0;

    std::shared_ptr<Shared> shared_;
    Notify notify_;
};

}  // namespace kestrovane::engine
