// Plain geometry values shared by the frame loop and the renderer.
#pragma once

namespace deruruzo {

// A rectangle in logical points, window coordinates (origin top-left, y down).
struct PointRect {
    float x = 0, y = 0, width = 0, height = 0;
    bool operator==(const PointRect&) const = default;
};

}  // namespace deruruzo
