// The capture against a PulseAudio server of each test's own, which the test stops, kills or
// robs of its output, and then mends: the loss shows in health() at once and the ring gets nothing
// more; the capture comes back by itself, into the same ring, when the server does. Prints
// the measured times. Each test runs its own server, so they disturb no other test.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "macos_capture/system_input.h"
#include "pulse_helpers.h"

namespace deruruzo::macos_capture {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// A private server in a directory of its own, reached through XDG_RUNTIME_DIR, which this
// process points at it. Started again in the same directory, it is found at the same socket.
class OwnServer {
  public:
    explicit OwnServer(const std::filesystem::path& dir) : dir_(dir) {
        unsetenv("PULSE_SERVER");
        unsetenv("DISPLAY");
        setenv("XDG_RUNTIME_DIR", (dir_ / "runtime").c_str(), 1);
        setenv("HOME", (dir_ / "home").c_str(), 1);
    }
    ~OwnServer() { script("stop"); }
    OwnServer(const OwnServer&) = delete;
    OwnServer& operator=(const OwnServer&) = delete;

    bool start() { return script("start"); }
    // Ends the server with `signal` (SIGTERM: it shuts down; SIGKILL: it crashes).
    bool end(int signal) {
        pid_t pid = 0;
        std::ifstream(dir_ / "server.pid") >> pid;
        return pid > 0 && kill(pid, signal) == 0;
    }
    // Waits until the server is gone and its socket with it.
    bool wait_gone() { return script("stop"); }
    std::string pactl(const std::string& arguments) const {
        return testing::command_output("pactl " + arguments + " 2>/dev/null");
    }

    // What the script said last, with the server's log when it did not come up.
    const std::string& said() const { return said_; }

  private:
    bool script(const char* command) {
        said_ = testing::command_output(std::string("bash ") + DERURUZO_PULSE_SERVER_SCRIPT + " " +
                                        command + " '" + dir_.string() + "' 2>&1 && echo ok");
        return said_.size() >= 2 && said_.compare(said_.size() - 2, 2, "ok") == 0;
    }

