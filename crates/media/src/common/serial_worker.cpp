/*
 * Jobs pass from the posting threads to one long-lived thread through a mutex-guarded queue. The
 * first post spawns that thread, and its closure holds its own reference to the queue, so a thread
 * left behind by the destructor still has valid state. The destructor empties the queue before it
 * asks for the stop.
 */
#include "common/serial_worker.hpp"

#include <utility>

namespace kestrovane::media {

SerialWorker::SerialWorker(std::string thread_name) : thread_name_(std::move(thread_name)) {}

SerialWorker::~SerialWorker() {
    core::NamedThread thread;
    {
        std::lock_guard lock(thread_mutex_);
        thread = std::move(thread_);
    }
    {
        std::lock_guard lock(queue_->mutex);
        // Must come before request_stop: the wait in run returns true while jobs remain, even
        // after a stop, so leftover jobs would still run.
        queue_->jobs.clear();
    }
    if (!thread.joinable()) return;
    thread.request_stop();
    if (!thread.join_for(kStopWait) && !hung_.detach(thread)) thread.join();
}

core::Result<void> SerialWorker::post(std::function<void()> job) {
    std::lock_guard thread_lock(thread_mutex_);
    if (!thread_.joinable()) {
        thread_ = KV_TRY(core::spawn_named(
            thread_name_, std::function<void(std::stop_token)>(
                              [queue = queue_](std::stop_token stop) { run(*queue, stop); })));
    }
    {
        std::lock_guard lock(queue_->mutex);
        queue_->jobs.push_back(std::move(job));
    }
    queue_->wake.notify_one();
    return {};
}

void SerialWorker::run(Queue& queue, const std::stop_token& stop) {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(queue.mutex);
            if (!queue.wake.wait(lock, stop, [&] { return !queue.jobs.empty(); })) return;
            job = std::move(queue.jobs.front());
            queue.jobs.pop_front();
        }
        job();
    }
}

}  // namespace kestrovane::media
