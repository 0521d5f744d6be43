// The capture back end on PulseAudio, for Linux. Opening connects to the server and finds the
// monitor source of the default sink (everything the system plays); each stream records it as
// one channel, so the server mixes it down, and its read callback hands each fragment to the
// sample callback. Everything runs on a PulseAudio threaded main loop: the calls below take
// its lock, and the read callback (the audio thread) runs on the loop's thread with the lock
// held, so stop, which clears the callback under the lock, ends all calls. PulseAudio's errors
// become messages here, in its own terms.
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <string>

#include "common/log.h"
#include "macos_capture/capture_backend.h"

namespace deruruzo::macos_capture::platform::pulse {

namespace {

constexpr const char* kClientName = "deruruzo";
// How long to wait for any answer of the server before giving up.
constexpr pa_usec_t kServerTimeout = 5 * PA_USEC_PER_SEC;
// The sample callback gets fragments of at most this much audio.
constexpr pa_usec_t kFragment = 10 * PA_USEC_PER_MSEC;

SampleFormat classify(pa_sample_format_t format) {
    switch (format) {
        case PA_SAMPLE_FLOAT32NE:
            return SampleFormat::Float32;
        case PA_SAMPLE_S16NE:
            return SampleFormat::Int16;
        case PA_SAMPLE_S32NE:
            return SampleFormat::Int32;
        default:
            return SampleFormat::Unsupported;
    }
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

// One record stream. Stays at one address while the stream exists, because the stream's
// callbacks get it as their user data.
struct Recorder {
    pa_stream* stream = nullptr;
    std::string source;
    SampleCallback callback = nullptr;
    void* user_data = nullptr;
};

// The audio thread's work: every fragment that arrived goes to the sample callback, then is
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
        if (data != nullptr && recorder->callback != nullptr) {
            const auto size = static_cast<std::uint32_t>(
                std::min<std::size_t>(nbytes, std::numeric_limits<std::uint32_t>::max()));
            recorder->callback(recorder->user_data, size, data);
        }
        pa_stream_drop(stream);
    }
}

class PulseBackend final : public CaptureBackend {
  public:
    PulseBackend() = default;
    PulseBackend(const PulseBackend&) = delete;
    PulseBackend& operator=(const PulseBackend&) = delete;

