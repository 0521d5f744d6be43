// The platform's own dialog for choosing one picture to open (png, jpg or jpeg, in any letter
// case). One implementation file per platform, chosen at build time. Main thread only; the
// call is modal: it returns only when the dialog has closed.
#pragma once

#include <filesystem>
#include <optional>

namespace deruruzo::gui {

// The chosen file, or nothing when the user cancelled. When no dialog can be shown at all
// (no display), writes one line to standard error and returns nothing.
std::optional<std::filesystem::path> pick_image_file();

}  // namespace deruruzo::gui
