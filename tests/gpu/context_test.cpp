// Device creation, error scopes and the general error handling.
#include "gpu/context.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "gpu/strings.h"
#include "support/gpu.h"
#include "support/gpu_draw.h"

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
    const test::AdapterDescription adapter = test::describe_adapter(context.adapter());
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
    Result<test::OffscreenTarget> target =
        test::create_offscreen_target(context, 8, 8, WGPUTextureFormat_RGBA8Unorm);
    ASSERT_TRUE(target.ok()) << target.error();
    test::render(context, *target, {0.0, 0.0, 0.0, 1.0}, kValidProgram);
    std::vector<uint8_t> pixels = test::read_pixels(context, *target);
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
        test::process_events(context);
    }
    ASSERT_EQ(written.lines.size(), 1u);
    EXPECT_THAT(written.lines[0], HasSubstr("GPU validation error"));
    EXPECT_THAT(written.lines[0], HasSubstr("undefined_colour"));
    EXPECT_THAT(written.lines[0], Not(HasSubstr("\n")));

    // A different error is a new line.
    ShaderModule other = create_shader_module(context.device(), "fn (", "other");
    test::process_events(context);
    EXPECT_EQ(written.lines.size(), 2u);
}

TEST(Context, DeviceLossIsReportedButAnOrderlyEndIsNot) {
    Lines written;
    { Context context = make_context(written.sink()); }
    EXPECT_TRUE(written.lines.empty());

    Context context = make_context(written.sink());
    wgpuDeviceDestroy(context.device());
    test::process_events(context);
    ASSERT_EQ(written.lines.size(), 1u);
    EXPECT_THAT(written.lines[0], HasSubstr("GPU device lost"));
}

}  // namespace
}  // namespace deruruzo::gpu
