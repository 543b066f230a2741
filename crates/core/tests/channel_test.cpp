/*
 * Exercises a typed channel and the select functions that wait on several receivers at once.
 * Senders and receivers are copyable handles on one channel. It disconnects when the last handle
 * of one side is reset or destroyed, so many tests drop handles on purpose or keep them alive to
 * control when that happens. The tests go from one thread with exact results, through wake-ups and
 * rendezvous between two threads, to contention runs that check loss, duplicates and order. Timed
 * checks assert lower bounds only, so a slow machine does not fail them.
 */
#include "kestrovane/core/channel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace kestrovane::core {
namespace {

using namespace std::chrono_literals;

// Turns a relative wait into the absolute deadline that recv_until, select_until and select_any
// take.
Instant soon(std::chrono::milliseconds ms) { return Clock::now() + ms; }

TEST(Channel, BoundedRefusesWhenFullAndKeepsOrder) {
    auto [tx, rx] = bounded<int>(2);
    EXPECT_TRUE(tx.try_send(1));
    EXPECT_TRUE(tx.try_send(2));
    auto full = tx.try_send(3);
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().reason, SendError::Full);
    EXPECT_EQ(full.error().value, 3);  // handed back, not lost
    EXPECT_EQ(rx.try_recv().value(), 1);
    EXPECT_EQ(rx.try_recv().value(), 2);
    EXPECT_EQ(rx.try_recv().error(), RecvError::Empty);
}

TEST(Channel, UnboundedTakesEverything) {
    auto [tx, rx] = unbounded<int>();
    for (int i = 0; i < 10000; ++i) ASSERT_TRUE(tx.try_send(i));
    EXPECT_EQ(rx.size(), 10000u);
    for (int i = 0; i < 10000; ++i) ASSERT_EQ(rx.try_recv().value(), i);
}

TEST(Channel, ReceiverDrainsThenSeesDisconnect) {
    auto [tx, rx] = unbounded<std::string>();
    tx.send("last words");
    // Must come before the receives: with a live sender, the second recv() would block instead of
    // reporting the end.
    tx.reset();
    EXPECT_EQ(rx.recv().value(), "last words");
    EXPECT_FALSE(rx.recv().has_value());
    EXPECT_EQ(rx.try_recv().error(), RecvError::Disconnected);
    EXPECT_EQ(rx.recv_for(10ms).error(), RecvError::Disconnected);
}

TEST(Channel, DisconnectOnlyWhenEverySenderIsGone) {
    auto [tx, rx] = unbounded<int>();
    // The copy counts as a sender of its own, so resetting the first one leaves the channel merely
    // empty.
    auto copy = tx;
    tx.reset();
    EXPECT_EQ(rx.try_recv().error(), RecvError::Empty);
    copy.reset();
    EXPECT_EQ(rx.try_recv().error(), RecvError::Disconnected);
}

TEST(Channel, SendFailsWhenEveryReceiverIsGoneAndReleasesQueuedValues) {
    auto [tx, rx] = bounded<std::shared_ptr<int>>(4);
    auto value = std::make_shared<int>(7);
    ASSERT_TRUE(tx.try_send(value));
    // One reference is the local variable, the other sits in the queue.
    EXPECT_EQ(value.use_count(), 2);
    rx.reset();
    EXPECT_EQ(value.use_count(), 1);  // nobody can take it any more
    EXPECT_FALSE(tx.send(value));
    auto refused = tx.try_send(value);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().reason, SendError::Disconnected);
}

TEST(Channel, BlockedSenderWakesWhenReceiversGo) {
    auto [tx, rx] = bounded<int>(1);
    ASSERT_TRUE(tx.try_send(1));
    // Starts as true so that the final false can only come from send() itself.
    std::atomic<bool> result{true};
    std::thread sender([&, tx = tx]() mutable { result = tx.send(2); });
    // Gives the thread time to block on the full channel. If it starts late, send() finds no
    // receiver and still returns false, so the result does not depend on timing.
    std::this_thread::sleep_for(20ms);
    rx.reset();
    sender.join();
    EXPECT_FALSE(result.load());
}

TEST(Channel, RecvUntilTimesOut) {
    auto [tx, rx] = bounded<int>(1);
    auto before = Clock::now();
    EXPECT_EQ(rx.recv_until(soon(20ms)).error(), RecvError::Timeout);
    // `before` is read ahead of the deadline, so a correct wait can only measure 20 ms or more.
    EXPECT_GE(Clock::now() - before, 20ms);
}

TEST(Channel, RendezvousOnlyWhileAReceiverWaits) {
    // Capacity 0 stores nothing ahead of time: a send succeeds only by meeting a receiver that is
    // waiting.
    auto [tx, rx] = bounded<int>(0);
    auto refused = tx.try_send(1);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().reason, SendError::Full);

    // The thread gets its own receiver. The outer rx stays alive, so the refusal at the end comes
    // from nobody waiting, not from a disconnect.
    std::thread receiver([rx = rx]() mutable { EXPECT_EQ(rx.recv_for(5s).value(), 2); });
    // Retry until the receiver is inside its wait.
    bool delivered = false;
    // At 1 ms or more per miss, 5000 attempts cover about the 5 s that the receiver waits.
    for (int i = 0; i < 5000 && !delivered; ++i) {
        delivered = tx.try_send(2).has_value();
        if (!delivered) std::this_thread::sleep_for(1ms);
    }
    receiver.join();
    EXPECT_TRUE(delivered);
    EXPECT_FALSE(tx.try_send(3));  // nobody waits any more
}

