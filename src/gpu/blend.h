// Blend states shared by the program's pipelines. Plain constants.
#pragma once

#include "gpu/webgpu_decl.h"

namespace deruruzo::gpu {

// Straight (not premultiplied) alpha laid over what is beneath: colour = src × src.a +
// dst × (1 − src.a); alpha = src + dst × (1 − src.a).
inline constexpr WGPUBlendState kAlphaOver{
    .color = {.operation = WGPUBlendOperation_Add,
              .srcFactor = WGPUBlendFactor_SrcAlpha,
              .dstFactor = WGPUBlendFactor_OneMinusSrcAlpha},
    .alpha = {.operation = WGPUBlendOperation_Add,
              .srcFactor = WGPUBlendFactor_One,
              .dstFactor = WGPUBlendFactor_OneMinusSrcAlpha},
};

}  // namespace deruruzo::gpu
