// SystemInput: captures what the whole system plays through a mono process tap inside a
// private aggregate device and feeds it, as 32-bit floats, into a sample ring whose consumer
// end goes to the caller. Created, streamed and released on the main thread; its Ctx belongs
// to the platform's IO thread while the device runs. Releasing it stops the capture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "macos_capture/tap_platform.h"
#include "rt_ring/spsc_ring.h"

namespace deruruzo::macos_capture {

// Why start-up of the capture failed: the platform status and a message that says where it
// failed and carries the status (and the platform's own reason where it has one).
struct CaptureError {
    Status status = 0;
    std::string message;
};

inline constexpr std::size_t kScratchSamples = 8192;

// Everything the IO procedure touches, allocated before the device starts. Lives at one heap
// address for its whole life because that address is the IO procedure's client data.
struct Ctx {
    CommonFormat format = CommonFormat::Other;
    rt_ring::Producer producer;
    std::vector<float> scratch;  // kScratchSamples zeros at creation; the conversion batch
};

// The IO procedure: converts the first input buffer according to the Ctx's format and pushes
// it into the ring. A buffer too short or misaligned for its format is skipped; samples that
// do not fit are lost. Allocates, locks and blocks on nothing. Always returns 0.
std::int32_t proc(void* client_data, std::uint32_t byte_size, const void* data) noexcept;

struct RunningDevice {
    ObjectId device = 0;
    IoProcId io_proc = 0;
};

// Which step of start_device failed, and how.
struct StartDeviceError {
    enum class Step { CreateDevice, CreateIoProc, Start } step;
    PlatformError error;
};

// Creates the aggregate device, registers proc with `ctx` as client data and starts it. If
// registering or starting fails, the just-created device is destroyed before returning.
Result<RunningDevice, StartDeviceError> start_device(TapPlatform& platform,
                                                     const AggregateDescription& desc, Ctx& ctx);

class SystemInput {
  public:
    // Makes the tap and the aggregate-device description on the system's platform.
    static Result<SystemInput, CaptureError> create();
    static Result<SystemInput, CaptureError> create(std::unique_ptr<TapPlatform> platform);

    // Starts capturing into a new ring and returns its consumer end. A device started by an
    // earlier call is stopped (after the new one started) and its Ctx released.
    Result<rt_ring::Consumer, CaptureError> stream();

    SystemInput(SystemInput&& other) noexcept;
    SystemInput& operator=(SystemInput&& other) noexcept;
    SystemInput(const SystemInput&) = delete;
    SystemInput& operator=(const SystemInput&) = delete;
    // Destroys the tap, releases the description, stops then destroys the device, and frees
    // the Ctx last, once nothing can call proc with it.
    ~SystemInput();

  private:
    SystemInput(std::unique_ptr<TapPlatform> platform, ObjectId tap);
    void release();

    std::unique_ptr<TapPlatform> platform_;  // null once moved from
    ObjectId tap_ = 0;
    std::optional<AggregateDescription> aggregate_desc_;
    std::optional<RunningDevice> device_;
    std::unique_ptr<Ctx> ctx_;
};

}  // namespace deruruzo::macos_capture
