/*
 * Records Dear ImGui draw data into a WebGPU render pass. create() builds the fixed device objects
 * into a heap-held Objects bundle: two bind group layouts, the pipeline, a sampler, a 32-byte
 * uniform buffer and starting vertex and index buffers. new_frame() uploads the font atlas
 * whenever the atlas's texture id does not name this renderer's own bind group. render() then
 * copies all draw lists into the shared buffers, writes the projection uniforms, binds group 0 and
 * walks the commands, setting scissors, rebinding group 1 when the texture changes and drawing
 * with offsets accumulated across lists. active_pass_ is non-null only while that walk runs.
 */
#include "gui/imgui_wgpu.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <string_view>
#include <utility>

#include "gpu/blend.h"
#include "gpu/context.h"
#include "gpu/strings.h"

namespace deruruzo::gui {
namespace {

using gpu::to_view;

// The vertex stage maps ImGui display coordinates to clip space with a per-frame scale and
// translate. The fragment stage multiplies the vertex colour by a texture sample. When
// linear_output is non-zero, the rgb is first decoded from sRGB with the piecewise curve, because
// an *Srgb attachment encodes again on write.
constexpr std::string_view kProgram = R"(
struct Uniforms {
    scale: vec2f,
    translate: vec2f,
    linear_output: f32,
};

@group(0) @binding(0) var<uniform> u: Uniforms;
@group(0) @binding(1) var tex_sampler: sampler;
@group(1) @binding(0) var tex: texture_2d<f32>;

struct VertexOut {
    @builtin(position) position: vec4f,
    @location(0) color: vec4f,
    @location(1) uv: vec2f,
};

@vertex
fn vs_main(@location(0) pos: vec2f, @location(1) uv: vec2f,
           @location(2) color: vec4f) -> VertexOut {
    var out: VertexOut;
    out.position = vec4f(pos * u.scale + u.translate, 0.0, 1.0);
    out.color = color;
    out.uv = uv;
    return out;
}

fn srgb_to_linear(c: vec3f) -> vec3f {
    let low = c / 12.92;
    let high = pow((c + vec3f(0.055)) / 1.055, vec3f(2.4));
    return select(high, low, c <= vec3f(0.04045));
}

@fragment
fn fs_main(in: VertexOut) -> @location(0) vec4f {
    var color = in.color;
    if (u.linear_output != 0.0) {
        color = vec4f(srgb_to_linear(color.rgb), color.a);
    }
    return color * textureSample(tex, tex_sampler, in.uv);
}
)";

// Matches `Uniforms` above (std140-like: 32 bytes with padding).
struct Uniforms {
    float scale[2];
    float translate[2];
    float linear_output;
    // Three padding floats bring the struct to 32 bytes, the size the static_assert checks and the
    // uniform binding's minBindingSize declares.
    float padding[3];
};
// A field added here without adjusting the padding fails the build rather than letting the C++
// size drift from the size declared in create().
static_assert(sizeof(Uniforms) == 32);

// Smallest buffers, so a first small frame does not start a chain of regrowths.
constexpr uint64_t kMinVertexBytes = 16 * 1024;
constexpr uint64_t kMinIndexBytes = 8 * 1024;

// The GPU index width follows ImDrawIdx, so it reads indices at the same width the staging vector
// stores them.
constexpr WGPUIndexFormat kIndexFormat =
    sizeof(ImDrawIdx) == 2 ? WGPUIndexFormat_Uint16 : WGPUIndexFormat_Uint32;

// Only these two formats turn on decoding; any other format gets the vertex colours unchanged.
bool is_srgb(WGPUTextureFormat format) {
    return format == WGPUTextureFormat_RGBA8UnormSrgb || format == WGPUTextureFormat_BGRA8UnormSrgb;
}

// Rounds up to a power of two, but never below the minimum. For example, 20000 needed bytes with a
// 16384 minimum give 32768, while 3000 needed bytes give 16384.
uint64_t grown_capacity(uint64_t needed, uint64_t minimum) {
    return std::max(minimum, std::bit_ceil(needed));
}

// CopyDst is always added because buffer contents arrive only through wgpuQueueWriteBuffer;
// create() tests the returned wrapper for null.
gpu::Buffer make_buffer(WGPUDevice device, WGPUBufferUsage usage, uint64_t size,
                        std::string_view label) {
    WGPUBufferDescriptor descriptor{
        .label = to_view(label), .usage = usage | WGPUBufferUsage_CopyDst, .size = size};
    return gpu::Buffer(wgpuDeviceCreateBuffer(device, &descriptor));
}

}  // namespace

