// The close request a window manager sends for a window's close button, for tests that close
// real windows. Plain function; any thread with its own X connection.
#pragma once

#include <cstdint>
#include <string>

namespace deruruzo::test {

// Sends WM_DELETE_WINDOW to the X window's client through `display` (empty: the one in
// $DISPLAY). Returns false when the X server cannot be reached.
bool request_close(std::uint64_t window, const std::string& display = {});

}  // namespace deruruzo::test
