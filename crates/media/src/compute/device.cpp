/*
 * Runs a loop body over an index range in parallel, with the calling thread working as thread 0
 * beside the workers. dispatch puts a job on its own stack, publishes the pointer under mutex_
 * with a new generation_, and wakes the workers. Caller and workers then draw chunks from the
 * job's atomic counter until it runs out. dispatch returns once busy_ is back to zero, which keeps
 * the stack job alive for as long as a worker uses it.
 */
#include "kestrovane/media/compute/device.hpp"

#include <algorithm>
#include <exception>
#include <functional>
#include <string>
#include <thread>

#include "kestrovane/core/debug_text.hpp"
#include "kestrovane/core/thread.hpp"

namespace kestrovane::media::compute {

// `next` hands out ranges without a lock; `error_mutex` guards only `error`, which is read after
// the workers are done.
struct Device::Job {
    const Body* body = nullptr;
    std::uint32_t count = 0;
    std::uint32_t chunk = 1;
    std::atomic<std::uint32_t> next{0};
    std::exception_ptr error;
    std::mutex error_mutex;
};

Device::Device(unsigned threads) {
    if (threads == 0) threads = core::usable_processors();
    workers_.reserve(threads - 1);
    for (unsigned i = 1; i < threads; ++i) {
        const auto index = static_cast<unsigned>(workers_.size()) + 1;
        auto worker = core::spawn_named(
            "kestrovane-compute-" + std::to_string(index),
            std::function<void(std::stop_token)>(
                [this, index](std::stop_token stop) { worker_loop(stop, index); }));
        // If a thread cannot be started, the device carries on with the workers it has, down to
        // the caller alone.
        if (!worker) break;
        workers_.push_back(std::move(*worker));
    }
    threads_ = static_cast<unsigned>(workers_.size()) + 1;
    name_ = "CPU (" + std::to_string(threads_) + " threads)";
}

Device::~Device() {
    // Dropping a worker's owner stops it (its wait wakes on the stop request) and joins it.
    workers_.clear();
}

// A throwing chunk does not stop the job: the remaining chunks still run and the first exception
// stored is kept.
void Device::run_chunks(Job& job, unsigned index) {
    for (;;) {
        const std::uint32_t begin = job.next.fetch_add(job.chunk, std::memory_order_relaxed);
        if (begin >= job.count) return;
        const std::uint32_t end = std::min(job.count, begin + job.chunk);
        try {
            (*job.body)(begin, end, index);
        } catch (...) {
            std::lock_guard lock(job.error_mutex);
            if (!job.error) job.error = std::current_exception();
        }
    }
}

void Device::worker_loop(const std::stop_token& stop, unsigned index) {
    std::uint64_t seen = 0;
    for (;;) {
        Job* job = nullptr;
        {
            std::unique_lock lock(mutex_);
            if (!wake_.wait(lock, stop, [&] { return generation_ != seen; })) return;
            seen = generation_;
            job = job_;
            if (job == nullptr) continue;
            // Counted under the same lock that read job_, so dispatch cannot see zero while this
            // worker holds the pointer.
            ++busy_;
        }
        run_chunks(*job, index);
        {
            std::lock_guard lock(mutex_);
            if (--busy_ == 0) done_.notify_all();
        }
    }
}

// The single job_ slot allows one job at a time, hence the serial lock. With 8 threads and 1080
// rows a chunk is 1080 / 32 = 33 rows, and the last one covers the 24 rows from 1056.
void Device::dispatch(std::uint32_t count, Body body) {
    if (count == 0) return;
    std::lock_guard serial(dispatch_mutex_);
    Job job;
    job.body = &body;
    job.count = count;
    // A few chunks per thread keeps the threads balanced when some rows are
    // dearer than others (rows crossing censor rects).
    job.chunk = std::max(1u, count / (threads_ * 4));
    if (threads_ == 1 || count == 1) {
        run_chunks(job, 0);
    } else {
        {
            std::lock_guard lock(mutex_);
            job_ = &job;
            ++generation_;
        }
        wake_.notify_all();
        run_chunks(job, 0);
        std::unique_lock lock(mutex_);
        job_ = nullptr;
        // Workers that woke up late find job_ empty; wait only for those that took it.
        done_.wait(lock, [&] { return busy_ == 0; });
    }
    if (job.error) std::rethrow_exception(job.error);
}

void Device::dispatch_grid(std::uint32_t width, std::uint32_t height,
                           FunctionRef<void(std::uint32_t, std::uint32_t)> body) {
    if (width == 0) return;
    dispatch(height, [&](std::uint32_t y0, std::uint32_t y1, unsigned) {
        for (std::uint32_t y = y0; y < y1; ++y)
            for (std::uint32_t x = 0; x < width; ++x) body(x, y);
    });
}

// Turns an exception from the work into a failed result; one that is not a std::exception has no
// text and gives None.
core::Result<void> gpu_wait(FunctionRef<void()> work) {
    try {
        work();
        return {};
    } catch (const std::exception& e) {
        return core::fail("GPU-Fehler: Some(" + core::debug_quoted(e.what()) + ")");
    } catch (...) {
        return core::fail("GPU-Fehler: None");
    }
}

}  // namespace kestrovane::media::compute
