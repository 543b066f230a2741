// The delay line's life: the encoder threads, the intake, the clear and the figures.

#include <string>
#include <utility>

#include "kestrovane/core/log.hpp"
#include "kestrovane/engine/delay_line.hpp"

namespace kestrovane::engine {
namespace {

constexpr const char* kTarget = "kestrovane_engine::delay";
constexpr std::size_t kStackSize = std::size_t{2} * 1024 * 1024;

void log_thinning(delay::Thinning::Change change) {
    switch (change) {
        case delay::Thinning::Change::Started:
            KV_WARN(kTarget, "Verzögerung: Puffer voll, Bilder werden ausgedünnt");
            break;
        case delay::Thinning::Change::Stopped:
            KV_INFO(kTarget, "Verzögerung: Puffer wieder unter der Grenze");
            break;
        case delay::Thinning::Change::None:
            break;
    }
}

}  // namespace

DelayLine::DelayLine(std::uint64_t byte_limit, unsigned threads)
    : byte_limit_(byte_limit), buffer_(std::make_shared<Guarded>()) {
    auto [jobs, receiver] = core::bounded<DelayJob>(delay::kJobQueue);
    jobs_ = std::move(jobs);
    threads_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) {
        // Each thread holds its own receiver and its own share of the buffer; the line keeps no
        // receiver, so once every thread has gone the intake's send fails instead of waiting.
        auto spawned = core::spawn_named(
            "kestrovane-delay-" + std::to_string(i),
            [rx = receiver, buffer = buffer_](std::stop_token stop) mutable {
                encode_loop(stop, rx, *buffer);
            },
            kStackSize);
        // A thread that cannot be started only means fewer encoders.
        if (spawned) threads_.push_back(std::move(*spawned));
    }
}

DelayLine::~DelayLine() {
    // Stop first, so the threads throw queued jobs away instead of encoding them for nobody; the
    // closed queue then wakes the waiting ones, and dropping the owners joins them.
    for (core::NamedThread& thread : threads_) thread.request_stop();
    jobs_.reset();
    threads_.clear();
}

void DelayLine::encode_loop(const std::stop_token& stop, core::Receiver<DelayJob>& jobs,
                            Guarded& buffer) {
    while (std::optional<DelayJob> job = jobs.recv()) {
        if (stop.stop_requested()) return;
        core::Result<delay::Planes> planes = delay::encode_job(*job);
        // The frame's raw bytes go before the lock is taken.
        job->nv12 = {};
        if (!planes) {
            KV_WARN(kTarget, "Verzögerung: {}", planes.error().full_text());
            continue;
        }
        // A result whose slot was cleared or taken out meanwhile stays in `planes` and is freed
        // after the lock is gone.
        std::lock_guard lock(buffer.mutex);
        buffer.state.store(job->seq, job->generation, *planes);
    }
}

void DelayLine::intake(std::vector<std::uint8_t> nv12, std::uint32_t width, std::uint32_t height,
                       core::Instant now, core::Duration delay) {
    DelayJob job{0, 0, std::move(nv12), width, height};
    delay::Thinning::Decision decision;
    {
        std::lock_guard lock(buffer_->mutex);
        delay::Shared& state = buffer_->state;
        decision = thinning_.offer(now, delay, state.bytes, state.mean_frame_bytes(), byte_limit_);
        if (decision.admit) {
            job.generation = state.generation;
            job.seq = state.reserve(now);
        }
    }
    log_thinning(decision.change);
    if (!decision.admit) {
        ++thinned_;
        return;
    }
    // Waits while the queue is full: a slow encoder holds up the engine thread rather than
    // leaving a hole in the delayed stream. With every encoder gone the job is dropped, and its
    // slot with it once it is past its grace.
    auto queued = jobs_.try_send(std::move(job));
    if (!queued && queued.error().reason == core::SendError::Full) {
        ++queue_waits_;
        (void)jobs_.send(std::move(queued.error().value));
    }
}

void DelayLine::clear() {
    {
        std::lock_guard lock(buffer_->mutex);
        buffer_->state.clear();
    }
    streaming_ = false;
    log_thinning(thinning_.reset());
}

delay::Figures DelayLine::figures(core::Instant now) const {
    std::lock_guard lock(buffer_->mutex);
    const delay::Shared& state = buffer_->state;
    delay::Figures figures;
    if (!state.slots.empty()) {
        const core::Duration age = std::max(now - state.slots.front().time, core::Duration::zero());
        figures.buffered_s = std::chrono::duration<float>(age).count();
    }
    figures.mb = static_cast<float>(state.bytes) / (1024.0f * 1024.0f);
    return figures;
}

delay::Census DelayLine::census() const {
    std::lock_guard lock(buffer_->mutex);
    const delay::Shared& state = buffer_->state;
    return {state.slots.size(), state.encoded, state.bytes, state.generation};
}

}  // namespace kestrovane::engine
