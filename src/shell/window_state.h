// The main window's remembered geometry: its text form, the file it lives in, and the rule
// that brings a saved rectangle back onto the displays that are connected now. Pure
// functions and plain values, used on the main thread only.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"
#include "shell/rect.h"

namespace deruruzo::shell {

// Name of the state file inside the data directory.
inline constexpr std::string_view kWindowStateFile = "window-state.txt";

// The smallest main window, in points, that a user can still find on the screen and grab to
// move or resize: a saved state below it comes back at least this large.
inline constexpr int kMinWindowWidth = 160;
inline constexpr int kMinWindowHeight = 120;

// The text form: "x", "y", "width", "height", one "key value" line each. Returns nothing
// when the text is not a complete, sane state (a corrupt file then means default placement).
std::optional<Rect> parse_window_state(std::string_view text);
std::string format_window_state(const Rect& rect);

// Reads the file; nothing when it is missing, unreadable, oversized or corrupt.
std::optional<Rect> load_window_state(const std::filesystem::path& file);
// Replaces the file atomically (AtomicFile), so a crash never leaves half a file behind. The
// file is 0644 less the umask; the error names the failed step and the system's reason.
Result<void> save_window_state(const std::filesystem::path& file, const Rect& rect);

// Where a window saved at `saved` goes now. `displays` are the usable bounds of the connected
// displays, the primary first. The size grows to the minimum above and shrinks to fit its
// display; a window that would not show enough of itself on any display is centred on the
// primary one.
Rect place_on_displays(const Rect& saved, std::span<const Rect> displays);

}  // namespace deruruzo::shell
