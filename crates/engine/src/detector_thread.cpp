#include "kestrovane/engine/detector_thread.hpp"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "kestrovane/core/error.hpp"
#include "kestrovane/core/log.hpp"
#include "kestrovane/core/panic.hpp"
#include "kestrovane/detect/detector.hpp"
#include "kestrovane/detect/session.hpp"
#include "kestrovane/media/compositor/rects.hpp"

namespace kestrovane::engine {
namespace {

constexpr const char* kThreadName = "kestrovane-detector";
constexpr std::size_t kStackSize = std::size_t{2} * 1024 * 1024;

// The thread's side: the job receiver, the result sender, the shared flag and at most one loaded
// detector. Lives on the detector thread only.
class Worker {
public:
    Worker(core::Receiver<DetectJob> jobs, core::Sender<DetectResult> results,
           std::shared_ptr<std::atomic<bool>> ready)
        : jobs_(std::move(jobs)), results_(std::move(results)), ready_(std::move(ready)) {}

    // Handles jobs in the order received until every job sender is gone; the detector goes with
    // the worker.
    void run() {
        while (std::optional<DetectJob> job = jobs_.recv()) {
            std::visit([this](auto& j) { handle(j); }, job->job);
            // The job's pixels and labels are released here, after the reply has gone out.
        }
    }

private:
    void handle(const DetectJob::Load& load) {
        ready_->store(false, std::memory_order_release);
        // The old session goes before the new one is opened: never two detector sessions at once.
        detector_.reset();

        core::Result<detect::Detector> loaded = open(load);
        if (!loaded) {
            std::string text = loaded.error().full_text();
            KV_ERROR("kestrovane_engine::detector", "Modell: {}", text);
            reply(DetectResult::Loaded{std::move(text)});
            return;
        }
        detector_.emplace(std::move(*loaded));
        // Before the reply: an engine that receives Loaded must find the flag set.
        ready_->store(true, std::memory_order_release);
        reply(DetectResult::Loaded{});
    }

    static core::Result<detect::Detector> open(const DetectJob::Load& load) {
        const std::string_view file = detect::detector_file(load.model);
        const std::optional<std::filesystem::path> path = detect::find_model(file);
        if (!path) return core::fail(detect::missing_file_error(file));
        return detect::Detector::load_from(load.model, load.width, load.height, *path);
    }

    void handle(const DetectJob::Run& run) {
        if (!detector_) {
            reply(DetectResult::Failed{"kein Modell"});
            return;
        }
        // A job made for an input size that a later Load replaced.
        const std::size_t expected =
            std::size_t{detector_->width()} * detector_->height() * std::size_t{4};
        if (run.rgba.size() != expected) {
            reply(DetectResult::Failed{"veralteter Auftrag"});
            return;
        }
        const std::vector<float> planar = media::planar_rgb(run.rgba);
        const detect::Mapping map{run.map[0], run.map[1], run.map[2], run.map[3]};
        core::Result<detect::DetectorRun> found =
            detector_->run_mapped(planar, run.labels, map, run.threshold);
        if (!found) {
            // Not logged here: the engine logs the failures it receives.
            reply(DetectResult::Failed{found.error().full_text()});
            return;
        }
        reply(
            DetectResult::Done{std::move(found->detections), run.capture, found->elapsed, run.seq});
    }

    // Never waits (the channel is unbounded). Once the engine's receiver is gone nobody wants
    // the result: it is dropped and the thread goes on with the next job.
    template <class R>
    void reply(R result) {
        (void)results_.try_send(DetectResult{std::move(result)});
    }

    core::Receiver<DetectJob> jobs_;
    core::Sender<DetectResult> results_;
    std::shared_ptr<std::atomic<bool>> ready_;
    std::optional<detect::Detector> detector_;
};

}  // namespace

DetectorThread DetectorThread::spawn() {
    auto [job_tx, job_rx] = core::unbounded<DetectJob>();
    auto [result_tx, result_rx] = core::unbounded<DetectResult>();
    auto ready = std::make_shared<std::atomic<bool>>(false);

    // The body gets its own copies of the thread's ends; the handle keeps only the engine's, so
    // dropping the job sender here is what ends the thread.
    auto body = [worker = std::make_shared<Worker>(std::move(job_rx), std::move(result_tx),
                                                   ready)] { worker->run(); };
    core::Result<core::NamedThread> thread =
        core::spawn_named(kThreadName, std::function<void()>(std::move(body)), kStackSize);
    if (!thread) {
        core::panic("detector thread: " + thread.error().full_text());
    }

    DetectorThread handle;
    handle.jobs_ = std::move(job_tx);
    handle.results_ = std::move(result_rx);
    handle.ready_ = std::move(ready);
    handle.thread_ = std::move(*thread);
    return handle;
}

DetectorThread& DetectorThread::operator=(DetectorThread&& other) noexcept {
    if (this != &other) {
        shut_down();
        jobs_ = std::move(other.jobs_);
        results_ = std::move(other.results_);
        ready_ = std::move(other.ready_);
        thread_ = std::move(other.thread_);
    }
    return *this;
}

DetectorThread::~DetectorThread() { shut_down(); }

void DetectorThread::shut_down() {
    jobs_.reset();
    // The body ends when the job channel closes, not on a stop request; join() waits for the
    // job at hand to finish.
    if (thread_.joinable()) thread_.join();
}

bool DetectorThread::ready() const { return ready_ && ready_->load(std::memory_order_acquire); }

void DetectorThread::clear_ready() {
    if (ready_) ready_->store(false, std::memory_order_release);
}

}  // namespace kestrovane::engine
