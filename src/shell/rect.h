// Rectangles in the window system's global coordinates (logical points). Plain value type.
#pragma once

namespace deruruzo::shell {

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool operator==(const Rect&) const = default;
};

// Overlap of two rectangles; width or height 0 when they do not overlap.
Rect intersection(const Rect& a, const Rect& b);

}  // namespace deruruzo::shell
