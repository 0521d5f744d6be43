#include "shell/drag_move.h"

#include <cstdlib>

namespace deruruzo::shell {

void DragMove::press(Point pointer, Point window) {
    armed_ = true;
    moving_ = false;
    pointer_at_press_ = pointer;
    window_at_press_ = window;
}

std::optional<Point> DragMove::motion(Point pointer, bool held) {
    if (!armed_) {
        return std::nullopt;
    }
    // A release we never saw (another client took the pointer) must not leave the window
    // following a pointer whose button is up.
    if (!held) {
        release();
        return std::nullopt;
    }
    const int dx = pointer.x - pointer_at_press_.x;
    const int dy = pointer.y - pointer_at_press_.y;
    if (!moving_ && std::abs(dx) <= kThreshold && std::abs(dy) <= kThreshold) {
        return std::nullopt;
    }
    moving_ = true;
    return Point{window_at_press_.x + dx, window_at_press_.y + dy};
}

void DragMove::release() {
    armed_ = false;
    moving_ = false;
}

}  // namespace deruruzo::shell
