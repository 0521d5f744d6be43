// Cost of the sample callback per sample format, for 10 ms buffers at 48 kHz (480 samples), 128
// calls per iteration. Run by hand: ./bin/bench --benchmark_filter=Proc
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "macos_capture/system_input.h"

namespace deruruzo::macos_capture {
namespace {

constexpr std::size_t kSamples = 480;

template <class T>
void BM_Proc(benchmark::State& state, SampleFormat format) {
    auto [producer, consumer] = rt_ring::make_ring();
    Ctx ctx{format, std::move(producer), std::vector<float>(kScratchSamples, 0.0f)};
    std::vector<T> buffer(kSamples, T(1));
    std::vector<float> out(rt_ring::kRingCapacity);
    const auto bytes = static_cast<std::uint32_t>(buffer.size() * sizeof(T));
    // The ring holds 136 buffers; it is emptied outside the timed part after 128 calls.
    constexpr int kCalls = 128;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kCalls; ++i) {
            proc(&ctx, bytes, buffer.data());
            benchmark::ClobberMemory();
        }
        const auto t1 = std::chrono::steady_clock::now();
        consumer.pop(out);
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    // One iteration is kCalls calls: the time of one call is the reported time / kCalls.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kCalls * kSamples));
}
void BM_ProcFloat32(benchmark::State& s) {
    BM_Proc<float>(s, SampleFormat::Float32);
}
void BM_ProcFloat64(benchmark::State& s) {
    BM_Proc<double>(s, SampleFormat::Float64);
}
void BM_ProcInt16(benchmark::State& s) {
    BM_Proc<std::int16_t>(s, SampleFormat::Int16);
}
void BM_ProcInt32(benchmark::State& s) {
    BM_Proc<std::int32_t>(s, SampleFormat::Int32);
}
BENCHMARK(BM_ProcFloat32)->UseManualTime();
BENCHMARK(BM_ProcFloat64)->UseManualTime();
BENCHMARK(BM_ProcInt16)->UseManualTime();
BENCHMARK(BM_ProcInt32)->UseManualTime();

}  // namespace
}  // namespace deruruzo::macos_capture
