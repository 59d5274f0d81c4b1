#include "shell/gtk/repaint.h"

#include <gdk/gdkx.h>
#include <X11/Xlib.h>

namespace tavlo::shell::gtk {

namespace {

struct Repaint {
  GtkWidget* view;
  bool queued = false;
};

GdkFilterReturn on_x_event(GdkXEvent* native, GdkEvent*, gpointer data) {
  auto* repaint = static_cast<Repaint*>(data);
  const XEvent* event = static_cast<const XEvent*>(native);
  // The last of a run of exposures; one redraw covers them all.
  if (event->type != Expose || event->xexpose.count != 0 || repaint->queued) return GDK_FILTER_CONTINUE;
  repaint->queued = true;
  g_idle_add(
      +[](gpointer p) -> gboolean {
        auto* r = static_cast<Repaint*>(p);
        r->queued = false;
        gtk_widget_queue_draw(r->view);
        return G_SOURCE_REMOVE;
      },
      repaint);
  return GDK_FILTER_CONTINUE;
}

}  // namespace

void repaint_when_uncovered(GtkWidget* view) {
  if (!GDK_IS_X11_DISPLAY(gtk_widget_get_display(view))) return;
  // Lives as long as the view, which lives until the process ends.
  gdk_window_add_filter(nullptr, &on_x_event, new Repaint{view});
}

}  // namespace tavlo::shell::gtk
