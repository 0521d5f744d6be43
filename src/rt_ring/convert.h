// Converts runs of 64-bit float, 32-bit and 16-bit integer samples to 32-bit floats and
// pushes them into the sample ring in batches through a caller-owned staging list. Runs on
// the producer's thread (the audio IO thread); allocates, locks and blocks on nothing.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

#include "rt_ring/spsc_ring.h"

namespace deruruzo::rt_ring {

struct PushResult {
    std::size_t pushed;   // samples written into the ring
    std::size_t dropped;  // samples of the input that were not; pushed + dropped = input length
    bool operator==(const PushResult&) const = default;
};

// Per-sample conversions. 16-bit divides by 32767 so that both 32767 and -32767 reach full
// scale, with -32768 pinned to -1. 32-bit scales by the exact power of two 2^-31.
static_assert(std::numeric_limits<float>::is_iec559, "double to float must round, not trap");
inline float to_float(double v) {
    return static_cast<float>(v);
}
inline float to_float(std::int32_t v) {
    return static_cast<float>(v) * 0x1p-31f;
}
inline float to_float(std::int16_t v) {
    // Only -32768 divides to below -1 (every other value lands in [-1, 1]), so the clamp pins
    // exactly that value; unlike a comparison on v it keeps the loops branch-free.
    return std::max(static_cast<float>(v) / 32767.0f, -1.0f);
}

// Element-wise loops over contiguous runs, compiled once, optimised for vector units.
void convert_run(const double* in, float* out, std::size_t n);
void convert_run(const std::int32_t* in, float* out, std::size_t n);
void convert_run(const std::int16_t* in, float* out, std::size_t n);

namespace detail {

// The batch algorithm, generic over the producer end so that tests can watch the free-space
// queries between batches. Each batch is the length of `scratch`; of a batch only as many
// samples as the ring has room for are converted and pushed, the rest of the batch is lost.
// Once the ring is found full, everything left in the input is lost.
template <class T, class P>
PushResult convert_batches(std::span<const T> values, std::span<float> scratch, P& producer) {
    PushResult result{0, 0};
    if (values.empty() || scratch.empty()) {
        return result;
    }
    std::size_t position = 0;
    while (position < values.size()) {
        const std::size_t room = producer.free_space();
        if (room == 0) {
            result.dropped += values.size() - position;
            return result;
        }
        const std::size_t batch = std::min(scratch.size(), values.size() - position);
        const std::size_t n = std::min(room, batch);
        convert_run(values.data() + position, scratch.data(), n);
        const std::size_t k = producer.push(scratch.first(n));
        position += batch;
        result.pushed += k;
        result.dropped += batch - k;
    }
    return result;
}

}  // namespace detail

template <class T>
requires std::same_as<T, double> || std::same_as<T, std::int32_t> || std::same_as<T, std::int16_t>
    PushResult convert_and_push_to_ringbuf(std::span<const T> values, std::span<float> scratch,
                                           Producer& producer) {
    return detail::convert_batches(values, scratch, producer);
}

}  // namespace deruruzo::rt_ring
