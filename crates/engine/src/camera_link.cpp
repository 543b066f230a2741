#include "kestrovane/engine/camera_link.hpp"

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <mutex>
#include <utility>

namespace kestrovane::engine {

namespace {

using Outcome = std::optional<core::Result<vcam::VirtualCamera>>;

// One budget for every link: a camera program that hangs each time it is asked must not leave a
// given-up thread behind per switch of the virtual camera.
core::DetachBudget& given_up_attempts() {
    static core::DetachBudget budget(CameraLink::kMaxGivenUp);
    return budget;
}

}  // namespace

struct CameraLink::Shared {
    std::mutex mutex;
    std::condition_variable_any wake;  // with mutex: the thread waits here for the next request
    // Guarded by mutex:
    std::uint64_t generation = 0;  // counts cancel() calls; an attempt from before one is void
    bool pending = false;          // requested, not yet picked up by the thread
    bool in_flight = false;        // requested, and neither finished nor cancelled
    Outcome outcome;               // finished, not taken yet
};

void CameraLink::run(Shared& shared, const std::stop_token& stop) {
    std::unique_lock lock(shared.mutex);
    while (shared.wake.wait(lock, stop, [&] { return shared.pending; }) && !stop.stop_requested()) {
        shared.pending = false;
        const std::uint64_t generation = shared.generation;
        lock.unlock();
        Outcome result(vcam::VirtualCamera::connect());
        lock.lock();
        if (!stop.stop_requested() && generation == shared.generation) {
            // An earlier outcome nobody took is replaced; it ends up in result.
            std::swap(result, shared.outcome);
            shared.in_flight = false;
        }
        // A camera nobody wants any more is released here, not under the lock the engine thread
        // takes.
        lock.unlock();
        result.reset();
        lock.lock();
    }
}

CameraLink::CameraLink() : shared_(std::make_shared<Shared>()) {}

CameraLink::~CameraLink() {
    if (!thread_.joinable()) return;
    thread_.request_stop();
    if (thread_.join_for(kStopWait)) return;
    // The attempt hangs in a camera program that does not answer; the thread finishes it on its
    // own and finds the stop requested. Only when too many are already hanging does the engine's
    // teardown wait for this one.
    if (!given_up_attempts().detach(thread_)) thread_.join();
}

bool CameraLink::request() {
    if (!thread_.joinable()) {
        auto spawned = core::spawn_named(
            kThreadName, [shared = shared_](std::stop_token stop) { run(*shared, stop); },
            kStackSize);
        if (!spawned) {
            // No thread, so no attempt can be running: this one fails at once, and the engine
            // retries as after any failed attempt.
            std::lock_guard lock(shared_->mutex);
            shared_->outcome.emplace(std::unexpected(std::move(spawned.error())));
            return true;
        }
        thread_ = std::move(*spawned);
    }
    std::lock_guard lock(shared_->mutex);
    if (shared_->in_flight) return false;
    shared_->in_flight = true;
    shared_->pending = true;
    shared_->wake.notify_one();
    return true;
}

bool CameraLink::in_flight() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->in_flight;
}

std::optional<core::Result<vcam::VirtualCamera>> CameraLink::take_outcome() {
    std::lock_guard lock(shared_->mutex);
    return std::exchange(shared_->outcome, std::nullopt);
}

void CameraLink::cancel() {
    Outcome dropped;
    {
        std::lock_guard lock(shared_->mutex);
        ++shared_->generation;
        shared_->pending = false;
        shared_->in_flight = false;
        dropped = std::exchange(shared_->outcome, std::nullopt);
    }
}

}  // namespace kestrovane::engine
