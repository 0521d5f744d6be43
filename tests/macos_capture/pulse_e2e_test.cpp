// End to end on a private PulseAudio server (started by the ctest fixture and reached through
// XDG_RUNTIME_DIR): what a player plays reaches the consumer end, silence stays silence, and
// failures read in PulseAudio's terms: a source that went away, no server at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include "macos_capture/system_input.h"
#include "pulse_helpers.h"

namespace deruruzo::macos_capture {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A null sink of the test's own, the default while it exists; the earlier default comes back
// when it goes.
class OwnDefaultSink {
  public:
    explicit OwnDefaultSink(const std::string& name)
        : previous_(testing::command_output("pactl get-default-sink")),
          module_(testing::command_output("pactl load-module module-null-sink sink_name=" + name)) {
        if (!module_.empty()) {
            testing::command_output("pactl set-default-sink " + name);
        }
    }
    ~OwnDefaultSink() { remove(); }
    OwnDefaultSink(const OwnDefaultSink&) = delete;
    OwnDefaultSink& operator=(const OwnDefaultSink&) = delete;

    bool loaded() const { return !previous_.empty() && !module_.empty(); }
    void remove() {
        if (!module_.empty()) {
            testing::command_output("pactl unload-module " + module_);
            module_.clear();
        }
        if (!previous_.empty()) {
            testing::command_output("pactl set-default-sink " + previous_);
            previous_.clear();
        }
    }

  private:
    std::string previous_;
    std::string module_;
};

class PulseCapture : public ::testing::Test {
  protected:
    void SetUp() override {
        // Only XDG_RUNTIME_DIR may lead to a server: these would take precedence over it.
        unsetenv("PULSE_SERVER");
        unsetenv("DISPLAY");
    }
};

TEST_F(PulseCapture, HearsASinePlayedOnTheDefaultOutput) {
    const test::TempDir dir("deruruzo-capture");
    ASSERT_FALSE(dir.path().empty());
    const auto wav = dir.path() / "sine.wav";
    ASSERT_TRUE(testing::write_sine_wav(wav, 440.0, 0.5, 3.0));

    auto input = SystemInput::create();
    ASSERT_TRUE(input) << input.error();
    auto consumer = input->stream();
    ASSERT_TRUE(consumer) << consumer.error();

    std::vector<float> captured;
    const auto start = Clock::now();
    testing::Child player({"paplay", wav.string()});
    ASSERT_TRUE(player.started());

    // Stream for a second of sound after it arrived, or give up after 10 s.
    constexpr std::size_t kRamp = 2205;     // 50 ms at 44.1 kHz: the player's start
    constexpr std::size_t kWindow = 44100;  // about one second
    std::size_t arrival = std::string::npos;
    while (Clock::now() - start < 10s) {
        std::this_thread::sleep_for(5ms);
        testing::drain_into(*consumer, captured);
        if (arrival == std::string::npos) {
            auto it = std::find_if(captured.begin(), captured.end(),
                                   [](float s) { return std::fabs(s) > 1e-3f; });
            if (it != captured.end()) {
                arrival = static_cast<std::size_t>(it - captured.begin());
            }
        }
        if (arrival != std::string::npos && captured.size() >= arrival + kRamp + kWindow) {
            break;
        }
    }
    ASSERT_NE(arrival, std::string::npos)
        << "no sound arrived; " << captured.size() << " samples of silence";
    ASSERT_GE(captured.size(), arrival + kRamp + kWindow) << "the sound stopped early";
    const float* begin = captured.data() + arrival + kRamp;
    const double level = testing::rms(begin, begin + kWindow);
    std::printf("sound arrived after %zu samples; RMS %.4f over %zu samples\n", arrival, level,
                kWindow);
    EXPECT_NEAR(level, 0.5 / std::sqrt(2.0), 0.02);
    const float peak = *std::max_element(begin, begin + kWindow);
    EXPECT_NEAR(peak, 0.5f, 0.02f);
}

TEST_F(PulseCapture, SilenceArrivesAsZeros) {
    auto input = SystemInput::create();
    ASSERT_TRUE(input) << input.error();
    auto consumer = input->stream();
    ASSERT_TRUE(consumer) << consumer.error();

    // A second of samples. A null sink that was idle may have rendered ahead by up to two
    // seconds and posts nothing to its monitor until that time has passed, so allow for it.
    constexpr std::size_t kSecond = 44100;
    std::vector<float> captured;
    const auto start = Clock::now();
    while (captured.size() < kSecond && Clock::now() - start < 10s) {
        std::this_thread::sleep_for(10ms);
        testing::drain_into(*consumer, captured);
    }
    ASSERT_GE(captured.size(), kSecond) << "the monitor delivered too little";
    EXPECT_EQ(testing::rms(captured.data(), captured.data() + captured.size()), 0.0);
}

TEST_F(PulseCapture, ASourceThatWentAwayIsNamedInPulseAudiosTerms) {
    OwnDefaultSink sink("deruruzo_gone");
    ASSERT_TRUE(sink.loaded()) << "pactl could not add a sink";
    auto input = SystemInput::create();
    ASSERT_TRUE(input) << input.error();
    sink.remove();

    auto consumer = input->stream();
    ASSERT_FALSE(consumer);
    EXPECT_EQ(consumer.error(),
              "the PulseAudio server no longer has the source \"deruruzo_gone.monitor\"");
}

TEST_F(PulseCapture, WithoutAServerCreationFailsWithAClearMessage) {
    const test::TempDir empty("deruruzo-no-server");
    ASSERT_FALSE(empty.path().empty());
    setenv("XDG_RUNTIME_DIR", empty.path().c_str(), 1);
    setenv("HOME", empty.path().c_str(), 1);

    const auto started = Clock::now();
    auto input = SystemInput::create();
    ASSERT_FALSE(input);
    EXPECT_EQ(input.error(),
              "could not connect to the PulseAudio server: no sound server is running "
              "(Connection refused)");
    EXPECT_LT(Clock::now() - started, 3s) << "a missing server should be noticed at once";
}

}  // namespace
}  // namespace deruruzo::macos_capture
