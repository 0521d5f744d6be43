// The paint-callback protocol of the renderer: a callback writes its frame's data in
// `prepare` (before the render pass) and draws in `paint` (inside it). Callbacks are made by
// the frame loop, handed to the Renderer and released by it after the frame; both steps run
// on the thread that drives the device.
#pragma once

#include <cstdint>

#include "common/geometry.h"
#include "gpu/webgpu_decl.h"
#include "renderer/resource_store.h"

namespace deruruzo::renderer {

// The frame's render target.
struct ScreenDescriptor {
    uint32_t width_px = 0;
    uint32_t height_px = 0;
    float pixels_per_point = 1.0f;
};

// Where a callback draws: its rectangle and clip rectangle in points, as registered.
struct PaintInfo {
    PointRect rect;
    PointRect clip;
    float pixels_per_point = 1.0f;
    uint32_t screen_width_px = 0;
    uint32_t screen_height_px = 0;
};

class PaintCallback {
  public:
    virtual ~PaintCallback() = default;

    // Runs before the render pass, with the renderer's lock held exclusively. May write
    // buffers through `queue` or record copies into `encoder`; those take effect before the
    // pass that follows.
    virtual void prepare(WGPUDevice device, WGPUQueue queue, const ScreenDescriptor& screen,
                         WGPUCommandEncoder encoder, ResourceStore& store) = 0;

    // Runs inside the render pass, with the renderer's lock held shared. The viewport is the
    // callback's rectangle and the scissor its clip rectangle, both in physical pixels.
    virtual void paint(const PaintInfo& info, WGPURenderPassEncoder pass,
                       const ResourceStore& store) const = 0;
};

}  // namespace deruruzo::renderer
