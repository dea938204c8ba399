// Running a file chooser dialog modally.
#pragma once

#include <gtk/gtk.h>

namespace util {

// gtk_dialog_run for a file chooser. Ctrl+L, or a typed path, moves the
// chooser's focus to its location entry, which GTK realizes only at the next
// frame: a key that comes in between would go to a widget not realized, and
// GTK drops it with a critical on the console. The entry is realized first.
int RunFileChooser(GtkWidget* dialog);

}  // namespace util