// Everything lives behind one pointer, so moving the renderer moves a single pointer and leaves
// the handles untouched, including the one used as the atlas's ImTextureID.
struct ImGuiRenderer::Objects {
    WGPUDevice device = nullptr;  // borrowed: the renderer dies first
    WGPUQueue queue = nullptr;
    // The format the pipeline's colour target was built for; target_format() reports it so a
    // caller can tell when a new renderer is needed.
    WGPUTextureFormat format = WGPUTextureFormat_Undefined;

    gpu::BindGroupLayout common_layout;  // group 0: uniforms and sampler
    gpu::BindGroupLayout image_layout;   // group 1: the texture an ImTextureID names
    gpu::PipelineLayout pipeline_layout;
    gpu::RenderPipeline pipeline;
    gpu::Sampler sampler;
    gpu::Buffer uniforms;
    gpu::BindGroup common_group;

    gpu::Texture font_texture;
    gpu::TextureView font_view;
    gpu::BindGroup font_group;  // the atlas's ImTextureID

    gpu::Buffer vertices;
    gpu::Buffer indices;
    // Byte sizes of the current buffers. They only increase, because a buffer is replaced only
    // when a frame needs more than it holds.
    uint64_t vertex_capacity = 0;
    uint64_t index_capacity = 0;
    // Gathered geometry of one frame; kept so steady frames allocate nothing.
    std::vector<ImDrawVert> vertex_staging;
    std::vector<ImDrawIdx> index_staging;

    // Wraps a texture view in a bind group for image_layout; its handle is what an ImTextureID
    // carries and what render() binds as group 1. The result is null if the device refuses it, and
    // upload_fonts() checks that.
    gpu::BindGroup make_image_group(WGPUTextureView view) const {
        WGPUBindGroupEntry entry{.binding = 0, .textureView = view};
        WGPUBindGroupDescriptor descriptor{.label = to_view("imgui texture"),
                                           .layout = image_layout.get(),
                                           .entryCount = 1,
                                           .entries = &entry};
        return gpu::BindGroup(wgpuDeviceCreateBindGroup(device, &descriptor));
    }
};

// Private: only create() makes a renderer, so objects_ is non-null unless the renderer has been
// moved from.
ImGuiRenderer::ImGuiRenderer(std::unique_ptr<Objects> objects) : objects_(std::move(objects)) {}
ImGuiRenderer::ImGuiRenderer(ImGuiRenderer&&) noexcept = default;
ImGuiRenderer& ImGuiRenderer::operator=(ImGuiRenderer&&) noexcept = default;
ImGuiRenderer::~ImGuiRenderer() = default;

