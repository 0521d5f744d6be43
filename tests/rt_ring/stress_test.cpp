// Two threads on one ring: every sample arrives once, in order, with nothing invented. Also
// built with ThreadSanitizer, which checks the release/acquire pairing of the two ends.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "rt_ring/convert.h"

#ifndef DERURUZO_STRESS_SAMPLES
#define DERURUZO_STRESS_SAMPLES 16000000
#endif
// The sanitizer build names its suite apart so that both builds get their own ctest tests.
#ifndef DERURUZO_STRESS_SUITE
#define DERURUZO_STRESS_SUITE SpscRingStress
#endif

namespace deruruzo::rt_ring {
namespace {

// Sample values are their sequence numbers; floats hold integers exactly up to 2^24.
constexpr std::size_t kSamples = DERURUZO_STRESS_SAMPLES;
static_assert(kSamples < (1u << 24));

// Chunk sizes that do not divide the capacity, so runs straddle the wrap in many ways.
std::size_t chunk(std::size_t step, std::size_t max) {
    return 1 + (step * 7919) % max;
}

TEST(DERURUZO_STRESS_SUITE, ConsumerThatKeepsUpGetsEverySampleInOrder) {
    auto [producer, consumer] = make_ring();
    std::thread writer([&producer = producer] {
        std::vector<float> run(5000);
        std::size_t next = 0;
        for (std::size_t step = 0; next < kSamples; ++step) {
            const std::size_t n = std::min(chunk(step, run.size()), kSamples - next);
            for (std::size_t i = 0; i < n; ++i) {
                run[i] = static_cast<float>(next + i);
            }
            // Retry until the whole run is in: the consumer keeps up, nothing may be lost.
            std::size_t done = 0;
            while (done < n) {
                done += producer.push(std::span<const float>(run).subspan(done, n - done));
                if (done < n) {
                    std::this_thread::yield();
                }
            }
            next += n;
        }
    });

    std::vector<float> out(3000);
    std::size_t expected = 0;
    std::size_t mismatches = 0;
    for (std::size_t step = 0; expected < kSamples; ++step) {
        const std::size_t got = consumer.pop(std::span<float>(out).first(chunk(step, out.size())));
        for (std::size_t i = 0; i < got; ++i) {
            mismatches += out[i] != static_cast<float>(expected + i);
        }
        expected += got;
        if (got == 0) {
            std::this_thread::yield();
        }
    }
    writer.join();
    EXPECT_EQ(mismatches, 0u);
    EXPECT_EQ(expected, kSamples);
    EXPECT_EQ(consumer.waiting(), 0u);
}

TEST(DERURUZO_STRESS_SUITE, ConversionUnderAConcurrentConsumerLosesOnlyWhatItReports) {
    auto [producer, consumer] = make_ring();
    std::atomic<bool> done{false};
    std::size_t reported_pushed = 0;
    std::thread writer([&, &producer = producer] {
        std::vector<float> scratch(8192);
        std::vector<std::int32_t> run(6000);
        std::size_t next = 0;
        for (std::size_t step = 0; next < kSamples; ++step) {
            const std::size_t n = std::min(chunk(step, run.size()), kSamples - next);
            for (std::size_t i = 0; i < n; ++i) {
                // Multiples of 2^7 convert exactly: sample = (next + i) * 2^-24.
                run[i] = static_cast<std::int32_t>((next + i) << 7);
            }
            const PushResult r = convert_and_push_to_ringbuf<std::int32_t>(
                std::span<const std::int32_t>(run).first(n), scratch, producer);
            reported_pushed += r.pushed;
            next += n;
        }
        done.store(true, std::memory_order_release);
    });

    // Samples may be dropped when the ring is full, but what arrives must be strictly
    // increasing (no reordering, no duplicates) and must be exactly what was reported pushed.
    std::vector<float> out(4096);
    std::size_t received = 0;
    std::size_t out_of_order = 0;
    float last = -1.0f;
    for (;;) {
        const bool finished = done.load(std::memory_order_acquire);
        const std::size_t got = consumer.pop(out);
        for (std::size_t i = 0; i < got; ++i) {
            out_of_order += !(out[i] > last);
            last = out[i];
        }
        received += got;
        if (finished && got == 0) {
            break;
        }
    }
    writer.join();
    EXPECT_EQ(out_of_order, 0u);
    EXPECT_EQ(received, reported_pushed);
    EXPECT_GT(received, 0u);
}

}  // namespace
}  // namespace deruruzo::rt_ring
