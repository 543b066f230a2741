#pragma once

// The text check's engine-side state: the user's words, this computer's and user's names, e-mail
// addresses and phone numbers found in the picture. The guard never waits: it picks which frame
// is scanned (one at a time, the newest frame wins), drives the two text threads through three
// slots (detecting, a detected scan waiting, reading), turns each finished reading into
// rectangles and keeps a short history of scans that answers which rectangles hold for a frame.
//
// A stage that does not answer within kStageTimeout (a thread that died or hangs) fails the
// check, so the frames go out with the other checks instead of waiting for a scan that never
// comes or being covered whole for the rest of the session.
//
// Engine thread only.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestrovane/core/channel.hpp"
#include "kestrovane/core/clock.hpp"
#include "kestrovane/core/thread.hpp"
#include "kestrovane/core/types.hpp"
#include "kestrovane/engine/text/messages.hpp"
#include "kestrovane/media/compositor/compositor.hpp"

namespace kestrovane::engine {

namespace text {

// What starts the text threads on the given channel ends (text::spawn in the engine; tests keep
// the far ends themselves). The owner it returns is dropped after the guard's job senders.
using Starter = std::function<core::NamedThread(
    core::Receiver<TextJob> detect_jobs, core::Receiver<TextJob> read_jobs,
    core::Sender<TextResult> results, media::FrameInputs detect_inputs,
    media::FrameInputs read_inputs, std::pair<std::uint32_t, std::uint32_t> first_size)>;

// The watch is for threads that died, not for slow ones. Sanitized builds run the text threads'
// own code (and the plain, unvectorised picture kernels they get there) many times slower: a
// scan that takes a quarter of a second here takes several seconds there on a busy machine.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr int kSlowBuild = 10;
#else
inline constexpr int kSlowBuild = 1;
#endif

// A detection takes a few hundred milliseconds and a reading about as long: a stage silent for
// this long is not coming back.
inline constexpr core::Duration kStageTimeout = std::chrono::seconds(8) * kSlowBuild;
// A detection for a size the detector is not loaded at reloads the model first, which takes a few
// seconds on a busy machine: that one gets longer.
inline constexpr core::Duration kReloadTimeout = std::chrono::seconds(30) * kSlowBuild;
// A first reading of a screen full of text reads every line, a wide one for up to a fifth of a
// second on two cores, more on a busy machine: a reading gets this much more per line it is
// given (lines the cache knows cost nothing, but the guard cannot tell which those are).
inline constexpr core::Duration kReadTimePerLine = std::chrono::seconds(1) * kSlowBuild;

// How long the reading of `lines` lines may stay silent.
[[nodiscard]] inline core::Duration read_timeout(std::size_t lines) {
    return kStageTimeout + kReadTimePerLine * static_cast<std::int64_t>(lines);
}

}  // namespace text

class TextGuard {
public:
    // The engine's guard starts the real text threads.
    TextGuard();
    explicit TextGuard(text::Starter starter);
    TextGuard(const TextGuard&) = delete;
    TextGuard& operator=(const TextGuard&) = delete;
    // Closes both job channels, then ends the threads.
    ~TextGuard();

    // Every settings application: what to look for (inactive when the check is off) and the
    // detector input's longest side.
    void configure(TextConfig config, std::uint32_t max_side);

    // A new source: drop the scan history and abandon work in progress. The threads finish the
    // jobs they hold (their answers are dropped) before they get new ones.
    void clear();

    // Every ingested frame while protection is on. Starts the threads on the first frame with an
    // active configuration.
    void on_frame(const media::Compositor& compositor, std::uint64_t seq, core::Instant capture,
                  const std::shared_ptr<const media::StagedFrame>& frame,
                  core::Instant now = core::Clock::now());

    // A status change: none = nothing for the status; a value = the check became ready (no text)
    // or failed (the text).
    using StatusChange = std::optional<std::optional<std::string>>;
    StatusChange on_result(TextResult result, core::Instant now = core::Clock::now());

    // Fails the check when a stage has not answered within kStageTimeout (kReloadTimeout for a
    // detection that reloads the detector, read_timeout for a reading); the failure text then.
    std::optional<std::string> check_stalled(core::Instant now = core::Clock::now());

    // The result channel has no sender left: the threads are gone. Fails the check (the text)
    // unless it had already failed.
    std::optional<std::string> results_closed();

