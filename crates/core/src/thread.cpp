/*
 * Starts named POSIX threads that get a stop token, and lets the owner stop, await or let go of
 * them. spawn_named passes a Start to thread_main, which sets the names and the signal stack, runs
 * the body and then marks the shared ThreadControl finished. That flag, read and written under the
 * control's mutex, settles who cleans up: an owner that sees it set has only the exit to wait for,
 * while DetachBudget::detach leaves its counter behind for the thread to count down. An owner that
 * still holds a joinable thread stops and joins it on destruction or assignment.
 */
#include "kestrovane/core/thread.hpp"

#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

namespace kestrovane::core {
namespace detail {

struct DetachCounter {
    std::atomic<std::size_t> running{0};
};

// What the owner and the thread share; outlives whichever of them ends first.
struct ThreadControl {
    std::stop_source stop;

    std::mutex mutex;
    // Guarded by mutex:
    std::condition_variable body_returned;
    bool finished = false;
    std::shared_ptr<DetachCounter> budget;  // set when detached through a DetachBudget
};

}  // namespace detail

namespace {

// Linux holds 16 bytes including the terminator, and pthread_setname_np refuses a longer name
// rather than cutting it.
constexpr std::size_t kOsNameMax = 15;
constexpr std::string_view kLongPrefix = "kestrovane-";
constexpr std::string_view kShortPrefix = "kv-";

thread_local std::string t_full_name;
// The same name in a fixed buffer: a signal handler may read it (no allocation, no constructor).
constexpr std::size_t kSignalNameMax = 64;
thread_local char t_signal_name[kSignalNameMax] = {};

// The thread's alternate signal stack, from start to end of its body.
class AltStack {
public:
    AltStack() : memory_(new (std::nothrow) char[kSize]) {
        if (!memory_) return;
        stack_t stack{};
        stack.ss_sp = memory_.get();
        stack.ss_size = kSize;
        installed_ = ::sigaltstack(&stack, nullptr) == 0;
    }
    // The memory is freed after this body, as a member, so the kernel must stop using it first.
    ~AltStack() {
        if (!installed_) return;
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        ::sigaltstack(&off, nullptr);
    }
    AltStack(const AltStack&) = delete;
    AltStack& operator=(const AltStack&) = delete;

private:
    // Enough for a handler that formats a report and walks the stack.
    static constexpr std::size_t kSize = 64 * 1024;
    std::unique_ptr<char[]> memory_;
    bool installed_ = false;
};

struct Start {
    std::string full_name;
    std::function<void(std::stop_token)> body;
    std::shared_ptr<detail::ThreadControl> control;
};

// Taking the budget out under the same lock that sets finished leaves detach two cases: it stored
// its counter before this and the slot is given back here, or it sees finished and joins without
// taking a slot.
void mark_finished(detail::ThreadControl& control) {
    std::shared_ptr<detail::DetachCounter> budget;
    {
        std::lock_guard lock(control.mutex);
        control.finished = true;
        budget = std::move(control.budget);
    }
    control.body_returned.notify_all();
    if (budget) budget->running.fetch_sub(1, std::memory_order_acq_rel);
}

void* thread_main(void* arg) {
    std::unique_ptr<Start> start(static_cast<Start*>(arg));
    t_full_name = start->full_name;
    // At most 63 bytes, so the terminator fits: a name of 70 bytes is cut to 63, with '\0' at
    // index 63.
    const std::size_t copied = std::min(start->full_name.size(), kSignalNameMax - 1);
    std::memcpy(t_signal_name, start->full_name.data(), copied);
    t_signal_name[copied] = '\0';
    const AltStack alt_stack;
    pthread_setname_np(pthread_self(), os_thread_name(start->full_name).c_str());
    auto body = std::move(start->body);
    auto control = std::move(start->control);
    start.reset();
    body(control->stop.get_token());
    body = nullptr;  // captured state goes before the owner hears the body returned
    mark_finished(*control);
    return nullptr;
}

}  // namespace

// For example "kestrovane-capture-video" becomes "kv-capture-video", 16 bytes, and is cut to
// "kv-capture-vide".
std::string os_thread_name(std::string_view full_name) {
    std::string name;
    if (full_name.starts_with(kLongPrefix)) {
        name = std::string(kShortPrefix) + std::string(full_name.substr(kLongPrefix.size()));
    } else {
        name = std::string(full_name);
    }
    if (name.size() > kOsNameMax) name.resize(kOsNameMax);
    return name;
}

// Threads not started by spawn_named have an empty t_full_name and report the system's name
// instead.
std::string current_thread_name() {
    if (!t_full_name.empty()) return t_full_name;
    char buf[32] = {};
    if (pthread_getname_np(pthread_self(), buf, sizeof buf) == 0) return buf;
    return {};
}

const char* thread_full_name() noexcept { return t_signal_name; }

Result<NamedThread> spawn_named(std::string full_name, std::function<void(std::stop_token)> body,
                                std::size_t stack_size) {
    pthread_attr_t attr;
    if (int rc = pthread_attr_init(&attr); rc != 0) {
        return fail("pthread_attr_init: " + std::string(std::strerror(rc)));
    }
    struct AttrGuard {
        pthread_attr_t* attr;
        ~AttrGuard() { pthread_attr_destroy(attr); }
    } guard{&attr};
    if (stack_size != 0) {
        if (int rc = pthread_attr_setstacksize(&attr, stack_size); rc != 0) {
            return fail("Thread " + full_name + ": Stackgröße " + std::to_string(stack_size) +
                        ": " + std::strerror(rc));
        }
    }
    auto control = std::make_shared<detail::ThreadControl>();
    // Held by the unique_ptr until pthread_create succeeds, so a failed start frees it; full_name
    // is copied because the error text and name_ still need it.
    auto start = std::make_unique<Start>(Start{full_name, std::move(body), control});
    NamedThread thread;
    if (int rc = pthread_create(&thread.handle_, &attr, thread_main, start.get()); rc != 0) {
        return fail("Thread " + full_name + " starten: " + std::strerror(rc));
    }
    start.release();  // the thread owns it now
    thread.joinable_ = true;
    thread.name_ = std::move(full_name);
    thread.control_ = std::move(control);
    return thread;
}

Result<NamedThread> spawn_named(std::string full_name, std::function<void()> body,
                                std::size_t stack_size) {
    return spawn_named(
        std::move(full_name), [body = std::move(body)](std::stop_token) { body(); }, stack_size);
}

// Clearing the source's joinable_ leaves one object to join the handle; a second pthread_join on
// it would be undefined.
NamedThread::NamedThread(NamedThread&& other) noexcept
    : handle_(other.handle_),
      joinable_(std::exchange(other.joinable_, false)),
      name_(std::move(other.name_)),
      control_(std::move(other.control_)) {}

NamedThread& NamedThread::operator=(NamedThread&& other) noexcept {
    if (this != &other) {
        if (joinable_) {
            request_stop();
            join();
        }
        handle_ = other.handle_;
        joinable_ = std::exchange(other.joinable_, false);
        name_ = std::move(other.name_);
        control_ = std::move(other.control_);
    }
    return *this;
}

NamedThread::~NamedThread() {
    if (joinable_) {
        request_stop();
        join();
    }
}

bool NamedThread::request_stop() { return control_ && control_->stop.request_stop(); }

std::stop_token NamedThread::stop_token() const {
    return control_ ? control_->stop.get_token() : std::stop_token{};
}

bool NamedThread::finished() const {
    if (!control_) return true;
    std::lock_guard lock(control_->mutex);
    return control_->finished;
}

void NamedThread::join() {
    if (!joinable_) return;
    joinable_ = false;
    pthread_join(handle_, nullptr);
}

bool NamedThread::join_for(std::chrono::nanoseconds timeout) {
    if (!joinable_) return true;
    {
        std::unique_lock lock(control_->mutex);
        // The predicate also catches a body that returned before the wait. On a timeout the thread
        // stays joinable, so the caller can try again or detach it.
        if (!control_->body_returned.wait_for(lock, timeout, [&] { return control_->finished; })) {
            return false;
        }
    }
    join();  // the body returned: only the thread's exit is left
    return true;
}

// The counter is shared, so a detached thread can still count down after this object is gone.
DetachBudget::DetachBudget(std::size_t limit)
    : limit_(limit), counter_(std::make_shared<detail::DetachCounter>()) {}

std::size_t DetachBudget::running() const {
    return counter_->running.load(std::memory_order_acquire);
}

// True means the caller has nothing left to join; false means the budget is full, and the thread
// stays joinable though already asked to stop.
bool DetachBudget::detach(NamedThread& thread) {
    if (!thread.joinable_) return true;
    thread.request_stop();
    {
        std::lock_guard lock(thread.control_->mutex);
        if (!thread.control_->finished) {
            std::size_t running = counter_->running.load(std::memory_order_acquire);
            // A failed exchange reloads running and the limit is tested again: with limit 2 and
            // running 1, two racing callers get one slot, and the other reads 2 and returns false.
            do {
                if (running >= limit_) return false;
            } while (!counter_->running.compare_exchange_weak(running, running + 1,
                                                              std::memory_order_acq_rel));
            thread.control_->budget = counter_;
            thread.joinable_ = false;
            // The thread needs the mutex held here to mark itself finished, so it cannot have
            // exited yet and its handle is still valid.
            pthread_detach(thread.handle_);
            return true;
        }
    }
    thread.join();
    return true;
}

// Prefers the affinity mask, so a process confined to 4 of 16 processors gets 4; falls back to the
// online count, and to 1 if that fails too.
unsigned usable_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<unsigned>(count);
    }
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1u;
}

}  // namespace kestrovane::core
