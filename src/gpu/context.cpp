#include "gpu/context.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <utility>

#include "gpu/strings.h"

namespace deruruzo::gpu {

struct Context::Reporter {
    explicit Reporter(ErrorLog::Sink sink) : log(std::move(sink)) {}
    ErrorLog log;
    // Stored (release) by ~Context before the device goes, loaded (acquire) by the loss
    // callback, which the library may run on another thread: that loss is expected.
    std::atomic<bool> closing{false};
};

namespace {

// Answers that never come mean a hung driver; waiting longer would hang the program too.
constexpr auto kWaitLimit = std::chrono::seconds(60);

// Rows of a texture-to-buffer copy must start at multiples of this many bytes.
constexpr uint32_t kCopyRowAlignment = 256;

void on_uncaptured_error(const WGPUDevice*, WGPUErrorType type, WGPUStringView message,
                         void* userdata1, void*) {
    auto* reporter = static_cast<Context::Reporter*>(userdata1);
    reporter->log.report(std::string("GPU ") + std::string(error_type_name(type)),
                         to_string(message));
}

void on_device_lost(const WGPUDevice*, WGPUDeviceLostReason reason, WGPUStringView message,
                    void* userdata1, void*) {
    auto* reporter = static_cast<Context::Reporter*>(userdata1);
    if (reporter->closing.load(std::memory_order_acquire) ||
        reason == WGPUDeviceLostReason_CallbackCancelled) {
        return;
    }
    const char* why = reason == WGPUDeviceLostReason_Destroyed        ? "destroyed"
                      : reason == WGPUDeviceLostReason_FailedCreation ? "creation failed"
                                                                      : "unknown reason";
    reporter->log.report(std::string("GPU device lost (") + why + ")", to_string(message));
}

struct AdapterAnswer {
    bool done = false;
    WGPURequestAdapterStatus status = WGPURequestAdapterStatus_Error;
    Adapter adapter;
    std::string message;
};

void on_adapter(WGPURequestAdapterStatus status, WGPUAdapter adapter, WGPUStringView message,
                void* userdata1, void*) {
    auto* answer = static_cast<AdapterAnswer*>(userdata1);
    answer->status = status;
    answer->adapter.reset(adapter);
    answer->message = to_string(message);
    answer->done = true;
}

struct DeviceAnswer {
    bool done = false;
    WGPURequestDeviceStatus status = WGPURequestDeviceStatus_Error;
    Device device;
    std::string message;
};

void on_device(WGPURequestDeviceStatus status, WGPUDevice device, WGPUStringView message,
               void* userdata1, void*) {
    auto* answer = static_cast<DeviceAnswer*>(userdata1);
    answer->status = status;
    answer->device.reset(device);
    answer->message = to_string(message);
    answer->done = true;
}

struct ScopeAnswer {
    bool done = false;
    WGPUPopErrorScopeStatus status = WGPUPopErrorScopeStatus_Error;
    WGPUErrorType type = WGPUErrorType_Unknown;
    std::string message;
};

void on_scope_popped(WGPUPopErrorScopeStatus status, WGPUErrorType type, WGPUStringView message,
                     void* userdata1, void*) {
    auto* answer = static_cast<ScopeAnswer*>(userdata1);
    answer->status = status;
    answer->type = type;
    answer->message = to_string(message);
    answer->done = true;
}

struct StatusAnswer {
    bool done = false;
    bool ok = false;
    std::string message;
};

void on_mapped(WGPUMapAsyncStatus status, WGPUStringView message, void* userdata1, void*) {
    auto* answer = static_cast<StatusAnswer*>(userdata1);
    answer->ok = status == WGPUMapAsyncStatus_Success;
    answer->message = to_string(message);
    answer->done = true;
}

void on_work_done(WGPUQueueWorkDoneStatus status, WGPUStringView message, void* userdata1, void*) {
    auto* answer = static_cast<StatusAnswer*>(userdata1);
    answer->ok = status == WGPUQueueWorkDoneStatus_Success;
    answer->message = to_string(message);
    answer->done = true;
}

// The callback owns the heap-held reference it was given, so the watched state lives until
// both the answer and the watcher are done with it.
void on_watched_work_done(WGPUQueueWorkDoneStatus status, WGPUStringView, void* userdata1, void*) {
    const std::unique_ptr<std::shared_ptr<SubmittedWork>> work(
        static_cast<std::shared_ptr<SubmittedWork>*>(userdata1));
    (*work)->ok = status == WGPUQueueWorkDoneStatus_Success;
    (*work)->done = true;
}

// Holds the state an asynchronous answer is written into. When the wait gave up before the
// answer came, the memory is left to the callback that may still come (a hung driver, or the
// instance cancelling everything at its end): a small leak instead of a write into freed memory.
template <class Answer>
class Awaited {
  public:
    Awaited() : answer_(std::make_unique<Answer>()) {}
    ~Awaited() {
        if (!answer_->done) {
            static_cast<void>(answer_.release());
        }
    }
    Awaited(const Awaited&) = delete;
    Awaited& operator=(const Awaited&) = delete;

