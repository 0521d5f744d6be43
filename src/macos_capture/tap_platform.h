// The narrow platform layer under SystemInput: a mono tap of everything the system plays, an
// aggregate device built on it and the IO procedure that receives its buffers. Shaped after
// Core Audio's process tap; Linux maps it onto PulseAudio, tests onto a fake.
// All calls run on the main thread; the registered IoProc runs on the platform's IO thread
// from start_device until stop_device returns. The platform object outlives every id it
// handed out; its destructor releases whatever is still open.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"

namespace deruruzo::macos_capture {

using Status = std::int32_t;     // OSStatus-like: 0 is success
using ObjectId = std::uint32_t;  // a tap or a device
using IoProcId = std::uintptr_t;

// The tap's sample format, numbered as AVAudioCommonFormat. Values the program does not know
// behave like Other: nothing is captured.
enum class CommonFormat : std::uint64_t {
    Other = 0,
    Float32 = 1,
    Float64 = 2,
    Int16 = 3,
    Int32 = 4,
};

// Called once per IO cycle with the first input buffer: its size in bytes and its data (both
// may be 0/null). Must return 0. Runs on the IO thread.
using IoProc = std::int32_t (*)(void* client_data, std::uint32_t byte_size, const void* data);

// A failed platform call: its status and, where the platform has one, a sentence a user
// understands (Core Audio gives none; PulseAudio does).
struct PlatformError {
    Status status = 0;
    std::string reason;
};

template <class T>
using PlatformResult = Result<T, PlatformError>;

// What the aggregate device is made of. Plain data; the platform turns it into whatever it
// needs at creation.
struct AggregateDescription {
    bool is_private = true;
    bool tap_auto_start = false;
    std::string name;
    std::string uid;
    std::vector<std::string> tap_uids;
};

class TapPlatform {
  public:
    virtual ~TapPlatform() = default;

    // A tap that mixes the output of all processes (none excluded) down to one channel.
    virtual PlatformResult<ObjectId> create_process_tap() = 0;
    virtual PlatformResult<std::string> read_tap_uid(ObjectId tap) = 0;
    // The sample format the tap delivers, classified.
    virtual PlatformResult<CommonFormat> read_tap_format(ObjectId tap) = 0;
    virtual PlatformResult<ObjectId> create_aggregate_device(const AggregateDescription& desc) = 0;
    virtual PlatformResult<IoProcId> create_io_proc(ObjectId device, IoProc proc,
                                                    void* client_data) = 0;
    virtual Result<void, PlatformError> start_device(ObjectId device, IoProcId io_proc) = 0;
    // No IoProc call happens once this returns. Failures are ignored, so none are reported.
    virtual void stop_device(ObjectId device, IoProcId io_proc) = 0;
    virtual void destroy_aggregate_device(ObjectId device) = 0;
    virtual void destroy_process_tap(ObjectId tap) = 0;
    // The description will not be used again.
    virtual void release_description(const AggregateDescription& desc) = 0;
};

// The platform of the machine the program was built for (chosen by the build).
std::unique_ptr<TapPlatform> make_system_tap_platform();

}  // namespace deruruzo::macos_capture
