/*
 * Tests named threads from start to end: the names they carry, their stacks, and how they are
 * stopped, joined or given up. Bodies report through captured locals, which the test reads after a
 * join or through atomics. A Hang object plays the thread that ignores its stop request, so the
 * timed join and the detach limit can be tested without a real hang. Each such test must release
 * it before the last wait for the thread.
 */
#include "kestrovane/core/thread.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>

#include <pthread.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace kestrovane::core {
namespace {

using namespace std::chrono_literals;

// Linux keeps at most 15 characters of a thread name, so the leading "kestrovane-" shrinks to
// "kv-" and the rest is cut at 15, as in "a-very-long-thr".
TEST(ThreadName, OsFormIsShortAndUnique) {
    struct Case {
        const char* full;
        const char* os;
    };
    const Case cases[] = {
        {"kestrovane-engine", "kv-engine"},
        {"kestrovane-text", "kv-text"},
        {"kestrovane-text-read", "kv-text-read"},
        {"kestrovane-delay-3", "kv-delay-3"},
        {"kestrovane-detector", "kv-detector"},
        {"short", "short"},
        {"a-very-long-thread-name-indeed", "a-very-long-thr"},
    };
    for (const Case& c : cases) EXPECT_EQ(os_thread_name(c.full), c.os);
    // Cut at 15 without the shorter prefix, both names would read "kestrovane-text", and the two
    // delay threads below would both read "kestrovane-dela".
    EXPECT_NE(os_thread_name("kestrovane-text"), os_thread_name("kestrovane-text-read"));
    EXPECT_NE(os_thread_name("kestrovane-delay-1"), os_thread_name("kestrovane-delay-2"));
}

TEST(NamedThread, RunsBodyWithBothNamesAndStackSize) {
    // Written by the thread and read after the inner block, whose end joins it. That join makes
    // the plain, unlocked variables valid to read.
    std::string full, os;
    std::size_t stack = 0;
    {
        auto thread = spawn_named(
            "kestrovane-text-read",
            [&] {
                full = current_thread_name();
                char buf[32] = {};
                pthread_getname_np(pthread_self(), buf, sizeof buf);
                os = buf;
                pthread_attr_t attr;
                // Reads the attributes of the running thread, so the size is the one really in
                // use. The call may allocate memory inside attr, hence the destroy.
                pthread_getattr_np(pthread_self(), &attr);
                pthread_attr_getstacksize(&attr, &stack);
                pthread_attr_destroy(&attr);
            },
            2 * 1024 * 1024);
        ASSERT_TRUE(thread) << thread.error().full_text();
        EXPECT_EQ(thread->name(), "kestrovane-text-read");
    }  // joined here
    EXPECT_EQ(full, "kestrovane-text-read");
    EXPECT_EQ(os, "kv-text-read");
    EXPECT_GE(stack, 2u * 1024 * 1024);
}

TEST(NamedThread, SignalSafeNameAndAlternateStack) {
    struct Case {
        std::string given;
        std::string seen;
    };
    // 11 + 80 = 91 characters, well past the 63 that thread_full_name keeps.
    const std::string long_name = "kestrovane-" + std::string(80, 'n');
    const Case cases[] = {
        {"kestrovane-engine", "kestrovane-engine"},
        {long_name, long_name.substr(0, 63)},
    };
    for (const Case& c : cases) {
        std::string seen;
        stack_t alt{};
        auto thread = spawn_named(c.given, [&] {
            seen = thread_full_name();
            // With a null first argument this only queries. The alternate signal stack belongs to
            // one thread, so the query has to run inside the body.
            sigaltstack(nullptr, &alt);
        });
        ASSERT_TRUE(thread) << thread.error().full_text();
        thread->join();
        EXPECT_EQ(seen, c.seen);
        // SS_DISABLE would mean that the thread has no alternate stack, leaving a handler nowhere
        // to run after a stack overflow.
        EXPECT_EQ(alt.ss_flags & SS_DISABLE, 0) << c.given;
        EXPECT_GE(alt.ss_size, std::size_t{MINSIGSTKSZ}) << c.given;
    }
    // Threads started elsewhere have no full name.
    std::string plain = "unset";
    std::thread([&] { plain = thread_full_name(); }).join();
    EXPECT_EQ(plain, "");
}

TEST(NamedThread, MoveAssignJoinsThePreviousThread) {
    std::atomic<int> finished{0};
    auto first = spawn_named("kestrovane-one", [&] { ++finished; });
    auto second = spawn_named("kestrovane-two", [&] { ++finished; });
    ASSERT_TRUE(first && second);
    NamedThread owner = std::move(*first);
    // The assignment has to join the first thread before it takes over the second, so at least one
    // body has finished afterwards. The second may have finished too, which is why the next check
    // is not for exactly 1.
    owner = std::move(*second);
    EXPECT_GE(finished.load(), 1);
    owner.join();
    EXPECT_EQ(finished.load(), 2);
}

TEST(NamedThread, AbsurdStackSizeFailsWithText) {
    // A stack of one byte is below the minimum for a thread. The failure comes back as an error
    // value that names the thread.
    auto thread = spawn_named(
        "kestrovane-tiny", [] {}, 1);
    ASSERT_FALSE(thread);
    EXPECT_NE(thread.error().full_text().find("kestrovane-tiny"), std::string::npos);
}

// A body that ignores its stop token until released: stands in for a thread stuck in a library.
class Hang {
public:
    void release() {
        {
            // The flag changes under the mutex, so a waiter cannot check it, miss the notification
            // and then sleep for good.
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        cv_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        // The flag is never reset: one release frees every waiter, and a wait that starts later
        // returns at once.
        cv_.wait(lock, [&] { return released_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool released_ = false;
};

TEST(NamedThread, DroppingTheOwnerStopsAndJoinsTheBody) {
    std::atomic<bool> saw_stop{false};
    {
        auto thread = spawn_named("kestrovane-stoppable", [&](std::stop_token stop) {
            while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
            saw_stop = true;
        });
        ASSERT_TRUE(thread);
        // Leaving this block destroys the owner, which requests the stop and joins. Without the
        // request the body would loop forever and the join would never return.
        EXPECT_FALSE(thread->stop_token().stop_requested());
    }
    EXPECT_TRUE(saw_stop);
}

TEST(NamedThread, StopCallbackWakesABlockedBody) {
    std::mutex mutex;
    // The plain condition_variable has no wait that takes a stop token.
    std::condition_variable_any cv;
    auto thread = spawn_named("kestrovane-waiter", [&](std::stop_token stop) {
        std::unique_lock lock(mutex);
        // The predicate is never true, so only the stop request can end this wait.
        cv.wait(lock, stop, [] { return false; });
    });
    ASSERT_TRUE(thread);
    EXPECT_TRUE(thread->request_stop());
    EXPECT_FALSE(thread->request_stop());  // only the first call makes the request
    EXPECT_TRUE(thread->join_for(10s));
    EXPECT_FALSE(thread->joinable());
    EXPECT_TRUE(thread->finished());
}

TEST(NamedThread, JoinForGivesUpOnAHungBodyAndLeavesItJoinable) {
    // Declared before the thread so that it is destroyed after it; the body uses it by reference.
    Hang hang;
    auto thread = spawn_named("kestrovane-hung", [&] { hang.wait(); });
    ASSERT_TRUE(thread);
    thread->request_stop();
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_FALSE(thread->join_for(50ms));
    const auto waited = std::chrono::steady_clock::now() - begin;
    EXPECT_GE(waited, 50ms);
    // The upper bound is loose so that a busy machine does not fail the test, yet it still catches
    // a join that ignores its timeout.
    EXPECT_LT(waited, 5s);
    EXPECT_TRUE(thread->joinable());
    EXPECT_FALSE(thread->finished());
    hang.release();
    EXPECT_TRUE(thread->join_for(10s));
}

TEST(DetachBudget, BoundsHowManyHungThreadsRunDetached) {
    DetachBudget budget(2);
    Hang hang;
    std::vector<NamedThread> threads;
    for (int i = 0; i < 3; ++i) {
        auto thread = spawn_named("kestrovane-hung-" + std::to_string(i), [&] { hang.wait(); });
        ASSERT_TRUE(thread);
        threads.push_back(std::move(*thread));
    }
    EXPECT_TRUE(budget.detach(threads[0]));
    EXPECT_TRUE(budget.detach(threads[1]));
    EXPECT_FALSE(threads[0].joinable());
    // Detaching also requests a stop, so a body that does look at its token can still end.
    EXPECT_TRUE(threads[0].stop_token().stop_requested());
    EXPECT_EQ(budget.running(), 2u);
    EXPECT_FALSE(budget.detach(threads[2]));  // over the limit: the owner keeps it
    EXPECT_TRUE(threads[2].joinable());

    // The release must come before the join, since the third body waits on the same object. The
    // detached two cannot be joined, so the count is polled for about 10 seconds at most.
    hang.release();
    threads[2].join();
    for (int i = 0; i < 1000 && budget.running() != 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(budget.running(), 0u);
}

TEST(DetachBudget, AThreadThatAlreadyReturnedIsJoinedAndCountsNothing) {
    DetachBudget budget(1);
    auto thread = spawn_named("kestrovane-quick", [] {});
    ASSERT_TRUE(thread);
    while (!thread->finished()) std::this_thread::sleep_for(1ms);
    // The body has returned, so detach can join at once, and the count stays at 0.
    EXPECT_TRUE(budget.detach(*thread));
    EXPECT_FALSE(thread->joinable());
    EXPECT_EQ(budget.running(), 0u);
}

TEST(DetachBudget, ADetachedThreadMayOutliveItsBudget) {
    Hang hang;
    std::atomic<bool> done{false};
    {
        DetachBudget budget(1);
        auto thread = spawn_named("kestrovane-orphan", [&] {
            hang.wait();
            done = true;
        });
        ASSERT_TRUE(thread);
        ASSERT_TRUE(budget.detach(*thread));
    }
    // The budget is gone while the thread still runs, so the thread's end must not depend on it.
    // The loop below keeps hang and done alive until the body has set done, its last use of them.
    hang.release();
    while (!done) std::this_thread::sleep_for(1ms);
}

TEST(UsableProcessors, CountsTheCpusThisThreadMayRunOn) {
    EXPECT_GE(usable_processors(), 1u);
    // A thread pinned to one CPU, as a streamer's pinning would leave every thread it starts.
    unsigned pinned = 0;
    // Affinity set with pid 0 applies to the calling thread, so a separate thread keeps the test
    // runner itself unpinned. If the call is refused, pinned stays 0 and the check fails.
    std::thread probe([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(0, &one);
        if (::sched_setaffinity(0, sizeof one, &one) == 0) pinned = usable_processors();
    });
    probe.join();
    EXPECT_EQ(pinned, 1u);
}

}  // namespace
}  // namespace kestrovane::core
