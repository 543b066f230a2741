// The detection thread and the reading thread it starts.

#include "kestrovane/engine/text/spawn.hpp"

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "kestrovane/core/log.hpp"
#include "kestrovane/core/panic.hpp"
#include "kestrovane/detect/text.hpp"
#include "kestrovane/engine/text/lines.hpp"
#include "kestrovane/engine/text/read_worker.hpp"

namespace kestrovane::engine::text {
namespace {

constexpr const char* kTarget = "kestrovane_engine::text";
constexpr const char* kDetectThreadName = "kestrovane-text";
constexpr const char* kReadThreadName = "kestrovane-text-read";
constexpr std::size_t kStackSize = std::size_t{2} * 1024 * 1024;

// Ignored once the engine's receiver is gone: nobody wants the result any more.
void reply(core::Sender<TextResult>& results, auto result) {
    (void)results.try_send(TextResult{std::move(result)});
}

core::Duration since(core::Instant from) {
    const core::Instant now = core::Clock::now();
    // Never negative, even if the start lies after the current reading of the clock.
    return now > from ? now - from : core::Duration::zero();
}

void run_reading(core::Receiver<TextJob> jobs, core::Sender<TextResult> results, Worker& worker) {
    // Blocks until a job arrives and ends when the channel is closed and recv returns nothing.
    // Jobs run strictly in order, so a configuration or a cleared cache applies to every read sent
    // after it.
    while (std::optional<TextJob> job = jobs.recv()) {
        std::visit(
            [&]<class Job>(Job& j) {
                if constexpr (std::is_same_v<Job, TextJob::Config>) {
                    worker.configure(std::move(j.config));
                } else if constexpr (std::is_same_v<Job, TextJob::ClearCache>) {
                    worker.clear_cache();
                } else if constexpr (std::is_same_v<Job, TextJob::Read>) {
                    (void)results.try_send(worker.read(std::move(j)));
                }
            },
            job->job);
    }
}

// Holds the detection model and turns one frame at a time into text lines. Every job is answered
// with exactly one result under its sequence number, either the lines or a failure; the guard
// relies on this to send the next job.
class Detection {
public:
    Detection(detect::text::TextDetector detector, media::FrameInputs inputs,
              core::Sender<TextResult> results)
        : detector_(std::move(detector)),
          inputs_(std::move(inputs)),
          results_(std::move(results)) {}

    void detect(TextJob::Detect job) {
        const auto [w, h] = job.size;
        const auto [fw, fh] = job.frame_size;
        if (!detector_ || detector_->width() != w || detector_->height() != h) {
            // The old model is released before the new one is loaded, so the two do not take up
            // memory together. If loading fails, the detector stays empty and the next job tries
            // again, whatever its size.
            detector_.reset();
            auto loaded = detect::text::TextDetector::load(w, h);
            if (!loaded) return failed("Text-Erkennung: ", loaded.error(), job.seq);
            detector_ = std::move(*loaded);
        }
        const core::Instant t0 = core::Clock::now();
        // Timed on its own, as the cost of preparing the input is reported apart from the
        // detection.
        auto rgba = inputs_.text_input(*job.frame, w, h, job.scale);
        const core::Duration input = since(t0);
        // The picture is cut: the frame goes back to the engine's pool before the slow part.
        job.frame.reset();
        // Checked only after the frame is released, so a failure gives it back too.
        if (!rgba) return failed("Text-Eingabe: ", rgba.error(), job.seq);

        const core::Instant t1 = core::Clock::now();
        const std::vector<float> tensor = detect::text::det_tensor(*rgba, w, h);
        auto map = detector_->run(tensor);
        if (!map) return failed("Text-Erkennung: ", map.error(), job.seq);
        // The probability map has the size of the detector input. Scale and frame size go into the
        // cutting below so that the lines fit the original frame.
        const auto boxes =
            detect::text::boxes(map->probabilities, w, h, kBinThreshold, kBoxThreshold);
        std::vector<Line> lines = cut_lines(join_rows(boxes), job.scale, fw, fh);
        const core::Duration all = since(t1);
        // What remains after the model's own time is the work before and after it: 30 ms in all
        // with 22 ms in the model leaves 8 ms. The check avoids a negative value if the two
        // measurements disagree.
        const core::Duration cpu = all > map->elapsed ? all - map->elapsed : core::Duration::zero();
        reply(results_, TextResult::Detected{job.seq, std::move(lines), input, cpu, map->elapsed});
    }

private:
    void failed(const char* prefix, const core::Error& error, std::uint64_t seq) {
        // The reason goes only to the log; the guard learns just which scan failed.
        KV_WARN(kTarget, "{}{}", prefix, error.full_text());
        reply(results_, TextResult::Failed{seq});
    }

