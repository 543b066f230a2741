#pragma once

// Multi-producer, multi-consumer channels and select, the only way the engine's threads talk.
//
//   auto [tx, rx] = core::bounded<Job>(16);   // at most 16 waiting; capacity 0 = rendezvous
//   auto [tx, rx] = core::unbounded<Job>();
//
// Sender and Receiver are cheap, copyable handles on one channel. The channel is disconnected for
// receivers once every Sender is gone (they still drain what is queued) and for senders once every
// Receiver is gone. A rendezvous channel (capacity 0) accepts a value only while a receiver waits
// for one (in recv, recv_until or select_until).
//
// select_until(deadline, rx_a, rx_b, ...) waits until one of the receivers is ready (a value is
// queued or its channel is disconnected) and returns its index; when several are ready it picks one
// at random so no channel starves another. The caller then takes the value with try_recv.

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "kestrovane/core/clock.hpp"

namespace kestrovane::core {

enum class SendError { Full, Disconnected };
enum class RecvError { Empty, Timeout, Disconnected };

// A value that try_send could not deliver, handed back to the caller.
template <class T>
struct Rejected {
    SendError reason;
    T value;
};

namespace channel_detail {

// Wakes one select_until call; channels hold pointers to the waiters registered with them.
struct SelectWaiter {
    std::mutex mutex;
    std::condition_variable cv;
    bool fired = false;

    void fire() {
        {
            std::lock_guard lock(mutex);
            fired = true;
        }
        cv.notify_one();
    }
};

// A waiting receiver first watches the channel for a short while before it sleeps: waking a
// sleeping thread costs tens of microseconds on a busy machine, more than most hand-offs take.
inline constexpr auto kSpinBeforeSleep = std::chrono::microseconds(20);

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

class StateBase {
public:
    virtual ~StateBase() = default;
    virtual bool ready() = 0;
    // Lock-free and possibly stale; only a hint for spinning.
    virtual bool maybe_ready() const = 0;
    virtual void watch(SelectWaiter* waiter) = 0;
    virtual void unwatch(SelectWaiter* waiter) = 0;
};

inline constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();

template <class T>
class State final : public StateBase {
public:
    explicit State(std::size_t capacity) : capacity_(capacity) {}

    // --- handle counting -----------------------------------------------------------------
    void add_sender() {
        std::lock_guard lock(mutex_);
        ++senders_;
    }
    void add_receiver() {
        std::lock_guard lock(mutex_);
        ++receivers_;
    }
    void drop_sender() {
        std::unique_lock lock(mutex_);
        if (--senders_ == 0) {
            closed_.store(true, std::memory_order_release);
            notify_receivers(lock);
        }
    }
    void drop_receiver() {
        std::deque<T> orphaned;
        {
            std::lock_guard lock(mutex_);
            if (--receivers_ == 0) {
                no_receivers_.store(true, std::memory_order_release);
                // Nobody can take them any more: release the values now, not when the last
                // sender happens to go.
                orphaned.swap(queue_);
                count_.store(0, std::memory_order_release);
                not_full_.notify_all();
            }
        }
    }

    // --- sending -------------------------------------------------------------------------
    std::expected<void, Rejected<T>> try_send(T value) {
        std::unique_lock lock(mutex_);
        if (receivers_ == 0)
            return std::unexpected(Rejected<T>{SendError::Disconnected, std::move(value)});
        if (!has_room()) return std::unexpected(Rejected<T>{SendError::Full, std::move(value)});
        push(std::move(value));
        notify_receivers(lock);
        return {};
    }

    bool send(T value) {
        {
            std::unique_lock lock(mutex_);
            if (receivers_ == 0) return false;
            if (has_room()) {
                push(std::move(value));
                notify_receivers(lock);
                return true;
            }
        }
        spin_for_room(Clock::now() + kSpinBeforeSleep);
        std::unique_lock lock(mutex_);
        not_full_.wait(lock, [&] { return receivers_ == 0 || has_room(); });
        if (receivers_ == 0) return false;
        push(std::move(value));
        notify_receivers(lock);
        return true;
    }

    // --- receiving -----------------------------------------------------------------------
    std::expected<T, RecvError> try_recv() {
        std::unique_lock lock(mutex_);
        if (!queue_.empty()) return take(lock);
        return std::unexpected(senders_ == 0 ? RecvError::Disconnected : RecvError::Empty);
    }

