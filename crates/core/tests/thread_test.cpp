#include "kestrovane/core/thread.hpp"

#include <gtest/gtest.h>

#include <pthread.h>
#include <atomic>

namespace kestrovane::core {
namespace {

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
    EXPECT_NE(os_thread_name("kestrovane-text"), os_thread_name("kestrovane-text-read"));
    EXPECT_NE(os_thread_name("kestrovane-delay-1"), os_thread_name("kestrovane-delay-2"));
}

TEST(NamedThread, RunsBodyWithBothNamesAndStackSize) {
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

TEST(NamedThread, DetachedThreadKeepsRunning) {
    std::atomic<bool> done{false};
    auto thread = spawn_named("kestrovane-detached", [&] { done = true; });
    ASSERT_TRUE(thread);
    thread->detach();
    EXPECT_FALSE(thread->joinable());
    while (!done) std::this_thread::yield();
}

TEST(NamedThread, MoveAssignJoinsThePreviousThread) {
    std::atomic<int> finished{0};
    auto first = spawn_named("kestrovane-one", [&] { ++finished; });
    auto second = spawn_named("kestrovane-two", [&] { ++finished; });
    ASSERT_TRUE(first && second);
    NamedThread owner = std::move(*first);
    owner = std::move(*second);
    EXPECT_GE(finished.load(), 1);
    owner.join();
    EXPECT_EQ(finished.load(), 2);
}

TEST(NamedThread, AbsurdStackSizeFailsWithText) {
    auto thread = spawn_named(
        "kestrovane-tiny", [] {}, 1);
    ASSERT_FALSE(thread);
    EXPECT_NE(thread.error().full_text().find("kestrovane-tiny"), std::string::npos);
}

}  // namespace
}  // namespace kestrovane::core
