#include "util/gtk/chooser.h"

namespace util {

namespace {

gboolean OnKey(GtkWidget* dialog, GdkEvent*, gpointer) {
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(dialog));
    if (focus && !gtk_widget_get_realized(focus)) gtk_widget_realize(focus);
    return FALSE;
}

}  // namespace

int RunFileChooser(GtkWidget* dialog) {
    g_signal_connect(dialog, "key-press-event", G_CALLBACK(OnKey), nullptr);
    g_signal_connect(dialog, "key-release-event", G_CALLBACK(OnKey), nullptr);
    return gtk_dialog_run(GTK_DIALOG(dialog));
}

}  // namespace util
