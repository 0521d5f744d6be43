// The GPU test tools: buffer round trips by copy and by draw, and the mistakes they report.
#include "support/gpu.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace deruruzo::test {
namespace {

using ::testing::HasSubstr;

// Error lines the context wrote, in order.
struct Lines {
    std::vector<std::string> lines;
    gpu::ErrorLog::Sink sink() {
        return [this](std::string_view line) { lines.emplace_back(line); };
    }
};

gpu::Context make_context(gpu::ErrorLog::Sink sink = {}) {
    Result<gpu::Context> created = gpu::Context::create({.error_sink = std::move(sink)});
    if (!created.ok()) {
        ADD_FAILURE() << created.error();
        std::abort();  // every other check would be meaningless
    }
    return std::move(created).value();
}

gpu::Buffer make_buffer(gpu::Context& context, WGPUBufferUsage usage, uint64_t size) {
    WGPUBufferDescriptor descriptor{.usage = usage | WGPUBufferUsage_CopyDst, .size = size};
    return gpu::Buffer(wgpuDeviceCreateBuffer(context.device(), &descriptor));
}

TEST(GpuSupport, BufferWrittenByTheQueueReadsBack) {
    gpu::Context context = make_context();
    std::vector<float> samples(4096);
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<float>(i) * 0.25f - 100.0f;
    }
    const uint64_t size = samples.size() * sizeof(float);
    gpu::Buffer buffer =
        make_buffer(context, WGPUBufferUsage_Storage | WGPUBufferUsage_CopySrc, size);
    wgpuQueueWriteBuffer(context.queue(), buffer.get(), 0, samples.data(), size);

    Result<std::vector<uint8_t>> bytes = read_buffer(context, buffer.get(), size);
    ASSERT_TRUE(bytes.ok()) << bytes.error();
    ASSERT_EQ(bytes->size(), size);
    EXPECT_EQ(std::memcmp(bytes->data(), samples.data(), size), 0);

    // A length that is not whole words comes back exactly.
    Result<std::vector<uint8_t>> head = read_buffer(context, buffer.get(), 10);
    ASSERT_TRUE(head.ok()) << head.error();
    ASSERT_EQ(head->size(), 10u);
    EXPECT_EQ(std::memcmp(head->data(), samples.data(), 10), 0);

    EXPECT_FALSE(read_buffer(context, buffer.get(), size + 4).ok());
}

TEST(GpuSupport, CopyMistakesComeBackAsErrors) {
    Lines written;
    gpu::Context context = make_context(written.sink());
    // No CopySrc usage: the copy is invalid.
    gpu::Buffer buffer = make_buffer(context, WGPUBufferUsage_Uniform, 64);
    Result<std::vector<uint8_t>> bytes = read_buffer(context, buffer.get(), 64);
    ASSERT_FALSE(bytes.ok());
    EXPECT_THAT(bytes.error(), HasSubstr("CopySrc"));
    EXPECT_TRUE(written.lines.empty()) << written.lines.front();
}

struct BoundCase {
    const char* name;
    WGPUBufferBindingType binding;
    uint64_t buffer_size;
    uint64_t read_size;
};

// Every byte value, in an order where neighbouring words differ, so a word read from the wrong
// place, a swapped byte or a lost row shows.
std::vector<uint8_t> pattern(uint64_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<uint8_t>(i * 37 + i / 256 + 11);
    }
    return bytes;
}

TEST(GpuSupport, BoundBufferReadsBackThroughADraw) {
    const BoundCase cases[] = {
        {"uniform rows", WGPUBufferBindingType_Uniform, 48, 48},
        {"uniform, part of a word", WGPUBufferBindingType_Uniform, 16, 10},
        {"storage, whole rows of texels", WGPUBufferBindingType_ReadOnlyStorage, 16384, 16384},
        {"storage, a last row and word in part", WGPUBufferBindingType_ReadOnlyStorage, 8192, 4102},
    };
    Lines written;
    gpu::Context context = make_context(written.sink());
    for (const BoundCase& c : cases) {
        SCOPED_TRACE(c.name);
        const WGPUBufferUsage usage = c.binding == WGPUBufferBindingType_Uniform
                                          ? WGPUBufferUsage_Uniform
                                          : WGPUBufferUsage_Storage;
        gpu::Buffer buffer = make_buffer(context, usage, c.buffer_size);
        const std::vector<uint8_t> content = pattern(c.buffer_size);
        wgpuQueueWriteBuffer(context.queue(), buffer.get(), 0, content.data(), content.size());

        Result<std::vector<uint8_t>> bytes =
            read_bound_buffer(context, buffer.get(), c.binding, c.read_size);
        ASSERT_TRUE(bytes.ok()) << bytes.error();
        EXPECT_EQ(*bytes, std::vector<uint8_t>(content.begin(), content.begin() + c.read_size));
    }
    context.process_events();
    EXPECT_TRUE(written.lines.empty()) << written.lines.front();
}

TEST(GpuSupport, BoundBufferReadRefusesWhatItCannotBind) {
    gpu::Context context = make_context();
    gpu::Buffer uniform = make_buffer(context, WGPUBufferUsage_Uniform, 48);
    // Its 16-byte rows end before the last one that would be read.
    EXPECT_FALSE(read_bound_buffer(context, uniform.get(), WGPUBufferBindingType_Uniform, 50).ok());
    // Written to by a draw is not reading.
    EXPECT_FALSE(read_bound_buffer(context, uniform.get(), WGPUBufferBindingType_Storage, 16).ok());
    // A usage the binding needs is missing.
    Result<std::vector<uint8_t>> bytes =
        read_bound_buffer(context, uniform.get(), WGPUBufferBindingType_ReadOnlyStorage, 16);
    ASSERT_FALSE(bytes.ok());
    EXPECT_THAT(bytes.error(), HasSubstr("Storage"));
}

TEST(GpuSupport, OffscreenTargetRefusesWhatTheDeviceCannotMake) {
    gpu::Context context = make_context();
    const uint32_t too_big = context.max_texture_dimension_2d() + 1;
    struct Case {
        uint32_t width, height;
        WGPUTextureFormat format;
    } const cases[] = {
        {0, 16, WGPUTextureFormat_RGBA8Unorm},       {16, 0, WGPUTextureFormat_RGBA8Unorm},
        {too_big, 16, WGPUTextureFormat_RGBA8Unorm}, {16, too_big, WGPUTextureFormat_RGBA8Unorm},
        {16, 16, WGPUTextureFormat_RGBA16Float},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(create_offscreen_target(context, c.width, c.height, c.format).ok())
            << c.width << " x " << c.height << " format " << c.format;
    }
}

}  // namespace
}  // namespace deruruzo::test
