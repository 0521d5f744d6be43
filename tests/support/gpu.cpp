#include "support/gpu.h"

#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include "gpu/strings.h"

namespace deruruzo::test {
namespace {

// Rows of a texture-to-buffer copy must start at multiples of this many bytes.
constexpr uint32_t kCopyRowAlignment = 256;

// Texels per row of the texture read_bound_buffer draws into.
constexpr uint32_t kWordsPerRow = 64;

struct StatusAnswer {
    bool done = false;
    bool ok = false;
    std::string message;
};

void on_mapped(WGPUMapAsyncStatus status, WGPUStringView message, void* userdata1, void*) {
    auto* answer = static_cast<StatusAnswer*>(userdata1);
    answer->ok = status == WGPUMapAsyncStatus_Success;
    answer->message = gpu::to_string(message);
    answer->done = true;
}

void on_work_done(WGPUQueueWorkDoneStatus status, WGPUStringView message, void* userdata1, void*) {
    auto* answer = static_cast<StatusAnswer*>(userdata1);
    answer->ok = status == WGPUQueueWorkDoneStatus_Success;
    answer->message = gpu::to_string(message);
    answer->done = true;
}

// Holds the state a callback writes its answer into. When the wait gave up before the answer
// came, the memory is left to the callback that may still come: a small leak instead of a
// write into freed memory.
class Awaited {
  public:
    Awaited() : answer_(std::make_unique<StatusAnswer>()) {}
    ~Awaited() {
        if (!answer_->done) {
            static_cast<void>(answer_.release());
        }
    }
    Awaited(const Awaited&) = delete;
    Awaited& operator=(const Awaited&) = delete;

    StatusAnswer* get() { return answer_.get(); }
    StatusAnswer* operator->() { return answer_.get(); }

  private:
    std::unique_ptr<StatusAnswer> answer_;
};

bool is_rgba8_family(WGPUTextureFormat format) {
    return format == WGPUTextureFormat_RGBA8Unorm || format == WGPUTextureFormat_RGBA8UnormSrgb ||
           format == WGPUTextureFormat_BGRA8Unorm || format == WGPUTextureFormat_BGRA8UnormSrgb;
}

gpu::Buffer create_staging_buffer(gpu::Context& context, uint64_t size) {
    static constexpr char kLabel[] = "readback";
    WGPUBufferDescriptor descriptor{.label = gpu::to_view(kLabel),
                                    .usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst,
                                    .size = size};
    return gpu::Buffer(wgpuDeviceCreateBuffer(context.device(), &descriptor));
}

// Submits `encoder` (whose commands fill `staging`, a MapRead buffer of `size` bytes), maps the
// staging buffer and copies its content out. The caller pushed a validation scope before
// recording; it is popped here, so the copy's own mistakes (a missing usage, a range outside
// the source) come back as the error instead of reaching the general error handling.
Result<std::vector<uint8_t>> finish_readback(gpu::Context& context, gpu::CommandEncoder encoder,
                                             gpu::Buffer staging, uint64_t size) {
    gpu::CommandBuffer commands(wgpuCommandEncoderFinish(encoder.get(), nullptr));
    WGPUCommandBuffer raw_commands = commands.get();
    wgpuQueueSubmit(context.queue(), 1, &raw_commands);
    if (Result<void> copied = context.pop_error_scope(); !copied) {
        return err("the GPU copy for reading back failed: " + copied.error());
    }

    Awaited mapped;
    wgpuBufferMapAsync(staging.get(), WGPUMapMode_Read, 0, static_cast<size_t>(size),
                       {.mode = WGPUCallbackMode_AllowProcessEvents,
                        .callback = on_mapped,
                        .userdata1 = mapped.get()});
    if (!context.pump_until(mapped->done)) {
        return err("the GPU did not map the readback buffer");
    }
    if (!mapped->ok) {
        return err("mapping the readback buffer failed: " + mapped->message);
    }
    const auto* bytes = static_cast<const uint8_t*>(
        wgpuBufferGetConstMappedRange(staging.get(), 0, static_cast<size_t>(size)));
    if (bytes == nullptr) {
        wgpuBufferUnmap(staging.get());
        return err("the readback buffer has no mapped memory");
    }
    std::vector<uint8_t> out(bytes, bytes + size);
    wgpuBufferUnmap(staging.get());
    return out;
}

// The fragment program of read_bound_buffer: texel i of a kWordsPerRow-wide target holds word
// i of the buffer, its bytes in memory order as R, G, B, A.
std::string word_program(WGPUBufferBindingType binding, uint64_t words, uint64_t bound_bytes) {
    std::string program(kFullScreenVertex);
    if (binding == WGPUBufferBindingType_Uniform) {
        program += "@group(0) @binding(0) var<uniform> data: array<vec4u, " +
                   std::to_string(bound_bytes / 16) +
                   ">;\nfn word(i: u32) -> u32 { return data[i / 4u][i % 4u]; }\n";
    } else {
        program +=
            "@group(0) @binding(0) var<storage, read> data: array<u32>;\n"
            "fn word(i: u32) -> u32 { return data[i]; }\n";
    }
    program += R"(
@fragment
fn fs_main(@builtin(position) p: vec4f) -> @location(0) vec4f {
    let i = u32(p.y) * )" +
               std::to_string(kWordsPerRow) +
               R"(u + u32(p.x);
    if (i >= )" +
               std::to_string(words) +
               R"(u) {
        return vec4f(0.0);
    }
    let w = word(i);
    return vec4f(vec4u(w & 0xffu, (w >> 8u) & 0xffu, (w >> 16u) & 0xffu, w >> 24u)) / 255.0;
}
)";
    return program;
}

}  // namespace

