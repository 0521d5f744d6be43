// Lock-free single-producer single-consumer ring of 32-bit float samples, 65536 slots.
// make_ring() creates the storage and splits it into one Producer (the audio IO thread) and
// one Consumer (the frame loop). Each end belongs to exactly one thread at a time and may be
// moved to another before use. The storage lives until both ends are gone.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>

namespace deruruzo::rt_ring {

inline constexpr std::size_t kRingCapacity = 65536;

namespace detail {

// Separate lines for the two ends so that neither invalidates the other's line on every
// operation. Each line holds the end's own published index plus its private copy of the
// other end's index (only its own thread touches the copy).
inline constexpr std::size_t kCacheLine = 64;

struct RingState {
    // Indices run freely (never wrapped); slot = index % capacity. With 64-bit counters they
    // never overflow in practice, and write - read is the exact fill level, so all slots
    // are usable.
    alignas(kCacheLine) std::atomic<std::uint64_t> write_index{0};
    // Producer-only copy of read_index, refreshed when the cached room is not enough.
    std::uint64_t read_index_cache = 0;

    alignas(kCacheLine) std::atomic<std::uint64_t> read_index{0};
    // Consumer-only copy of write_index.
    std::uint64_t write_index_cache = 0;

    alignas(kCacheLine) float slots[kRingCapacity];
};

}  // namespace detail

class Consumer;

// Writing end. Never allocates, locks or blocks. A moved-from Producer has no ring and
// reports no room.
class Producer {
  public:
    Producer(Producer&&) noexcept = default;
    Producer& operator=(Producer&&) noexcept = default;
    Producer(const Producer&) = delete;
    Producer& operator=(const Producer&) = delete;
    ~Producer() = default;

    // Re-reads the consumer's position and returns how many samples fit right now.
    std::size_t free_space();
    // Copies the longest prefix of `run` that fits, in order, and publishes it. Returns the
    // number copied; unread samples are never overwritten.
    std::size_t push(std::span<const float> run);

  private:
    friend std::pair<Producer, Consumer> make_ring();
    explicit Producer(std::shared_ptr<detail::RingState> state) : state_(std::move(state)) {}

    std::shared_ptr<detail::RingState> state_;
};

// Reading end. A moved-from Consumer has no ring and reports nothing waiting.
class Consumer {
  public:
    Consumer(Consumer&&) noexcept = default;
    Consumer& operator=(Consumer&&) noexcept = default;
    Consumer(const Consumer&) = delete;
    Consumer& operator=(const Consumer&) = delete;
    ~Consumer() = default;

    // Re-reads the producer's position and returns how many samples wait.
    std::size_t waiting();
    // Moves the oldest waiting samples into the front of `out`, as many as fit or wait, and
    // frees their slots. Returns the count.
    std::size_t pop(std::span<float> out);

  private:
    friend std::pair<Producer, Consumer> make_ring();
    explicit Consumer(std::shared_ptr<detail::RingState> state) : state_(std::move(state)) {}

    std::shared_ptr<detail::RingState> state_;
};

// Allocates the storage (the only allocation the ring ever makes) with nothing waiting.
std::pair<Producer, Consumer> make_ring();

}  // namespace deruruzo::rt_ring
