// Test helper: the close request a window manager sends for a window's close button.
#pragma once

#include <cstdint>

namespace deruruzo::shell::testing {

// Sends WM_DELETE_WINDOW to the X window's client through the display in $DISPLAY. Returns
// false when the X server cannot be reached.
bool request_close(std::uint64_t window);

}  // namespace deruruzo::shell::testing
