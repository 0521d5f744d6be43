// SystemInput on a fake back end: what reaches the consumer end, that a back end's failure
// reaches the caller word for word and leaves nothing open, and what an input without a back
// end does. The order of calls against Core Audio lives in coreaudio_backend_test.cpp.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "fake_backend.h"
#include "macos_capture/system_input.h"

namespace deruruzo::macos_capture {
namespace {

using ::testing::ElementsAre;
using testing::FakeBackend;
using testing::FakeBackendState;

struct Fixture {
    std::shared_ptr<FakeBackendState> state = std::make_shared<FakeBackendState>();
    std::unique_ptr<FakeBackend> backend() { return std::make_unique<FakeBackend>(state); }
};

std::vector<float> drain(rt_ring::Consumer& consumer) {
    std::vector<float> out(rt_ring::kRingCapacity);
    out.resize(consumer.pop(out));
    return out;
}

TEST(SystemInput, StreamsTheBackendsFormatIntoTheReturnedConsumer) {
    Fixture f;
    f.state->format = SampleFormat::Int16;
    auto input = SystemInput::create(f.backend());
    ASSERT_TRUE(input) << input.error();
    EXPECT_THAT(f.state->calls, ElementsAre("open"));

    auto consumer = input->stream();
    ASSERT_TRUE(consumer) << consumer.error();
    EXPECT_THAT(f.state->calls, ElementsAre("open", "sample_format", "start 1"));

    const std::int16_t samples[] = {32767, -32768, 0};
    ASSERT_TRUE(f.state->deliver(samples, sizeof(samples)));
    EXPECT_EQ(drain(*consumer), (std::vector<float>{1.0f, -1.0f, 0.0f}));
}

TEST(SystemInput, ABackendFailureReachesTheCallerUnchangedAndLeavesNothingOpen) {
    struct Case {
        const char* failing_call;
        bool fails_in_create;
        std::vector<std::string> calls;  // every back-end call, through release
    };
    const std::vector<Case> cases = {
        {"open", true, {"open"}},
        {"sample_format", false, {"open", "sample_format", "close"}},
        {"start", false, {"open", "sample_format", "start 1", "close"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing_call);
        Fixture f;
        const std::string said = std::string("the back end says no to ") + c.failing_call;
        f.state->failures[c.failing_call] = said;
        std::string message;
        {
            auto input = SystemInput::create(f.backend());
            if (c.fails_in_create) {
                ASSERT_FALSE(input);
                message = input.error();
            } else {
                ASSERT_TRUE(input) << input.error();
                auto consumer = input->stream();
                ASSERT_FALSE(consumer);
                message = consumer.error();
            }
        }
        EXPECT_EQ(message, said);
        EXPECT_EQ(f.state->calls, c.calls);
    }
}

TEST(SystemInput, WithoutABackendNothingStarts) {
    auto none = SystemInput::create(nullptr);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "no audio capture is available on this system");

    // A moved-from input has given its back end away: it neither streams nor releases again.
    Fixture f;
    {
        auto input = SystemInput::create(f.backend());
        ASSERT_TRUE(input);
        ASSERT_TRUE(input->stream());
        SystemInput taken = std::move(*input);
        auto again = input->stream();
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error(), "the system audio capture is not set up");
        EXPECT_TRUE(input->health().lost);
        EXPECT_EQ(input->health().reason, "the system audio capture is not set up");
        EXPECT_FALSE(taken.health().lost);
    }
    EXPECT_THAT(f.state->calls, ElementsAre("open", "sample_format", "start 1", "close", "stop 1"));
}

}  // namespace
}  // namespace deruruzo::macos_capture
