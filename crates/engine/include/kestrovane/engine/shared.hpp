#pragma once

// What the engine shows the UI: one reference-counted record, written by the engine thread and
// read by the UI on its own schedule. The engine never waits for the UI, so every field has its
// own plain mutex that either side holds only to copy or assign a small value (or to take a
// reference to the frame buffer). The two flags the UI sets are lock-free.
//
// Lock rules: each field's lock is taken alone, with one exception: the settings step clears the
// frame while it holds the status lock (status, then frame). Nothing takes any other lock while
// holding one of these.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestrovane/core/types.hpp"
#include "kestrovane/engine/insights/sample.hpp"
#include "kestrovane/media/pixel_buffer.hpp"

namespace kestrovane::engine {

// Live numbers; a plain value that readers copy out. All zero, false or empty at creation.
struct Stats {
    float capture_fps = 0;   // frames per second from capture, windows of at least 0.5 s
    float output_fps = 0;    // frames per second rendered, same windowing
    float inference_ms = 0;  // detector inference time, moving average (0.9 old, 0.1 new)
    float scene_ms = 0;      // scene check time per run, smoothed
    float text_ms = 0;       // text check time per scan, smoothed
    std::size_t text_lines = 0;
    float text_infer_ms = 0;
    float text_cpu_ms = 0;
    float text_read_ms = 0;
    float text_input_ms = 0;
    float latency_ms = 0;            // capture to output, moving average (0.9 old, 0.1 new)
    float pace_ms = 0;               // the latency every frame is held to
    float scan_rate = 0;             // detector results per second
    std::size_t active_regions = 0;  // rectangles drawn in the last rendered frame
    bool nsfw_active = false;        // the last rendered frame had something hidden
    std::uint64_t failsafe_frames = 0;
    std::pair<std::uint32_t, std::uint32_t> output_size{0, 0};
    std::string gpu;  // the compositor's device name
    float delay_buffered_s = 0;
    float delay_mb = 0;
};

enum class VcamState : std::uint8_t {
    Off,           // switched off or never tried
    NotInstalled,  // the last connection attempt failed, or sending failed
    Connected,     // frames are being fed to the virtual camera
};

// State flags and error texts (error texts without a log prefix).
struct Status {
    bool capturing = false;
    std::optional<std::string> capture_error;  // also why the whole engine failed to start
    std::optional<std::string> detector_error;
    bool detector_ready = false;
    std::optional<std::string> scene_error;
    bool scene_ready = false;
    std::optional<std::string> text_error;
    bool text_ready = false;
    VcamState vcam = VcamState::Off;
    bool delay_live = false;  // the stream delay was discarded and output runs live
};

// The record itself. Lock a field with its mutex only to copy or assign it; the lock() helpers
// hand out the guard together with the field so that the pairing is visible at every use.
struct Shared {
    template <class T>
    class Locked {
    public:
        Locked(std::mutex& mutex, T& value) : lock_(mutex), value_(&value) {}
        T& operator*() const { return *value_; }
        T* operator->() const { return value_; }

    private:
        std::unique_lock<std::mutex> lock_;
        T* value_;
    };

    Locked<Stats> stats() { return {stats_mutex, stats_value}; }
    Locked<std::vector<core::CensorRect>> rects() { return {rects_mutex, rects_value}; }
    Locked<Status> status() { return {status_mutex, status_value}; }
    // The last output frame, kept only while the preview or the output window is shown.
    Locked<std::optional<media::PixelBuffer>> frame() { return {frame_mutex, frame_value}; }
    // One insights sample per second, oldest first, the newest insights::kKeptSamples kept.
    Locked<std::deque<insights::Sample>> samples() { return {samples_mutex, samples_value}; }

    // Set by the UI, read by the output step; relaxed loads and stores order nothing else.
    std::atomic<bool> preview_on{false};
    std::atomic<bool> output_on{false};

private:
    std::mutex stats_mutex;
    Stats stats_value;  // guarded by stats_mutex

    std::mutex rects_mutex;
    std::vector<core::CensorRect> rects_value;  // guarded by rects_mutex: last rendered frame's

    std::mutex status_mutex;
    Status status_value;  // guarded by status_mutex

    std::mutex frame_mutex;
    std::optional<media::PixelBuffer> frame_value;  // guarded by frame_mutex

    std::mutex samples_mutex;
    std::deque<insights::Sample> samples_value;  // guarded by samples_mutex
};

// The UI's wake-up, called on the engine thread after a frame was stored for the preview or the
// output window. It must return at once: never block, never call back into the engine.
using Notify = std::function<void()>;

}  // namespace kestrovane::engine
