// A capture back end for tests, in the manner of a null device: records every call in order,
// fails any call it is told to with the message it is given, and plays the audio thread by
// calling the newest running stream's callback on demand. The state is shared so a test can
// read it after the SystemInput (which owns the back end) is gone. One thread.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "macos_capture/capture_backend.h"

namespace deruruzo::macos_capture::testing {

struct FakeBackendState {
    std::vector<std::string> calls;
    std::map<std::string, std::string> failures;  // call name -> its message
    SampleFormat format = SampleFormat::Float32;

    struct Stream {
        StreamId id;
        SampleCallback callback;
        void* user_data;
        bool running = true;
    };
    std::vector<Stream> streams;

    // Calls the callback of the newest running stream, as its audio thread would. Returns
    // false when no stream runs.
    bool deliver(const void* data, std::uint32_t byte_size) {
        for (auto it = streams.rbegin(); it != streams.rend(); ++it) {
            if (it->running) {
                it->callback(it->user_data, byte_size, data);
                return true;
            }
        }
        return false;
    }
};

class FakeBackend final : public CaptureBackend {
  public:
    explicit FakeBackend(std::shared_ptr<FakeBackendState> state) : state_(std::move(state)) {}

    Result<void> open() override { return step("open"); }
    Result<SampleFormat> sample_format() override {
        TRY(step("sample_format"));
        return state_->format;
    }
    Result<StreamId> start(SampleCallback callback, void* user_data) override {
        const StreamId id = next_stream_;
        TRY(step("start " + std::to_string(id)));
        ++next_stream_;
        state_->streams.push_back({id, callback, user_data});
        return id;
    }
    void stop(StreamId stream) override {
        state_->calls.push_back("stop " + std::to_string(stream));
        for (auto& s : state_->streams) {
            if (s.id == stream) {
                s.running = false;
            }
        }
    }
    void close() override { state_->calls.push_back("close"); }

  private:
    // Logs the call; it fails as configured for the call's first word.
    Result<void> step(const std::string& call) {
        state_->calls.push_back(call);
        auto it = state_->failures.find(call.substr(0, call.find(' ')));
        if (it != state_->failures.end()) {
            return err(it->second);
        }
        return {};
    }

    std::shared_ptr<FakeBackendState> state_;
    StreamId next_stream_ = 1;
};

}  // namespace deruruzo::macos_capture::testing
