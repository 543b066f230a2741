#pragma once

// The compute device: a fixed pool of worker threads that runs one kernel
// at a time over an exact grid, synchronously, like a command queue whose
// every command buffer is waited for.
//
// Threads: any thread may call dispatch, dispatch_grid, name and threads at
// any time, from several threads at once (dispatches then run one after the
// other). A kernel body runs on the dispatching thread and on the pool's
// workers ("kestrovane-compute-N") and must not dispatch on the same device:
// the nested call would wait for the dispatch it runs in. Constructing and
// destroying the device belong to its one owner, with no dispatch running.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "kestrovane/core/error.hpp"
#include "kestrovane/core/thread.hpp"

namespace kestrovane::media::compute {

// A non-owning reference to a callable: dispatching a kernel allocates nothing.
template <class Sig>
class FunctionRef;

template <class R, class... Args>
class FunctionRef<R(Args...)> {
public:
    template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, FunctionRef>) FunctionRef(F&& f)
    noexcept  // NOLINT: implicit on purpose, like std::function
        : obj_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
          call_([](void* o, Args... args) -> R {
              return (*static_cast<std::remove_reference_t<F>*>(o))(std::forward<Args>(args)...);
          }) {}
    R operator()(Args... args) const { return call_(obj_, std::forward<Args>(args)...); }

private:
    void* obj_;
    R (*call_)(void*, Args...);
};

class Device {
public:
    // threads = 0 takes the number of processors this process may use. The calling thread
    // of a dispatch is one of the threads, so threads - 1 workers are started
    // ("kestrovane-compute-1", ...). A worker the system refuses to start is
    // left out and the device runs with fewer threads.
    explicit Device(unsigned threads = 0);
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // "CPU (N threads)".
    const std::string& name() const { return name_; }
    unsigned threads() const { return threads_; }

    // body(begin, end, thread): one chunk of [0, count); thread < threads()
    // names the pool thread that runs it, so per-thread scratch needs no lock.
    using Body = FunctionRef<void(std::uint32_t, std::uint32_t, unsigned)>;

    // Runs body over [0, count) split into chunks across the pool and returns
    // when every chunk is done. Dispatches from several threads are
    // serialised, like command buffers on one queue.
    void dispatch(std::uint32_t count, Body body);

    // A 2-D grid, split by rows: body(x, y) for every x < width, y < height.
    void dispatch_grid(std::uint32_t width, std::uint32_t height,
                       FunctionRef<void(std::uint32_t, std::uint32_t)> body);

private:
    struct Job;
    void worker_loop(const std::stop_token& stop, unsigned index);
    static void run_chunks(Job& job, unsigned index);

    unsigned threads_;
    std::string name_;
    std::mutex dispatch_mutex_;  // one kernel at a time; taken before mutex_

    std::mutex mutex_;
    // Guarded by mutex_: the kernel being dispatched, its number (a worker takes each one once)
    // and how many workers are running chunks of it.
    std::condition_variable_any wake_;
    std::condition_variable done_;
    Job* job_ = nullptr;
    std::uint64_t generation_ = 0;
    unsigned busy_ = 0;

    std::vector<core::NamedThread> workers_;  // last: they go first
};

// Runs the kernels of one piece of work and waits for them, like committing a
// command buffer and waiting until it completed. A kernel that fails (it
// cannot get memory for its tables) must not take the stream down: whatever
// escapes the work becomes the error "GPU-Fehler: " followed by the failure's
// text in the debug form of an optional text, Some("…") or None.
core::Result<void> gpu_wait(FunctionRef<void()> work);

}  // namespace kestrovane::media::compute
