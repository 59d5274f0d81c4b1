#pragma once
// The web view painted again whenever X uncovers part of the window.

#include <gtk/gtk.h>

namespace tavlo::shell::gtk {

// Under X without a compositing manager, whatever sat over the window (a
// tooltip, a menu, a message box) leaves its area to be painted again when
// it goes. The web view does not paint such an area by itself: it stayed a
// blank box until the window was resized. From this call on, every
// uncovering of a window of the program has the view draw itself whole once
// the main loop is idle. Nothing happens on other displays (Wayland).
void repaint_when_uncovered(GtkWidget* view);

}  // namespace tavlo::shell::gtk