Result<void> wait_idle(gpu::Context& context) {
    Awaited answer;
    wgpuQueueOnSubmittedWorkDone(context.queue(), {.mode = WGPUCallbackMode_AllowProcessEvents,
                                                   .callback = on_work_done,
                                                   .userdata1 = answer.get()});
    if (!context.pump_until(answer->done)) {
        return err("the GPU queue did not finish its work");
    }
    if (!answer->ok) {
        return err("waiting for the GPU queue failed: " + answer->message);
    }
    return {};
}

AdapterDescription describe_adapter(WGPUAdapter adapter) {
    AdapterDescription out;
    WGPUAdapterInfo info{};
    if (wgpuAdapterGetInfo(adapter, &info) != WGPUStatus_Success) {
        out.backend_name = std::string(gpu::backend_name(out.backend));
        return out;
    }
    out.backend = info.backendType;
    out.backend_name = std::string(gpu::backend_name(info.backendType));
    out.device = gpu::to_string(info.device);
    out.description = gpu::to_string(info.description);
    out.vendor = gpu::to_string(info.vendor);
    wgpuAdapterInfoFreeMembers(info);
    return out;
}

Result<OffscreenTarget> create_offscreen_target(gpu::Context& context, uint32_t width,
                                                uint32_t height, WGPUTextureFormat format) {
    if (width == 0 || height == 0) {
        return err("an offscreen target needs a width and a height");
    }
    const uint32_t largest = context.max_texture_dimension_2d();
    if (width > largest || height > largest) {
        return err("an offscreen target of " + std::to_string(width) + " x " +
                   std::to_string(height) + " exceeds the device's largest texture side of " +
                   std::to_string(largest));
    }
    if (!is_rgba8_family(format)) {
        return err("offscreen targets are RGBA8 or BGRA8");
    }
    static constexpr char kLabel[] = "offscreen target";
    WGPUTextureDescriptor descriptor{
        .label = gpu::to_view(kLabel),
        .usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc |
                 WGPUTextureUsage_TextureBinding,
        .size = {.width = width, .height = height, .depthOrArrayLayers = 1},
        .format = format,
    };
    OffscreenTarget target;
    target.texture.reset(wgpuDeviceCreateTexture(context.device(), &descriptor));
    target.view.reset(wgpuTextureCreateView(target.texture.get(), nullptr));
    target.width = width;
    target.height = height;
    target.format = format;
    return target;
}

