#pragma once

// The body-part detector runs on a thread of its own, so the engine loop never waits for an
// inference. The engine sends it jobs (load the model for an input size, scan one detector input)
// and reads one result per job; a shared flag tells the engine whether a model is loaded and may be
// given work, without a round trip through the channels.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kestrovane/core/channel.hpp"
#include "kestrovane/core/clock.hpp"
#include "kestrovane/core/thread.hpp"
#include "kestrovane/core/types.hpp"

namespace kestrovane::engine {

struct DetectJob {
    // Replaces the loaded model by the one for this variant and input size.
    struct Load {
        core::DetectorModel model;
        std::uint32_t width;
        std::uint32_t height;
    };
    struct Run {
        std::vector<std::uint8_t> rgba;  // width*height*4 of the loaded size, rows top-down
        std::vector<core::Label> labels;
        core::Instant capture;
        std::uint64_t seq;
        std::array<float, 4> map;  // scale x, scale y, offset x, offset y
        float threshold;
    };
    std::variant<Load, Run> job;
};

struct DetectResult {
    struct Loaded {
        std::optional<std::string> error;  // none = success
    };
    struct Done {
        std::vector<core::Detection> detections;  // normalised to the output frame
        core::Instant capture;
        core::Duration inference;
        std::uint64_t seq;
    };
    struct Failed {
        std::string error;
    };
    std::variant<Loaded, Done, Failed> result;
};

// The engine's handle on the detector thread. Dropping it closes the job channel and joins the
// thread, which first finishes the job at hand (an inference is bounded). The thread ends once
// every job sender is gone, with results still unread or not, so a copy of jobs() kept elsewhere
// would make the drop wait for that copy.
class DetectorThread {
public:
    // Starts "kestrovane-detector". A thread that cannot be started ends the program: the engine
    // cannot censor anything without it.
    static DetectorThread spawn();

    DetectorThread(DetectorThread&& other) noexcept = default;
    DetectorThread& operator=(DetectorThread&& other) noexcept;
    DetectorThread(const DetectorThread&) = delete;
    DetectorThread& operator=(const DetectorThread&) = delete;
    ~DetectorThread();

    core::Sender<DetectJob>& jobs() { return jobs_; }
    core::Receiver<DetectResult>& results() { return results_; }

    // True while a model is loaded and the last load succeeded. Set before the Loaded reply is
    // sent, so an engine that reads true may send a Run at once.
    [[nodiscard]] bool ready() const;
    // The engine clears the flag itself when it sends a Load, so that it asks for no detector
    // input of the old size while the thread has not reached the Load yet.
    void clear_ready();

private:
    DetectorThread() = default;
    // Closes this handle's job sender and waits for the thread to end.
    void shut_down();

    core::Sender<DetectJob> jobs_;
    core::Receiver<DetectResult> results_;
    std::shared_ptr<std::atomic<bool>> ready_;
    core::NamedThread thread_;
};

}  // namespace kestrovane::engine
