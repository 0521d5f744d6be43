#include "macos_capture/system_input.h"

#include <span>
#include <utility>

#include "macos_capture/platform/coreaudio/status_text.h"
#include "macos_capture/platform/coreaudio/uuid.h"
#include "rt_ring/convert.h"

namespace deruruzo::macos_capture {

namespace {

using platform::coreaudio::describe_status;
using platform::coreaudio::make_uuid_string;

constexpr const char* kDeviceName = "deruruzo";

Err<CaptureError> fail(const char* where, const PlatformError& e) {
    std::string message = std::string(where) + ": ";
    if (!e.reason.empty()) {
        message += e.reason + ", ";
    }
    message += "status " + describe_status(e.status);
    return Err<CaptureError>{CaptureError{e.status, std::move(message)}};
}

bool aligned(const void* data, std::uintptr_t alignment) {
    return reinterpret_cast<std::uintptr_t>(data) % alignment == 0;
}

template <class T>
void convert(Ctx& ctx, std::uint32_t byte_size, const void* data) {
    if (byte_size < sizeof(T) || !aligned(data, alignof(T))) {
        return;
    }
    const std::span<const T> values(static_cast<const T*>(data), byte_size / sizeof(T));
    (void)rt_ring::convert_and_push_to_ringbuf<T>(values, ctx.scratch, ctx.producer);
}

}  // namespace

std::int32_t proc(void* client_data, std::uint32_t byte_size, const void* data) noexcept {
    if (byte_size == 0 || data == nullptr) {
        return 0;
    }
    Ctx& ctx = *static_cast<Ctx*>(client_data);
    switch (ctx.format) {
        case CommonFormat::Float32:
            // Already the ring's format: straight in, no staging.
            if (byte_size >= sizeof(float) && aligned(data, alignof(float))) {
                (void)ctx.producer.push(std::span<const float>(static_cast<const float*>(data),
                                                               byte_size / sizeof(float)));
            }
            break;
        case CommonFormat::Float64:
            convert<double>(ctx, byte_size, data);
            break;
        case CommonFormat::Int16:
            convert<std::int16_t>(ctx, byte_size, data);
            break;
        case CommonFormat::Int32:
            convert<std::int32_t>(ctx, byte_size, data);
            break;
        case CommonFormat::Other:
        default:
            break;
    }
    return 0;
}

Result<RunningDevice, StartDeviceError> start_device(TapPlatform& platform,
                                                     const AggregateDescription& desc, Ctx& ctx) {
    using Step = StartDeviceError::Step;
    auto device = platform.create_aggregate_device(desc);
    if (!device) {
        return Err{StartDeviceError{Step::CreateDevice, device.error()}};
    }
    auto io_proc = platform.create_io_proc(*device, &proc, &ctx);
    if (!io_proc) {
        platform.destroy_aggregate_device(*device);
        return Err{StartDeviceError{Step::CreateIoProc, io_proc.error()}};
    }
    if (auto started = platform.start_device(*device, *io_proc); !started) {
        platform.destroy_aggregate_device(*device);
        return Err{StartDeviceError{Step::Start, started.error()}};
    }
    return RunningDevice{*device, *io_proc};
}

SystemInput::SystemInput(std::unique_ptr<TapPlatform> platform, ObjectId tap)
    : platform_(std::move(platform)), tap_(tap) {}

Result<SystemInput, CaptureError> SystemInput::create() {
    return create(make_system_tap_platform());
}

Result<SystemInput, CaptureError> SystemInput::create(std::unique_ptr<TapPlatform> platform) {
    if (!platform) {
        return Err<CaptureError>{CaptureError{-1, "no audio capture is available on this system"}};
    }
    auto tap = platform->create_process_tap();
    if (!tap) {
        return fail("could not create the process tap", tap.error());
    }
    // From here on the tap is owned, so every early return below destroys it.
    SystemInput input(std::move(platform), *tap);

    auto tap_uid = input.platform_->read_tap_uid(input.tap_);
    if (!tap_uid) {
        return fail("could not read the process tap's UID", tap_uid.error());
    }
    input.aggregate_desc_ = AggregateDescription{
        .is_private = true,
        .tap_auto_start = false,
        .name = kDeviceName,
        .uid = make_uuid_string(),
        .tap_uids = {std::move(*tap_uid)},
    };
    return input;
}

Result<rt_ring::Consumer, CaptureError> SystemInput::stream() {
    if (!platform_ || !aggregate_desc_) {
        return Err<CaptureError>{CaptureError{-1, "the system audio capture is not set up"}};
    }
    auto format = platform_->read_tap_format(tap_);
    if (!format) {
        return fail("could not read the process tap's sample format", format.error());
    }

    auto [producer, consumer] = rt_ring::make_ring();
    auto ctx = std::make_unique<Ctx>(
        Ctx{*format, std::move(producer), std::vector<float>(kScratchSamples, 0.0f)});

    auto running = start_device(*platform_, *aggregate_desc_, *ctx);
    if (!running) {
        switch (running.error().step) {
            case StartDeviceError::Step::CreateDevice:
                return fail("could not create the aggregate device", running.error().error);
            case StartDeviceError::Step::CreateIoProc:
                return fail("could not register the IO procedure", running.error().error);
            case StartDeviceError::Step::Start:
                break;
        }
        return fail("could not start the aggregate device", running.error().error);
    }

    // The new device already runs; only now stop the earlier one, and free its Ctx only
    // once it can no longer be called with it.
    if (device_) {
        platform_->stop_device(device_->device, device_->io_proc);
        platform_->destroy_aggregate_device(device_->device);
    }
    device_ = *running;
    ctx_ = std::move(ctx);
    return std::move(consumer);
}

SystemInput::SystemInput(SystemInput&& other) noexcept
    : platform_(std::move(other.platform_)),
      tap_(other.tap_),
      aggregate_desc_(std::move(other.aggregate_desc_)),
      device_(std::exchange(other.device_, std::nullopt)),
      ctx_(std::move(other.ctx_)) {
    other.aggregate_desc_.reset();
}

SystemInput& SystemInput::operator=(SystemInput&& other) noexcept {
    if (this != &other) {
        release();
        platform_ = std::move(other.platform_);
        tap_ = other.tap_;
        aggregate_desc_ = std::exchange(other.aggregate_desc_, std::nullopt);
        device_ = std::exchange(other.device_, std::nullopt);
        ctx_ = std::move(other.ctx_);
    }
    return *this;
}

SystemInput::~SystemInput() {
    release();
}

void SystemInput::release() {
    if (!platform_) {
        return;
    }
    platform_->destroy_process_tap(tap_);
    if (aggregate_desc_) {
        platform_->release_description(*aggregate_desc_);
        aggregate_desc_.reset();
    }
    if (device_) {
        platform_->stop_device(device_->device, device_->io_proc);
        platform_->destroy_aggregate_device(device_->device);
        device_.reset();
    }
    ctx_.reset();
    platform_.reset();
}

}  // namespace deruruzo::macos_capture
