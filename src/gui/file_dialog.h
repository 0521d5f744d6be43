// The platform's own dialog for choosing one picture to open (png, jpg or jpeg, in any letter
// case). One implementation file per platform, chosen at build time. Main thread only; the
// call is modal: it returns only when the dialog has closed.
#pragma once

#include <filesystem>
#include <optional>

struct SDL_Window;

namespace deruruzo::gui {

// Call once at the start, before any other thread runs: settles, in the process environment,
// what the dialog will need later (GTK's settings are kept in memory where no session bus
// could store them, instead of failing with a warning for each one).
void prepare_file_dialogs();

// The chosen file, or nothing when the user cancelled. When no dialog can be shown at all
// (no display), writes one line to standard error and returns nothing. The dialog belongs to
// `owner` (may be null): it opens over it, focused, and stays above it while open, also when
// `owner` is an always-on-top window.
std::optional<std::filesystem::path> pick_image_file(SDL_Window* owner);

}  // namespace deruruzo::gui
