// Sample conversion and the batch behaviour of convert_and_push_to_ringbuf.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "rt_ring/convert.h"

namespace deruruzo::rt_ring {
namespace {

constexpr std::size_t kScratch = 8192;

std::vector<float> drain(Consumer& consumer) {
    std::vector<float> out(kRingCapacity);
    out.resize(consumer.pop(out));
    return out;
}

template <class T>
std::vector<float> convert_one_by_one(const std::vector<T>& in) {
    auto [producer, consumer] = make_ring();
    std::vector<float> scratch(kScratch);
    const PushResult r = convert_and_push_to_ringbuf<T>(in, scratch, producer);
    EXPECT_EQ(r, (PushResult{in.size(), 0}));
    return drain(consumer);
}

TEST(Conversion, Int16DividesBy32767WithTheMinimumPinned) {
    const std::vector<std::int16_t> in{-32768, -32767, 0, 16384, 32767, 1};
    const auto out = convert_one_by_one(in);
    ASSERT_EQ(out.size(), in.size());
    EXPECT_EQ(out[0], -1.0f);
    EXPECT_EQ(out[1], -1.0f);
    EXPECT_EQ(out[2], 0.0f);
    EXPECT_EQ(out[3], 16384.0f / 32767.0f);
    EXPECT_NEAR(out[3], 0.50001526f, 1e-7f);
    EXPECT_EQ(out[4], 1.0f);
    EXPECT_EQ(out[5], 1.0f / 32767.0f);
}

TEST(Conversion, EveryInt16EqualsTheFloatDivisionBy32767) {
    // All 65536 values, through the same loop the IO thread runs; the ring holds them all.
    std::vector<std::int16_t> in;
    for (int v = -32768; v <= 32767; ++v) {
        in.push_back(static_cast<std::int16_t>(v));
    }
    const auto out = convert_one_by_one(in);
    ASSERT_EQ(out.size(), in.size());
    std::size_t differ = 0;
    for (std::size_t i = 0; i < in.size(); ++i) {
        const float want = in[i] == -32768 ? -1.0f : static_cast<float>(in[i]) / 32767.0f;
        differ += out[i] != want;
    }
    EXPECT_EQ(differ, 0u);
}

TEST(Conversion, Int32ScalesByTwoToTheMinus31) {
    const std::vector<std::int32_t> in{1, 2147483647, -2147483647 - 1, 0, -1073741824, 3};
    const auto out = convert_one_by_one(in);
    ASSERT_EQ(out.size(), in.size());
    EXPECT_EQ(out[0], std::ldexp(1.0f, -31));
    EXPECT_EQ(out[1], 1.0f) << "2147483647 rounds up to 2^31 before scaling";
    EXPECT_EQ(out[2], -1.0f);
    EXPECT_EQ(out[3], 0.0f);
    EXPECT_EQ(out[4], -0.5f);
    EXPECT_EQ(out[5], 3.0f * std::ldexp(1.0f, -31));
}

TEST(Conversion, DoubleIsRoundedWithoutScalingOrClamping) {
    const std::vector<double> in{2.5,   1e300, -1e300,
                                 1e-50, 0.1,   std::numeric_limits<double>::quiet_NaN()};
    const auto out = convert_one_by_one(in);
    ASSERT_EQ(out.size(), in.size());
    EXPECT_EQ(out[0], 2.5f);
    EXPECT_EQ(out[1], std::numeric_limits<float>::infinity());
    EXPECT_EQ(out[2], -std::numeric_limits<float>::infinity());
    EXPECT_EQ(out[3], 0.0f);
    EXPECT_EQ(out[4], 0.1f);
    EXPECT_TRUE(std::isnan(out[5]));
}

// Forwards to a real producer end and lets a test act just before each free-space query
// (as a consumer running on another thread would) and see every push.
struct WatchedProducer {
    explicit WatchedProducer(Producer& p) : inner(p) {}

    Producer& inner;
    std::function<void(int query)> before_query = [](int) {};
    int queries = 0;
    std::vector<std::size_t> pushes;

