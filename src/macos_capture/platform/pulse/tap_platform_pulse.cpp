// TapPlatform on PulseAudio, for Linux. The "tap" is the monitor source of the default sink
// (everything the system plays), recorded as one channel so the server mixes it down; the
// "aggregate device" with its IO procedure is a record stream whose read callback hands each
// fragment to the IO procedure. Everything runs on a PulseAudio threaded main loop: the calls
// below take its lock, and the read callback (the IO thread) runs on the loop's thread with
// the lock held, so stop_device, which clears the callback under the lock, ends all calls.
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <string>

#include "macos_capture/tap_platform.h"

namespace deruruzo::macos_capture {

namespace {

// How long to wait for any answer of the server before giving up.
constexpr pa_usec_t kServerTimeout = 5 * PA_USEC_PER_SEC;
// The IO procedure gets fragments of at most this much audio.
constexpr pa_usec_t kFragment = 10 * PA_USEC_PER_MSEC;

CommonFormat classify(pa_sample_format_t format) {
    switch (format) {
        case PA_SAMPLE_FLOAT32NE:
            return CommonFormat::Float32;
        case PA_SAMPLE_S16NE:
            return CommonFormat::Int16;
        case PA_SAMPLE_S32NE:
            return CommonFormat::Int32;
        default:
            return CommonFormat::Other;
    }
}

std::string pulse_says(int error) {
    return std::string("PulseAudio: ") + pa_strerror(error);
}

class LoopLock {
  public:
    explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) {
        pa_threaded_mainloop_lock(loop_);
    }
    ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

  private:
    pa_threaded_mainloop* loop_;
};

// One record stream: the stand-in for an aggregate device. Stays at one address while the
// stream exists, because the stream's callbacks get it as their user data.
struct Recorder {
    pa_stream* stream = nullptr;
    std::string source;
    IoProc proc = nullptr;
    void* client_data = nullptr;
};

// The IO thread's work: every fragment that arrived goes to the IO procedure, then is
// dropped. Peeking and dropping only move references to the server's memory blocks.
void on_read(pa_stream* stream, std::size_t /*nbytes*/, void* userdata) {
    auto* recorder = static_cast<Recorder*>(userdata);
    for (;;) {
        const void* data = nullptr;
        std::size_t nbytes = 0;
        if (pa_stream_peek(stream, &data, &nbytes) < 0 || nbytes == 0) {
            return;  // nothing left (a 0-byte peek must not be dropped)
        }
        // A hole (data == nullptr) carries no samples and is skipped.
        if (data != nullptr && recorder->proc != nullptr) {
            const auto size = static_cast<std::uint32_t>(
                std::min<std::size_t>(nbytes, std::numeric_limits<std::uint32_t>::max()));
            recorder->proc(recorder->client_data, size, data);
        }
        pa_stream_drop(stream);
    }
}

class PulseTapPlatform final : public TapPlatform {
  public:
    PulseTapPlatform() = default;
    PulseTapPlatform(const PulseTapPlatform&) = delete;
    PulseTapPlatform& operator=(const PulseTapPlatform&) = delete;

    ~PulseTapPlatform() override {
        if (loop_ == nullptr) {
            return;
        }
        {
            LoopLock lock(loop_);
            for (auto& [id, recorder] : recorders_) {
                close_stream(*recorder);
            }
            recorders_.clear();
            if (context_ != nullptr) {
                pa_context_set_state_callback(context_, nullptr, nullptr);
                pa_context_disconnect(context_);
                pa_context_unref(context_);
                context_ = nullptr;
            }
        }
        pa_threaded_mainloop_stop(loop_);
        pa_threaded_mainloop_free(loop_);
    }

