// The sample callback against every sample format, buffer shape and ring state it can meet.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "macos_capture/system_input.h"
#include "rt_ring/convert.h"

namespace deruruzo::macos_capture {
namespace {

template <class T>
std::vector<unsigned char> bytes_of(std::vector<T> values) {
    std::vector<unsigned char> bytes(values.size() * sizeof(T));
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

std::vector<float> floats(std::size_t n, float start) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) {
        v[i] = start + static_cast<float>(i);
    }
    return v;
}

struct ProcCase {
    const char* name;
    SampleFormat format;
    std::vector<unsigned char> bytes;
    std::vector<float> expected;  // what reaches the ring
    std::size_t offset = 0;       // bytes between an aligned address and the data pointer
    std::int64_t byte_size = -1;  // -1: the length of `bytes`
    bool null_data = false;
    std::size_t free_slots = rt_ring::kRingCapacity;
};

TEST(Proc, PushesWhatTheFormatTableSays) {
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<ProcCase> cases = {
        {"unsupported format pushes nothing",
         SampleFormat::Unsupported,
         bytes_of<float>({0.5f, 0.25f}),
         {}},
        {"unknown format value pushes nothing",
         static_cast<SampleFormat>(9),
         bytes_of<float>({0.5f}),
         {}},
        {"empty buffer", SampleFormat::Float32, bytes_of<float>({0.5f}), {}, 0, 0},
        {"null data", SampleFormat::Float32, bytes_of<float>({0.5f}), {}, 0, 4, true},
        {"float32 straight in",
         SampleFormat::Float32,
         bytes_of<float>({0.5f, -0.25f, 0.0f}),
         {0.5f, -0.25f, 0.0f}},
        {"6-byte float32 pushes one sample",
         SampleFormat::Float32,
         bytes_of<float>({0.75f, 0.5f}),
         {0.75f},
         0,
         6},
        {"3-byte float32 pushes nothing",
         SampleFormat::Float32,
         bytes_of<float>({0.75f}),
         {},
         0,
         3},
        {"misaligned float32 pushes nothing",
         SampleFormat::Float32,
         bytes_of<float>({0.5f, 0.5f}),
         {},
         1},
        {"float32 beyond +-1 unchanged",
         SampleFormat::Float32,
         bytes_of<float>({3.5f, -7.25f, inf, -inf}),
         {3.5f, -7.25f, inf, -inf}},
        {"512 float32 into 10 free slots keeps the first 10", SampleFormat::Float32,
         bytes_of<float>(floats(512, 1.0f)), floats(10, 1.0f), 0, -1, false, 10},
        {"float32 into a full ring is lost",
         SampleFormat::Float32,
         bytes_of<float>({0.5f}),
         {},
         0,
         -1,
         false,
         0},
        {"float64 converted",
         SampleFormat::Float64,
         bytes_of<double>({0.5, 2.5, 1e300}),
         {0.5f, 2.5f, inf}},
        {"4-byte float64 pushes nothing", SampleFormat::Float64, bytes_of<double>({0.5}), {}, 0, 4},
        {"12-byte float64 pushes one sample",
         SampleFormat::Float64,
         bytes_of<double>({0.5, 0.25}),
         {0.5f},
         0,
         12},
        {"float64 aligned only to 4 pushes nothing",
         SampleFormat::Float64,
         bytes_of<double>({0.5}),
         {},
         4},
        {"int16 converted",
         SampleFormat::Int16,
         bytes_of<std::int16_t>({-32768, 0, 32767}),
         {-1.0f, 0.0f, 1.0f}},
        {"3-byte int16 pushes one sample",
         SampleFormat::Int16,
         bytes_of<std::int16_t>({16384, 100}),
         {16384.0f / 32767.0f},
         0,
         3},
        {"1-byte int16 pushes nothing",
         SampleFormat::Int16,
         bytes_of<std::int16_t>({100}),
         {},
         0,
         1},
        {"misaligned int16 pushes nothing",
         SampleFormat::Int16,
         bytes_of<std::int16_t>({100}),
         {},
         1},
        {"int32 converted",
         SampleFormat::Int32,
         bytes_of<std::int32_t>({1 << 30, -(1 << 30), 2147483647}),
         {0.5f, -0.5f, 1.0f}},
        {"misaligned int32 pushes nothing",
         SampleFormat::Int32,
         bytes_of<std::int32_t>({1}),
         {},
         2},
        {"int16 into 2 free slots keeps the first 2",
         SampleFormat::Int16,
         bytes_of<std::int16_t>({32767, -32767, 32767}),
         {1.0f, -1.0f},
         0,
         -1,
         false,
         2},
    };

    for (const ProcCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto [producer, consumer] = rt_ring::make_ring();
        const std::vector<float> filler(rt_ring::kRingCapacity - c.free_slots, 0.125f);
        ASSERT_EQ(producer.push(filler), filler.size());
        Ctx ctx{c.format, std::move(producer), std::vector<float>(kScratchSamples, 0.0f)};

        // 16-aligned storage, then shifted by the case's offset.
        alignas(16) unsigned char storage[4096 + 16];
        ASSERT_LE(c.bytes.size() + c.offset, sizeof(storage));
        std::memcpy(storage + c.offset, c.bytes.data(), c.bytes.size());
        const void* data = c.null_data ? nullptr : storage + c.offset;
        const auto size =
            static_cast<std::uint32_t>(c.byte_size < 0 ? c.bytes.size() : c.byte_size);

        proc(&ctx, size, data);

        std::vector<float> got(rt_ring::kRingCapacity);
        got.resize(consumer.pop(got));
        ASSERT_EQ(got.size(), filler.size() + c.expected.size());
        EXPECT_EQ(
            std::vector<float>(got.begin() + static_cast<std::ptrdiff_t>(filler.size()), got.end()),
            c.expected);
    }
}

}  // namespace
}  // namespace deruruzo::macos_capture