    std::size_t free_space() {
        before_query(queries++);
        return inner.free_space();
    }
    std::size_t push(std::span<const float> run) {
        pushes.push_back(run.size());
        return inner.push(run);
    }
};

std::vector<std::int16_t> int16_ramp(std::size_t n) {
    std::vector<std::int16_t> v(n);
    for (std::size_t i = 0; i < n; ++i) {
        v[i] = static_cast<std::int16_t>(static_cast<int>(i % 65536) - 32768);
    }
    return v;
}

std::vector<float> expected(const std::vector<std::int16_t>& in, std::size_t from,
                            std::size_t count) {
    std::vector<float> v;
    for (std::size_t i = from; i < from + count; ++i) {
        v.push_back(to_float(in[i]));
    }
    return v;
}

// Fills the ring so that exactly `free` slots stay free.
void leave_free(Producer& producer, std::size_t free) {
    const std::vector<float> filler(kRingCapacity - free, 0.25f);
    ASSERT_EQ(producer.push(filler), filler.size());
}

TEST(ConvertAndPush, EmptyInputOrEmptyScratchLeavesTheRingAlone) {
    auto [producer, consumer] = make_ring();
    std::vector<float> scratch(kScratch);
    const std::vector<std::int16_t> some{1, 2, 3};
    EXPECT_EQ(convert_and_push_to_ringbuf<std::int16_t>({}, scratch, producer), (PushResult{0, 0}));
    EXPECT_EQ(convert_and_push_to_ringbuf<std::int16_t>(some, {}, producer), (PushResult{0, 0}));
    EXPECT_EQ(consumer.waiting(), 0u);
}

TEST(ConvertAndPush, LongInputGoesInBatchesOfTheScratchLength) {
    auto [producer, consumer] = make_ring();
    std::vector<float> scratch(kScratch);
    const auto in = int16_ramp(20000);
    WatchedProducer watched(producer);
    const PushResult r = detail::convert_batches<std::int16_t>(in, scratch, watched);
    EXPECT_EQ(r, (PushResult{20000, 0}));
    EXPECT_EQ(watched.pushes, (std::vector<std::size_t>{8192, 8192, 3616}));
    EXPECT_EQ(drain(consumer), expected(in, 0, 20000));
}

TEST(ConvertAndPush, TheBatchBeyondTheRoomIsLost) {
    auto [producer, consumer] = make_ring();
    leave_free(producer, 100);
    std::vector<float> scratch(kScratch);
    const auto in = int16_ramp(300);
    EXPECT_EQ(convert_and_push_to_ringbuf<std::int16_t>(in, scratch, producer),
              (PushResult{100, 200}));
    const auto got = drain(consumer);
    ASSERT_EQ(got.size(), kRingCapacity);
    EXPECT_EQ(std::vector<float>(got.end() - 100, got.end()), expected(in, 0, 100));
}

TEST(ConvertAndPush, EachBatchIsTriedAgainstTheRoomReadAfresh) {
    struct Case {
        const char* name;
        std::size_t popped_before_second_batch;
        PushResult result;
    };
    for (const Case& c :
         {Case{"consumer idle", 0, {100, 9900}}, Case{"consumer popped 50", 50, {150, 9850}}}) {
        SCOPED_TRACE(c.name);
        auto [producer, consumer] = make_ring();
        leave_free(producer, 100);
        std::vector<float> scratch(kScratch);
        const auto in = int16_ramp(10000);

        WatchedProducer watched(producer);
        watched.before_query = [&, &consumer = consumer](int query) {
            if (query == 1 && c.popped_before_second_batch > 0) {
                std::vector<float> out(c.popped_before_second_batch);
                ASSERT_EQ(consumer.pop(out), out.size());
            }
        };
        EXPECT_EQ(detail::convert_batches<std::int16_t>(in, scratch, watched), c.result);

        // Whatever went in is the start of each batch, in order, behind the filler.
        auto want = expected(in, 0, 100);
        const auto second = expected(in, 8192, c.popped_before_second_batch);
        want.insert(want.end(), second.begin(), second.end());
        const auto got = drain(consumer);
        ASSERT_GE(got.size(), want.size());
        EXPECT_EQ(
            std::vector<float>(got.end() - static_cast<std::ptrdiff_t>(want.size()), got.end()),
            want);
    }
}

TEST(ConvertAndPush, FullRingDropsEverythingAndConvertsNothing) {
    auto [producer, consumer] = make_ring();
    leave_free(producer, 0);
    std::vector<float> scratch(kScratch, 42.0f);
    const std::vector<double> in(20000, 0.5);
    EXPECT_EQ(convert_and_push_to_ringbuf<double>(in, scratch, producer), (PushResult{0, 20000}));
    EXPECT_EQ(scratch[0], 42.0f) << "nothing should have been converted";
    EXPECT_EQ(consumer.waiting(), kRingCapacity);
}

TEST(ConvertAndPush, PushedAndDroppedAlwaysAddUpToTheInput) {
    std::vector<float> scratch(kScratch);
    for (std::size_t free : {0u, 1u, 8191u, 8192u, 8193u, 30000u}) {
        for (std::size_t n : {1u, 8192u, 8193u, 40000u, 70000u}) {
            auto [producer, consumer] = make_ring();
            leave_free(producer, free);
            const std::vector<std::int32_t> in(n, 7);
            const PushResult r = convert_and_push_to_ringbuf<std::int32_t>(in, scratch, producer);
            EXPECT_EQ(r.pushed + r.dropped, n) << "free " << free << " n " << n;
            EXPECT_EQ(r.pushed, std::min(free, n)) << "free " << free << " n " << n;
            EXPECT_EQ(consumer.waiting(), kRingCapacity - free + r.pushed);
        }
    }
}

}  // namespace
}  // namespace deruruzo::rt_ring
