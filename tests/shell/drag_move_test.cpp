#include "shell/drag_move.h"

#include <gtest/gtest.h>

namespace deruruzo::shell {
namespace {

TEST(DragMove, AClickWithoutMotionNeverMovesTheWindow) {
    DragMove drag;
    drag.press({500, 400}, {100, 100});
    EXPECT_EQ(drag.motion({500, 400}, true), std::nullopt);
    drag.release();
    // After the release the pointer goes on without a button: the window stays.
    EXPECT_EQ(drag.motion({700, 600}, false), std::nullopt);
    EXPECT_EQ(drag.motion({750, 650}, true), std::nullopt);
    EXPECT_FALSE(drag.armed());
}

TEST(DragMove, TheWindowFollowsOnlyPastTheThresholdThenKeepsThePointersOffset) {
    DragMove drag;
    drag.press({500, 400}, {100, 100});
    EXPECT_EQ(drag.motion({500 + DragMove::kThreshold, 400 - DragMove::kThreshold}, true),
              std::nullopt);
    EXPECT_FALSE(drag.moving());
    EXPECT_EQ(drag.motion({500, 400 + DragMove::kThreshold + 1}, true),
              (Point{100, 100 + DragMove::kThreshold + 1}));
    EXPECT_TRUE(drag.moving());
    // Once moving, small steps and the way back to the press point follow too.
    EXPECT_EQ(drag.motion({501, 401}, true), (Point{101, 101}));
    EXPECT_EQ(drag.motion({620, 490}, true), (Point{220, 190}));
    drag.release();
    EXPECT_EQ(drag.motion({700, 700}, true), std::nullopt);
}

TEST(DragMove, MotionWithTheButtonUpEndsTheMoveWithoutItsRelease) {
    DragMove drag;
    drag.press({10, 10}, {0, 0});
    EXPECT_EQ(drag.motion({40, 40}, true), (Point{30, 30}));
    EXPECT_EQ(drag.motion({80, 80}, false), std::nullopt);
    EXPECT_FALSE(drag.armed());
    EXPECT_EQ(drag.motion({90, 90}, true), std::nullopt);
}

TEST(DragMove, ANewPressStartsFromItsOwnPlaces) {
    DragMove drag;
    drag.press({10, 10}, {0, 0});
    EXPECT_EQ(drag.motion({60, 10}, true), (Point{50, 0}));
    drag.release();
    drag.press({300, 300}, {50, 0});
    EXPECT_FALSE(drag.moving());
    EXPECT_EQ(drag.motion({302, 302}, true), std::nullopt);
    EXPECT_EQ(drag.motion({300, 340}, true), (Point{50, 40}));
}

}  // namespace
}  // namespace deruruzo::shell