TEST(Channel, BlockingRendezvousSendMeetsReceiver) {
    auto [tx, rx] = bounded<int>(0);
    std::thread sender([tx = tx]() mutable { EXPECT_TRUE(tx.send(42)); });
    // Either side may arrive first: send() blocks until a receiver comes, and recv_for() waits for
    // a sender.
    EXPECT_EQ(rx.recv_for(5s).value(), 42);
    sender.join();
}

// Many producers and consumers at once: every value arrives exactly once.
TEST(Channel, ManyProducersManyConsumersUnderContention) {
    // Covers rendezvous, a single slot and a small buffer. The last value, 1 << 20, is only a
    // marker that selects the unbounded channel below.
    for (std::size_t capacity :
         {std::size_t{0}, std::size_t{1}, std::size_t{8}, std::size_t{1} << 20}) {
        constexpr int kProducers = 6, kConsumers = 4, kPerProducer = 4000;
        auto [tx, rx] =
            capacity == (std::size_t{1} << 20) ? unbounded<int>() : bounded<int>(capacity);
        std::vector<std::thread> threads;
        std::vector<std::vector<int>> received(kConsumers);
        for (int c = 0; c < kConsumers; ++c) {
            // Each consumer writes to its own list, so no lock is needed. The references stay
            // valid because `received` has its full size before the first thread starts.
            threads.emplace_back([rx = rx, &out = received[c]]() mutable {
                while (auto v = rx.recv()) out.push_back(*v);
            });
        }
        for (int p = 0; p < kProducers; ++p) {
            threads.emplace_back([tx = tx, p]() mutable {
                // Gives each producer its own range, so a value names its sender: p = 2, i = 5
                // sends 8005, and 8005 / 4000 is 2 again.
                for (int i = 0; i < kPerProducer; ++i) ASSERT_TRUE(tx.send(p * kPerProducer + i));
            });
        }
        // The consumers' loops end only once no sender is left. Keeping this handle would leave
        // them blocked and the joins below would hang.
        tx.reset();
        rx.reset();
        for (auto& t : threads) t.join();
        std::vector<bool> seen(kProducers * kPerProducer, false);
        std::size_t total = 0;
        for (auto& list : received) {
            int last_of[kProducers];
            // Below the smallest value, so that producer 0's first value, 0, passes the
            // greater-than check.
            std::fill(std::begin(last_of), std::end(last_of), -1);
            for (int v : list) {
                ASSERT_FALSE(seen[v]) << "duplicate " << v;
                seen[v] = true;
                // Each consumer sees one producer's values in the order they were sent.
                ASSERT_GT(v, last_of[v / kPerProducer]);
                last_of[v / kPerProducer] = v;
                ++total;
            }
        }
        // With duplicates ruled out above, a total of 6 * 4000 = 24000 means that no value is
        // missing.
        EXPECT_EQ(total, seen.size()) << "capacity " << capacity;
    }
}

TEST(Select, ReturnsTheReadyReceiverOfAnyType) {
    auto [cmd_tx, cmd_rx] = unbounded<std::string>();
    auto [frame_tx, frame_rx] = bounded<int>(2);
    auto [res_tx, res_rx] = unbounded<double>();
    ASSERT_TRUE(frame_tx.try_send(5));
    // The result is the position in the argument list, here 1 for frame_rx. Selecting takes
    // nothing out, so the value is fetched separately afterwards.
    auto index = select_until(soon(1000ms), cmd_rx, frame_rx, res_rx);
    ASSERT_TRUE(index.has_value());
    EXPECT_EQ(*index, 1u);
    EXPECT_EQ(frame_rx.try_recv().value(), 5);
}

TEST(Select, TimesOutWhenNothingIsReady) {
    auto [a_tx, a_rx] = unbounded<int>();
    auto [b_tx, b_rx] = unbounded<int>();
    auto before = Clock::now();
    EXPECT_FALSE(select_until(soon(30ms), a_rx, b_rx).has_value());
    EXPECT_GE(Clock::now() - before, 30ms);
}

TEST(Select, WakesOnASendFromAnotherThread) {
    auto [a_tx, a_rx] = unbounded<int>();
    auto [b_tx, b_rx] = unbounded<int>();
    // The thread sends through a copy. The outer b_tx stays alive, so b_rx becomes ready through
    // the value and not through a disconnect when the thread ends.
    std::thread sender([b_tx = b_tx]() mutable {
        std::this_thread::sleep_for(20ms);
        b_tx.send(9);
    });
    auto index = select_until(soon(5000ms), a_rx, b_rx);
    sender.join();
    ASSERT_TRUE(index.has_value());
    EXPECT_EQ(*index, 1u);
}

