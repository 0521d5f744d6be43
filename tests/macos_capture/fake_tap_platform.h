// A TapPlatform for tests: records every call in order, can be told to fail any step, and
// plays the IO thread by calling the registered IO procedure on demand. The log is shared so
// a test can read it after the SystemInput (which owns the platform) is gone.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "macos_capture/tap_platform.h"

namespace deruruzo::macos_capture::testing {

struct FakeState {
    std::vector<std::string> calls;
    std::map<std::string, PlatformError> failures;  // step name -> how it fails
    CommonFormat format = CommonFormat::Float32;
    std::vector<AggregateDescription> descriptions;  // as handed to each device creation

    struct Registration {
        ObjectId device;
        IoProc proc;
        void* client_data;
        bool running = false;
    };
    std::vector<Registration> io_procs;

    // Calls the IO procedure of the newest running device, as its IO thread would. Returns
    // false when no device runs.
    bool deliver(const void* data, std::uint32_t byte_size) {
        for (auto it = io_procs.rbegin(); it != io_procs.rend(); ++it) {
            if (it->running) {
                return it->proc(it->client_data, byte_size, data) == 0;
            }
        }
        return false;
    }
};

class FakeTapPlatform final : public TapPlatform {
  public:
    explicit FakeTapPlatform(std::shared_ptr<FakeState> state) : state_(std::move(state)) {}

    PlatformResult<ObjectId> create_process_tap() override {
        if (auto e = step("create_process_tap")) {
            return Err{*e};
        }
        return kTap;
    }
    PlatformResult<std::string> read_tap_uid(ObjectId tap) override {
        if (auto e = step("read_tap_uid " + std::to_string(tap))) {
            return Err{*e};
        }
        return std::string("fake-tap-uid");
    }
    PlatformResult<CommonFormat> read_tap_format(ObjectId tap) override {
        if (auto e = step("read_tap_format " + std::to_string(tap))) {
            return Err{*e};
        }
        return state_->format;
    }
    PlatformResult<ObjectId> create_aggregate_device(const AggregateDescription& desc) override {
        const ObjectId device = next_device_;
        if (auto e = step("create_aggregate_device " + std::to_string(device))) {
            return Err{*e};
        }
        ++next_device_;
        state_->descriptions.push_back(desc);
        return device;
    }
    PlatformResult<IoProcId> create_io_proc(ObjectId device, IoProc proc,
                                            void* client_data) override {
        if (auto e = step("create_io_proc " + std::to_string(device))) {
            return Err{*e};
        }
        state_->io_procs.push_back({device, proc, client_data});
        return device + 1000;
    }
    Result<void, PlatformError> start_device(ObjectId device, IoProcId io_proc) override {
        if (auto e =
                step("start_device " + std::to_string(device) + " " + std::to_string(io_proc))) {
            return Err{*e};
        }
        set_running(device, true);
        return {};
    }
    void stop_device(ObjectId device, IoProcId io_proc) override {
        step("stop_device " + std::to_string(device) + " " + std::to_string(io_proc));
        set_running(device, false);
    }
    void destroy_aggregate_device(ObjectId device) override {
        step("destroy_aggregate_device " + std::to_string(device));
        set_running(device, false);
    }
    void destroy_process_tap(ObjectId tap) override {
        step("destroy_process_tap " + std::to_string(tap));
    }
    void release_description(const AggregateDescription& desc) override {
        step("release_description " + desc.name);
    }

    static constexpr ObjectId kTap = 7;

  private:
    // Logs the call; a failure is configured by the call's first word.
    std::optional<PlatformError> step(const std::string& call) {
        state_->calls.push_back(call);
        auto it = state_->failures.find(call.substr(0, call.find(' ')));
        if (it == state_->failures.end()) {
            return std::nullopt;
        }
        return it->second;
    }
    void set_running(ObjectId device, bool running) {
        for (auto& r : state_->io_procs) {
            if (r.device == device) {
                r.running = running;
            }
        }
    }

    std::shared_ptr<FakeState> state_;
    ObjectId next_device_ = 20;
};

}  // namespace deruruzo::macos_capture::testing
