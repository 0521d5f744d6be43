// Draws Dear ImGui's draw data with our WebGPU layer: one pipeline, the font atlas as a texture,
// and vertex and index buffers that are reused frame to frame and grow by powers of two.
// One renderer per ImGui font atlas (normally per ImGui context); it lives on the thread that
// drives the device, and must go before the device does. The geometry of one render() call
// stays in the renderer's buffers until the next call, so submit the pass in between.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "common/result.h"
#include "gpu/handle.h"
#include "gpu/webgpu_decl.h"

namespace deruruzo::gui {

struct ImGuiRendererInit {
    WGPUDevice device = nullptr;
    WGPUQueue queue = nullptr;
    // Format of the colour attachment render() draws into. For an *Srgb format the vertex
    // colours (sRGB-encoded, as ImGui means them) are decoded first, so what lands on screen
    // matches the colour ImGui was given.
    WGPUTextureFormat target_format = WGPUTextureFormat_Undefined;
};

// Size of the colour attachment in pixels.
struct TargetSize {
    uint32_t width = 0;
    uint32_t height = 0;
};

class ImGuiRenderer {
  public:
    // Builds the pipeline, sampler and uniform buffer. The font texture follows in new_frame().
    // Fails when the device refuses an object; validation errors go to the device's error
    // handling (an open error scope, or the general log).
    static Result<ImGuiRenderer> create(const ImGuiRendererInit& init);

    ImGuiRenderer(ImGuiRenderer&&) noexcept;
    ImGuiRenderer& operator=(ImGuiRenderer&&) noexcept;
    ImGuiRenderer(const ImGuiRenderer&) = delete;
    ImGuiRenderer& operator=(const ImGuiRenderer&) = delete;
    ~ImGuiRenderer();

    // Before ImGui::NewFrame() of the current context: announces the renderer in its io and
    // (re)builds and uploads the font atlas when it is not built or not uploaded by this
    // renderer yet, e.g. after fonts were added or the atlas was cleared.
    Result<void> new_frame();

    // Records `data` into `pass`, an open pass whose colour attachment has `target` size and
    // the format given at creation. Scissors are clipped to the target; commands whose clip
    // rectangle is empty are skipped. User callbacks run in order, with active_pass() set.
    // A command's ImTextureID is a WGPUBindGroup, bound as group 1: one filterable float 2D
    // texture view at binding 0, visible to the fragment stage (the font atlas's id is one).
    void render(const ImDrawData& data, WGPURenderPassEncoder pass, TargetSize target);

    // The pass being recorded, for ImDrawCmd user callbacks (reach the renderer through the
    // callback's data); null outside render(). A callback that changes the pass state adds
    // ImDrawCallback_ResetRenderState after itself so ImGui's drawing resumes correctly.
    WGPURenderPassEncoder active_pass() const { return active_pass_; }
    WGPUTextureFormat target_format() const;

    // Current capacities in bytes (they only grow).
    uint64_t vertex_buffer_size() const;
    uint64_t index_buffer_size() const;

  private:
    struct Objects;
    explicit ImGuiRenderer(std::unique_ptr<Objects> objects);

    Result<void> upload_fonts(ImFontAtlas& atlas);
    void upload_geometry(const ImDrawData& data);
    void setup_render_state(const ImDrawData& data, WGPURenderPassEncoder pass, TargetSize target);

    std::unique_ptr<Objects> objects_;
    WGPURenderPassEncoder active_pass_ = nullptr;
};

}  // namespace deruruzo::gui
