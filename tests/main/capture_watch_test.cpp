// The frame loop's reaction to the capture's health, frame by frame: silence at once when the
// capture is lost (nothing older shows after it), one line for the loss and one for the
// return however many frames each lasts, and samples flowing again afterwards.
#include "main/capture_watch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "main/frame_values.h"

namespace deruruzo::main {
namespace {

const macos_capture::CaptureHealth kRunning{};
const macos_capture::CaptureHealth kLost{true, "the server went away (Connection terminated)"};

struct Frame {
    macos_capture::CaptureHealth health;
    std::size_t pushed_before;  // samples of 0.5 the audio thread pushed before this frame
};

struct Case {
    const char* name;
    std::vector<Frame> frames;
    // After the last frame.
    bool window_silent;
    std::string said;
};

TEST(CaptureWatch, SilenceAndOneLineEachWayAcrossFrames) {
    const std::string stopped =
        "the audio capture stopped: the server went away (Connection terminated); the columns "
        "show silence until it resumes by itself\n";
    const std::string resumed = "the audio capture resumed\n";
    const std::vector<Case> cases = {
        {"running throughout", {{kRunning, 100}, {kRunning, 100}}, false, ""},
        // Samples still waiting from before the loss must not show after the silence began.
        {"lost with samples waiting", {{kRunning, 100}, {kLost, 3000}}, true, stopped},
        {"lost for many frames",
         {{kRunning, 100}, {kLost, 50}, {kLost, 0}, {kLost, 0}},
         true,
         stopped},
        {"lost and back",
         {{kRunning, 100}, {kLost, 0}, {kLost, 0}, {kRunning, 200}},
         false,
         stopped + resumed},
        {"lost twice",
         {{kRunning, 100}, {kLost, 0}, {kRunning, 100}, {kLost, 0}},
         true,
         stopped + resumed + stopped},
        {"lost from the first frame", {{kLost, 0}}, true, stopped},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto [producer, consumer] = rt_ring::make_ring();
        shader_panel::SampleWindow window{};
        CaptureWatch watch;
        ::testing::internal::CaptureStderr();
        for (const Frame& frame : c.frames) {
            const std::vector<float> samples(frame.pushed_before, 0.5f);
            ASSERT_EQ(producer.push(samples), samples.size());
            watch.follow(frame.health, window, consumer);
            take_new_samples(window, consumer);
        }
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(said, c.said);
        EXPECT_EQ(watch.lost(), c.frames.back().health.lost);
        const bool silent =
            std::all_of(window.begin(), window.end(), [](float s) { return s == 0; });
        EXPECT_EQ(silent, c.window_silent);
        EXPECT_EQ(sample_energy(window) == 0.0f, c.window_silent);
        EXPECT_EQ(consumer.waiting(), 0u);
    }
}

}  // namespace
}  // namespace deruruzo::main