    // The result receiver, while the threads are started, the check has not failed and the
    // channel is open: the loop waits on it.
    [[nodiscard]] core::Receiver<TextResult>* results();

    // The text rectangles that hold for frame `seq` at `now`, normalised to width × height.
    [[nodiscard]] std::vector<core::CensorRect> rects_at(std::uint64_t seq, core::Instant now,
                                                         core::Duration hold, bool look_ahead,
                                                         std::uint32_t width,
                                                         std::uint32_t height) const;

    // Something to look for; threads report the models loaded; the check is off for good.
    [[nodiscard]] bool active() const { return config_.active(); }
    [[nodiscard]] bool ready() const { return ready_; }
    [[nodiscard]] bool failed() const { return failed_; }

    // Seq of the newest completed scan.
    [[nodiscard]] std::optional<std::uint64_t> newest_scan() const;

    [[nodiscard]] const TextConfig& config() const { return config_; }
    [[nodiscard]] const std::deque<text::TextScan>& scans() const { return scans_; }
    // Seqs of the scans in the three slots.
    [[nodiscard]] std::optional<std::uint64_t> detecting() const;
    [[nodiscard]] std::optional<std::uint64_t> waiting() const;
    [[nodiscard]] std::optional<std::uint64_t> reading() const;

    // Figures of the last finished scan, and the smoothed timings in milliseconds.
    [[nodiscard]] std::uint64_t lines() const { return lines_; }
    [[nodiscard]] std::uint64_t fresh() const { return fresh_; }
    [[nodiscard]] float text_ms() const { return text_ms_; }
    [[nodiscard]] float text_infer_ms() const { return text_infer_ms_; }
    [[nodiscard]] float text_cpu_ms() const { return text_cpu_ms_; }
    [[nodiscard]] float text_read_ms() const { return text_read_ms_; }
    [[nodiscard]] float text_input_ms() const { return text_input_ms_; }

private:
    struct Waiting {
        text::PendingScan scan;
        std::vector<text::Line> lines;
    };
    struct InFlight {
        std::uint64_t seq = 0;
        core::Instant sent;
        core::Duration limit{};                              // answered within this, or stalled
        std::pair<std::uint32_t, std::uint32_t> size{0, 0};  // detections: the input size
    };
    struct NextFrame {
        core::Instant capture;
        std::uint64_t seq = 0;
        std::shared_ptr<const media::StagedFrame> frame;
    };

    [[nodiscard]] bool started() const { return detect_tx_.has_value(); }
    void start(const media::Compositor& compositor, const media::StagedFrame& frame);
    void try_start_scan(core::Instant now);
    void start_reading(text::PendingScan scan, std::vector<text::Line> lines, core::Instant now);
    // Sends the waiting scan to the reading thread once that thread is free.
    void read_waiting(core::Instant now);
    void finish_scan(text::PendingScan scan, core::Instant now);
    void abandon_work();
    std::string fail(std::string text);

    text::Starter starter_;
    std::optional<core::Sender<TextJob>> detect_tx_;
    std::optional<core::Sender<TextJob>> read_tx_;
    std::optional<core::Receiver<TextResult>> results_;
    core::NamedThread threads_;
    TextConfig config_;
    std::deque<text::TextScan> scans_;
    std::optional<text::PendingScan> detecting_;
    std::optional<Waiting> waiting_;
    std::optional<text::PendingScan> reading_;
    // The job a thread is working on, whether or not its scan is still wanted. An abandoned scan
    // (clear) leaves its slot at once, but its thread is busy until it answers: a new job sent
    // meanwhile would queue behind it, and its stall watch would count the old job's time.
    std::optional<InFlight> detect_job_;
    std::optional<InFlight> read_job_;
    // The detector input size the detection thread is known to be loaded at (none after a failed
    // detection: it may have dropped the model).
    std::optional<std::pair<std::uint32_t, std::uint32_t>> detector_size_;
    std::optional<NextFrame> next_frame_;
    std::uint64_t lines_ = 0;
    std::uint64_t fresh_ = 0;
    std::uint32_t max_side_ = 1280;
    float text_ms_ = 0;
    float text_infer_ms_ = 0;
    float text_cpu_ms_ = 0;
    float text_read_ms_ = 0;
    float text_input_ms_ = 0;
    bool ready_ = false;
    bool failed_ = false;
    bool results_open_ = true;
    bool stalled_ = false;  // a stage never answered: its thread may never end either
};

}  // namespace kestrovane::engine