// Builds the objects in dependency order: layouts, pipeline layout, pipeline, sampler, uniform
// buffer, the group tying the buffer and sampler together, and then the geometry buffers. One null
// check at the end returns a renderer only when all nine objects exist.
Result<ImGuiRenderer> ImGuiRenderer::create(const ImGuiRendererInit& init) {
    if (init.device == nullptr || init.queue == nullptr) {
        return err("the ImGui renderer needs a device and a queue");
    }
    if (init.target_format == WGPUTextureFormat_Undefined) {
        return err("the ImGui renderer needs the format of its target");
    }
    auto o = std::make_unique<Objects>();
    o->device = init.device;
    o->queue = init.queue;
    o->format = init.target_format;
    WGPUDevice device = init.device;

    // Binding 0 is visible to both stages because the vertex stage reads scale and translate and
    // the fragment stage reads linear_output.
    const WGPUBindGroupLayoutEntry common_entries[] = {
        {.binding = 0,
         .visibility = WGPUShaderStage_Vertex | WGPUShaderStage_Fragment,
         .buffer = {.type = WGPUBufferBindingType_Uniform, .minBindingSize = sizeof(Uniforms)}},
        {.binding = 1,
         .visibility = WGPUShaderStage_Fragment,
         .sampler = {.type = WGPUSamplerBindingType_Filtering}},
    };
    WGPUBindGroupLayoutDescriptor common_descriptor{
        .label = to_view("imgui common"), .entryCount = 2, .entries = common_entries};
    o->common_layout.reset(wgpuDeviceCreateBindGroupLayout(device, &common_descriptor));

    // Any bind group passed as an ImTextureID must match this layout: a filterable float 2D view
    // at binding 0, the `tex` of the shader.
    const WGPUBindGroupLayoutEntry image_entry{
        .binding = 0,
        .visibility = WGPUShaderStage_Fragment,
        .texture = {.sampleType = WGPUTextureSampleType_Float,
                    .viewDimension = WGPUTextureViewDimension_2D}};
    WGPUBindGroupLayoutDescriptor image_descriptor{
        .label = to_view("imgui image"), .entryCount = 1, .entries = &image_entry};
    o->image_layout.reset(wgpuDeviceCreateBindGroupLayout(device, &image_descriptor));

    const WGPUBindGroupLayout layouts[] = {o->common_layout.get(), o->image_layout.get()};
    WGPUPipelineLayoutDescriptor pipeline_layout_descriptor{
        .label = to_view("imgui"), .bindGroupLayoutCount = 2, .bindGroupLayouts = layouts};
    o->pipeline_layout.reset(wgpuDeviceCreatePipelineLayout(device, &pipeline_layout_descriptor));

    // The module is needed only to build the pipeline and goes out of scope when create() returns.
    gpu::ShaderModule module = gpu::create_shader_module(device, kProgram, "imgui");
    // Offsets come from offsetof on ImDrawVert, so the pipeline follows whatever layout ImDrawVert
    // has. Its 4-byte colour is read as Unorm8x4, giving 0..1 per channel at shader location 2.
    const WGPUVertexAttribute attributes[] = {
        {.format = WGPUVertexFormat_Float32x2,
         .offset = offsetof(ImDrawVert, pos),
         .shaderLocation = 0},
        {.format = WGPUVertexFormat_Float32x2,
         .offset = offsetof(ImDrawVert, uv),
         .shaderLocation = 1},
        {.format = WGPUVertexFormat_Unorm8x4,
         .offset = offsetof(ImDrawVert, col),
         .shaderLocation = 2},
    };
    const WGPUVertexBufferLayout vertex_layout{.stepMode = WGPUVertexStepMode_Vertex,
                                               .arrayStride = sizeof(ImDrawVert),
                                               .attributeCount = 3,
                                               .attributes = attributes};
    // ImGui's vertex colours are straight (not premultiplied) alpha.
    const WGPUColorTargetState color_target{.format = init.target_format,
                                            .blend = &gpu::kAlphaOver};
    const WGPUFragmentState fragment{.module = module.get(),
                                     .entryPoint = to_view("fs_main"),
                                     .targetCount = 1,
                                     .targets = &color_target};
    // No culling, so ImGui triangles draw whatever their winding.
    WGPURenderPipelineDescriptor pipeline_descriptor{
        .label = to_view("imgui"),
        .layout = o->pipeline_layout.get(),
        .vertex = {.module = module.get(),
                   .entryPoint = to_view("vs_main"),
                   .bufferCount = 1,
                   .buffers = &vertex_layout},
        .primitive = {.topology = WGPUPrimitiveTopology_TriangleList,
                      .cullMode = WGPUCullMode_None},
        .fragment = &fragment,
    };
    o->pipeline.reset(wgpuDeviceCreateRenderPipeline(device, &pipeline_descriptor));

    // The sampler sits in group 0, so the font atlas and every user texture are sampled with
    // repeat addressing and linear filtering.
    WGPUSamplerDescriptor sampler_descriptor{.label = to_view("imgui"),
                                             .addressModeU = WGPUAddressMode_Repeat,
                                             .addressModeV = WGPUAddressMode_Repeat,
                                             .addressModeW = WGPUAddressMode_Repeat,
                                             .magFilter = WGPUFilterMode_Linear,
                                             .minFilter = WGPUFilterMode_Linear,
                                             .mipmapFilter = WGPUMipmapFilterMode_Linear};
    o->sampler.reset(wgpuDeviceCreateSampler(device, &sampler_descriptor));

    // A single uniform buffer is overwritten by each render() call.
    o->uniforms = make_buffer(device, WGPUBufferUsage_Uniform, sizeof(Uniforms), "imgui uniforms");
    const WGPUBindGroupEntry common_group_entries[] = {
        {.binding = 0, .buffer = o->uniforms.get(), .size = sizeof(Uniforms)},
        {.binding = 1, .sampler = o->sampler.get()},
    };
    WGPUBindGroupDescriptor common_group_descriptor{.label = to_view("imgui common"),
                                                    .layout = o->common_layout.get(),
                                                    .entryCount = 2,
                                                    .entries = common_group_entries};
    o->common_group.reset(wgpuDeviceCreateBindGroup(device, &common_group_descriptor));

    // Buffers exist from the start, so a frame of callbacks alone can still bind them.
    o->vertex_capacity = kMinVertexBytes;
    o->index_capacity = kMinIndexBytes;
    o->vertices = make_buffer(device, WGPUBufferUsage_Vertex, kMinVertexBytes, "imgui vertices");
    o->indices = make_buffer(device, WGPUBufferUsage_Index, kMinIndexBytes, "imgui indices");

    if (!o->common_layout || !o->image_layout || !o->pipeline_layout || !o->pipeline ||
        !o->sampler || !o->uniforms || !o->common_group || !o->vertices || !o->indices) {
        return err("the GPU refused an object of the ImGui renderer");
    }
    return ImGuiRenderer(std::move(o));
}