    std::filesystem::path dir_;
    std::string said_;
};

// Polls until `done` holds or `timeout` passes; how long it took, or nothing.
std::optional<Clock::duration> poll(const std::function<bool()>& done, Clock::duration timeout) {
    const auto start = Clock::now();
    while (Clock::now() - start < timeout) {
        if (done()) {
            return Clock::now() - start;
        }
        std::this_thread::sleep_for(1ms);
    }
    return std::nullopt;
}

// How the capture is cut off, the start of what its health then says, and how it is mended.
struct Break {
    const char* name;
    std::function<bool(OwnServer&)> cut;
    std::vector<std::string> reasons;  // any of these starts the reason
    std::function<bool(OwnServer&)> mend;
};

bool restart(OwnServer& server) {
    return server.wait_gone() && server.start();
}

bool starts_with_any(const std::string& text, const std::vector<std::string>& prefixes) {
    return std::any_of(prefixes.begin(), prefixes.end(),
                       [&](const std::string& p) { return text.rfind(p, 0) == 0; });
}

TEST(PulseRestart, ALossShowsAtOnceAndTheCaptureReturnsByItself) {
    const std::string gone = "the PulseAudio server went away (Connection terminated)";
    const std::vector<Break> breaks = {
        {"the server shuts down", [](OwnServer& s) { return s.end(SIGTERM); }, {gone}, restart},
        {"the server crashes", [](OwnServer& s) { return s.end(SIGKILL); }, {gone}, restart},
        // The server stays; the only output, and with it the recorded monitor, goes away and
        // another one comes.
        {"the only output is replaced",
         [](OwnServer& s) { return s.pactl("unload-module module-null-sink && echo ok") == "ok"; },
         {"the PulseAudio server ended the recording (",
          "the PulseAudio server has no default sink to record from"},
         [](OwnServer& s) {
             return !s.pactl("load-module module-null-sink sink_name=replacement").empty();
         }},
    };
    for (const Break& b : breaks) {
        SCOPED_TRACE(b.name);
        const test::TempDir dir("deruruzo-restart");
        ASSERT_FALSE(dir.path().empty());
        const auto wav = dir.path() / "sine.wav";
        ASSERT_TRUE(testing::write_sine_wav(wav, 440.0, 0.5, 30.0));
        OwnServer server(dir.path() / "pulse");
        ASSERT_TRUE(server.start()) << server.said();

        auto input = SystemInput::create();
        ASSERT_TRUE(input) << input.error();
        auto consumer = input->stream();
        ASSERT_TRUE(consumer) << consumer.error();
        std::vector<float> captured;
        {
            testing::Child player({"paplay", "--latency-msec=20", wav.string()});
            ASSERT_TRUE(testing::wait_for_sound(*consumer, captured, 10s)) << "nothing heard";
            EXPECT_FALSE(input->health().lost) << input->health().reason;

            ASSERT_TRUE(b.cut(server));
            const auto noticed = poll([&] { return input->health().lost; }, 5s);
            ASSERT_TRUE(noticed) << "the loss was never reported";
            std::printf("%s: reported lost after %.1f ms\n", b.name, ms(*noticed));
            // A few ms when the machine is idle; the bound leaves room for a busy one.
            EXPECT_LT(*noticed, 1s);
            EXPECT_TRUE(starts_with_any(input->health().reason, b.reasons))
                << input->health().reason;
        }
        // While lost nothing arrives; what waited was heard before the loss.
        testing::drain_into(*consumer, captured);
        std::this_thread::sleep_for(300ms);
        EXPECT_TRUE(input->health().lost);
        EXPECT_EQ(consumer->waiting(), 0u);

        const auto mending = Clock::now();
        ASSERT_TRUE(b.mend(server)) << server.said();
        const auto mended = Clock::now() - mending;
        const auto recording = poll([&] { return !input->health().lost; }, 5s);
        ASSERT_TRUE(recording) << "still lost: " << input->health().reason;
        testing::Child player({"paplay", "--latency-msec=20", wav.string()});
        const auto heard = testing::wait_for_sound(*consumer, captured, 10s);
        ASSERT_TRUE(heard) << "the capture reports recording but hears nothing";
        const auto since_mending = Clock::now() - mending;
        std::printf(
            "%s: mending took %.0f ms; recording again %.0f ms after that, sound %.0f ms after "
            "mending began\n",
            b.name, ms(mended), ms(*recording), ms(since_mending));
        // The server answered by the time mending ended (the script waits for it): the next
        // attempt comes within one retry interval (300 ms), with room for a busy machine.
        EXPECT_LT(*recording, 3s);
    }
}

TEST(PulseRestart, ReleasingTheCaptureWhileTheServerIsAwayStopsTheAttempts) {
    const test::TempDir dir("deruruzo-restart");
    ASSERT_FALSE(dir.path().empty());
    OwnServer server(dir.path() / "pulse");
    ASSERT_TRUE(server.start()) << server.said();
    std::optional<SystemInput> input;
    {
        auto made = SystemInput::create();
        ASSERT_TRUE(made) << made.error();
        input.emplace(std::move(*made));
    }
    ASSERT_TRUE(input->stream());
    const std::string ours = "list clients | grep -c 'application.name = \"deruruzo\"'";
    ASSERT_EQ(server.pactl(ours), "1");
    ASSERT_TRUE(server.end(SIGKILL));
    ASSERT_TRUE(poll([&] { return input->health().lost; }, 5s));
    ASSERT_TRUE(server.wait_gone());
    const auto released = Clock::now();
    input.reset();
    EXPECT_LT(Clock::now() - released, 1s);

    // A capture still trying would connect within a retry interval of the server's return.
    ASSERT_TRUE(server.start()) << server.said();
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(server.pactl(ours), "0");
}

}  // namespace
}  // namespace deruruzo::macos_capture