    std::expected<T, RecvError> recv_until(Instant deadline) {
        std::unique_lock lock(mutex_);
        if (!queue_.empty()) return take(lock);
        if (senders_ == 0) return std::unexpected(RecvError::Disconnected);
        // Counted as waiting from here on, so a rendezvous sender may hand over a value while
        // this receiver still spins.
        ++waiting_receivers_;
        if (capacity_ == 0) not_full_.notify_all();
        lock.unlock();
        spin_until(std::min(deadline, Clock::now() + kSpinBeforeSleep));
        lock.lock();
        not_empty_.wait_until(lock, deadline, [&] { return !queue_.empty() || senders_ == 0; });
        --waiting_receivers_;
        if (!queue_.empty()) return take(lock);
        if (senders_ == 0) return std::unexpected(RecvError::Disconnected);
        return std::unexpected(RecvError::Timeout);
    }

    std::size_t size() {
        std::lock_guard lock(mutex_);
        return queue_.size();
    }

    std::size_t capacity() const { return capacity_; }

    // --- select ----------------------------------------------------------------------------
    bool ready() override {
        std::lock_guard lock(mutex_);
        return !queue_.empty() || senders_ == 0;
    }

    bool maybe_ready() const override {
        return count_.load(std::memory_order_acquire) > 0 ||
               closed_.load(std::memory_order_acquire);
    }

    void watch(SelectWaiter* waiter) override {
        std::lock_guard lock(mutex_);
        watchers_.push_back(waiter);
        ++waiting_receivers_;
        if (capacity_ == 0) not_full_.notify_all();
    }

    void unwatch(SelectWaiter* waiter) override {
        std::lock_guard lock(mutex_);
        auto it = std::find(watchers_.begin(), watchers_.end(), waiter);
        if (it != watchers_.end()) {
            watchers_.erase(it);
            --waiting_receivers_;
        }
    }

private:
    bool has_room() const {
        if (capacity_ == 0) return waiting_receivers_ > queue_.size();
        return queue_.size() < capacity_;
    }

    // Lock-free and possibly stale, like maybe_ready.
    bool maybe_room() const {
        if (no_receivers_.load(std::memory_order_acquire)) return true;
        const std::size_t queued = count_.load(std::memory_order_acquire);
        if (capacity_ == 0) return waiting_receivers_.load(std::memory_order_acquire) > queued;
        return queued < capacity_;
    }

    void spin_for_room(Instant until) const {
        while (!maybe_room()) {
            for (int i = 0; i < 32; ++i) cpu_relax();
            if (Clock::now() >= until) return;
        }
    }

    void spin_until(Instant until) const {
        while (!maybe_ready()) {
            for (int i = 0; i < 32; ++i) cpu_relax();
            if (Clock::now() >= until) return;
        }
    }

    void push(T value) {
        queue_.push_back(std::move(value));
        count_.store(queue_.size(), std::memory_order_release);
    }

    T take(std::unique_lock<std::mutex>& lock) {
        T value = std::move(queue_.front());
        queue_.pop_front();
        count_.store(queue_.size(), std::memory_order_release);
        lock.unlock();
        not_full_.notify_one();
        return value;
    }

    void notify_watchers() {
        for (SelectWaiter* waiter : watchers_) waiter->fire();
    }

    void notify_receivers(std::unique_lock<std::mutex>& lock) {
        notify_watchers();
        lock.unlock();
        not_empty_.notify_all();
        not_full_.notify_all();
    }