WGPUTextureFormat ImGuiRenderer::target_format() const {
    return objects_->format;
}
uint64_t ImGuiRenderer::vertex_buffer_size() const {
    return objects_->vertex_capacity;
}
uint64_t ImGuiRenderer::index_buffer_size() const {
    return objects_->index_capacity;
}

// Must run before ImGui::NewFrame(). It re-uploads when there is no font group yet, when the atlas
// is not built, or when TexID differs from this renderer's group, as it does after the atlas is
// cleared or rebuilt.
Result<void> ImGuiRenderer::new_frame() {
    ImGuiIO& io = ImGui::GetIO();
    io.BackendRendererName = "deruruzo_imgui_wgpu";
    // Draw commands may start past vertex 65535; DrawIndexed's base vertex takes them.
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    ImFontAtlas& atlas = *io.Fonts;
    if (!objects_->font_group || !atlas.IsBuilt() ||
        atlas.TexID != static_cast<ImTextureID>(objects_->font_group.get())) {
        return upload_fonts(atlas);
    }
    return {};
}

// GetTexDataAsRGBA32 builds the atlas if needed. The texture is RGBA8Unorm, so texels are sampled
// as stored with no sRGB decode. The new texture, view and group replace the old ones only after
// all three exist, so a failure leaves the previous font group in use.
Result<void> ImGuiRenderer::upload_fonts(ImFontAtlas& atlas) {
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    atlas.GetTexDataAsRGBA32(&pixels, &width, &height);
    if (pixels == nullptr || width <= 0 || height <= 0) {
        return err("the ImGui font atlas could not be built");
    }
    Objects& o = *objects_;
    const WGPUExtent3D size{.width = static_cast<uint32_t>(width),
                            .height = static_cast<uint32_t>(height)};
    WGPUTextureDescriptor descriptor{
        .label = to_view("imgui fonts"),
        .usage = WGPUTextureUsage_TextureBinding | WGPUTextureUsage_CopyDst,
        .size = size,
        .format = WGPUTextureFormat_RGBA8Unorm,
    };
    gpu::Texture texture(wgpuDeviceCreateTexture(o.device, &descriptor));
    if (!texture) {
        return err("the GPU refused the ImGui font texture");
    }
    const WGPUTexelCopyTextureInfo destination{.texture = texture.get()};
    // Rows are tightly packed at four bytes per texel; a 512×128 atlas gives 2048 bytes per row
    // and 262144 bytes in all.
    const WGPUTexelCopyBufferLayout layout{.bytesPerRow = size.width * 4,
                                           .rowsPerImage = size.height};
    // The byte count is computed in size_t so width × height × 4 is not limited to 32 bits.
    wgpuQueueWriteTexture(o.queue, &destination, pixels, size_t{size.width} * size.height * 4,
                          &layout, &size);
    gpu::TextureView view(wgpuTextureCreateView(texture.get(), nullptr));
    gpu::BindGroup group = o.make_image_group(view.get());
    if (!view || !group) {
        return err("the GPU refused the ImGui font texture's view");
    }
    // Replacing the members releases the previous atlas objects; SetTexID then publishes the new
    // group so the next new_frame() finds it current.
    o.font_texture = std::move(texture);
    o.font_view = std::move(view);
    o.font_group = std::move(group);
    atlas.SetTexID(static_cast<ImTextureID>(o.font_group.get()));
    return {};
}