Result<std::vector<uint8_t>> read_texture_rgba8(gpu::Context& context, WGPUTexture texture) {
    if (texture == nullptr) {
        return err("no texture to read");
    }
    const WGPUTextureFormat format = wgpuTextureGetFormat(texture);
    if (!is_rgba8_family(format)) {
        return err("only RGBA8 and BGRA8 textures can be read back");
    }
    const uint32_t width = wgpuTextureGetWidth(texture);
    const uint32_t height = wgpuTextureGetHeight(texture);
    if (width == 0 || height == 0) {
        return err("the texture has no texels");
    }
    const uint64_t row_bytes = uint64_t{width} * 4;
    const uint64_t padded_row =
        (row_bytes + kCopyRowAlignment - 1) / kCopyRowAlignment * kCopyRowAlignment;
    const uint64_t size = padded_row * height;

    context.push_error_scope(WGPUErrorFilter_Validation);
    gpu::Buffer staging = create_staging_buffer(context, size);
    gpu::CommandEncoder encoder(wgpuDeviceCreateCommandEncoder(context.device(), nullptr));
    WGPUTexelCopyTextureInfo source{.texture = texture};
    WGPUTexelCopyBufferInfo destination{
        .layout = {.bytesPerRow = static_cast<uint32_t>(padded_row), .rowsPerImage = height},
        .buffer = staging.get()};
    WGPUExtent3D extent{.width = width, .height = height, .depthOrArrayLayers = 1};
    wgpuCommandEncoderCopyTextureToBuffer(encoder.get(), &source, &destination, &extent);
    Result<std::vector<uint8_t>> padded =
        finish_readback(context, std::move(encoder), std::move(staging), size);
    if (!padded) {
        return err(padded.error());
    }

    std::vector<uint8_t> pixels(static_cast<size_t>(row_bytes * height));
    for (uint32_t y = 0; y < height; ++y) {
        std::memcpy(pixels.data() + y * row_bytes, padded->data() + y * padded_row, row_bytes);
    }
    if (format == WGPUTextureFormat_BGRA8Unorm || format == WGPUTextureFormat_BGRA8UnormSrgb) {
        for (size_t i = 0; i < pixels.size(); i += 4) {
            std::swap(pixels[i], pixels[i + 2]);
        }
    }
    return pixels;
}

Result<std::vector<uint8_t>> read_buffer(gpu::Context& context, WGPUBuffer buffer, uint64_t size) {
    if (buffer == nullptr) {
        return err("no buffer to read");
    }
    if (size == 0) {
        return std::vector<uint8_t>{};
    }
    // Copies move whole 4-byte words.
    const uint64_t copy_size = (size + 3) / 4 * 4;
    if (copy_size > wgpuBufferGetSize(buffer)) {
        return err("cannot read " + std::to_string(size) + " bytes from a buffer of " +
                   std::to_string(wgpuBufferGetSize(buffer)));
    }
    context.push_error_scope(WGPUErrorFilter_Validation);
    gpu::Buffer staging = create_staging_buffer(context, copy_size);
    gpu::CommandEncoder encoder(wgpuDeviceCreateCommandEncoder(context.device(), nullptr));
    wgpuCommandEncoderCopyBufferToBuffer(encoder.get(), buffer, 0, staging.get(), 0, copy_size);
    Result<std::vector<uint8_t>> bytes =
        finish_readback(context, std::move(encoder), std::move(staging), copy_size);
    if (bytes) {
        bytes->resize(static_cast<size_t>(size));
    }
    return bytes;
}

