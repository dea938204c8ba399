#pragma once
// Widgets laid over a window's page at fixed offsets from the window's
// top-left (a call's screens over the chat page, the set-up screens over the
// main page). They are children of the window, not windows of their own:
// they go with it when it is minimised or hidden and lie under any other
// window that covers it. Input passes to the page wherever no such widget
// lies, or where one's shape leaves a hole. UI thread only.
#include <gtk/gtk.h>

namespace platform::gtk {

// The holder of the window's page (an overlay whose main child is the
// page); made on first use, with the window's child, if any, moved into it.
GtkWidget* PageHolder(GtkWindow* window);

// Lays `widget` over the window's page, on top of what lies there already.
void LayOverPage(GtkWindow* window, GtkWidget* widget);

// Puts a laid widget at (x, y) from the window's top-left with that size.
void PlaceOverPage(GtkWidget* widget, int x, int y, int width, int height);

// Puts a laid widget on top of the others over the same page.
void RaiseOverPage(GtkWidget* widget);

}  // namespace platform::gtk
