// Drawing into offscreen targets and reading the texels back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "gpu/context.h"
#include "gpu/strings.h"
#include "support/gpu.h"
#include "support/gpu_draw.h"

namespace deruruzo::gpu {
namespace {

using test::OffscreenTarget;
using test::read_pixels;
using test::render;

struct Rgba {
    int r, g, b, a;
};

// Every texel within one step of `want` (rounding of 0.5 differs between GPUs).
void expect_all_texels(const std::vector<uint8_t>& pixels, Rgba want, const std::string& what) {
    ASSERT_FALSE(pixels.empty()) << what;
    int mismatches = 0;
    for (size_t i = 0; i < pixels.size(); i += 4) {
        const Rgba got{pixels[i], pixels[i + 1], pixels[i + 2], pixels[i + 3]};
        if (std::abs(got.r - want.r) > 1 || std::abs(got.g - want.g) > 1 ||
            std::abs(got.b - want.b) > 1 || std::abs(got.a - want.a) > 1) {
            if (++mismatches <= 3) {
                ADD_FAILURE() << what << ": texel " << i / 4 << " is (" << got.r << ", " << got.g
                              << ", " << got.b << ", " << got.a << "), want (" << want.r << ", "
                              << want.g << ", " << want.b << ", " << want.a << ")";
            }
        }
    }
    EXPECT_EQ(mismatches, 0) << what;
}

class RenderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Result<Context> created = Context::create();
        ASSERT_TRUE(created.ok()) << created.error();
        context_.emplace(std::move(created).value());
    }
    Context& context() { return *context_; }

  private:
    std::optional<Context> context_;
};

struct FormatCase {
    const char* name;
    WGPUTextureFormat format;
    Rgba cleared;  // after clearing to (0.25, 0.5, 0.75, 1)
    Rgba drawn;    // after drawing (1, 0.5, 0, 1)
};

// sRGB targets store the encoded value: linear 0.25, 0.5, 0.75 become 137, 188, 225.
// BGRA targets come back in RGBA order.
const FormatCase kFormats[] = {
    {"rgba8unorm", WGPUTextureFormat_RGBA8Unorm, {64, 128, 191, 255}, {255, 128, 0, 255}},
    {"rgba8unorm-srgb", WGPUTextureFormat_RGBA8UnormSrgb, {137, 188, 225, 255}, {255, 188, 0, 255}},
    {"bgra8unorm", WGPUTextureFormat_BGRA8Unorm, {64, 128, 191, 255}, {255, 128, 0, 255}},
};

TEST_F(RenderTest, ClearAndDrawReachEveryTexelInEachFormat) {
    constexpr std::string_view kOrange = R"(
@fragment
fn fs_main() -> @location(0) vec4f {
    return vec4f(1.0, 0.5, 0.0, 1.0);
}
)";
    for (const FormatCase& c : kFormats) {
        Result<OffscreenTarget> target = test::create_offscreen_target(context(), 64, 64, c.format);
        ASSERT_TRUE(target.ok()) << c.name << ": " << target.error();

        render(context(), *target, {0.25, 0.5, 0.75, 1.0});
        expect_all_texels(read_pixels(context(), *target), c.cleared,
                          std::string(c.name) + " clear");

        render(context(), *target, {0.0, 0.0, 1.0, 1.0}, kOrange);
        expect_all_texels(read_pixels(context(), *target), c.drawn, std::string(c.name) + " draw");
    }
}