    ~PulseBackend() override {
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

    Result<void> open() override {
        if (context_ != nullptr) {
            return err("the connection to the PulseAudio server is already open");
        }
        TRY(connect());
        if (auto found = find_monitor(); !found) {
            close();
            return found;
        }
        return {};
    }

    Result<SampleFormat> sample_format() override {
        if (context_ == nullptr || monitor_.empty()) {
            return err("no PulseAudio monitor source is open");
        }
        LoopLock lock(loop_);
        struct Query {
            explicit Query(PulseBackend* p) : self(p) {}
            PulseBackend* self;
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
            return err("the PulseAudio server no longer has the source " + quoted(monitor_));
        }
        // The server converts to what the stream asks for: floats in native byte order at the
        // source's own rate (no resampling), mixed down to one channel.
        spec_ = pa_sample_spec{PA_SAMPLE_FLOAT32NE, source.rate, 1};
        return classify(spec_.format);
    }

    Result<StreamId> start(SampleCallback callback, void* user_data) override {
        if (context_ == nullptr || monitor_.empty() || !pa_sample_spec_valid(&spec_) ||
            callback == nullptr) {
            return err("no PulseAudio monitor source is open to record from");
        }
        LoopLock lock(loop_);
        auto recorder = std::make_unique<Recorder>();
        recorder->source = monitor_;
        recorder->stream = pa_stream_new(context_, kClientName, &spec_, nullptr);
        if (recorder->stream == nullptr) {
            return err(std::string("could not create a PulseAudio record stream: ") +
                       pa_strerror(pa_context_errno(context_)));
        }
        pa_stream_set_state_callback(recorder->stream, &PulseBackend::signal_stream, loop_);
        recorder->callback = callback;
        recorder->user_data = user_data;
        pa_stream_set_read_callback(recorder->stream, &on_read, recorder.get());
        if (auto recording = record(*recorder); !recording) {
            close_stream(*recorder);
            return Err{std::move(recording).release_error()};
        }
        const StreamId id = next_stream_++;
        recorders_.emplace(id, std::move(recorder));
        return id;
    }

    void stop(StreamId stream) override {
        auto it = recorders_.find(stream);
        if (it == recorders_.end()) {
            return;
        }
        LoopLock lock(loop_);
        // Holding the lock, no read callback is running; after this none will start.
        close_stream(*it->second);
        recorders_.erase(it);
    }

    void close() override {
        if (context_ == nullptr) {
            return;
        }
        // Streams still open on the connection end with it; their objects go with stop or
        // with this back end.
        LoopLock lock(loop_);
        pa_context_disconnect(context_);
        monitor_.clear();
    }

  private:
    static void signal_context(pa_context*, void* loop) {
        pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
    }
    static void signal_stream(pa_stream*, void* loop) {
        pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
    }

    // Starts the client's main loop and connects to the server.
    Result<void> connect() {
        if (loop_ == nullptr) {
            loop_ = pa_threaded_mainloop_new();
            if (loop_ == nullptr || pa_threaded_mainloop_start(loop_) < 0) {
                return err("could not start the PulseAudio client");
            }
        }
        LoopLock lock(loop_);
        context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), kClientName);
        if (context_ == nullptr) {
            return err("could not start the PulseAudio client");
        }
        pa_context_set_state_callback(context_, &PulseBackend::signal_context, loop_);
        // Never start a server of our own: no server means no system sound to capture.
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            return connect_failure();
        }
        const bool answered = wait_for([this] {
            const pa_context_state_t state = pa_context_get_state(context_);
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        });
        if (!answered) {
            return err("could not connect to the PulseAudio server: it does not answer");
        }
        if (pa_context_get_state(context_) != PA_CONTEXT_READY) {
            return connect_failure();
        }
        return {};
    }

    Result<void> connect_failure() {
        const int error = pa_context_errno(context_);
        const std::string said = pa_strerror(error);
        if (error == PA_ERR_CONNECTIONREFUSED || error == PA_ERR_NOENTITY) {
            return err("could not connect to the PulseAudio server: no sound server is running (" +
                       said + ")");
        }
        return err("could not connect to the PulseAudio server: " + said);
    }

    // Finds the monitor source of the default sink.
    Result<void> find_monitor() {
        LoopLock lock(loop_);
        struct Query {
            explicit Query(PulseBackend* p) : self(p) {}
            PulseBackend* self;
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
            return err("the PulseAudio server has no default sink to record from");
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
            return err("the PulseAudio sink " + quoted(sink.value) +
                       " has no monitor source to record from");
        }
        monitor_ = monitor.value;
        return {};
    }

    // Lock held. Connects the recorder's stream to its source and waits until it records.
    Result<void> record(Recorder& recorder) {
        pa_buffer_attr attr{};
        attr.maxlength = std::numeric_limits<std::uint32_t>::max();
        attr.tlength = std::numeric_limits<std::uint32_t>::max();
        attr.prebuf = std::numeric_limits<std::uint32_t>::max();
        attr.minreq = std::numeric_limits<std::uint32_t>::max();
        attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragment, &spec_));
        if (pa_stream_connect_record(recorder.stream, recorder.source.c_str(), &attr,
                                     PA_STREAM_ADJUST_LATENCY) < 0) {
            return record_failure(recorder);
        }
        const bool answered = wait_for([&recorder] {
            const pa_stream_state_t state = pa_stream_get_state(recorder.stream);
            return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
        });
        if (!answered) {
            return err("could not record from the PulseAudio source " + quoted(recorder.source) +
                       ": the server does not answer");
        }
        if (pa_stream_get_state(recorder.stream) != PA_STREAM_READY) {
            return record_failure(recorder);
        }
        return {};
    }

    Result<void> record_failure(const Recorder& recorder) {
        return err("could not record from the PulseAudio source " + quoted(recorder.source) + ": " +
                   pa_strerror(pa_context_errno(context_)));
    }

    // Lock held.
    static void close_stream(Recorder& recorder) {
        if (recorder.stream == nullptr) {
            return;
        }
        pa_stream_set_read_callback(recorder.stream, nullptr, nullptr);
        pa_stream_set_state_callback(recorder.stream, nullptr, nullptr);
        recorder.callback = nullptr;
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

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    std::string monitor_;
    pa_sample_spec spec_{PA_SAMPLE_INVALID, 0, 0};
    std::map<StreamId, std::unique_ptr<Recorder>> recorders_;
    StreamId next_stream_ = 1;
};

}  // namespace

}  // namespace deruruzo::macos_capture::platform::pulse

namespace deruruzo::macos_capture {

std::unique_ptr<CaptureBackend> make_system_backend() {
    return std::make_unique<platform::pulse::PulseBackend>();
}

}  // namespace deruruzo::macos_capture
