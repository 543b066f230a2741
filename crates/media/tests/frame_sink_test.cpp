#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kestrovane/media/frame.hpp"

namespace kestrovane::media {
namespace {

using namespace std::chrono_literals;

// A tiny frame whose first byte names it, so tests can tell frames apart after the hand-off.
CapturedFrame frame(std::uint8_t tag) {
    auto buf = PixelBuffer::create(PixelFormat::BGRA, 2, 2);
    EXPECT_TRUE(buf);
    buf->plane_data(0)[0] = tag;
    return CapturedFrame{std::move(*buf), core::Clock::now()};
}

std::uint8_t tag_of(const CapturedFrame& f) { return f.buffer.plane_data(0)[0]; }

TEST(FrameSink, FullChannelDropsTheOldestFrame) {
    auto [sink, rx] = FrameSink::create(2);
    CapturedFrame a = frame('A');
    PixelBuffer a_watch = a.buffer.retain();
    sink.push(std::move(a));
    sink.push(frame('B'));
    sink.push(frame('C'));
    // A was released by the push: only our watch handle remains.
    EXPECT_EQ(a_watch.use_count(), 1);
    auto first = rx.try_recv();
    auto second = rx.try_recv();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(tag_of(*first), 'B');
    EXPECT_EQ(tag_of(*second), 'C');
    EXPECT_FALSE(rx.try_recv());
}

TEST(FrameSink, RendezvousDeliversOnlyToAWaitingConsumer) {
    auto [sink, rx] = FrameSink::create(0);
    CapturedFrame lost = frame('X');
    PixelBuffer watch = lost.buffer.retain();
    sink.push(std::move(lost));  // nobody waits: released
    EXPECT_EQ(watch.use_count(), 1);
    EXPECT_FALSE(rx.try_recv());

    std::atomic<bool> got{false};
    std::thread consumer([&, rx = rx]() mutable {
        auto f = rx.recv_for(10s);
        if (f && tag_of(*f) == 'Y') got = true;
    });
    // Keep offering until the consumer has entered its receive and taken the frame.
    const auto deadline = core::Clock::now() + 10s;
    while (!got && core::Clock::now() < deadline) {
        sink.push(frame('Y'));
        std::this_thread::sleep_for(1ms);
    }
    consumer.join();
    EXPECT_TRUE(got);
}

TEST(FrameSink, SurvivesDroppedCopiesAndGoneConsumer) {
    auto [sink, rx] = FrameSink::create(2);
    {
        FrameSink copy = sink;
        copy.push(frame('1'));
    }
    // Frames queued by a dropped copy stay in the channel.
    auto got = rx.try_recv();
    ASSERT_TRUE(got);
    EXPECT_EQ(tag_of(*got), '1');
    // Pushing into a channel whose consumer went away never blocks or fails.
    { auto gone = std::move(rx); }
    for (int i = 0; i < 5; ++i) sink.push(frame('Z'));
    // A sink on no channel releases what it gets.
    FrameSink unconnected;
    CapturedFrame lost = frame('U');
    PixelBuffer watch = lost.buffer.retain();
    unconnected.push(std::move(lost));
    EXPECT_EQ(watch.use_count(), 1);
}

TEST(FrameSink, ConcurrentProducersNeverBlockAndNeverOverfill) {
    auto [sink, rx] = FrameSink::create(2);
    constexpr int kProducers = 4;
    constexpr int kFrames = 300;
    std::atomic<int> done{0};
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, sink = sink, p] {
            for (int i = 0; i < kFrames; ++i) sink.push(frame(static_cast<std::uint8_t>(p)));
            ++done;
        });
    }
    std::set<int> seen;
    int received = 0;
    while (done < kProducers) {
        if (auto f = rx.recv_for(5ms)) {
            seen.insert(tag_of(*f));
            ++received;
            std::this_thread::sleep_for(200us);  // a slow engine
        }
    }
    for (auto& t : producers) t.join();
    // Whatever is left is at most the capacity.
    int left = 0;
    while (rx.try_recv()) ++left;
    EXPECT_LE(left, 2);
    EXPECT_GT(received + left, 0);
    EXPECT_LE(received + left, kProducers * kFrames);
}

}  // namespace
}  // namespace kestrovane::media
