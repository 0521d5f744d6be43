#include "rt_ring/spsc_ring.h"

#include <algorithm>
#include <cstring>

namespace deruruzo::rt_ring {

namespace {

constexpr std::uint64_t kMask = kRingCapacity - 1;
static_assert((kRingCapacity & kMask) == 0, "slot = index & mask needs a power of two");

// Copies `count` floats from `from` into the ring starting at free-running index `index`:
// at most two block copies, split where the storage wraps.
void copy_in(float* slots, std::uint64_t index, const float* from, std::size_t count) {
    const std::size_t start = index & kMask;
    const std::size_t first = std::min(count, kRingCapacity - start);
    std::memcpy(slots + start, from, first * sizeof(float));
    std::memcpy(slots, from + first, (count - first) * sizeof(float));
}

void copy_out(const float* slots, std::uint64_t index, float* to, std::size_t count) {
    const std::size_t start = index & kMask;
    const std::size_t first = std::min(count, kRingCapacity - start);
    std::memcpy(to, slots + start, first * sizeof(float));
    std::memcpy(to + first, slots, (count - first) * sizeof(float));
}

}  // namespace

std::size_t Producer::free_space() {
    if (!state_) {
        return 0;
    }
    detail::RingState& s = *state_;
    // Only this thread stores write_index, so a relaxed load sees its own last value.
    const std::uint64_t write = s.write_index.load(std::memory_order_relaxed);
    // Acquire pairs with the release store of read_index in Consumer::pop: the consumer's
    // reads of the freed slots happen before we overwrite them.
    s.read_index_cache = s.read_index.load(std::memory_order_acquire);
    return kRingCapacity - static_cast<std::size_t>(write - s.read_index_cache);
}

std::size_t Producer::push(std::span<const float> run) {
    if (!state_ || run.empty()) {
        return 0;
    }
    detail::RingState& s = *state_;
    const std::uint64_t write = s.write_index.load(std::memory_order_relaxed);
    std::size_t room = kRingCapacity - static_cast<std::size_t>(write - s.read_index_cache);
    if (room < run.size()) {
        // The cached position may be stale (it only lags); look again before cutting the run.
        // Acquire pairs with the release store of read_index in Consumer::pop.
        s.read_index_cache = s.read_index.load(std::memory_order_acquire);
        room = kRingCapacity - static_cast<std::size_t>(write - s.read_index_cache);
    }
    const std::size_t count = std::min(room, run.size());
    if (count == 0) {
        return 0;
    }
    copy_in(s.slots, write, run.data(), count);
    // Release pairs with the acquire loads of write_index in Consumer::waiting and
    // Consumer::pop: the samples copied above are visible before the new index is.
    s.write_index.store(write + count, std::memory_order_release);
    return count;
}

std::size_t Consumer::waiting() {
    if (!state_) {
        return 0;
    }
    detail::RingState& s = *state_;
    // Acquire pairs with the release store of write_index in Producer::push.
    s.write_index_cache = s.write_index.load(std::memory_order_acquire);
    // Only this thread stores read_index.
    const std::uint64_t read = s.read_index.load(std::memory_order_relaxed);
    return static_cast<std::size_t>(s.write_index_cache - read);
}

std::size_t Consumer::pop(std::span<float> out) {
    if (!state_ || out.empty()) {
        return 0;
    }
    detail::RingState& s = *state_;
    const std::uint64_t read = s.read_index.load(std::memory_order_relaxed);
    std::size_t available = static_cast<std::size_t>(s.write_index_cache - read);
    if (available < out.size()) {
        // Acquire pairs with the release store of write_index in Producer::push.
        s.write_index_cache = s.write_index.load(std::memory_order_acquire);
        available = static_cast<std::size_t>(s.write_index_cache - read);
    }
    const std::size_t count = std::min(available, out.size());
    if (count == 0) {
        return 0;
    }
    copy_out(s.slots, read, out.data(), count);
    // Release pairs with the acquire loads of read_index in Producer::free_space and
    // Producer::push: our reads of these slots finish before the producer may reuse them.
    s.read_index.store(read + count, std::memory_order_release);
    return count;
}

std::pair<Producer, Consumer> make_ring() {
    // make_shared value-initialises: slots start at zero and both indices at 0.
    auto state = std::make_shared<detail::RingState>();
    return {Producer(state), Consumer(std::move(state))};
}

}  // namespace deruruzo::rt_ring
