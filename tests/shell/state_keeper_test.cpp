#include "shell/state_keeper.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "shell/window_state.h"
#include "support/temp_dir.h"

namespace deruruzo::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = WindowStateKeeper::Clock;

class StateKeeper : public ::testing::Test {
  protected:
    test::TempDir dir_{"keeper-test"};
    const fs::path file_ = dir_ / "window-state.txt";
    const Clock::time_point t0_ = Clock::time_point{} + 1000s;
    const std::vector<Rect> displays_ = {{0, 0, 1920, 1080}};
};

TEST_F(StateKeeper, NoFileMeansDefaultPlacement) {
    WindowStateKeeper keeper(file_, t0_);
    EXPECT_FALSE(keeper.restore(displays_).has_value());
}

TEST_F(StateKeeper, RestorePlacesTheSavedStateOnTheDisplays) {
    ASSERT_TRUE(save_window_state(file_, {5000, 5000, 800, 600}).ok());
    WindowStateKeeper keeper(file_, t0_);
    EXPECT_EQ(keeper.restore(displays_), (Rect{560, 240, 800, 600}));
}

TEST_F(StateKeeper, SavesEveryPeriodOnlyWhenTheGeometryChanged) {
    WindowStateKeeper keeper(file_, t0_);
    const Rect a{10, 20, 800, 600};
    const Rect b{30, 40, 640, 480};

    ASSERT_TRUE(keeper.tick(a, t0_ + 29s).ok());
    EXPECT_FALSE(fs::exists(file_)) << "saved before the period ended";

    ASSERT_TRUE(keeper.tick(a, t0_ + 30s).ok());
    EXPECT_EQ(load_window_state(file_), a);

    // The file is replaced by a different geometry only at the next period.
    fs::remove(file_);
    ASSERT_TRUE(keeper.tick(b, t0_ + 45s).ok());
    EXPECT_FALSE(fs::exists(file_));
    ASSERT_TRUE(keeper.tick(a, t0_ + 60s).ok());
    EXPECT_FALSE(fs::exists(file_)) << "unchanged geometry written again";
    ASSERT_TRUE(keeper.tick(b, t0_ + 90s).ok());
    EXPECT_EQ(load_window_state(file_), b);
}

TEST_F(StateKeeper, FinalSaveWritesAtOnceAndFailuresRetryNextPeriod) {
    const fs::path missing = dir_ / "no-such-dir" / "window-state.txt";
    WindowStateKeeper keeper(missing, t0_);
    const Rect a{10, 20, 800, 600};
    EXPECT_FALSE(keeper.tick(a, t0_ + 30s).ok());
    // Within the same period a failed save is not attempted again every frame.
    EXPECT_TRUE(keeper.tick(a, t0_ + 31s).ok());
    fs::create_directory(dir_ / "no-such-dir");
    ASSERT_TRUE(keeper.tick(a, t0_ + 60s).ok());
    EXPECT_EQ(load_window_state(missing), a);

    const Rect b{1, 2, 3, 4};
    ASSERT_TRUE(keeper.save(b).ok());
    EXPECT_EQ(load_window_state(missing), b);
}

}  // namespace
}  // namespace deruruzo::shell
