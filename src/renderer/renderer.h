// A small GPU renderer for the main window: it owns the resource store that paint callbacks
// find their GPU objects in, the reader-writer lock around that store, and the callbacks
// registered for the next frame. One Renderer per window, made, used and destroyed on the
// thread that drives the device; the gpu::Context must outlive it. The store's values are
// released when the Renderer goes.
#pragma once

#include <array>
#include <memory>
#include <shared_mutex>
#include <vector>

#include "common/geometry.h"
#include "common/result.h"
#include "gpu/context.h"
#include "renderer/paint_callback.h"
#include "renderer/resource_store.h"

namespace deruruzo::renderer {

class Renderer {
  public:
    // `target_format` is the colour format of every target given to render(); pipelines that
    // draw through callbacks are built for it.
    Renderer(gpu::Context& context, WGPUTextureFormat target_format);
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    gpu::Context& context() { return context_; }
    WGPUDevice device() const { return context_.device(); }
    WGPUQueue queue() const { return context_.queue(); }
    WGPUTextureFormat target_format() const { return target_format_; }

    // Guards store(): hold it exclusively to change what the store holds, shared to read it.
    // render() takes it itself; never hold it across a call to render().
    std::shared_mutex& lock() { return lock_; }
    ResourceStore& store() { return store_; }

    // Adds a callback to the next render(), drawn after those added before it. `rect` and
    // `clip` are in points.
    void add_paint_callback(PointRect rect, PointRect clip,
                            std::unique_ptr<PaintCallback> callback);

    // Drops the callbacks added since the last render(), for a frame that draws nothing
    // (a minimised window, a surface that gave no texture).
    void discard_paint_callbacks() { callbacks_.clear(); }

    // Draws one frame into `target`, which `screen` describes: clears it to `clear_color`
    // (linear RGBA), runs every callback's prepare under the exclusive lock, then one render
    // pass with every paint under the shared lock, and submits. A callback whose rectangle,
    // or whose clip rectangle, covers no pixel of the target is not painted. The callbacks are
    // released afterwards, also on failure. Errors the GPU reports while the frame is recorded
    // come back as text.
    Result<void> render(WGPUTextureView target, const ScreenDescriptor& screen,
                        std::array<double, 4> clear_color);

  private:
    struct Registered {
        PointRect rect;
        PointRect clip;
        std::unique_ptr<PaintCallback> callback;
    };

    void paint_all(WGPURenderPassEncoder pass, const ScreenDescriptor& screen);

    gpu::Context& context_;
    WGPUTextureFormat target_format_;
    std::shared_mutex lock_;
    ResourceStore store_;
    // Cleared after every frame; its capacity is kept so steady frames allocate nothing here.
    std::vector<Registered> callbacks_;
};

}  // namespace deruruzo::renderer
