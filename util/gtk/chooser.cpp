#include "util/gtk/chooser.h"

#include <algorithm>

#include "platform/message_queue.h"

namespace util {

namespace {

gboolean OnKey(GtkWidget* dialog, GdkEvent*, gpointer) {
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(dialog));
    if (focus && !gtk_widget_get_realized(focus)) gtk_widget_realize(focus);
    return FALSE;
}

// After the window manager has placed the chooser (its frame is known then).
gboolean OnMapped(GtkWidget* dialog, GdkEvent*, gpointer) {
    GdkWindow* win = gtk_widget_get_window(dialog);
    if (!win) return FALSE;
    GdkRectangle frame{};
    gdk_window_get_frame_extents(win, &frame);
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(win), win);
    if (!monitor) return FALSE;
    GdkRectangle wa{};
    gdk_monitor_get_workarea(monitor, &wa);
    ScreenRect was{frame.x, frame.y, frame.width, frame.height};
    // A chooser remembered larger than this screen shrinks to fit it.
    if (frame.width > wa.width || frame.height > wa.height) {
        int w = 0, h = 0;
        gtk_window_get_size(GTK_WINDOW(dialog), &w, &h);
        const int fw = std::min(frame.width, wa.width), fh = std::min(frame.height, wa.height);
        gtk_window_resize(GTK_WINDOW(dialog), std::max(1, w - (frame.width - fw)), std::max(1, h - (frame.height - fh)));
        was.w = fw;
        was.h = fh;
    }
    const ScreenRect to = KeepInsideArea(was, {wa.x, wa.y, wa.width, wa.height});
    if (to.x != was.x || to.y != was.y) {
        int x = 0, y = 0;
        gtk_window_get_position(GTK_WINDOW(dialog), &x, &y);
        gtk_window_move(GTK_WINDOW(dialog), x + to.x - was.x, y + to.y - was.y);
    }
    return FALSE;
}

}  // namespace

ScreenRect KeepInsideArea(const ScreenRect& frame, const ScreenRect& area) {
    ScreenRect r = frame;
    r.x = std::max(area.x, std::min(frame.x, area.x + area.w - frame.w));
    r.y = std::max(area.y, std::min(frame.y, area.y + area.h - frame.h));
    return r;
}

int RunFileChooser(GtkWidget* dialog) {
    GtkFileChooser* fc = GTK_FILE_CHOOSER(dialog);
    if (gtk_file_chooser_get_action(fc) == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER ||
        gtk_file_chooser_get_action(fc) == GTK_FILE_CHOOSER_ACTION_CREATE_FOLDER)
        gtk_file_chooser_set_current_folder(fc, g_get_home_dir());
    g_signal_connect(dialog, "key-press-event", G_CALLBACK(OnKey), nullptr);
    g_signal_connect(dialog, "key-release-event", G_CALLBACK(OnKey), nullptr);
    g_signal_connect(dialog, "map-event", G_CALLBACK(OnMapped), nullptr);
    platform::ModalLoopScope modal;
    return gtk_dialog_run(GTK_DIALOG(dialog));
}

}  // namespace util