    const std::size_t capacity_;
    std::mutex mutex_;
    std::condition_variable not_empty_;
    std::condition_variable not_full_;
    std::deque<T> queue_;
    std::size_t senders_ = 0;
    std::size_t receivers_ = 0;
    std::atomic<std::size_t> waiting_receivers_{0};  // changed under mutex_, read by spinners
    std::vector<SelectWaiter*> watchers_;
    std::atomic<std::size_t> count_{0};
    std::atomic<bool> closed_{false};  // no sender left
    std::atomic<bool> no_receivers_{false};
};

}  // namespace channel_detail

template <class T>
class Receiver;

template <class T>
class Sender {
public:
    Sender() = default;
    Sender(const Sender& other) : state_(other.state_) {
        if (state_) state_->add_sender();
    }
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(const Sender& other) {
        if (this != &other) {
            Sender copy(other);
            *this = std::move(copy);
        }
        return *this;
    }
    Sender& operator=(Sender&& other) noexcept {
        if (this != &other) {
            reset();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~Sender() { reset(); }

    // Waits for room; false (and the value is dropped) when every receiver is gone.
    bool send(T value) { return state_ && state_->send(std::move(value)); }
    // Never waits; hands the value back when the channel is full or disconnected.
    std::expected<void, Rejected<T>> try_send(T value) {
        if (!state_) return std::unexpected(Rejected<T>{SendError::Disconnected, std::move(value)});
        return state_->try_send(std::move(value));
    }
    [[nodiscard]] std::size_t size() const { return state_ ? state_->size() : 0; }
    [[nodiscard]] bool valid() const { return state_ != nullptr; }
    // Drops this handle's share of the channel now.
    void reset() {
        if (state_) {
            state_->drop_sender();
            state_.reset();
        }
    }

private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t);
    explicit Sender(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {
        state_->add_sender();
    }
    std::shared_ptr<channel_detail::State<T>> state_;
};

template <class T>
class Receiver {
public:
    Receiver() = default;
    Receiver(const Receiver& other) : state_(other.state_) {
        if (state_) state_->add_receiver();
    }
    Receiver(Receiver&& other) noexcept = default;
    Receiver& operator=(const Receiver& other) {
        if (this != &other) {
            Receiver copy(other);
            *this = std::move(copy);
        }
        return *this;
    }
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            reset();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~Receiver() { reset(); }

    // Waits for a value; nothing once every sender is gone and the queue is drained.
    std::optional<T> recv() {
        auto result = recv_until(Instant::max());
        if (result) return std::move(*result);
        return std::nullopt;
    }
    std::expected<T, RecvError> try_recv() {
        if (!state_) return std::unexpected(RecvError::Disconnected);
        return state_->try_recv();
    }
    std::expected<T, RecvError> recv_until(Instant deadline) {
        if (!state_) return std::unexpected(RecvError::Disconnected);
        return state_->recv_until(deadline);
    }
    template <class Rep, class Period>
    std::expected<T, RecvError> recv_for(std::chrono::duration<Rep, Period> timeout) {
        return recv_until(Clock::now() + std::chrono::duration_cast<Duration>(timeout));
    }
    [[nodiscard]] std::size_t size() const { return state_ ? state_->size() : 0; }
    [[nodiscard]] bool empty() const { return size() == 0; }
    [[nodiscard]] bool valid() const { return state_ != nullptr; }
    void reset() {
        if (state_) {
            state_->drop_receiver();
            state_.reset();
        }
    }

    // For select_until.
    [[nodiscard]] channel_detail::StateBase* select_state() const { return state_.get(); }

private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t);
    explicit Receiver(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {
        state_->add_receiver();
    }
    std::shared_ptr<channel_detail::State<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity) {
    auto state = std::make_shared<channel_detail::State<T>>(capacity);
    return {Sender<T>(state), Receiver<T>(state)};
}

// At most capacity values wait; capacity 0 makes a rendezvous channel.
template <class T>
std::pair<Sender<T>, Receiver<T>> bounded(std::size_t capacity) {
    return make_channel<T>(capacity);
}

template <class T>
std::pair<Sender<T>, Receiver<T>> unbounded() {
    return make_channel<T>(channel_detail::kUnbounded);
}

namespace channel_detail {
// Index of a ready state, picked at random among the ready ones; nullopt on timeout.
std::optional<std::size_t> select_states(std::span<StateBase* const> states, Instant deadline);
}  // namespace channel_detail

// select_until over a set of receivers that is only known at run time (a loop whose workers come
// and go): the select_state() of each receiver to wait on; none may be null.
inline std::optional<std::size_t> select_any(Instant deadline,
                                             std::span<channel_detail::StateBase* const> states) {
    return channel_detail::select_states(states, deadline);
}

template <class... Rx>
std::optional<std::size_t> select_until(Instant deadline, const Rx&... receivers) {
    std::array<channel_detail::StateBase*, sizeof...(Rx)> states{receivers.select_state()...};
    return channel_detail::select_states(states, deadline);
}

}  // namespace kestrovane::core