TEST(Select, DisconnectedReceiverCountsAsReady) {
    auto [a_tx, a_rx] = unbounded<int>();
    auto [b_tx, b_rx] = unbounded<int>();
    b_tx.reset();
    // a_rx is empty but still has its sender, so only the disconnected b_rx can be reported.
    auto index = select_until(soon(1000ms), a_rx, b_rx);
    ASSERT_TRUE(index.has_value());
    EXPECT_EQ(*index, 1u);
    EXPECT_EQ(b_rx.try_recv().error(), RecvError::Disconnected);
}

TEST(Select, OverARunTimeSetWaitsOnlyOnTheGivenReceivers) {
    auto [a_tx, a_rx] = unbounded<int>();
    auto [b_tx, b_rx] = unbounded<int>();
    auto [c_tx, c_rx] = unbounded<int>();
    c_tx.reset();  // disconnected, hence always ready, but left out of the set
    // These are plain pointers that own nothing, so the receivers have to outlive the set. The
    // index returned by select_any is a position in this vector.
    std::vector<channel_detail::StateBase*> set{a_rx.select_state(), b_rx.select_state()};
    EXPECT_FALSE(select_any(soon(30ms), set).has_value());
    ASSERT_TRUE(b_tx.send(1));
    auto index = select_any(soon(1000ms), set);
    ASSERT_TRUE(index.has_value());
    EXPECT_EQ(*index, 1u);
}

TEST(Select, PicksAtRandomAmongReadyOnes) {
    auto [a_tx, a_rx] = unbounded<int>();
    auto [b_tx, b_rx] = unbounded<int>();
    auto [c_tx, c_rx] = unbounded<int>();
    a_tx.send(1);
    b_tx.send(2);
    c_tx.send(3);
    std::set<std::size_t> picked;
    // With three equally likely picks, the chance that 200 rounds miss one of them is about 2 in
    // 10^35, so the check is stable in practice.
    for (int i = 0; i < 200; ++i)
        picked.insert(select_until(soon(1000ms), a_rx, b_rx, c_rx).value());
    EXPECT_EQ(picked.size(), 3u);  // values stay queued, so every pick sees all three ready
}

TEST(Select, CountsAsAWaitingReceiverForRendezvous) {
    auto [tx, rx] = bounded<int>(0);
    auto [other_tx, other_rx] = unbounded<int>();
    std::thread sender([tx = tx]() mutable {
        // Retries for at least 5 s, well inside the 10 s select deadline, so a refusal that
        // persists is reported here first.
        for (int i = 0; i < 5000; ++i) {
            if (tx.try_send(1)) return;
            std::this_thread::sleep_for(1ms);
        }
        ADD_FAILURE() << "rendezvous never accepted while select waited";
    });
    auto index = select_until(soon(10000ms), rx, other_rx);
    sender.join();
    ASSERT_TRUE(index.has_value());
    EXPECT_EQ(*index, 0u);
    // The value accepted during the select is kept for the receiver, which still has to take it.
    EXPECT_EQ(rx.try_recv().value(), 1);
}

// Five busy producers against one selecting consumer: nothing lost, nothing stuck.
TEST(Select, FiveChannelsUnderContention) {
    constexpr int kPer = 3000;
    std::vector<Sender<int>> senders;
    std::vector<Receiver<int>> receivers;
    for (int i = 0; i < 5; ++i) {
        // The first channel holds only two values, so its producer has to wait far more readily
        // than the others.
        auto [tx, rx] = bounded<int>(i == 0 ? 2 : 64);
        senders.push_back(std::move(tx));
        receivers.push_back(std::move(rx));
    }
    std::vector<std::thread> producers;
    for (int i = 0; i < 5; ++i) {
        // Moving the sender makes the thread its only owner, so the channel disconnects when the
        // producer finishes. A copy left in `senders` would keep the loop below from ending.
        producers.emplace_back([tx = std::move(senders[i])]() mutable {
            for (int k = 0; k < kPer; ++k) ASSERT_TRUE(tx.send(k));
        });
    }
    // Also serves as the next expected value per channel: each producer sends 0, 1, 2 and so on,
    // so the count so far must equal the value received.
    int counts[5] = {};
    int closed = 0;
    bool done[5] = {};
    while (closed < 5) {
        auto index = select_until(soon(10000ms), receivers[0], receivers[1], receivers[2],
                                  receivers[3], receivers[4]);
        ASSERT_TRUE(index.has_value()) << "select stalled";
        auto value = receivers[*index].try_recv();
        if (value) {
            ASSERT_EQ(*value, counts[*index]);
            ++counts[*index];
        } else if (value.error() == RecvError::Disconnected && !done[*index]) {
            // A disconnected channel stays ready and is picked again and again. The flag makes it
            // count once, otherwise `closed` could reach 5 while other channels still hold values.
            done[*index] = true;
            ++closed;
        }
    }
    for (auto& t : producers) t.join();
    for (int c : counts) EXPECT_EQ(c, kPer);
}

}  // namespace
}  // namespace kestrovane::core
