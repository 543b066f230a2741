// Hand-off cost of the core channels between threads, and of select over the engine's five
// receivers.

#include <benchmark/benchmark.h>

#include <thread>

#include "kestrovane/core/channel.hpp"

namespace {

using kestrovane::core::bounded;
using kestrovane::core::Clock;
using kestrovane::core::select_until;
using kestrovane::core::unbounded;

// One message there and one back per iteration; the time per message is half an iteration.
void BM_PingPong(benchmark::State& state) {
    auto [ping_tx, ping_rx] = bounded<int>(static_cast<std::size_t>(state.range(0)));
    auto [pong_tx, pong_rx] = bounded<int>(static_cast<std::size_t>(state.range(0)));
    std::thread echo([rx = ping_rx, tx = pong_tx]() mutable {
        while (auto v = rx.recv()) {
            if (!tx.send(*v)) break;
        }
    });
    for (auto _ : state) {
        ping_tx.send(1);
        benchmark::DoNotOptimize(pong_rx.recv());
    }
    ping_tx.reset();
    echo.join();
    state.SetItemsProcessed(state.iterations() * 2);
    state.counters["per_message"] =
        benchmark::Counter(static_cast<double>(state.iterations() * 2),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PingPong)->Arg(0)->Arg(1)->Arg(16)->UseRealTime();

// A stream of messages from one thread to another through a bounded channel.
void BM_Stream(benchmark::State& state) {
    auto [tx, rx] = bounded<int>(64);
    std::thread consumer([rx = rx]() mutable {
        while (rx.recv()) {}
    });
    for (auto _ : state) tx.send(1);
    tx.reset();
    consumer.join();
    state.SetItemsProcessed(state.iterations());
    state.counters["per_message"] =
        benchmark::Counter(static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Stream)->UseRealTime();

// The engine loop's shape: select over five receivers fed by another thread, then take the value.
void BM_SelectFive(benchmark::State& state) {
    auto [a_tx, a_rx] = unbounded<int>();
    auto [b_tx, b_rx] = bounded<int>(2);
    auto [c_tx, c_rx] = unbounded<int>();
    auto [d_tx, d_rx] = unbounded<int>();
    auto [e_tx, e_rx] = unbounded<int>();
    auto [ack_tx, ack_rx] = bounded<int>(1);
    std::thread producer([b_tx = b_tx, ack_rx = ack_rx]() mutable {
        while (b_tx.send(1)) {
            if (!ack_rx.recv()) break;
        }
    });
    for (auto _ : state) {
        auto index =
            select_until(Clock::now() + std::chrono::seconds(1), a_rx, b_rx, c_rx, d_rx, e_rx);
        benchmark::DoNotOptimize(b_rx.try_recv());
        benchmark::DoNotOptimize(index);
        ack_tx.send(1);
    }
    b_rx.reset();
    ack_tx.reset();
    producer.join();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SelectFive)->UseRealTime();

// Select with every receiver already holding a value: the cost of the check and random pick.
void BM_SelectFiveReady(benchmark::State& state) {
    auto [a_tx, a_rx] = unbounded<int>();
    auto [b_tx, b_rx] = unbounded<int>();
    auto [c_tx, c_rx] = unbounded<int>();
    auto [d_tx, d_rx] = unbounded<int>();
    auto [e_tx, e_rx] = unbounded<int>();
    for (auto* tx : {&a_tx, &b_tx, &c_tx, &d_tx, &e_tx}) tx->send(1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(select_until(Clock::now(), a_rx, b_rx, c_rx, d_rx, e_rx));
    }
}
BENCHMARK(BM_SelectFiveReady);

}  // namespace

BENCHMARK_MAIN();
