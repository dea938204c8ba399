#include "util/gtk/chooser.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/message_queue.h"

namespace util {

namespace {

// The choosers running now, the innermost last.
std::vector<GtkWidget*>& Running() {
    static std::vector<GtkWidget*> running;
    return running;
}

// The response of a path typed into the location entry and taken at once;
// RunFileChooser hands it on as GTK_RESPONSE_ACCEPT. Positive and none of
// the ids GTK's chooser checks again before it lets a response through.
constexpr int kTypedFileTaken = 1;

// The location entry's text as GTK reads it: absolute, from home ("~/"), or
// in the folder shown.
std::string TypedPath(GtkFileChooser* fc, const char* text) {
    std::string t = text ? text : "";
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.pop_back();
    if (t.empty()) return {};
    if (t[0] == '/') return t;
    if (t.rfind("~/", 0) == 0) return std::string(g_get_home_dir()) + t.substr(1);
    gchar* folder = gtk_file_chooser_get_current_folder(fc);
    std::string path = folder ? std::string(folder) + "/" + t : std::string();
    g_free(folder);
    return path;
}

// Enter on a typed name of an existing file takes it at once. GTK checks the
// name again in the background first, and a check that started while the
// folder of the name was still loading ends unanswered: the person had to
// press Enter a second time.
bool TakeTypedFile(GtkWidget* dialog, GdkEventKey* key) {
    if (key->keyval != GDK_KEY_Return && key->keyval != GDK_KEY_KP_Enter && key->keyval != GDK_KEY_ISO_Enter) return false;
    GtkFileChooser* fc = GTK_FILE_CHOOSER(dialog);
    if (gtk_file_chooser_get_action(fc) != GTK_FILE_CHOOSER_ACTION_OPEN) return false;
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(dialog));
    if (!focus || !GTK_IS_ENTRY(focus) || GTK_IS_SEARCH_ENTRY(focus)) return false;
    const std::string path = TypedPath(fc, gtk_entry_get_text(GTK_ENTRY(focus)));
    if (path.empty() || !g_file_test(path.c_str(), G_FILE_TEST_IS_REGULAR)) return false;
    gtk_dialog_response(GTK_DIALOG(dialog), kTypedFileTaken);
    return true;
}

gboolean OnKey(GtkWidget* dialog, GdkEvent* event, gpointer) {
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(dialog));
    if (focus && !gtk_widget_get_realized(focus)) gtk_widget_realize(focus);
    if (event->type == GDK_KEY_PRESS && TakeTypedFile(dialog, &event->key)) return TRUE;
    return FALSE;
}

gboolean KeepTypedText(GtkEntryCompletion*, gchar*, gpointer) { return TRUE; }

// The location entry completes a name inline once its folder has loaded,
// with the part typed when the load began: keys typed meanwhile were
// followed by a stale ending ("big.bin" became "big.binig.bin"). The entry
// keeps what was typed; Tab still completes.
void OnFocusSet(GtkWindow*, GtkWidget* widget, gpointer) {
    if (!widget || !GTK_IS_ENTRY(widget) || g_object_get_data(G_OBJECT(widget), "palvo-typed-kept")) return;
    GtkEntryCompletion* completion = gtk_entry_get_completion(GTK_ENTRY(widget));
    if (!completion) return;
    g_object_set_data(G_OBJECT(widget), "palvo-typed-kept", GINT_TO_POINTER(1));
    g_signal_connect(completion, "insert-prefix", G_CALLBACK(KeepTypedText), nullptr);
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
    // GTK would open on its "Recent" list, where nothing is to be found by
    // typing: every chooser starts at home (a save chooser keeps the name
    // and folder it was given).
    if (gtk_file_chooser_get_action(fc) != GTK_FILE_CHOOSER_ACTION_SAVE)
        gtk_file_chooser_set_current_folder(fc, g_get_home_dir());
    g_signal_connect(dialog, "key-press-event", G_CALLBACK(OnKey), nullptr);
    g_signal_connect(dialog, "key-release-event", G_CALLBACK(OnKey), nullptr);
    g_signal_connect(dialog, "map-event", G_CALLBACK(OnMapped), nullptr);
    g_signal_connect(dialog, "set-focus", G_CALLBACK(OnFocusSet), nullptr);
    platform::ModalLoopScope modal;
    Running().push_back(dialog);
    const int response = gtk_dialog_run(GTK_DIALOG(dialog));
    Running().pop_back();
    // The chooser's own answer for the typed name (its files) stays.
    return response == kTypedFileTaken ? GTK_RESPONSE_ACCEPT : response;
}

size_t RunningChooserCount() { return Running().size(); }

void CancelChoosersFrom(size_t count) {
    const std::vector<GtkWidget*> ended(Running().begin() + static_cast<std::ptrdiff_t>(std::min(count, Running().size())),
                                        Running().end());
    for (GtkWidget* dialog : ended) {
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
        // Off the screen now: its run returns only once the handlers on the
        // loop's stack above it have.
        gtk_widget_hide(dialog);
    }
}

}  // namespace util
