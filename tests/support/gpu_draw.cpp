#include "support/gpu_draw.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "gpu/strings.h"

namespace deruruzo::test {

void render(gpu::Context& context, const OffscreenTarget& target, WGPUColor clear,
            std::string_view fragment) {
    WGPUDevice device = context.device();
    gpu::RenderPipeline pipeline;
    if (!fragment.empty()) {
        const std::string program = std::string(kFullScreenVertex) + std::string(fragment);
        gpu::ShaderModule module = gpu::create_shader_module(device, program, "test program");
        WGPUColorTargetState color{.format = target.format};
        WGPUFragmentState fragment_state{.module = module.get(),
                                         .entryPoint = gpu::to_view("fs_main"),
                                         .targetCount = 1,
                                         .targets = &color};
        WGPURenderPipelineDescriptor descriptor{
            .vertex = {.module = module.get(), .entryPoint = gpu::to_view("vs_main")},
            .fragment = &fragment_state,
        };
        pipeline.reset(wgpuDeviceCreateRenderPipeline(device, &descriptor));
    }

    gpu::CommandEncoder encoder(wgpuDeviceCreateCommandEncoder(device, nullptr));
    WGPURenderPassColorAttachment attachment{.view = target.view.get(),
                                             .loadOp = WGPULoadOp_Clear,
                                             .storeOp = WGPUStoreOp_Store,
                                             .clearValue = clear};
    WGPURenderPassDescriptor pass_descriptor{.colorAttachmentCount = 1,
                                             .colorAttachments = &attachment};
    gpu::RenderPassEncoder pass(wgpuCommandEncoderBeginRenderPass(encoder.get(), &pass_descriptor));
    if (pipeline) {
        wgpuRenderPassEncoderSetPipeline(pass.get(), pipeline.get());
        wgpuRenderPassEncoderDraw(pass.get(), 3, 1, 0, 0);
    }
    wgpuRenderPassEncoderEnd(pass.get());
    gpu::CommandBuffer commands(wgpuCommandEncoderFinish(encoder.get(), nullptr));
    WGPUCommandBuffer raw = commands.get();
    wgpuQueueSubmit(context.queue(), 1, &raw);
    Result<void> idle = wait_idle(context);
    ASSERT_TRUE(idle.ok()) << idle.error();
}

std::vector<uint8_t> read_pixels(gpu::Context& context, const OffscreenTarget& target) {
    Result<std::vector<uint8_t>> pixels = read_texture_rgba8(context, target.texture.get());
    EXPECT_TRUE(pixels.ok()) << pixels.error();
    if (!pixels.ok()) {
        return {};
    }
    EXPECT_EQ(pixels->size(), size_t{target.width} * target.height * 4);
    return std::move(pixels).value();
}

}  // namespace deruruzo::test
