#include "gpu_test_util.h"

#include <string>

#include "gpu/strings.h"

namespace deruruzo::gpu::testing {

void render(Context& context, const OffscreenTarget& target, WGPUColor clear,
            std::string_view fragment) {
    WGPUDevice device = context.device();
    RenderPipeline pipeline;
    if (!fragment.empty()) {
        const std::string program = std::string(kFullScreenVertex) + std::string(fragment);
        ShaderModule module = create_shader_module(device, program, "test program");
        WGPUColorTargetState color{.format = target.format};
        WGPUFragmentState fragment_state{.module = module.get(),
                                         .entryPoint = to_view("fs_main"),
                                         .targetCount = 1,
                                         .targets = &color};
        WGPURenderPipelineDescriptor descriptor{
            .vertex = {.module = module.get(), .entryPoint = to_view("vs_main")},
            .fragment = &fragment_state,
        };
        pipeline.reset(wgpuDeviceCreateRenderPipeline(device, &descriptor));
    }

    CommandEncoder encoder(wgpuDeviceCreateCommandEncoder(device, nullptr));
    WGPURenderPassColorAttachment attachment{.view = target.view.get(),
                                             .loadOp = WGPULoadOp_Clear,
                                             .storeOp = WGPUStoreOp_Store,
                                             .clearValue = clear};
    WGPURenderPassDescriptor pass_descriptor{.colorAttachmentCount = 1,
                                             .colorAttachments = &attachment};
    RenderPassEncoder pass(wgpuCommandEncoderBeginRenderPass(encoder.get(), &pass_descriptor));
    if (pipeline) {
        wgpuRenderPassEncoderSetPipeline(pass.get(), pipeline.get());
        wgpuRenderPassEncoderDraw(pass.get(), 3, 1, 0, 0);
    }
    wgpuRenderPassEncoderEnd(pass.get());
    CommandBuffer commands(wgpuCommandEncoderFinish(encoder.get(), nullptr));
    WGPUCommandBuffer raw = commands.get();
    wgpuQueueSubmit(context.queue(), 1, &raw);
    Result<void> idle = context.wait_idle();
    ASSERT_TRUE(idle.ok()) << idle.error();
}

std::vector<uint8_t> read_pixels(Context& context, const OffscreenTarget& target) {
    Result<std::vector<uint8_t>> pixels = context.read_texture_rgba8(target.texture.get());
    EXPECT_TRUE(pixels.ok()) << pixels.error();
    if (!pixels.ok()) {
        return {};
    }
    EXPECT_EQ(pixels->size(), size_t{target.width} * target.height * 4);
    return std::move(pixels).value();
}

}  // namespace deruruzo::gpu::testing
