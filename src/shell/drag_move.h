// Moving a window by pressing anywhere in it and dragging, when the program moves the window
// itself: a press only arms the move; the window follows once the pointer has gone more than
// a few points from the press with the button still held, and stops at the release. A click
// (press and release without that much motion) never moves it. Global points; plain value.
#pragma once

#include <optional>

namespace deruruzo::shell {

struct Point {
    int x = 0;
    int y = 0;
    bool operator==(const Point&) const = default;
};

class DragMove {
  public:
    // How far (in points, along either axis) the pointer must go before the window moves.
    static constexpr int kThreshold = 4;

    // The button went down with the pointer at `pointer` and the window at `window`.
    void press(Point pointer, Point window);
    // The pointer is now at `pointer`, the button `held` or not. Where the window must go, or
    // nothing (no press, still within the threshold, or the button is up: that ends the move).
    std::optional<Point> motion(Point pointer, bool held);
    void release();

    // Pressed and not released yet.
    bool armed() const { return armed_; }
    // Past the threshold: the window follows the pointer.
    bool moving() const { return moving_; }

  private:
    bool armed_ = false;
    bool moving_ = false;
    Point pointer_at_press_;
    Point window_at_press_;
};

}  // namespace deruruzo::shell
