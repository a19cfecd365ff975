#pragma once
// The window's icon from the images built into the program.

#include <gtk/gtk.h>

namespace parlix::desktop {

// Sets the built-in icon images on window (the window manager picks a size);
// the icon name "parlix" still lets an installed theme icon take over.
void setWindowIcon(GtkWindow* window);

}  // namespace parlix::desktop