    PlatformResult<ObjectId> create_process_tap() override {
        if (context_ != nullptr) {
            return Err{PlatformError{PA_ERR_EXIST, "a tap already exists"}};
        }
        if (loop_ == nullptr) {
            loop_ = pa_threaded_mainloop_new();
            if (loop_ == nullptr || pa_threaded_mainloop_start(loop_) < 0) {
                return Err{PlatformError{PA_ERR_INTERNAL, "could not start the PulseAudio client"}};
            }
        }
        LoopLock lock(loop_);
        context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "deruruzo");
        if (context_ == nullptr) {
            return Err{PlatformError{PA_ERR_INTERNAL, "could not start the PulseAudio client"}};
        }
        pa_context_set_state_callback(context_, &PulseTapPlatform::signal_context, loop_);
        // Never start a server of our own: no server means no system sound to capture.
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            return connect_failure();
        }
        const bool answered = wait_for([this] {
            const pa_context_state_t state = pa_context_get_state(context_);
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        });
        if (!answered) {
            return Err{PlatformError{PA_ERR_TIMEOUT, "the sound server does not answer"}};
        }
        if (pa_context_get_state(context_) != PA_CONTEXT_READY) {
            return connect_failure();
        }
        return kTap;
    }

    PlatformResult<std::string> read_tap_uid(ObjectId tap) override {
        if (tap != kTap || context_ == nullptr) {
            return Err{PlatformError{PA_ERR_NOENTITY, "no such tap"}};
        }
        LoopLock lock(loop_);
        struct Query {
            explicit Query(PulseTapPlatform* p) : self(p) {}
            PulseTapPlatform* self;
            bool done = false;
            std::string value;
        };
        Query sink(this);
        run(pa_context_get_server_info(
                context_,
                [](pa_context*, const pa_server_info* info, void* userdata) {
                    auto* q = static_cast<Query*>(userdata);
                    if (info != nullptr && info->default_sink_name != nullptr) {
                        q->value = info->default_sink_name;
                    }
                    q->done = true;
                    pa_threaded_mainloop_signal(q->self->loop_, 0);
                },
                &sink),
            sink.done);
        if (sink.value.empty()) {
            return Err{PlatformError{PA_ERR_NOENTITY,
                                     "the sound server has no output device to listen to"}};
        }
        Query monitor(this);
        run(pa_context_get_sink_info_by_name(
                context_, sink.value.c_str(),
                [](pa_context*, const pa_sink_info* info, int eol, void* userdata) {
                    auto* q = static_cast<Query*>(userdata);
                    if (eol == 0 && info != nullptr && info->monitor_source_name != nullptr) {
                        q->value = info->monitor_source_name;
                    }
                    if (eol != 0) {
                        q->done = true;
                        pa_threaded_mainloop_signal(q->self->loop_, 0);
                    }
                },
                &monitor),
            monitor.done);
        if (monitor.value.empty()) {
            return Err{PlatformError{
                PA_ERR_NOENTITY, "the output device \"" + sink.value + "\" cannot be listened to"}};
        }
        monitor_ = monitor.value;
        return monitor.value;
    }

    PlatformResult<CommonFormat> read_tap_format(ObjectId tap) override {
        if (tap != kTap || context_ == nullptr || monitor_.empty()) {
            return Err{PlatformError{PA_ERR_NOENTITY, "no such tap"}};
        }
        LoopLock lock(loop_);
        struct Query {
            explicit Query(PulseTapPlatform* p) : self(p) {}
            PulseTapPlatform* self;
            bool done = false;
            std::uint32_t rate = 0;
        };
        Query source(this);
        run(pa_context_get_source_info_by_name(
                context_, monitor_.c_str(),
                [](pa_context*, const pa_source_info* info, int eol, void* userdata) {
                    auto* q = static_cast<Query*>(userdata);
                    if (eol == 0 && info != nullptr) {
                        q->rate = info->sample_spec.rate;
                    }
                    if (eol != 0) {
                        q->done = true;
                        pa_threaded_mainloop_signal(q->self->loop_, 0);
                    }
                },
                &source),
            source.done);
        if (source.rate == 0) {
            return Err{PlatformError{PA_ERR_NOENTITY,
                                     "the sound server no longer has \"" + monitor_ + "\""}};
        }
        // The server converts to what the stream asks for: floats in native byte order at the
        // source's own rate (no resampling), mixed down to one channel.
        spec_ = pa_sample_spec{PA_SAMPLE_FLOAT32NE, source.rate, 1};
        return classify(spec_.format);
    }

    PlatformResult<ObjectId> create_aggregate_device(const AggregateDescription& desc) override {
        if (context_ == nullptr || desc.tap_uids.empty() || !pa_sample_spec_valid(&spec_)) {
            return Err{PlatformError{PA_ERR_INVALID, "the capture device has no tap to record"}};
        }
        LoopLock lock(loop_);
        auto recorder = std::make_unique<Recorder>();
        recorder->source = desc.tap_uids.front();
        recorder->stream = pa_stream_new(context_, desc.name.c_str(), &spec_, nullptr);
        if (recorder->stream == nullptr) {
            const int error = pa_context_errno(context_);
            return Err{
                PlatformError{error, "could not make a record stream (" + pulse_says(error) + ")"}};
        }
        pa_stream_set_state_callback(recorder->stream, &PulseTapPlatform::signal_stream, loop_);
        const ObjectId id = next_device_++;
        recorders_.emplace(id, std::move(recorder));
        return id;
    }

    PlatformResult<IoProcId> create_io_proc(ObjectId device, IoProc proc,
                                            void* client_data) override {
        Recorder* recorder = find(device);
        if (recorder == nullptr || proc == nullptr) {
            return Err{PlatformError{PA_ERR_INVALID, "no such capture device"}};
        }
        LoopLock lock(loop_);
        recorder->proc = proc;
        recorder->client_data = client_data;
        pa_stream_set_read_callback(recorder->stream, &on_read, recorder);
        return static_cast<IoProcId>(device);
    }

    Result<void, PlatformError> start_device(ObjectId device, IoProcId io_proc) override {
        Recorder* recorder = find(device);
        if (recorder == nullptr || io_proc != static_cast<IoProcId>(device)) {
            return Err{PlatformError{PA_ERR_INVALID, "no such capture device"}};
        }
        LoopLock lock(loop_);
        pa_buffer_attr attr{};
        attr.maxlength = std::numeric_limits<std::uint32_t>::max();
        attr.tlength = std::numeric_limits<std::uint32_t>::max();
        attr.prebuf = std::numeric_limits<std::uint32_t>::max();
        attr.minreq = std::numeric_limits<std::uint32_t>::max();
        attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragment, &spec_));
        if (pa_stream_connect_record(recorder->stream, recorder->source.c_str(), &attr,
                                     PA_STREAM_ADJUST_LATENCY) < 0) {
            return record_failure(*recorder);
        }
        const bool answered = wait_for([recorder] {
            const pa_stream_state_t state = pa_stream_get_state(recorder->stream);
            return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
        });
        if (!answered) {
            return Err{PlatformError{PA_ERR_TIMEOUT, "the sound server does not answer"}};
        }
        if (pa_stream_get_state(recorder->stream) != PA_STREAM_READY) {
            return record_failure(*recorder);
        }
        return {};
    }

    void stop_device(ObjectId device, IoProcId /*io_proc*/) override {
        Recorder* recorder = find(device);
        if (recorder == nullptr) {
            return;
        }
        LoopLock lock(loop_);
        // Holding the lock, no read callback is running; after this none will start.
        pa_stream_set_read_callback(recorder->stream, nullptr, nullptr);
        recorder->proc = nullptr;
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(recorder->stream))) {
            pa_stream_disconnect(recorder->stream);
        }
    }

    void destroy_aggregate_device(ObjectId device) override {
        auto it = recorders_.find(device);
        if (it == recorders_.end()) {
            return;
        }
        LoopLock lock(loop_);
        close_stream(*it->second);
        recorders_.erase(it);
    }

    void destroy_process_tap(ObjectId tap) override {
        if (tap != kTap || context_ == nullptr) {
            return;
        }
        // Streams still open on the connection end with it; their objects go with their
        // devices or with this platform.
        LoopLock lock(loop_);
        pa_context_disconnect(context_);
        monitor_.clear();
    }

    void release_description(const AggregateDescription& /*desc*/) override {
        // Plain data: nothing is held on the server's side for it.
    }

  private:
    static constexpr ObjectId kTap = 1;

    static void signal_context(pa_context*, void* loop) {
        pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
    }
    static void signal_stream(pa_stream*, void* loop) {
        pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
    }

    Recorder* find(ObjectId device) {
        auto it = recorders_.find(device);
        return it == recorders_.end() ? nullptr : it->second.get();
    }

    // Lock held.
    static void close_stream(Recorder& recorder) {
        if (recorder.stream == nullptr) {
            return;
        }
        pa_stream_set_read_callback(recorder.stream, nullptr, nullptr);
        pa_stream_set_state_callback(recorder.stream, nullptr, nullptr);
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(recorder.stream))) {
            pa_stream_disconnect(recorder.stream);
        }
        pa_stream_unref(recorder.stream);
        recorder.stream = nullptr;
    }

    // Lock held. Waits on the loop until `done` holds or the server has not answered within
    // kServerTimeout; returns whether `done` holds.
    template <class Done>
    bool wait_for(Done done) {
        struct Timer {
            pa_threaded_mainloop* loop;
            bool expired = false;
        } timer{loop_};
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
        timeval deadline{};
        pa_timeval_add(pa_gettimeofday(&deadline), kServerTimeout);
        pa_time_event* event = api->time_new(
            api, &deadline,
            [](pa_mainloop_api*, pa_time_event*, const timeval*, void* userdata) {
                auto* t = static_cast<Timer*>(userdata);
                t->expired = true;
                pa_threaded_mainloop_signal(t->loop, 0);
            },
            &timer);
        while (!done() && !timer.expired) {
            pa_threaded_mainloop_wait(loop_);
        }
        api->time_free(event);
        return done();
    }

    // Lock held. Waits for an introspection query whose callback sets `done`.
    void run(pa_operation* operation, const bool& done) {
        if (operation == nullptr) {
            return;
        }
        wait_for([&done] { return done; });
        // After a timeout the callback must never run: its state lives on our stack.
        if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
            pa_operation_cancel(operation);
        }
        pa_operation_unref(operation);
    }

    Err<PlatformError> connect_failure() {
        const int error = pa_context_errno(context_);
        if (error == PA_ERR_CONNECTIONREFUSED || error == PA_ERR_NOENTITY) {
            return Err{
                PlatformError{error, "no sound server is running (" + pulse_says(error) + ")"}};
        }
        return Err{PlatformError{
            error, "could not connect to the sound server (" + pulse_says(error) + ")"}};
    }

    Err<PlatformError> record_failure(const Recorder& recorder) {
        const int error = pa_context_errno(context_);
        return Err{PlatformError{error, "the sound server refused to record \"" + recorder.source +
                                            "\" (" + pulse_says(error) + ")"}};
    }

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    std::string monitor_;
    pa_sample_spec spec_{PA_SAMPLE_INVALID, 0, 0};
    std::map<ObjectId, std::unique_ptr<Recorder>> recorders_;
    ObjectId next_device_ = 100;
};

}  // namespace

std::unique_ptr<TapPlatform> make_system_tap_platform() {
    return std::make_unique<PulseTapPlatform>();
}

}  // namespace deruruzo::macos_capture
