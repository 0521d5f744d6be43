// The GTK file filter of the picture dialog, apart so it can be checked without a display.
// Main thread (GTK's); the caller owns the returned filter's floating reference.
#pragma once

#include <gtk/gtk.h>

namespace deruruzo::gui {

// A filter named "image" that accepts *.png, *.jpg and *.jpeg in any letter case.
GtkFileFilter* make_image_filter();

}  // namespace deruruzo::gui
