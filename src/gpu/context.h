// The GPU context: instance, adapter, device and queue, plus error scopes whose answers it
// waits for. One Context per program, owned by whoever set up the GPU; every call runs on that
// owner's thread, the thread that created it (callbacks fire inside its waits on it). Objects
// made from the device must be released before the Context.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"
#include "gpu/error_log.h"
#include "gpu/handle.h"
#include "gpu/webgpu_decl.h"

namespace deruruzo::gpu {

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
    // The device's largest 2D texture side, in texels.
    uint32_t max_texture_dimension_2d() const { return max_texture_dimension_2d_; }

    void push_error_scope(WGPUErrorFilter filter = WGPUErrorFilter_Validation);
    // Blocks until the innermost scope's answer is in. Fails with the error's full text, as
    // the library wrote it (possibly several lines), when an error happened. A scope that
    // cannot be popped (none pushed, device lost) fails too, never silently.
    Result<void> pop_error_scope();

    // Watches the work submitted so far without waiting for it: the answer is filled in by a
    // later process_events once the GPU has finished that work (or given up on it). For a
    // frame loop that must stay responsive while a frame takes long. The state stays valid
    // however long it is held, also after the Context is gone.
    std::shared_ptr<const SubmittedWork> watch_submitted_work();

    // Runs the callbacks of answers that have arrived (watched work among them); never waits.
    void process_events();

    // Blocks: runs callbacks until one sets `done`, or a minute passes (a hung driver), then
    // false. For one-off waits outside the frame loop: start-up, error scopes, readbacks.
    bool pump_until(const bool& done);

    struct Reporter;  // target of the device's error and loss callbacks

  private:
    Context() = default;

    // Declared first so it is destroyed last: the device's callbacks point at it.
    std::unique_ptr<Reporter> reporter_;
    Instance instance_;
    Adapter adapter_;
    Device device_;
    Queue queue_;
    uint32_t max_texture_dimension_2d_ = 0;
};

// Compiles WGSL into a shader module. Errors go where the device's errors go (an open scope or
// the general error handling); the returned module is then an invalid one.
ShaderModule create_shader_module(WGPUDevice device, std::string_view wgsl, std::string_view label);

}  // namespace deruruzo::gpu
