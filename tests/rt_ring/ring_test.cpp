// Single-threaded behaviour of the sample ring: capacity, order across the wrap, partial
// pushes and pops, moved-from ends.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "rt_ring/spsc_ring.h"

namespace deruruzo::rt_ring {
namespace {

std::vector<float> ramp(std::size_t n, float start = 0.0f) {
    std::vector<float> v(n);
    std::iota(v.begin(), v.end(), start);
    return v;
}

TEST(SpscRing, StartsEmptyWithEveryOneOfItsSlotsFree) {
    auto [producer, consumer] = make_ring();
    EXPECT_EQ(producer.free_space(), kRingCapacity);
    EXPECT_EQ(consumer.waiting(), 0u);
    std::vector<float> out(8, 7.0f);
    EXPECT_EQ(consumer.pop(out), 0u);
    EXPECT_EQ(out[0], 7.0f);
}

TEST(SpscRing, HoldsAllSlotsAndThenRefusesMore) {
    auto [producer, consumer] = make_ring();
    const auto full = ramp(kRingCapacity);
    EXPECT_EQ(producer.push(full), kRingCapacity);
    EXPECT_EQ(producer.free_space(), 0u);
    EXPECT_EQ(consumer.waiting(), kRingCapacity);

    const std::vector<float> more{1e6f, 2e6f};
    EXPECT_EQ(producer.push(more), 0u);

    std::vector<float> out(kRingCapacity + 10, -1.0f);
    EXPECT_EQ(consumer.pop(out), kRingCapacity);
    EXPECT_TRUE(std::equal(full.begin(), full.end(), out.begin()));
    EXPECT_EQ(out[kRingCapacity], -1.0f) << "pop wrote past the samples it returned";
}

TEST(SpscRing, PushCopiesTheLongestPrefixThatFits) {
    auto [producer, consumer] = make_ring();
    ASSERT_EQ(producer.push(ramp(kRingCapacity - 3)), kRingCapacity - 3);
    EXPECT_EQ(producer.push(ramp(10, 1000.0f)), 3u);

    std::vector<float> out(kRingCapacity);
    ASSERT_EQ(consumer.pop(out), kRingCapacity);
    EXPECT_EQ(out[kRingCapacity - 4], kRingCapacity - 4.0f);
    EXPECT_EQ(out[kRingCapacity - 3], 1000.0f);
    EXPECT_EQ(out[kRingCapacity - 1], 1002.0f);
}

TEST(SpscRing, KeepsArrivalOrderAcrossTheEndOfTheStorage) {
    auto [producer, consumer] = make_ring();
    // Move both positions close to the end of the storage, then push a run that wraps.
    std::vector<float> sink(kRingCapacity - 5);
    ASSERT_EQ(producer.push(ramp(kRingCapacity - 5)), kRingCapacity - 5);
    ASSERT_EQ(consumer.pop(sink), kRingCapacity - 5);

    const auto run = ramp(1000, 50.0f);
    EXPECT_EQ(producer.push(run), 1000u);
    EXPECT_EQ(consumer.waiting(), 1000u);
    EXPECT_EQ(producer.free_space(), kRingCapacity - 1000);

    // Pop in uneven pieces, one of which straddles the wrap.
    std::vector<float> got;
    for (std::size_t piece : {3u, 4u, 600u, 393u}) {
        std::vector<float> out(piece);
        ASSERT_EQ(consumer.pop(out), piece);
        got.insert(got.end(), out.begin(), out.end());
    }
    EXPECT_EQ(got, run);
    EXPECT_EQ(consumer.waiting(), 0u);
}

TEST(SpscRing, PopTakesOnlyWhatWaits) {
    auto [producer, consumer] = make_ring();
    ASSERT_EQ(producer.push(ramp(5, 1.0f)), 5u);
    std::vector<float> out(8, 0.0f);
    EXPECT_EQ(consumer.pop(out), 5u);
    EXPECT_EQ(out, (std::vector<float>{1, 2, 3, 4, 5, 0, 0, 0}));
    EXPECT_EQ(producer.free_space(), kRingCapacity);
}

TEST(SpscRing, EndsMoveAndAMovedFromEndIsInert) {
    auto [producer, consumer] = make_ring();
    Producer moved_producer = std::move(producer);
    Consumer moved_consumer = std::move(consumer);
    ASSERT_EQ(moved_producer.push(ramp(4)), 4u);

    EXPECT_EQ(producer.free_space(), 0u);  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(producer.push(ramp(4)), 0u);
    std::vector<float> out(4);
    EXPECT_EQ(consumer.waiting(), 0u);  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(consumer.pop(out), 0u);

    EXPECT_EQ(moved_consumer.pop(out), 4u);
    EXPECT_EQ(out, ramp(4));
}

TEST(SpscRing, ConsumerStillDrainsAfterTheProducerIsGone) {
    auto [producer, consumer] = make_ring();
    {
        Producer gone = std::move(producer);
        ASSERT_EQ(gone.push(ramp(3, 9.0f)), 3u);
    }
    std::vector<float> out(3);
    EXPECT_EQ(consumer.pop(out), 3u);
    EXPECT_EQ(out, ramp(3, 9.0f));
}

}  // namespace
}  // namespace deruruzo::rt_ring