    std::optional<detect::text::TextDetector> detector_;
    media::FrameInputs inputs_;
    core::Sender<TextResult> results_;
};

// Loads one reader for each variant, in the order of the table. A single failure fails the whole
// set, so reading never starts with some of them missing.
core::Result<std::vector<detect::text::TextReader>> load_readers() {
    std::vector<detect::text::TextReader> readers;
    for (const Variant& v : kVariants)
        readers.push_back(KV_TRY(detect::text::TextReader::load(v.batch, v.width)));
    return readers;
}

void run_detection(core::Receiver<TextJob> detect_jobs, core::Receiver<TextJob> read_jobs,
                   core::Sender<TextResult> results, media::FrameInputs detect_inputs,
                   media::FrameInputs read_inputs, std::pair<std::uint32_t, std::uint32_t> first) {
    // All models are loaded on this thread before the first status is sent. The guard sends no
    // detection job until then, so loading does not count against a job's time limit.
    auto readers = load_readers();
    std::optional<detect::text::TextDetector> detector;
    core::Result<void> loaded{};
    if (!readers) {
        loaded = core::fail(std::move(readers.error()));
    } else if (auto d = detect::text::TextDetector::load(first.first, first.second); !d) {
        loaded = core::fail(std::move(d.error()));
    } else {
        detector = std::move(*d);
    }
    // Without models the thread reports the reason and ends. Its channel ends go with it, and
    // later sends from the guard are ignored.
    if (!loaded) {
        std::string text = loaded.error().full_text();
        KV_WARN(kTarget, "Text-Modelle: {}", text);
        reply(results, TextResult::Status{std::move(text)});
        return;
    }

    // The reading thread's body owns its state; it ends when the reading channel closes.
    auto state =
        std::make_shared<std::tuple<core::Receiver<TextJob>, core::Sender<TextResult>, Worker>>(
            std::move(read_jobs), results, Worker(std::move(*readers), std::move(read_inputs)));
    // std::function needs a callable that can be copied, so the state sits behind a shared pointer
    // and the lambda copies only that. The body then moves the channels out of it, which is fine
    // because it runs once.
    auto reading =
        core::spawn_named(kReadThreadName, std::function<void()>([state = std::move(state)] {
                              auto& [jobs, out, worker] = *state;
                              run_reading(std::move(jobs), std::move(out), worker);
                          }),
                          kStackSize);
    if (!reading) {
        reply(results, TextResult::Status{reading.error().full_text()});
        return;
    }
    // A status without an error makes the guard ready. It is sent only now, when the models are
    // loaded and the reading thread is running.
    reply(results, TextResult::Status{});

    // The reading thread got its own copy of the sender, so this one can be moved. The result
    // channel stays open until both threads have let go of theirs.
    Detection detection(std::move(*detector), std::move(detect_inputs), std::move(results));
    // Ends when the guard drops its detection sender. Other kinds of job on this channel are
    // ignored.
    while (std::optional<TextJob> job = detect_jobs.recv()) {
        if (auto* d = std::get_if<TextJob::Detect>(&job->job)) detection.detect(std::move(*d));
    }
    // `reading` is joined as it goes: its channel closes with the guard's reading sender.
}

}  // namespace

core::NamedThread spawn(core::Receiver<TextJob> detect_jobs, core::Receiver<TextJob> read_jobs,
                        core::Sender<TextResult> results, media::FrameInputs detect_inputs,
                        media::FrameInputs read_inputs,
                        std::pair<std::uint32_t, std::uint32_t> first_size) {
    // The receivers, the sender and the inputs are handed to the new thread through shared state,
    // for the same reason as with the reading thread.
    auto state = std::make_shared<
        std::tuple<core::Receiver<TextJob>, core::Receiver<TextJob>, core::Sender<TextResult>,
                   media::FrameInputs, media::FrameInputs>>(
        std::move(detect_jobs), std::move(read_jobs), std::move(results), std::move(detect_inputs),
        std::move(read_inputs));
    auto body = [state = std::move(state), first_size] {
        auto& [detect_rx, read_rx, out, det_in, read_in] = *state;
        run_detection(std::move(detect_rx), std::move(read_rx), std::move(out), std::move(det_in),
                      std::move(read_in), first_size);
    };
    auto thread =
        core::spawn_named(kDetectThreadName, std::function<void()>(std::move(body)), kStackSize);
    // Without this thread nobody could send a status, so a failed start is a panic here, while a
    // failed start of the reading thread is reported as a result.
    if (!thread) {
        core::panic("text thread: " + thread.error().full_text());
    }
    return std::move(*thread);
}

}  // namespace kestrovane::engine::text
