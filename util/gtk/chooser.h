// Running a file chooser dialog modally.
#pragma once

#include <gtk/gtk.h>

#include <cstddef>

namespace util {

struct ScreenRect {
    int x = 0, y = 0, w = 0, h = 0;
};

// gtk_dialog_run for a file chooser. Ctrl+L, or a typed path, moves the
// chooser's focus to its location entry, which GTK realizes only at the next
// frame: a key that comes in between would go to a widget not realized, and
// GTK drops it with a critical on the console. The entry is realized first.
// Every chooser but a save chooser starts in the home folder: GTK would
// start it in its recent files, where nothing typed can be chosen. A typed
// name of an existing file is taken with one Enter, as typed. Once shown, the chooser is
// moved back inside its monitor's work area when it sticks out (and shrunk
// to it when GTK remembered it larger).
int RunFileChooser(GtkWidget* dialog);

// How many RunFileChooser calls are running now, one inside another.
size_t RunningChooserCount();
// Ends the running choosers after the first `count` as cancelled (their
// RunFileChooser answers GTK_RESPONSE_CANCEL) and takes them off the screen.
void CancelChoosersFrom(size_t count);

// Where a window's frame goes to lie inside the area: moved the least, its
// top left corner inside when the frame is larger than the area.
ScreenRect KeepInsideArea(const ScreenRect& frame, const ScreenRect& area);

}  // namespace util
