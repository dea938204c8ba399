#pragma once
// Pictures of the program's own windows (the window tests, the test control). Each window is
// drawn into an image by GTK itself and a web view in it by its page's own
// snapshot, so whatever lies on top of it on the screen (another client's
// window, a test's cover) cannot spoil the picture, and no compositor or
// server backing store is needed. Taking one runs the main context until the
// pages' snapshots arrive.
#include <string>
#include <vector>

#include <gtk/gtk.h>

namespace shot {

// The toplevel's own pixels at its allocated size; null while it is not
// realized. The caller unrefs the result.
GdkPixbuf* DrawWindow(GtkWidget* toplevel);

// The toplevel with what lies over it of its own: the popups transient for
// it or for such a popup (a call's screens and self view) that lie within
// it, in their stacking order, clipped to its rectangle. Null while it is not realized.
GdkPixbuf* DrawWindowWithPopups(GtkWidget* toplevel);

// The toplevels drawn at their places on the screen, relative to each other,
// into one picture that covers them all (transparent between them); null when
// none is drawable. The first window is drawn first, later ones on top.
GdkPixbuf* DrawWindows(const std::vector<GtkWidget*>& toplevels);

// The same for a given rectangle of the screen: each toplevel is drawn where
// it lies within `area`, the rest stays transparent.
GdkPixbuf* DrawWindowsIn(const std::vector<GtkWidget*>& toplevels, const GdkRectangle& area);

// True when rows [y0, y1) of the picture hold a single colour.
bool RowsOneColour(const GdkPixbuf* pb, int y0, int y1);

// Counts the pixels of the picture that have exactly this colour.
int CountColour(const GdkPixbuf* pb, guchar r, guchar g, guchar b);

// Writes the picture as a PNG; false when it could not.
bool SavePng(GdkPixbuf* pb, const std::string& path);

}  // namespace shot
