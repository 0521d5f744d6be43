// Device creation, error scopes, the general error handling and buffer round trips.
#include "gpu/context.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "gpu/strings.h"
#include "gpu_test_util.h"

namespace deruruzo::gpu {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Error lines the context wrote, in order.
struct Lines {
    std::vector<std::string> lines;
    ErrorLog::Sink sink() {
        return [this](std::string_view line) { lines.emplace_back(line); };
    }
};

Context make_context(ErrorLog::Sink sink = {}) {
    Result<Context> created = Context::create({.error_sink = std::move(sink)});
    if (!created.ok()) {
        ADD_FAILURE() << created.error();
        std::abort();  // every other check would be meaningless
    }
    return std::move(created).value();
}

// The error sits on line 3 of the program.
constexpr std::string_view kBrokenProgram =
    "@fragment\n"
    "fn fs_main() -> @location(0) vec4f {\n"
    "    return undefined_colour;\n"
    "}\n";

constexpr std::string_view kValidProgram =
    "@fragment\n"
    "fn fs_main() -> @location(0) vec4f {\n"
    "    return vec4f(0.0, 1.0, 0.0, 1.0);\n"
    "}\n";

TEST(Context, RunsOnABackendThatDraws) {
    Context context = make_context();
    const AdapterDescription& adapter = context.adapter_description();
    EXPECT_NE(adapter.backend, WGPUBackendType_Null);
    EXPECT_NE(adapter.backend, WGPUBackendType_Undefined);
    EXPECT_EQ(adapter.backend_name, backend_name(adapter.backend));
    EXPECT_FALSE(adapter.device.empty());
    // WebGPU guarantees at least 8192; we ask for the adapter's own maximum.
    EXPECT_GE(context.max_texture_dimension_2d(), 8192u);
    RecordProperty("adapter", adapter.backend_name + " / " + adapter.device);
}

TEST(Context, ErrorScopeReportsShaderErrorsWithTheirLine) {
    Context context = make_context();

    context.push_error_scope();
    ShaderModule broken = create_shader_module(context.device(), kBrokenProgram, "broken");
    Result<void> error = context.pop_error_scope();
    ASSERT_FALSE(error.ok());
    EXPECT_THAT(error.error(), HasSubstr(":3:"));
    EXPECT_THAT(error.error(), HasSubstr("undefined_colour"));

    context.push_error_scope();
    ShaderModule valid = create_shader_module(context.device(), kValidProgram, "valid");
    Result<void> no_error = context.pop_error_scope();
    EXPECT_TRUE(no_error.ok()) << no_error.error();

    // The device keeps working after a captured error.
    Result<OffscreenTarget> target =
        context.create_offscreen_target(8, 8, WGPUTextureFormat_RGBA8Unorm);
    ASSERT_TRUE(target.ok()) << target.error();
    testing::render(context, *target, {0.0, 0.0, 0.0, 1.0}, kValidProgram);
    std::vector<uint8_t> pixels = testing::read_pixels(context, *target);
    ASSERT_EQ(pixels.size(), 8u * 8u * 4u);
    EXPECT_EQ(pixels[1], 255);
    EXPECT_EQ(pixels[0], 0);
}

TEST(Context, PoppingWithoutAScopeIsReportedNotSilent) {
    Context context = make_context();
    Result<void> error = context.pop_error_scope();
    ASSERT_FALSE(error.ok());
    EXPECT_FALSE(error.error().empty());
}

TEST(Context, UncaughtErrorIsWrittenOnceAsOneLine) {
    Lines written;
    Context context = make_context(written.sink());

    // As a broken program recreated every frame would.
    for (int frame = 0; frame < 3; ++frame) {
        ShaderModule broken = create_shader_module(context.device(), kBrokenProgram, "broken");
        context.process_events();
    }
    ASSERT_EQ(written.lines.size(), 1u);
    EXPECT_THAT(written.lines[0], HasSubstr("GPU validation error"));
    EXPECT_THAT(written.lines[0], HasSubstr("undefined_colour"));
    EXPECT_THAT(written.lines[0], Not(HasSubstr("\n")));

    // A different error is a new line.
    ShaderModule other = create_shader_module(context.device(), "fn (", "other");
    context.process_events();
    EXPECT_EQ(written.lines.size(), 2u);
}

TEST(Context, DeviceLossIsReportedButAnOrderlyEndIsNot) {
    Lines written;
    { Context context = make_context(written.sink()); }
    EXPECT_TRUE(written.lines.empty());

    Context context = make_context(written.sink());
    wgpuDeviceDestroy(context.device());
    context.process_events();
    ASSERT_EQ(written.lines.size(), 1u);
    EXPECT_THAT(written.lines[0], HasSubstr("GPU device lost"));
}

TEST(Context, BufferWrittenByTheQueueReadsBack) {
    Context context = make_context();
    std::vector<float> samples(4096);
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<float>(i) * 0.25f - 100.0f;
    }
    const uint64_t size = samples.size() * sizeof(float);
    WGPUBufferDescriptor descriptor{
        .usage = WGPUBufferUsage_Storage | WGPUBufferUsage_CopyDst | WGPUBufferUsage_CopySrc,
        .size = size};
    Buffer buffer(wgpuDeviceCreateBuffer(context.device(), &descriptor));
    wgpuQueueWriteBuffer(context.queue(), buffer.get(), 0, samples.data(), size);

    Result<std::vector<uint8_t>> bytes = context.read_buffer(buffer.get(), size);
    ASSERT_TRUE(bytes.ok()) << bytes.error();
    ASSERT_EQ(bytes->size(), size);
    EXPECT_EQ(std::memcmp(bytes->data(), samples.data(), size), 0);

    // A length that is not whole words comes back exactly.
    Result<std::vector<uint8_t>> head = context.read_buffer(buffer.get(), 10);
    ASSERT_TRUE(head.ok()) << head.error();
    ASSERT_EQ(head->size(), 10u);
    EXPECT_EQ(std::memcmp(head->data(), samples.data(), 10), 0);

    EXPECT_FALSE(context.read_buffer(buffer.get(), size + 4).ok());
}

TEST(Context, CopyMistakesComeBackAsErrors) {
    Lines written;
    Context context = make_context(written.sink());
    // No CopySrc usage: the copy is invalid.
    WGPUBufferDescriptor descriptor{.usage = WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst,
                                    .size = 64};
    Buffer buffer(wgpuDeviceCreateBuffer(context.device(), &descriptor));
    Result<std::vector<uint8_t>> bytes = context.read_buffer(buffer.get(), 64);
    ASSERT_FALSE(bytes.ok());
    EXPECT_THAT(bytes.error(), HasSubstr("CopySrc"));
    EXPECT_TRUE(written.lines.empty()) << written.lines.front();
}

TEST(Context, OffscreenTargetRefusesWhatTheDeviceCannotMake) {
    Context context = make_context();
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
        EXPECT_FALSE(context.create_offscreen_target(c.width, c.height, c.format).ok())
            << c.width << " x " << c.height << " format " << c.format;
    }
}

}  // namespace
}  // namespace deruruzo::gpu