// Concatenates every draw list in order into the staging vectors, so render() can address list n
// by summing the sizes of the lists before it. It then grows the buffers if needed and writes both
// with one queue write each.
void ImGuiRenderer::upload_geometry(const ImDrawData& data) {
    Objects& o = *objects_;
    o.vertex_staging.clear();
    o.index_staging.clear();
    for (int n = 0; n < data.CmdListsCount; ++n) {
        const ImDrawList& list = *data.CmdLists[n];
        o.vertex_staging.insert(o.vertex_staging.end(), list.VtxBuffer.begin(),
                                list.VtxBuffer.end());
        o.index_staging.insert(o.index_staging.end(), list.IdxBuffer.begin(), list.IdxBuffer.end());
    }
    // Buffer writes go in whole 4-byte words.
    while ((o.index_staging.size() * sizeof(ImDrawIdx)) % 4 != 0) {
        // For example, seven 16-bit indices are 14 bytes, so one zero is appended to make 16. The
        // padding sits after the last list, where no command's range reaches.
        o.index_staging.push_back(0);
    }
    const uint64_t vertex_bytes = o.vertex_staging.size() * sizeof(ImDrawVert);
    const uint64_t index_bytes = o.index_staging.size() * sizeof(ImDrawIdx);
    // A grown buffer replaces the old one without copying, because the whole frame is rewritten
    // below. setup_render_state() binds the buffers only after this call, so the pass sees the new
    // ones.
    if (vertex_bytes > o.vertex_capacity) {
        o.vertex_capacity = grown_capacity(vertex_bytes, kMinVertexBytes);
        o.vertices =
            make_buffer(o.device, WGPUBufferUsage_Vertex, o.vertex_capacity, "imgui vertices");
    }
    if (index_bytes > o.index_capacity) {
        o.index_capacity = grown_capacity(index_bytes, kMinIndexBytes);
        o.indices = make_buffer(o.device, WGPUBufferUsage_Index, o.index_capacity, "imgui indices");
    }
    if (vertex_bytes > 0) {
        wgpuQueueWriteBuffer(o.queue, o.vertices.get(), 0, o.vertex_staging.data(), vertex_bytes);
    }
    if (index_bytes > 0) {
        wgpuQueueWriteBuffer(o.queue, o.indices.get(), 0, o.index_staging.data(), index_bytes);
    }
}