Result<std::vector<uint8_t>> read_bound_buffer(gpu::Context& context, WGPUBuffer buffer,
                                               WGPUBufferBindingType binding, uint64_t size) {
    if (buffer == nullptr) {
        return err("no buffer to read");
    }
    if (binding != WGPUBufferBindingType_Uniform &&
        binding != WGPUBufferBindingType_ReadOnlyStorage) {
        return err("a buffer is read through a draw as Uniform or ReadOnlyStorage");
    }
    if (size == 0) {
        return std::vector<uint8_t>{};
    }
    const uint64_t words = (size + 3) / 4;
    // A uniform array's elements are 16 bytes apart, so it is bound in whole rows of four words.
    const uint64_t bound_bytes =
        binding == WGPUBufferBindingType_Uniform ? (words + 3) / 4 * 16 : words * 4;
    if (bound_bytes > wgpuBufferGetSize(buffer)) {
        return err("cannot read " + std::to_string(size) + " bytes from a buffer of " +
                   std::to_string(wgpuBufferGetSize(buffer)));
    }
    const auto height = static_cast<uint32_t>((words + kWordsPerRow - 1) / kWordsPerRow);
    Result<OffscreenTarget> target =
        create_offscreen_target(context, kWordsPerRow, height, WGPUTextureFormat_RGBA8Unorm);
    if (!target) {
        return err(target.error());
    }

    WGPUDevice device = context.device();
    context.push_error_scope(WGPUErrorFilter_Validation);
    const WGPUBindGroupLayoutEntry layout_entry{
        .binding = 0, .visibility = WGPUShaderStage_Fragment, .buffer = {.type = binding}};
    const WGPUBindGroupLayoutDescriptor layout_descriptor{.entryCount = 1,
                                                          .entries = &layout_entry};
    const gpu::BindGroupLayout layout(wgpuDeviceCreateBindGroupLayout(device, &layout_descriptor));
    const WGPUBindGroupEntry group_entry{.binding = 0, .buffer = buffer, .size = bound_bytes};
    const WGPUBindGroupDescriptor group_descriptor{
        .layout = layout.get(), .entryCount = 1, .entries = &group_entry};
    const gpu::BindGroup group(wgpuDeviceCreateBindGroup(device, &group_descriptor));
    WGPUBindGroupLayout raw_layout = layout.get();
    const WGPUPipelineLayoutDescriptor pipeline_layout_descriptor{.bindGroupLayoutCount = 1,
                                                                  .bindGroupLayouts = &raw_layout};
    const gpu::PipelineLayout pipeline_layout(
        wgpuDeviceCreatePipelineLayout(device, &pipeline_layout_descriptor));
    const gpu::ShaderModule module = gpu::create_shader_module(
        device, word_program(binding, words, bound_bytes), "buffer readback");
    const WGPUColorTargetState colour{.format = WGPUTextureFormat_RGBA8Unorm};
    const WGPUFragmentState fragment{.module = module.get(),
                                     .entryPoint = gpu::to_view("fs_main"),
                                     .targetCount = 1,
                                     .targets = &colour};
    const WGPURenderPipelineDescriptor pipeline_descriptor{
        .layout = pipeline_layout.get(),
        .vertex = {.module = module.get(), .entryPoint = gpu::to_view("vs_main")},
        .fragment = &fragment};
    const gpu::RenderPipeline pipeline(
        wgpuDeviceCreateRenderPipeline(device, &pipeline_descriptor));

    gpu::CommandEncoder encoder(wgpuDeviceCreateCommandEncoder(device, nullptr));
    const WGPURenderPassColorAttachment attachment{
        .view = target->view.get(), .loadOp = WGPULoadOp_Clear, .storeOp = WGPUStoreOp_Store};
    const WGPURenderPassDescriptor pass_descriptor{.colorAttachmentCount = 1,
                                                   .colorAttachments = &attachment};
    gpu::RenderPassEncoder pass(wgpuCommandEncoderBeginRenderPass(encoder.get(), &pass_descriptor));
    wgpuRenderPassEncoderSetPipeline(pass.get(), pipeline.get());
    wgpuRenderPassEncoderSetBindGroup(pass.get(), 0, group.get(), 0, nullptr);
    wgpuRenderPassEncoderDraw(pass.get(), 3, 1, 0, 0);
    wgpuRenderPassEncoderEnd(pass.get());
    gpu::CommandBuffer commands(wgpuCommandEncoderFinish(encoder.get(), nullptr));
    WGPUCommandBuffer raw_commands = commands.get();
    wgpuQueueSubmit(context.queue(), 1, &raw_commands);
    if (Result<void> drawn = context.pop_error_scope(); !drawn) {
        return err("the draw that reads the buffer failed: " + drawn.error());
    }

    Result<std::vector<uint8_t>> bytes = read_texture_rgba8(context, target->texture.get());
    if (bytes) {
        bytes->resize(static_cast<size_t>(size));
    }
    return bytes;
}

}  // namespace deruruzo::test
