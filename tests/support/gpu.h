// GPU tools for tests and benchmarks that the program has no use for: waiting for the queue,
// offscreen targets, reading textures and buffers back, and what the adapter says about itself.
// Every call blocks and runs on the thread that owns the gpu::Context (callbacks fire inside
// it); returned objects must be released before the Context.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "gpu/context.h"
#include "gpu/handle.h"
#include "gpu/webgpu_decl.h"

namespace deruruzo::test {

// A triangle that covers the whole target; fragment programs are appended to it.
inline constexpr std::string_view kFullScreenVertex = R"(
@vertex
fn vs_main(@builtin(vertex_index) i: u32) -> @builtin(position) vec4f {
    let corner = vec2f(f32((i << 1u) & 2u), f32(i & 2u));
    return vec4f(corner * 2.0 - 1.0, 0.0, 1.0);
}
)";

// Blocks until the queue has finished all work submitted so far.
Result<void> wait_idle(gpu::Context& context);

// What the adapter says about itself.
struct AdapterDescription {
    WGPUBackendType backend = WGPUBackendType_Undefined;
    std::string backend_name;  // "Vulkan", "OpenGL ES", ...
    std::string device;        // e.g. "llvmpipe (LLVM 15.0.6, 256 bits)"
    std::string description;   // driver description, e.g. "OpenGL ES 3.2 Mesa 22.3.6"
    std::string vendor;
};
AdapterDescription describe_adapter(WGPUAdapter adapter);

// A texture to render into and read back.
struct OffscreenTarget {
    gpu::Texture texture;
    gpu::TextureView view;
    uint32_t width = 0;
    uint32_t height = 0;
    WGPUTextureFormat format = WGPUTextureFormat_Undefined;
};

// A 2D texture usable as render attachment, copy source and texture binding, with its default
// view. `format` is one of the RGBA8/BGRA8 formats.
Result<OffscreenTarget> create_offscreen_target(gpu::Context& context, uint32_t width,
                                                uint32_t height, WGPUTextureFormat format);

// Copies a whole 4-byte-per-texel colour texture (RGBA8 or BGRA8, plain or sRGB; usage must
// include CopySrc) into memory as tightly packed RGBA rows, top row first.
Result<std::vector<uint8_t>> read_texture_rgba8(gpu::Context& context, WGPUTexture texture);

// Copies `size` bytes from the start of `buffer` (usage must include CopySrc) into memory.
Result<std::vector<uint8_t>> read_buffer(gpu::Context& context, WGPUBuffer buffer, uint64_t size);

// The first `size` bytes of a buffer that cannot be copied from, such as the program's own
// uniform and storage buffers: a draw binds it as `binding` (Uniform or ReadOnlyStorage, as its
// usage allows) and writes every byte out into a texture that is read back. For a uniform
// buffer the bytes are read in whole 16-byte rows, which the buffer must hold.
Result<std::vector<uint8_t>> read_bound_buffer(gpu::Context& context, WGPUBuffer buffer,
                                               WGPUBufferBindingType binding, uint64_t size);

}  // namespace deruruzo::test