// Sets the viewport to the framebuffer size clipped to the target, and binds the pipeline, both
// whole buffers and group 0. Group 1 is left to the draw loop. It is called at the start of
// render() and again for ImDrawCallback_ResetRenderState.
void ImGuiRenderer::setup_render_state(const ImDrawData& data, WGPURenderPassEncoder pass,
                                       TargetSize target) {
    const Objects& o = *objects_;
    // For example, a display of 400×500 points at scale 2 gives an 800×1000 pixel framebuffer.
    const float fb_width = std::round(data.DisplaySize.x * data.FramebufferScale.x);
    const float fb_height = std::round(data.DisplaySize.y * data.FramebufferScale.y);
    wgpuRenderPassEncoderSetViewport(
        pass, 0.0f, 0.0f, std::min(fb_width, static_cast<float>(target.width)),
        std::min(fb_height, static_cast<float>(target.height)), 0.0f, 1.0f);
    wgpuRenderPassEncoderSetPipeline(pass, o.pipeline.get());
    wgpuRenderPassEncoderSetVertexBuffer(pass, 0, o.vertices.get(), 0, WGPU_WHOLE_SIZE);
    wgpuRenderPassEncoderSetIndexBuffer(pass, o.indices.get(), kIndexFormat, 0, WGPU_WHOLE_SIZE);
    wgpuRenderPassEncoderSetBindGroup(pass, 0, o.common_group.get(), 0, nullptr);
}

