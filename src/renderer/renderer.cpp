#include "renderer/renderer.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

#include "gpu/handle.h"

namespace deruruzo::renderer {
namespace {

struct Span {
    float begin = 0;
    float end = 0;
    bool empty() const { return !(end > begin); }
};

// `start` and `length` in points to physical pixels, cut to [0, limit]. NaN comes out empty.
Span to_pixels(float start, float length, float ppp, uint32_t limit) {
    const float begin = std::max(start * ppp, 0.0f);
    const float end = std::min((start + length) * ppp, static_cast<float>(limit));
    return {begin, end};
}

// The same, each edge on the nearest pixel boundary: the frame loop lays rectangles out on
// whole pixels, and a viewport that is a hair off would leave a column's last pixel unlit.
Span to_whole_pixels(float start, float length, float ppp, uint32_t limit) {
    const Span exact = to_pixels(start, length, ppp, limit);
    return {std::round(exact.begin), std::round(exact.end)};
}

}  // namespace

Renderer::Renderer(gpu::Context& context, WGPUTextureFormat target_format)
    : context_(context), target_format_(target_format) {}

Renderer::~Renderer() {
    // Callbacks first: they may refer to what the store holds.
    callbacks_.clear();
    std::unique_lock guard(lock_);
    store_.clear();
}

void Renderer::add_paint_callback(PointRect rect, PointRect clip,
                                  std::unique_ptr<PaintCallback> callback) {
    if (callback) {
        callbacks_.push_back({rect, clip, std::move(callback)});
    }
}

void Renderer::paint_all(WGPURenderPassEncoder pass, const ScreenDescriptor& screen) {
    const float ppp = screen.pixels_per_point;
    for (const Registered& entry : callbacks_) {
        const PointRect& rect = entry.rect;
        const PointRect& clip = entry.clip;
        if (!(rect.width > 0) || !(rect.height > 0)) {
            continue;
        }
        // A viewport must lie inside the target; the programs place themselves by absolute
        // pixel position, so cutting the viewport to the target changes nothing they draw.
        const Span vx = to_whole_pixels(rect.x, rect.width, ppp, screen.width_px);
        const Span vy = to_whole_pixels(rect.y, rect.height, ppp, screen.height_px);
        // The scissor takes every pixel the clip rectangle touches.
        const Span sx = to_pixels(clip.x, clip.width, ppp, screen.width_px);
        const Span sy = to_pixels(clip.y, clip.height, ppp, screen.height_px);
        if (vx.empty() || vy.empty() || sx.empty() || sy.empty()) {
            continue;
        }
        const auto x0 = static_cast<uint32_t>(std::floor(sx.begin));
        const auto y0 = static_cast<uint32_t>(std::floor(sy.begin));
        const auto x1 = static_cast<uint32_t>(std::ceil(sx.end));
        const auto y1 = static_cast<uint32_t>(std::ceil(sy.end));
        wgpuRenderPassEncoderSetViewport(pass, vx.begin, vy.begin, vx.end - vx.begin,
                                         vy.end - vy.begin, 0.0f, 1.0f);
        wgpuRenderPassEncoderSetScissorRect(pass, x0, y0, x1 - x0, y1 - y0);
        const PaintInfo info{.rect = rect,
                             .clip = clip,
                             .pixels_per_point = ppp,
                             .screen_width_px = screen.width_px,
                             .screen_height_px = screen.height_px};
        entry.callback->paint(info, pass, store_);
    }
}

Result<void> Renderer::render(WGPUTextureView target, const ScreenDescriptor& screen,
                              std::array<double, 4> clear_color) {
    if (target == nullptr || screen.width_px == 0 || screen.height_px == 0) {
        callbacks_.clear();
        return err("no render target to draw into");
    }
    WGPUDevice device = context_.device();
    WGPUQueue queue = context_.queue();
    context_.push_error_scope(WGPUErrorFilter_Validation);

    gpu::CommandEncoder encoder(wgpuDeviceCreateCommandEncoder(device, nullptr));
    {
        std::unique_lock guard(lock_);
        for (Registered& entry : callbacks_) {
            entry.callback->prepare(device, queue, screen, encoder.get(), store_);
        }
    }

    const WGPURenderPassColorAttachment attachment{
        .view = target,
        .loadOp = WGPULoadOp_Clear,
        .storeOp = WGPUStoreOp_Store,
        .clearValue = {clear_color[0], clear_color[1], clear_color[2], clear_color[3]},
    };
    const WGPURenderPassDescriptor pass_descriptor{.colorAttachmentCount = 1,
                                                   .colorAttachments = &attachment};
    gpu::RenderPassEncoder pass(wgpuCommandEncoderBeginRenderPass(encoder.get(), &pass_descriptor));
    {
        std::shared_lock guard(lock_);
        paint_all(pass.get(), screen);
    }
    wgpuRenderPassEncoderEnd(pass.get());
    pass.reset();

    gpu::CommandBuffer commands(wgpuCommandEncoderFinish(encoder.get(), nullptr));
    WGPUCommandBuffer raw = commands.get();
    wgpuQueueSubmit(queue, 1, &raw);
    callbacks_.clear();

    return context_.pop_error_scope();
}

}  // namespace deruruzo::renderer
