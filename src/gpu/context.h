// The GPU context: instance, adapter, device and queue, plus blocking waits for the API's
// asynchronous answers. One Context per program, owned by whoever set up the GPU; every call
// runs on that owner's thread, the thread that created it (callbacks fire inside
// process_events on it). Objects made from the device must be released before the Context.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"
#include "gpu/error_log.h"
#include "gpu/handle.h"
#include "gpu/webgpu_decl.h"

namespace deruruzo::gpu {

// What the adapter says about itself, for log lines.
struct AdapterDescription {
    WGPUBackendType backend = WGPUBackendType_Undefined;
    std::string backend_name;  // "Vulkan", "OpenGL ES", ...
    std::string device;        // e.g. "llvmpipe (LLVM 15.0.6, 256 bits)"
    std::string description;   // driver description, e.g. "OpenGL ES 3.2 Mesa 22.3.6"
    std::string vendor;
};

struct ContextOptions {
    // Where errors that no scope catches, and device loss, are written (one line each).
    // Empty: standard error.
    ErrorLog::Sink error_sink;
};

// Whether the GPU has finished the work that was submitted up to one moment. Written only by
// the callback that process_events runs on the context's thread; read there too.
struct SubmittedWork {
    bool done = false;  // the answer came
    bool ok = false;    // and the work was finished (not cancelled, no device loss)
};

// A texture to render into and read back, e.g. for tests and screenshots.
struct OffscreenTarget {
    Texture texture;
    TextureView view;
    uint32_t width = 0;
    uint32_t height = 0;
    WGPUTextureFormat format = WGPUTextureFormat_Undefined;
};

class Context {
  public:
    // Asks for the default adapter; when there is none, or it is Dawn's Null backend (which
    // draws nothing), asks for OpenGL ES and then OpenGL at the compatibility feature level.
    // Fails, with every adapter's answer in the message, rather than run on Null.
    static Result<Context> create(ContextOptions options = {});

    Context(Context&&) noexcept;
    // Not assignable: replacing a live context would drop its callback target too early.
    Context& operator=(Context&&) = delete;
    ~Context();

    WGPUInstance instance() const { return instance_.get(); }
    WGPUAdapter adapter() const { return adapter_.get(); }
    WGPUDevice device() const { return device_.get(); }
    WGPUQueue queue() const { return queue_.get(); }
    const AdapterDescription& adapter_description() const { return description_; }
    // The device's largest 2D texture side, in texels.
    uint32_t max_texture_dimension_2d() const { return max_texture_dimension_2d_; }

    // Runs the callbacks of finished asynchronous work on this thread.
    void process_events();

    void push_error_scope(WGPUErrorFilter filter = WGPUErrorFilter_Validation);
    // Blocks until the innermost scope's answer is in. Fails with the error's full text, as
    // the library wrote it (possibly several lines), when an error happened. A scope that
    // cannot be popped (none pushed, device lost) fails too, never silently.
    Result<void> pop_error_scope();

    // Blocks until the queue has finished all work submitted so far.
    Result<void> wait_idle();

    // Watches the work submitted so far without waiting for it: the answer is filled in by a
    // later process_events once the GPU has finished that work (or given up on it). For a
    // frame loop that must stay responsive while a frame takes long. The state stays valid
    // however long it is held, also after the Context is gone.
    std::shared_ptr<const SubmittedWork> watch_submitted_work();

    // Copies a whole 4-byte-per-texel colour texture (RGBA8 or BGRA8, plain or sRGB; usage
    // must include CopySrc) into memory as tightly packed RGBA rows, top row first. Blocks.
    Result<std::vector<uint8_t>> read_texture_rgba8(WGPUTexture texture);

    // Copies `size` bytes from the start of `buffer` (usage must include CopySrc) into
    // memory. Blocks.
    Result<std::vector<uint8_t>> read_buffer(WGPUBuffer buffer, uint64_t size);

    // A 2D texture usable as render attachment, copy source and texture binding, with its
    // default view. `format` is one of the RGBA8/BGRA8 formats.
    Result<OffscreenTarget> create_offscreen_target(uint32_t width, uint32_t height,
                                                    WGPUTextureFormat format);

    struct Reporter;  // target of the device's error and loss callbacks

  private:
    Context() = default;
    bool pump_until(const bool& done);
    // Submits `commands` (which fill `staging`, a MapRead buffer of `size` bytes), maps the
    // staging buffer and copies its content out.
    Result<std::vector<uint8_t>> finish_readback(CommandEncoder encoder, Buffer staging,
                                                 uint64_t size);
    Buffer create_staging_buffer(uint64_t size);

    // Declared first so it is destroyed last: the device's callbacks point at it.
    std::unique_ptr<Reporter> reporter_;
    Instance instance_;
    Adapter adapter_;
    Device device_;
    Queue queue_;
    AdapterDescription description_;
    uint32_t max_texture_dimension_2d_ = 0;
};

// Compiles WGSL into a shader module. Errors go where the device's errors go (an open scope or
// the general error handling); the returned module is then an invalid one.
ShaderModule create_shader_module(WGPUDevice device, std::string_view wgsl, std::string_view label);

}  // namespace deruruzo::gpu