    Answer* get() { return answer_.get(); }
    Answer* operator->() { return answer_.get(); }

  private:
    std::unique_ptr<Answer> answer_;
};

// Polls the instance until `done` is set by a callback, or the wait limit passes.
bool pump(WGPUInstance instance, const bool& done) {
    const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    for (int round = 0; !done; ++round) {
        wgpuInstanceProcessEvents(instance);
        if (done) {
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        // Yield at first for quick answers, then sleep so a software rasteriser sharing the
        // cores gets them.
        if (round < 64) {
            std::this_thread::yield();
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }
    return true;
}

Result<Adapter> request_adapter(WGPUInstance instance, const WGPURequestAdapterOptions* options) {
    Awaited<AdapterAnswer> answer;
    wgpuInstanceRequestAdapter(instance, options,
                               {.mode = WGPUCallbackMode_AllowProcessEvents,
                                .callback = on_adapter,
                                .userdata1 = answer.get()});
    if (!pump(instance, answer->done)) {
        return err("no answer to the adapter request");
    }
    if (answer->status != WGPURequestAdapterStatus_Success || !answer->adapter) {
        return err(answer->message.empty() ? std::string("no adapter") : answer->message);
    }
    return std::move(answer->adapter);
}

WGPUBackendType backend_of(WGPUAdapter adapter) {
    WGPUAdapterInfo info{};
    if (wgpuAdapterGetInfo(adapter, &info) != WGPUStatus_Success) {
        return WGPUBackendType_Undefined;
    }
    WGPUBackendType backend = info.backendType;
    wgpuAdapterInfoFreeMembers(info);
    return backend;
}

// The first adapter that actually draws, trying the default and then the GL family.
Result<Adapter> choose_adapter(WGPUInstance instance) {
    std::string tried;
    auto note = [&tried](std::string_view what, std::string_view answer) {
        if (!tried.empty()) {
            tried += "; ";
        }
        tried += what;
        tried += ": ";
        tried += answer;
    };

    Result<Adapter> first = request_adapter(instance, nullptr);
    if (first) {
        WGPUBackendType backend = backend_of(first->get());
        if (backend != WGPUBackendType_Null && backend != WGPUBackendType_Undefined) {
            return std::move(first).value();
        }
        note("default adapter", std::string("only the ") + std::string(backend_name(backend)) +
                                    " backend, which cannot draw");
    } else {
        note("default adapter", first.error());
    }

    for (WGPUBackendType backend : {WGPUBackendType_OpenGLES, WGPUBackendType_OpenGL}) {
        WGPURequestAdapterOptions options{.featureLevel = WGPUFeatureLevel_Compatibility,
                                          .backendType = backend};
        Result<Adapter> fallback = request_adapter(instance, &options);
        if (!fallback) {
            note(backend_name(backend), fallback.error());
            continue;
        }
        WGPUBackendType got = backend_of(fallback->get());
        if (got == WGPUBackendType_Null || got == WGPUBackendType_Undefined) {
            note(backend_name(backend), "answered with the Null backend");
            continue;
        }
        return std::move(fallback).value();
    }
    return err("no usable GPU adapter (" + tried + ")");
}

AdapterDescription describe(WGPUAdapter adapter) {
    AdapterDescription out;
    WGPUAdapterInfo info{};
    if (wgpuAdapterGetInfo(adapter, &info) != WGPUStatus_Success) {
        out.backend_name = std::string(backend_name(out.backend));
        return out;
    }
    out.backend = info.backendType;
    out.backend_name = std::string(backend_name(info.backendType));
    out.device = to_string(info.device);
    out.description = to_string(info.description);
    out.vendor = to_string(info.vendor);
    wgpuAdapterInfoFreeMembers(info);
    return out;
}

bool is_rgba8_family(WGPUTextureFormat format) {
    return format == WGPUTextureFormat_RGBA8Unorm || format == WGPUTextureFormat_RGBA8UnormSrgb ||
           format == WGPUTextureFormat_BGRA8Unorm || format == WGPUTextureFormat_BGRA8UnormSrgb;
}

}  // namespace

Result<Context> Context::create(ContextOptions options) {
    Context context;
    context.reporter_ = std::make_unique<Reporter>(std::move(options.error_sink));

    context.instance_.reset(wgpuCreateInstance(nullptr));
    if (!context.instance_) {
        return err("the GPU library could not create an instance");
    }

    context.adapter_ = TRY(choose_adapter(context.instance_.get()));
    context.description_ = describe(context.adapter_.get());

    // Ask for the adapter's own largest texture side instead of the 8192 default, so large
    // images need no scaling where the hardware allows them.
    WGPULimits adapter_limits{};
    WGPULimits required{};
    if (wgpuAdapterGetLimits(context.adapter_.get(), &adapter_limits) == WGPUStatus_Success) {
        required.maxTextureDimension2D = adapter_limits.maxTextureDimension2D;
    }

    static constexpr char kLabel[] = "deruruzo";
    WGPUDeviceDescriptor descriptor{
        .label = to_view(kLabel),
        .requiredLimits = &required,
        .deviceLostCallbackInfo = {.mode = WGPUCallbackMode_AllowSpontaneous,
                                   .callback = on_device_lost,
                                   .userdata1 = context.reporter_.get()},
        .uncapturedErrorCallbackInfo = {.callback = on_uncaptured_error,
                                        .userdata1 = context.reporter_.get()},
    };
    Awaited<DeviceAnswer> answer;
    wgpuAdapterRequestDevice(context.adapter_.get(), &descriptor,
                             {.mode = WGPUCallbackMode_AllowProcessEvents,
                              .callback = on_device,
                              .userdata1 = answer.get()});
    if (!pump(context.instance_.get(), answer->done)) {
        return err("no answer to the GPU device request");
    }
    if (answer->status != WGPURequestDeviceStatus_Success || !answer->device) {
        return err("the " + context.description_.backend_name +
                   " adapter gave no device: " + answer->message);
    }
    context.device_ = std::move(answer->device);
    context.queue_.reset(wgpuDeviceGetQueue(context.device_.get()));

    WGPULimits limits{};
    if (wgpuDeviceGetLimits(context.device_.get(), &limits) != WGPUStatus_Success) {
        return err("the GPU device did not report its limits");
    }
    context.max_texture_dimension_2d_ = limits.maxTextureDimension2D;
    return context;
}

Context::Context(Context&&) noexcept = default;

Context::~Context() {
    if (reporter_) {
        reporter_->closing.store(true, std::memory_order_release);
    }
}

void Context::process_events() {
    wgpuInstanceProcessEvents(instance_.get());
}

bool Context::pump_until(const bool& done) {
    return pump(instance_.get(), done);
}

void Context::push_error_scope(WGPUErrorFilter filter) {
    wgpuDevicePushErrorScope(device_.get(), filter);
}

Result<void> Context::pop_error_scope() {
    Awaited<ScopeAnswer> answer;
    wgpuDevicePopErrorScope(device_.get(), {.mode = WGPUCallbackMode_AllowProcessEvents,
                                            .callback = on_scope_popped,
                                            .userdata1 = answer.get()});
    if (!pump_until(answer->done)) {
        return err("no answer from the GPU to the error scope");
    }
    if (answer->status != WGPUPopErrorScopeStatus_Success) {
        return err("the error scope could not be popped: " + answer->message);
    }
    if (answer->type == WGPUErrorType_NoError) {
        return {};
    }
    if (answer->message.empty()) {
        return err(std::string(error_type_name(answer->type)));
    }
    return err(answer->message);
}

Result<void> Context::wait_idle() {
    Awaited<StatusAnswer> answer;
    wgpuQueueOnSubmittedWorkDone(queue_.get(), {.mode = WGPUCallbackMode_AllowProcessEvents,
                                                .callback = on_work_done,
                                                .userdata1 = answer.get()});
    if (!pump_until(answer->done)) {
        return err("the GPU queue did not finish its work");
    }
    if (!answer->ok) {
        return err("waiting for the GPU queue failed: " + answer->message);
    }
    return {};
}

std::shared_ptr<const SubmittedWork> Context::watch_submitted_work() {
    auto work = std::make_shared<SubmittedWork>();
    // Released by the callback, which the instance runs exactly once: with the answer, or
    // cancelled when the instance goes first.
    auto held = std::make_unique<std::shared_ptr<SubmittedWork>>(work);
    wgpuQueueOnSubmittedWorkDone(queue_.get(), {.mode = WGPUCallbackMode_AllowProcessEvents,
                                                .callback = on_watched_work_done,
                                                .userdata1 = held.release()});
    return work;
}

Buffer Context::create_staging_buffer(uint64_t size) {
    static constexpr char kLabel[] = "readback";
    WGPUBufferDescriptor descriptor{.label = to_view(kLabel),
                                    .usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst,
                                    .size = size};
    return Buffer(wgpuDeviceCreateBuffer(device_.get(), &descriptor));
}

// Callers push a validation scope before recording the copy; it is popped here.
Result<std::vector<uint8_t>> Context::finish_readback(CommandEncoder encoder, Buffer staging,
                                                      uint64_t size) {
    CommandBuffer commands(wgpuCommandEncoderFinish(encoder.get(), nullptr));
    WGPUCommandBuffer raw_commands = commands.get();
    wgpuQueueSubmit(queue_.get(), 1, &raw_commands);
    // The copy's own mistakes (a missing usage, a range outside the source) surface here
    // instead of in the general error handling.
    if (Result<void> copied = pop_error_scope(); !copied) {
        return err("the GPU copy for reading back failed: " + copied.error());
    }

    Awaited<StatusAnswer> mapped;
    wgpuBufferMapAsync(staging.get(), WGPUMapMode_Read, 0, static_cast<size_t>(size),
                       {.mode = WGPUCallbackMode_AllowProcessEvents,
                        .callback = on_mapped,
                        .userdata1 = mapped.get()});
    if (!pump_until(mapped->done)) {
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

Result<std::vector<uint8_t>> Context::read_buffer(WGPUBuffer buffer, uint64_t size) {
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
    push_error_scope(WGPUErrorFilter_Validation);
    Buffer staging = create_staging_buffer(copy_size);
    CommandEncoder encoder(wgpuDeviceCreateCommandEncoder(device_.get(), nullptr));
    wgpuCommandEncoderCopyBufferToBuffer(encoder.get(), buffer, 0, staging.get(), 0, copy_size);
    Result<std::vector<uint8_t>> bytes =
        finish_readback(std::move(encoder), std::move(staging), copy_size);
    if (bytes) {
        bytes->resize(static_cast<size_t>(size));
    }
    return bytes;
}

Result<std::vector<uint8_t>> Context::read_texture_rgba8(WGPUTexture texture) {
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

    push_error_scope(WGPUErrorFilter_Validation);
    Buffer staging = create_staging_buffer(size);
    CommandEncoder encoder(wgpuDeviceCreateCommandEncoder(device_.get(), nullptr));
    WGPUTexelCopyTextureInfo source{.texture = texture};
    WGPUTexelCopyBufferInfo destination{
        .layout = {.bytesPerRow = static_cast<uint32_t>(padded_row), .rowsPerImage = height},
        .buffer = staging.get()};
    WGPUExtent3D extent{.width = width, .height = height, .depthOrArrayLayers = 1};
    wgpuCommandEncoderCopyTextureToBuffer(encoder.get(), &source, &destination, &extent);
    Result<std::vector<uint8_t>> padded =
        finish_readback(std::move(encoder), std::move(staging), size);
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

Result<OffscreenTarget> Context::create_offscreen_target(uint32_t width, uint32_t height,
                                                         WGPUTextureFormat format) {
    if (width == 0 || height == 0) {
        return err("an offscreen target needs a width and a height");
    }
    if (width > max_texture_dimension_2d_ || height > max_texture_dimension_2d_) {
        return err("an offscreen target of " + std::to_string(width) + " x " +
                   std::to_string(height) + " exceeds the device's largest texture side of " +
                   std::to_string(max_texture_dimension_2d_));
    }
    if (!is_rgba8_family(format)) {
        return err("offscreen targets are RGBA8 or BGRA8");
    }
    static constexpr char kLabel[] = "offscreen target";
    WGPUTextureDescriptor descriptor{
        .label = to_view(kLabel),
        .usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc |
                 WGPUTextureUsage_TextureBinding,
        .size = {.width = width, .height = height, .depthOrArrayLayers = 1},
        .format = format,
    };
    OffscreenTarget target;
    target.texture.reset(wgpuDeviceCreateTexture(device_.get(), &descriptor));
    target.view.reset(wgpuTextureCreateView(target.texture.get(), nullptr));
    target.width = width;
    target.height = height;
    target.format = format;
    return target;
}

ShaderModule create_shader_module(WGPUDevice device, std::string_view wgsl,
                                  std::string_view label) {
    WGPUShaderSourceWGSL source{.code = to_view(wgsl)};
    WGPUShaderModuleDescriptor descriptor{.nextInChain = &source.chain, .label = to_view(label)};
    return ShaderModule(wgpuDeviceCreateShaderModule(device, &descriptor));
}

}  // namespace deruruzo::gpu