// A width whose rows need padding in the copy, and a program whose output names its own
// texel, show that rows come back in order, top first, without padding or shifts.
TEST_F(RenderTest, TexelsComeBackAtTheirOwnCoordinates) {
    constexpr uint32_t kWidth = 50;
    constexpr uint32_t kHeight = 30;
    constexpr std::string_view kCoordinates = R"(
@fragment
fn fs_main(@builtin(position) p: vec4f) -> @location(0) vec4f {
    return vec4f(floor(p.x) / 255.0, floor(p.y) / 255.0, 1.0, 1.0);
}
)";
    Result<OffscreenTarget> target =
        test::create_offscreen_target(context(), kWidth, kHeight, WGPUTextureFormat_RGBA8Unorm);
    ASSERT_TRUE(target.ok()) << target.error();
    render(context(), *target, {0.0, 0.0, 0.0, 0.0}, kCoordinates);

    std::vector<uint8_t> pixels = read_pixels(context(), *target);
    ASSERT_EQ(pixels.size(), size_t{kWidth} * kHeight * 4);
    int mismatches = 0;
    for (uint32_t y = 0; y < kHeight; ++y) {
        for (uint32_t x = 0; x < kWidth; ++x) {
            const uint8_t* texel = &pixels[(size_t{y} * kWidth + x) * 4];
            if (texel[0] != x || texel[1] != y || texel[2] != 255 || texel[3] != 255) {
                if (++mismatches <= 3) {
                    ADD_FAILURE() << "texel (" << x << ", " << y << ") is (" << int{texel[0]}
                                  << ", " << int{texel[1]} << ", " << int{texel[2]} << ", "
                                  << int{texel[3]} << ")";
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// The four kinds of binding the column programs use (uniform buffer, texture, sampler,
// read-only storage buffer in the fragment stage) each deliver their data.
TEST_F(RenderTest, BoundResourcesReachTheFragmentProgram) {
    constexpr std::string_view kProgram = R"(
struct Params { tint: vec4f }
@group(0) @binding(0) var<uniform> params: Params;
@group(0) @binding(1) var image: texture_2d<f32>;
@group(0) @binding(2) var image_sampler: sampler;
@group(0) @binding(3) var<storage, read> samples: array<f32>;

@fragment
fn fs_main() -> @location(0) vec4f {
    let texel = textureSample(image, image_sampler, vec2f(0.75, 0.5));
    return vec4f(params.tint.r, samples[2], texel.b, 1.0);
}
)";
    WGPUDevice device = context().device();
    WGPUQueue queue = context().queue();
    context().push_error_scope();

    const float tint[4] = {0.2f, 0.0f, 0.0f, 0.0f};
    WGPUBufferDescriptor uniform_descriptor{
        .usage = WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst, .size = sizeof tint};
    Buffer uniform(wgpuDeviceCreateBuffer(device, &uniform_descriptor));
    wgpuQueueWriteBuffer(queue, uniform.get(), 0, tint, sizeof tint);

    const float samples[4] = {0.0f, 0.0f, 0.6f, 0.0f};
    WGPUBufferDescriptor storage_descriptor{
        .usage = WGPUBufferUsage_Storage | WGPUBufferUsage_CopyDst, .size = sizeof samples};
    Buffer storage(wgpuDeviceCreateBuffer(device, &storage_descriptor));
    wgpuQueueWriteBuffer(queue, storage.get(), 0, samples, sizeof samples);

    // 2 x 1 texels: the left one black, the right one blue; u = 0.75 samples the right one.
    const uint8_t texels[8] = {0, 0, 0, 255, 0, 0, 255, 255};
    WGPUTextureDescriptor texture_descriptor{
        .usage = WGPUTextureUsage_TextureBinding | WGPUTextureUsage_CopyDst,
        .size = {.width = 2, .height = 1, .depthOrArrayLayers = 1},
        .format = WGPUTextureFormat_RGBA8Unorm};
    Texture texture(wgpuDeviceCreateTexture(device, &texture_descriptor));
    WGPUTexelCopyTextureInfo destination{.texture = texture.get()};
    WGPUTexelCopyBufferLayout layout{.bytesPerRow = 8, .rowsPerImage = 1};
    WGPUExtent3D extent{.width = 2, .height = 1, .depthOrArrayLayers = 1};
    wgpuQueueWriteTexture(queue, &destination, texels, sizeof texels, &layout, &extent);
    TextureView view(wgpuTextureCreateView(texture.get(), nullptr));
    WGPUSamplerDescriptor sampler_descriptor{};
    Sampler sampler(wgpuDeviceCreateSampler(device, &sampler_descriptor));

    const WGPUBindGroupLayoutEntry layout_entries[] = {
        {.binding = 0,
         .visibility = WGPUShaderStage_Fragment,
         .buffer = {.type = WGPUBufferBindingType_Uniform}},
        {.binding = 1,
         .visibility = WGPUShaderStage_Fragment,
         .texture = {.sampleType = WGPUTextureSampleType_Float,
                     .viewDimension = WGPUTextureViewDimension_2D}},
        {.binding = 2,
         .visibility = WGPUShaderStage_Fragment,
         .sampler = {.type = WGPUSamplerBindingType_Filtering}},
        {.binding = 3,
         .visibility = WGPUShaderStage_Fragment,
         .buffer = {.type = WGPUBufferBindingType_ReadOnlyStorage}},
    };
    WGPUBindGroupLayoutDescriptor layout_descriptor{.entryCount = 4, .entries = layout_entries};
    BindGroupLayout bind_group_layout(wgpuDeviceCreateBindGroupLayout(device, &layout_descriptor));
    const WGPUBindGroupEntry entries[] = {
        {.binding = 0, .buffer = uniform.get()},
        {.binding = 1, .textureView = view.get()},
        {.binding = 2, .sampler = sampler.get()},
        {.binding = 3, .buffer = storage.get()},
    };
    WGPUBindGroupDescriptor group_descriptor{
        .layout = bind_group_layout.get(), .entryCount = 4, .entries = entries};
    BindGroup bind_group(wgpuDeviceCreateBindGroup(device, &group_descriptor));
    WGPUBindGroupLayout raw_layout = bind_group_layout.get();
    WGPUPipelineLayoutDescriptor pipeline_layout_descriptor{.bindGroupLayoutCount = 1,
                                                            .bindGroupLayouts = &raw_layout};
    PipelineLayout pipeline_layout(
        wgpuDeviceCreatePipelineLayout(device, &pipeline_layout_descriptor));

    Result<OffscreenTarget> target =
        test::create_offscreen_target(context(), 4, 4, WGPUTextureFormat_RGBA8Unorm);
    ASSERT_TRUE(target.ok()) << target.error();
    const std::string program = std::string(test::kFullScreenVertex) + std::string(kProgram);
    ShaderModule module = create_shader_module(device, program, "bindings");
    WGPUColorTargetState color{.format = target->format};
    WGPUFragmentState fragment{.module = module.get(),
                               .entryPoint = to_view("fs_main"),
                               .targetCount = 1,
                               .targets = &color};
    WGPURenderPipelineDescriptor pipeline_descriptor{
        .layout = pipeline_layout.get(),
        .vertex = {.module = module.get(), .entryPoint = to_view("vs_main")},
        .fragment = &fragment};
    RenderPipeline pipeline(wgpuDeviceCreateRenderPipeline(device, &pipeline_descriptor));

    CommandEncoder encoder(wgpuDeviceCreateCommandEncoder(device, nullptr));
    WGPURenderPassColorAttachment attachment{
        .view = target->view.get(), .loadOp = WGPULoadOp_Clear, .storeOp = WGPUStoreOp_Store};
    WGPURenderPassDescriptor pass_descriptor{.colorAttachmentCount = 1,
                                             .colorAttachments = &attachment};
    RenderPassEncoder pass(wgpuCommandEncoderBeginRenderPass(encoder.get(), &pass_descriptor));
    wgpuRenderPassEncoderSetPipeline(pass.get(), pipeline.get());
    wgpuRenderPassEncoderSetBindGroup(pass.get(), 0, bind_group.get(), 0, nullptr);
    wgpuRenderPassEncoderDraw(pass.get(), 3, 1, 0, 0);
    wgpuRenderPassEncoderEnd(pass.get());
    CommandBuffer commands(wgpuCommandEncoderFinish(encoder.get(), nullptr));
    WGPUCommandBuffer raw_commands = commands.get();
    wgpuQueueSubmit(queue, 1, &raw_commands);

    Result<void> error = context().pop_error_scope();
    ASSERT_TRUE(error.ok()) << error.error();
    // 0.2 * 255 = 51, 0.6 * 255 = 153.
    expect_all_texels(read_pixels(context(), *target), {51, 153, 255, 255}, "bindings");
}

}  // namespace
}  // namespace deruruzo::gpu