void ImGuiRenderer::render(const ImDrawData& data, WGPURenderPassEncoder pass, TargetSize target) {
    const float fb_width = std::round(data.DisplaySize.x * data.FramebufferScale.x);
    const float fb_height = std::round(data.DisplaySize.y * data.FramebufferScale.y);
    // An empty display, a zero-sized target or no lists records nothing, not even the uniform
    // write.
    if (fb_width <= 0.0f || fb_height <= 0.0f || target.width == 0 || target.height == 0 ||
        data.CmdListsCount == 0) {
        return;
    }
    upload_geometry(data);

    const float left = data.DisplayPos.x;
    const float top = data.DisplayPos.y;
    Uniforms uniforms{};
    // Maps DisplayPos to (-1, 1) and DisplayPos + DisplaySize to (1, -1), flipping y. With
    // DisplayPos (0, 0) and size 400×500, scale is (0.005, -0.004) and translate is (-1, 1), so
    // point (400, 500) lands at (1, -1).
    uniforms.scale[0] = 2.0f / data.DisplaySize.x;
    uniforms.scale[1] = -2.0f / data.DisplaySize.y;
    uniforms.translate[0] = -1.0f - left * uniforms.scale[0];
    uniforms.translate[1] = 1.0f - top * uniforms.scale[1];
    uniforms.linear_output = is_srgb(objects_->format) ? 1.0f : 0.0f;
    // Queue writes take effect before command buffers submitted later, so this pass sees this
    // frame's uniforms once its encoder is submitted.
    wgpuQueueWriteBuffer(objects_->queue, objects_->uniforms.get(), 0, &uniforms, sizeof uniforms);

    setup_render_state(data, pass, target);
    // Set before any callback runs, so callbacks can reach the pass through active_pass().
    active_pass_ = pass;

    // Scissors live in the viewport, which is the framebuffer clipped to the target.
    const float clip_width = std::min(fb_width, static_cast<float>(target.width));
    const float clip_height = std::min(fb_height, static_cast<float>(target.height));
    const ImVec2 clip_offset = data.DisplayPos;
    const ImVec2 clip_scale = data.FramebufferScale;
    // Null forces the first drawing command to bind its texture group.
    ImTextureID bound_texture = nullptr;
    // Running offsets into the concatenated buffers. If list 0 has 300 vertices and 600 indices, a
    // list 1 command with IdxOffset 12 and VtxOffset 0 draws from index 612 with base vertex 300.
    uint32_t global_index = 0;
    int32_t global_vertex = 0;
    for (int n = 0; n < data.CmdListsCount; ++n) {
        const ImDrawList& list = *data.CmdLists[n];
        for (const ImDrawCmd& cmd : list.CmdBuffer) {
            if (cmd.UserCallback != nullptr) {
                if (cmd.UserCallback == ImDrawCallback_ResetRenderState) {
                    setup_render_state(data, pass, target);
                } else {
                    cmd.UserCallback(&list, &cmd);
                }
                // Whatever the callback bound, the next command binds its texture again.
                bound_texture = nullptr;
                continue;
            }
            if (cmd.ElemCount == 0) {
                continue;
            }
            // Clip rectangles are in display coordinates: shift by DisplayPos, scale to pixels,
            // then clamp to the viewport. With ClipRect (10, 20, 110, 70), DisplayPos 0 and scale
            // 2, the scissor is x 20, y 40, width 200, height 100.
            const float x0 = std::max(0.0f, (cmd.ClipRect.x - clip_offset.x) * clip_scale.x);
            const float y0 = std::max(0.0f, (cmd.ClipRect.y - clip_offset.y) * clip_scale.y);
            const float x1 = std::min(clip_width, (cmd.ClipRect.z - clip_offset.x) * clip_scale.x);
            const float y1 = std::min(clip_height, (cmd.ClipRect.w - clip_offset.y) * clip_scale.y);
            const auto sx0 = static_cast<uint32_t>(std::lround(x0));
            const auto sy0 = static_cast<uint32_t>(std::lround(y0));
            // The far edges can be negative when the rectangle lies left of or above the viewport,
            // so they are clamped to 0 before the unsigned cast; the near edges are already
            // non-negative.
            const auto sx1 = static_cast<uint32_t>(std::max(0L, std::lround(x1)));
            const auto sy1 = static_cast<uint32_t>(std::max(0L, std::lround(y1)));
            // Empty or fully clipped commands are skipped, so every scissor passed on has positive
            // size and lies inside the attachment.
            if (sx1 <= sx0 || sy1 <= sy0) {
                continue;
            }
            wgpuRenderPassEncoderSetScissorRect(pass, sx0, sy0, sx1 - sx0, sy1 - sy0);
            const ImTextureID texture = cmd.GetTexID();
            if (texture != bound_texture) {
                // The id is taken as a WGPUBindGroup as it stands, so it must have been made for
                // image_layout.
                wgpuRenderPassEncoderSetBindGroup(pass, 1, static_cast<WGPUBindGroup>(texture), 0,
                                                  nullptr);
                bound_texture = texture;
            }
            // One instance, with the command's range shifted by the running offsets so that it
            // addresses its own list within the shared buffers.
            wgpuRenderPassEncoderDrawIndexed(pass, cmd.ElemCount, 1, global_index + cmd.IdxOffset,
                                             global_vertex + static_cast<int32_t>(cmd.VtxOffset),
                                             0);
        }
        global_index += static_cast<uint32_t>(list.IdxBuffer.Size);
        global_vertex += list.VtxBuffer.Size;
    }
    // Cleared so active_pass() is null outside render().
    active_pass_ = nullptr;
}

}  // namespace deruruzo::gui
