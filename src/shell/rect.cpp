#include "shell/rect.h"

#include <algorithm>

namespace deruruzo::shell {

Rect intersection(const Rect& a, const Rect& b) {
    // 64-bit edges: a rectangle near INT_MAX must not overflow into a false overlap.
    const long long left = std::max<long long>(a.x, b.x);
    const long long top = std::max<long long>(a.y, b.y);
    const long long right = std::min<long long>(static_cast<long long>(a.x) + a.width,
                                                static_cast<long long>(b.x) + b.width);
    const long long bottom = std::min<long long>(static_cast<long long>(a.y) + a.height,
                                                 static_cast<long long>(b.y) + b.height);
    if (right <= left || bottom <= top) {
        return Rect{static_cast<int>(left), static_cast<int>(top), 0, 0};
    }
    return Rect{static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
                static_cast<int>(bottom - top)};
}

}  // namespace deruruzo::shell
