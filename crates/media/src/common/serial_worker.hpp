#pragma once
// One named thread, started on first use, that runs posted jobs one after another: for work that
// must not block its caller's thread but may hang inside a library (a stalled X server), so that
// a hang costs one thread, never one per call.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

#include "kestrovane/core/error.hpp"
#include "kestrovane/core/thread.hpp"

namespace kestrovane::media {

class SerialWorker {
public:
    explicit SerialWorker(std::string thread_name);
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;
    /// Drops the queued jobs and ends the thread, waiting at most kStopWait for a job that is
    /// still running; one that takes longer is given up through the worker's own budget of one.
    ~SerialWorker();

    /// Queues `job` behind the ones already waiting; starts the thread on first use. Fails only
    /// when the thread cannot be started. Any thread may call it.
    core::Result<void> post(std::function<void()> job);

    static constexpr auto kStopWait = std::chrono::seconds(2);

private:
    // Shared with the thread, which may outlive the worker when it was given up.
    struct Queue {
        std::mutex mutex;
        // Guarded by mutex:
        std::condition_variable_any wake;
        std::deque<std::function<void()>> jobs;
    };
    static void run(Queue& queue, const std::stop_token& stop);

    const std::string thread_name_;
    const std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
    core::DetachBudget hung_{1};

    std::mutex thread_mutex_;
    // Guarded by thread_mutex_ (taken before queue_->mutex when both are held):
    core::NamedThread thread_;  // empty until the first post
};

}  // namespace kestrovane::media
