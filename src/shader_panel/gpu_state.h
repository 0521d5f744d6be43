// What building and changing a column's GPU objects needs from the renderer: the GPU context
// (device, queue, error scopes, limits) and the colour format of the render target. A pair of
// borrowed values, used on the thread that drives the device; the context outlives it.
#pragma once

#include "gpu/context.h"
#include "gpu/webgpu_decl.h"

namespace deruruzo::shader_panel {

struct GpuState {
    gpu::Context& context;
    WGPUTextureFormat format;
};

}  // namespace deruruzo::shader_panel
