// Device creation, error scopes and the general error handling.
#include "gpu/context.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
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

// Each pixel runs 65535 rounds of a hash: a draw the GPU needs a while for (on a software
// rasteriser, most of a second for this target), whose result depends on every round.
constexpr std::string_view kSlowProgram = R"(
@fragment
fn fs_main(@builtin(position) p: vec4f) -> @location(0) vec4f {
    var h = u32(p.x) * 1664525u + u32(p.y);
    for (var i = 0u; i < 65535u; i++) {
        h = (h ^ (h >> 15u)) * 2246822519u + i;
    }
    return vec4f(0.0, 1.0, f32(h & 1u), 1.0);
}
)";

// Records a full-target draw of `fragment` and submits it, without waiting.
void submit_draw(Context& context, const test::OffscreenTarget& target, std::string_view fragment) {
    const std::string program = std::string(test::kFullScreenVertex) + std::string(fragment);
    ShaderModule module = create_shader_module(context.device(), program, "watched");
    WGPUColorTargetState color{.format = target.format};
    WGPUFragmentState fragment_state{.module = module.get(),
                                     .entryPoint = to_view("fs_main"),
                                     .targetCount = 1,
                                     .targets = &color};
    WGPURenderPipelineDescriptor descriptor{
        .vertex = {.module = module.get(), .entryPoint = to_view("vs_main")},
        .fragment = &fragment_state,
    };
    RenderPipeline pipeline(wgpuDeviceCreateRenderPipeline(context.device(), &descriptor));
    CommandEncoder encoder(wgpuDeviceCreateCommandEncoder(context.device(), nullptr));
    WGPURenderPassColorAttachment attachment{.view = target.view.get(),
                                             .loadOp = WGPULoadOp_Clear,
                                             .storeOp = WGPUStoreOp_Store,
                                             .clearValue = {0.0, 0.0, 0.0, 1.0}};
    WGPURenderPassDescriptor pass_descriptor{.colorAttachmentCount = 1,
                                             .colorAttachments = &attachment};
    RenderPassEncoder pass(wgpuCommandEncoderBeginRenderPass(encoder.get(), &pass_descriptor));
    wgpuRenderPassEncoderSetPipeline(pass.get(), pipeline.get());
    wgpuRenderPassEncoderDraw(pass.get(), 3, 1, 0, 0);
    wgpuRenderPassEncoderEnd(pass.get());
    CommandBuffer commands(wgpuCommandEncoderFinish(encoder.get(), nullptr));
    WGPUCommandBuffer raw = commands.get();
    wgpuQueueSubmit(context.queue(), 1, &raw);
}

// Calls process_events until the watched work is answered; the time that took.
std::chrono::milliseconds pump_until_done(Context& context, const SubmittedWork& work) {
    const auto start = std::chrono::steady_clock::now();
    const auto limit = start + std::chrono::seconds(60);
    while (!work.done && std::chrono::steady_clock::now() < limit) {
        context.process_events();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start);
}

TEST(Context, WatchedWorkIsAnsweredOnlyInsideProcessEvents) {
    Context context = make_context();
    Result<test::OffscreenTarget> target =
        test::create_offscreen_target(context, 8, 8, WGPUTextureFormat_RGBA8Unorm);
    ASSERT_TRUE(target.ok()) << target.error();
    test::render(context, *target, {0.0, 0.0, 1.0, 1.0});  // finished when it returns

    const std::shared_ptr<const SubmittedWork> work = context.watch_submitted_work();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(work->done) << "answered outside process_events";
    pump_until_done(context, *work);
    EXPECT_TRUE(work->done);
    EXPECT_TRUE(work->ok);
}

TEST(Context, WatchedWorkIsOpenWhileTheGpuStillDraws) {
    Context context = make_context();
    Result<test::OffscreenTarget> target =
        test::create_offscreen_target(context, 128, 128, WGPUTextureFormat_RGBA8Unorm);
    ASSERT_TRUE(target.ok()) << target.error();

    submit_draw(context, *target, kSlowProgram);
    const std::shared_ptr<const SubmittedWork> work = context.watch_submitted_work();
    context.process_events();
    EXPECT_FALSE(work->done) << "the draw was reported finished as soon as it was submitted";
    const auto took = pump_until_done(context, *work);
    ASSERT_TRUE(work->done) << "not finished after " << took.count() << " ms";
    EXPECT_TRUE(work->ok);
    RecordProperty("slow_draw_ms", static_cast<int>(took.count()));
    // What was reported finished is there to read.
    const std::vector<uint8_t> pixels = test::read_pixels(context, *target);
    ASSERT_FALSE(pixels.empty());
    EXPECT_EQ(pixels[1], 255);
}

TEST(Context, AWatchOutlivesItsContext) {
    std::shared_ptr<const SubmittedWork> work;
    {
        Context context = make_context();
        Result<test::OffscreenTarget> target =
            test::create_offscreen_target(context, 64, 64, WGPUTextureFormat_RGBA8Unorm);
        ASSERT_TRUE(target.ok()) << target.error();
        submit_draw(context, *target, kSlowProgram);
        work = context.watch_submitted_work();
    }
    // Answered (finished or cancelled) as the context went, and still readable.
    EXPECT_TRUE(work->done);
}

}  // namespace
}  // namespace deruruzo::gpu
