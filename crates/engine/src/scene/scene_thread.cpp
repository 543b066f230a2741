// The scene thread: loads the classifier, then classifies one pass of crops per job.

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "kestrovane/core/log.hpp"
#include "kestrovane/core/panic.hpp"
#include "kestrovane/detect/classifier.hpp"
#include "kestrovane/engine/scene_guard.hpp"

namespace kestrovane::engine {
namespace {

constexpr const char* kTarget = "kestrovane_engine::scene";
constexpr const char* kThreadName = "kestrovane-scene";
constexpr std::size_t kStackSize = std::size_t{2} * 1024 * 1024;
constexpr std::size_t kBatch = 5;

// Ignored once the engine's receiver is gone: nobody wants the result any more.
void reply(core::Sender<SceneResult>& results, auto result) {
    (void)results.try_send(SceneResult{std::move(result)});
}

void classify(SceneJob job, detect::Classifier& classifier, media::FrameInputs& inputs,
              core::Sender<SceneResult>& results) {
    auto cut =
        inputs.classify_input(*job.frame, job.crops, static_cast<std::uint32_t>(detect::kCropSide));
    // The frame goes back to the engine's pool before the slow part; the values stay valid in
    // the context's buffer until its next use.
    job.frame.reset();
    if (!cut) {
        KV_WARN(kTarget, "Szenen-Eingabe: {}", cut.error().full_text());
        reply(results, SceneResult::Failed{});
        return;
    }
    const std::span<const float> values = *cut;
    KV_DEBUG(kTarget, "Szenen-Lauf {} ({} Werte)", job.pass, values.size());

    const core::Instant start = core::Clock::now();
    std::vector<float> scores;
    scores.reserve(job.crops.size());
    constexpr std::size_t kChunk = kBatch * detect::kCropValues;
    for (std::size_t at = 0; at < values.size(); at += kChunk) {
        auto run = classifier.run(values.subspan(at, std::min(kChunk, values.size() - at)));
        if (!run) {
            KV_WARN(kTarget, "Szenen-Prüfung: {}", run.error().full_text());
            reply(results, SceneResult::Failed{});
            return;
        }
        scores.insert(scores.end(), run->probabilities.begin(), run->probabilities.end());
    }
    const core::Instant end = core::Clock::now();
    reply(results,
          SceneResult::Done{std::move(scores), end > start ? end - start : core::Duration::zero(),
                            job.pass, job.geometry});
}

void run(core::Receiver<SceneJob> jobs, core::Sender<SceneResult> results,
         media::FrameInputs inputs) {
    auto loaded = detect::Classifier::load(kBatch);
    if (!loaded) {
        std::string text = loaded.error().full_text();
        KV_WARN(kTarget, "Szenen-Modell: {}", text);
        reply(results, SceneResult::Loaded{std::move(text)});
        return;
    }
    reply(results, SceneResult::Loaded{});
    while (std::optional<SceneJob> job = jobs.recv())
        classify(std::move(*job), *loaded, inputs, results);
}

}  // namespace

SceneThread SceneThread::spawn(media::FrameInputs inputs) {
    auto [job_tx, job_rx] = core::unbounded<SceneJob>();
    auto [result_tx, result_rx] = core::unbounded<SceneResult>();
    // The body owns the thread's ends of both channels and the context; the handle keeps only
    // the engine's ends, so closing its job sender is what ends the thread.
    auto state = std::make_shared<
        std::tuple<core::Receiver<SceneJob>, core::Sender<SceneResult>, media::FrameInputs>>(
        std::move(job_rx), std::move(result_tx), std::move(inputs));
    auto body = [state = std::move(state)] {
        auto& [jobs, results, context] = *state;
        run(std::move(jobs), std::move(results), std::move(context));
    };
    auto thread =
        core::spawn_named(kThreadName, std::function<void()>(std::move(body)), kStackSize);
    if (!thread) {
        core::panic("scene thread: " + thread.error().full_text());
    }
    return SceneThread(std::move(job_tx), std::move(result_rx), std::move(*thread));
}

SceneThread::SceneThread(core::Sender<SceneJob> jobs, core::Receiver<SceneResult> results,
                         core::NamedThread thread)
    : jobs_(std::move(jobs)), results_(std::move(results)), thread_(std::move(thread)) {}

SceneThread& SceneThread::operator=(SceneThread&& other) noexcept {
    if (this != &other) {
        shut_down();
        jobs_ = std::move(other.jobs_);
        results_ = std::move(other.results_);
        thread_ = std::move(other.thread_);
    }
    return *this;
}

SceneThread::~SceneThread() { shut_down(); }

void SceneThread::shut_down() {
    // The body ends when the job channel closes, not on a stop request.
    jobs_.reset();
    if (thread_.joinable()) thread_.join();
}

}  // namespace kestrovane::engine
