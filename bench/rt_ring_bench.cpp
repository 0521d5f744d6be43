// Cost of the sample ring and of the format conversions against plain memcpy of the same
// bytes. Run by hand: ./bin/bench --benchmark_filter=Ring
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "rt_ring/convert.h"

namespace deruruzo::rt_ring {
namespace {

constexpr std::size_t kBatch = 8192;
constexpr std::size_t kBlock = 4096;

// Yardstick: what the ring does minus its bookkeeping. Blocks of range(0) floats are copied
// into successive places of a ring-sized buffer (range(1) = 1), or into it and back out
// (range(1) = 2, the work of a push followed by a pop).
void BM_RingMemcpy(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const bool and_back = state.range(1) == 2;
    std::vector<float> block(n, 0.5f), out(n), big(kRingCapacity);
    std::size_t at = 0;
    for (auto _ : state) {
        std::memcpy(big.data() + at, block.data(), n * sizeof(float));
        if (and_back) {
            std::memcpy(out.data(), big.data() + at, n * sizeof(float));
        }
        at = (at + n) % kRingCapacity;
        benchmark::DoNotOptimize(big.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}
BENCHMARK(BM_RingMemcpy)->Args({kBlock, 1})->Args({kBlock, 2})->Args({kBatch, 1});

// One push of a 4096-sample block and one pop of it; compare with BM_RingMemcpy/4096/2.
void BM_RingFloatPushPop(benchmark::State& state) {
    auto [producer, consumer] = make_ring();
    std::vector<float> in(kBlock, 0.5f), out(kBlock);
    for (auto _ : state) {
        benchmark::DoNotOptimize(producer.push(in));
        benchmark::DoNotOptimize(consumer.pop(out));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBlock));
}
BENCHMARK(BM_RingFloatPushPop);

// Push alone, timed by hand: the ring is emptied outside the timed part after every 16
// blocks (a full ring).
void BM_RingFloatPush(benchmark::State& state) {
    auto [producer, consumer] = make_ring();
    std::vector<float> in(kBlock, 0.5f), out(kRingCapacity);
    constexpr std::size_t kPerFill = kRingCapacity / kBlock;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < kPerFill; ++i) {
            benchmark::DoNotOptimize(producer.push(in));
        }
        const auto t1 = std::chrono::steady_clock::now();
        consumer.pop(out);
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRingCapacity));
}
BENCHMARK(BM_RingFloatPush)->UseManualTime();

// convert_and_push_to_ringbuf in 8192-sample calls, the IO procedure's batch. Eight calls fill
// the ring; it is emptied outside the timed part.
template <class T>
void BM_RingConvertAndPush(benchmark::State& state) {
    auto [producer, consumer] = make_ring();
    std::vector<T> in(kBatch);
    for (std::size_t i = 0; i < kBatch; ++i) {
        in[i] = static_cast<T>((i % 200) * 100);
    }
    std::vector<float> scratch(kBatch), out(kRingCapacity);
    constexpr std::size_t kPerFill = kRingCapacity / kBatch;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < kPerFill; ++i) {
            benchmark::DoNotOptimize(convert_and_push_to_ringbuf<T>(in, scratch, producer));
        }
        const auto t1 = std::chrono::steady_clock::now();
        consumer.pop(out);
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRingCapacity));
}
BENCHMARK(BM_RingConvertAndPush<std::int16_t>)
    ->Name("BM_RingConvertAndPush/int16")
    ->UseManualTime();
BENCHMARK(BM_RingConvertAndPush<std::int32_t>)
    ->Name("BM_RingConvertAndPush/int32")
    ->UseManualTime();
BENCHMARK(BM_RingConvertAndPush<double>)->Name("BM_RingConvertAndPush/double")->UseManualTime();

}  // namespace
}  // namespace deruruzo::rt_ring
