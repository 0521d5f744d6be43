// Move-only owners of WebGPU object references: each releases its one reference when it goes
// away. A handle belongs to whoever holds it; use it on the thread that drives the device.
#pragma once

#include <utility>

#include "gpu/webgpu_decl.h"

namespace deruruzo::gpu {

template <class Raw, void (*ReleaseFn)(Raw)>
class Handle {
  public:
    Handle() = default;
    // Takes over one reference (as returned by a wgpu*Create* or wgpu*Get* call).
    explicit Handle(Raw raw) : raw_(raw) {}
    ~Handle() { reset(); }

    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle(Handle&& other) noexcept : raw_(std::exchange(other.raw_, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            reset(std::exchange(other.raw_, nullptr));
        }
        return *this;
    }

    Raw get() const { return raw_; }
    explicit operator bool() const { return raw_ != nullptr; }

    // Releases the held reference (if any) and takes over `raw`.
    void reset(Raw raw = nullptr) {
        Raw old = std::exchange(raw_, raw);
        if (old != nullptr) {
            ReleaseFn(old);
        }
    }
    // Gives up ownership without releasing.
    [[nodiscard]] Raw release() { return std::exchange(raw_, nullptr); }

  private:
    Raw raw_ = nullptr;
};

using Instance = Handle<WGPUInstance, wgpuInstanceRelease>;
using Adapter = Handle<WGPUAdapter, wgpuAdapterRelease>;
using Device = Handle<WGPUDevice, wgpuDeviceRelease>;
using Queue = Handle<WGPUQueue, wgpuQueueRelease>;
using ShaderModule = Handle<WGPUShaderModule, wgpuShaderModuleRelease>;
using BindGroupLayout = Handle<WGPUBindGroupLayout, wgpuBindGroupLayoutRelease>;
using BindGroup = Handle<WGPUBindGroup, wgpuBindGroupRelease>;
using PipelineLayout = Handle<WGPUPipelineLayout, wgpuPipelineLayoutRelease>;
using RenderPipeline = Handle<WGPURenderPipeline, wgpuRenderPipelineRelease>;
using Buffer = Handle<WGPUBuffer, wgpuBufferRelease>;
using Texture = Handle<WGPUTexture, wgpuTextureRelease>;
using TextureView = Handle<WGPUTextureView, wgpuTextureViewRelease>;
using Sampler = Handle<WGPUSampler, wgpuSamplerRelease>;
using CommandEncoder = Handle<WGPUCommandEncoder, wgpuCommandEncoderRelease>;
using CommandBuffer = Handle<WGPUCommandBuffer, wgpuCommandBufferRelease>;
using RenderPassEncoder = Handle<WGPURenderPassEncoder, wgpuRenderPassEncoderRelease>;
// The raw surface; `Surface` (gpu/surface.h) adds configuration and presentation.
using SurfaceHandle = Handle<WGPUSurface, wgpuSurfaceRelease>;

}  // namespace deruruzo::gpu
