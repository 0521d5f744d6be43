#include "main/frame_values.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace deruruzo::main {
namespace {

struct LayoutCase {
    float width;
    std::size_t count;
    std::vector<float> xs;
    float column_width;
};

TEST(LayoutColumns, EqualColumnsOnePointApart) {
    const LayoutCase cases[] = {
        {800, 0, {}, 0},
        {800, 1, {0}, 800},
        {800, 3, {0, 267, 534}, 266},
        {801, 2, {0, 401}, 400},
        {799, 4, {0, 200, 400, 600}, 199},
        {100, 3, {0, 33.6666679f, 67.3333359f}, 32.6666679f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " points, " << c.count << " columns");
        const auto columns = layout_columns({0, 0, c.width, 600}, c.count);
        ASSERT_EQ(columns.size(), c.count);
        for (std::size_t i = 0; i < c.count; ++i) {
            EXPECT_FLOAT_EQ(columns[i].x, c.xs[i]);
            EXPECT_FLOAT_EQ(columns[i].width, c.column_width);
            EXPECT_EQ(columns[i].y, 0.0f);
            EXPECT_EQ(columns[i].height, 600.0f);
        }
        if (c.count > 0) {
            EXPECT_NEAR(columns.back().x + columns.back().width, c.width, 1e-3);
        }
    }
}

TEST(LayoutColumns, FollowsTheAreaOrigin) {
    const auto columns = layout_columns({10, 20, 201, 50}, 2);
    EXPECT_EQ(columns[0], (PointRect{10, 20, 100, 50}));
    EXPECT_EQ(columns[1], (PointRect{111, 20, 100, 50}));
}

class SampleWindowTest : public testing::Test {
  protected:
    SampleWindowTest() {
        auto [p, c] = rt_ring::make_ring();
        producer_.emplace(std::move(p));
        consumer_.emplace(std::move(c));
        std::iota(window_.begin(), window_.end(), 0.0f);  // window[i] == i
    }
    void push_counting_from(float first, std::size_t n) {
        std::vector<float> run(n);
        std::iota(run.begin(), run.end(), first);
        ASSERT_EQ(producer_->push(run), n);
    }

    std::optional<rt_ring::Producer> producer_;
    std::optional<rt_ring::Consumer> consumer_;
    shader_panel::SampleWindow window_{};
};

TEST_F(SampleWindowTest, NothingWaitingLeavesTheWindowAlone) {
    const shader_panel::SampleWindow before = window_;
    EXPECT_EQ(take_new_samples(window_, *consumer_), 0u);
    EXPECT_EQ(window_, before);
}

TEST_F(SampleWindowTest, HundredWaitingShiftTheWindowAndFillTheEnd) {
    push_counting_from(10000, 100);
    EXPECT_EQ(take_new_samples(window_, *consumer_), 100u);
    EXPECT_EQ(window_[0], 100.0f);      // old sample 100 is now the oldest
    EXPECT_EQ(window_[3995], 4095.0f);  // the newest old sample
    for (std::size_t i = 0; i < 100; ++i) {
        EXPECT_EQ(window_[3996 + i], 10000.0f + static_cast<float>(i));
    }
    EXPECT_EQ(consumer_->waiting(), 0u);
}

TEST_F(SampleWindowTest, AtMost4096PerFrameTheRestStays) {
    push_counting_from(10000, 5000);
    EXPECT_EQ(take_new_samples(window_, *consumer_), 4096u);
    for (std::size_t i = 0; i < shader_panel::kSampleWindowSize; ++i) {
        ASSERT_EQ(window_[i], 10000.0f + static_cast<float>(i));
    }
    EXPECT_EQ(consumer_->waiting(), 904u);
}

TEST(FrameValues, EnergyIsTheRootMeanSquare) {
    shader_panel::SampleWindow window{};
    EXPECT_EQ(sample_energy(window), 0.0f);
    window.fill(0.5f);
    EXPECT_FLOAT_EQ(sample_energy(window), 0.5f);
    window.fill(0.0f);
    window[7] = 64.0f;  // 64² / 4096 = 1
    EXPECT_FLOAT_EQ(sample_energy(window), 1.0f);
}

TEST(FrameValues, RunningTimeInSeconds) {
    using namespace std::chrono;
    EXPECT_EQ(running_time(steady_clock::duration::zero()), 0.0f);
    EXPECT_FLOAT_EQ(running_time(milliseconds(2500)), 2.5f);
    EXPECT_FLOAT_EQ(running_time(hours(10) + nanoseconds(250'000'000)), 36000.25f);
}

}  // namespace
}  // namespace deruruzo::main
