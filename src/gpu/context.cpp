#include "gpu/context.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <utility>

#include "gpu/strings.h"
#include "gpu/vulkan_probe.h"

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

    // On Linux the default is Vulkan's; without a Vulkan device, asking would only make Dawn
    // warn on standard error at every start.
    if (!vulkan_device_present()) {
        note("default adapter", "no Vulkan device");
    } else if (Result<Adapter> first = request_adapter(instance, nullptr); first) {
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

}  // namespace

Result<Context> Context::create(ContextOptions options) {
    Context context;
    context.reporter_ = std::make_unique<Reporter>(std::move(options.error_sink));

    context.instance_.reset(wgpuCreateInstance(nullptr));
    if (!context.instance_) {
        return err("the GPU library could not create an instance");
    }

    context.adapter_ = TRY(choose_adapter(context.instance_.get()));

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
        return err("the " + std::string(backend_name(backend_of(context.adapter_.get()))) +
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

void Context::process_events() {
    wgpuInstanceProcessEvents(instance_.get());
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

ShaderModule create_shader_module(WGPUDevice device, std::string_view wgsl,
                                  std::string_view label) {
    WGPUShaderSourceWGSL source{.code = to_view(wgsl)};
    WGPUShaderModuleDescriptor descriptor{.nextInChain = &source.chain, .label = to_view(label)};
    return ShaderModule(wgpuDeviceCreateShaderModule(device, &descriptor));
}

}  // namespace deruruzo::gpu
