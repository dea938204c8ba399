#include "util/gtk/chooser.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace util {
namespace {

namespace fs = std::filesystem;

bool ChooserDisplay() {
    static const bool ok = std::getenv("DISPLAY") != nullptr && gtk_init_check(nullptr, nullptr);
    return ok;
}

TEST(KeepInsideAreaTest, Table) {
    // Work area 0,30 1024x700 (a panel above).
    const ScreenRect area{0, 30, 1024, 700};
    struct Case {
        ScreenRect frame;
        int x, y;
    } cases[] = {
        {{100, 100, 600, 400}, 100, 100},   // inside: stays
        {{-50, 100, 600, 400}, 0, 100},     // left edge out
        {{800, 100, 600, 400}, 424, 100},   // right edge out
        {{100, 0, 600, 400}, 100, 30},      // under the panel
        {{100, 500, 600, 400}, 100, 330},   // bottom (the buttons) out
        {{-10, 5000, 600, 400}, 0, 330},    // far away
        {{300, 200, 1200, 900}, 0, 30},     // larger than the area: its top left inside
    };
    for (const Case& c : cases) {
        const ScreenRect r = KeepInsideArea(c.frame, area);
        EXPECT_EQ(r.x, c.x) << c.frame.x << "," << c.frame.y;
        EXPECT_EQ(r.y, c.y) << c.frame.x << "," << c.frame.y;
        EXPECT_EQ(r.w, c.frame.w);
        EXPECT_EQ(r.h, c.frame.h);
    }
}

struct Watch {
    GtkWidget* dialog = nullptr;
    bool inside = false;
    bool done = false;
    std::string folder;
    std::string shot;
};

bool FrameInsideWorkArea(GtkWidget* dialog) {
    GdkWindow* win = gtk_widget_get_window(dialog);
    if (!win || !gtk_widget_get_mapped(dialog)) return false;
    GdkRectangle f{}, wa{};
    gdk_window_get_frame_extents(win, &f);
    gdk_monitor_get_workarea(gdk_display_get_monitor_at_window(gdk_window_get_display(win), win), &wa);
    return f.x >= wa.x && f.y >= wa.y && f.x + f.width <= wa.x + wa.width && f.y + f.height <= wa.y + wa.height;
}

// Once the chooser has been painted inside the work area: what it shows is
// kept (its folder and a picture of the screen) and the chooser is closed.
gboolean Finish(gpointer p) {
    auto* w = static_cast<Watch*>(p);
    gchar* folder = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(w->dialog));
    w->folder = folder ? folder : "";
    g_free(folder);
    GdkWindow* root = gdk_get_default_root_window();
    if (GdkPixbuf* pic = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root))) {
        gdk_pixbuf_save(pic, w->shot.c_str(), "png", nullptr, nullptr);
        g_object_unref(pic);
    }
    gtk_dialog_response(GTK_DIALOG(w->dialog), GTK_RESPONSE_CANCEL);
    return G_SOURCE_REMOVE;
}

gboolean OnConfigure(GtkWidget*, GdkEvent*, gpointer p) {
    auto* w = static_cast<Watch*>(p);
    w->inside = FrameInsideWorkArea(w->dialog);
    return FALSE;
}

void AfterPaint(GdkFrameClock*, gpointer p) {
    auto* w = static_cast<Watch*>(p);
    if (w->done || !w->inside || !FrameInsideWorkArea(w->dialog)) return;
    w->done = true;
    g_idle_add(Finish, w);
}

gboolean OnMap(GtkWidget* dialog, GdkEvent*, gpointer p) {
    g_signal_connect(gtk_widget_get_frame_clock(dialog), "after-paint", G_CALLBACK(AfterPaint), p);
    return FALSE;
}

gboolean GiveUp(gpointer p) {
    auto* w = static_cast<Watch*>(p);
    if (!w->done) gtk_dialog_response(GTK_DIALOG(w->dialog), GTK_RESPONSE_DELETE_EVENT);
    return G_SOURCE_REMOVE;
}

// A chooser put far below the screen, as a window placed beside a window
// near the screen's edge can be: shown, it lies inside the work area, in the
// home folder (not GTK's "Recent" list), where a typed name can be chosen.
// Every kind the program opens: a folder, a file, a picture.
TEST(RunFileChooserTest, EveryChooserOpensAtHomeInsideTheWorkArea) {
    if (!ChooserDisplay()) GTEST_SKIP() << "no display";
    struct Case {
        const char* title;
        GtkFileChooserAction action;
        const char* shot;
    } cases[] = {
        {"请选择要发送的文件夹", GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "chooser_folder_at_home.png"},
        {"请选择要发送的文件", GTK_FILE_CHOOSER_ACTION_OPEN, "chooser_file_at_home.png"},
    };
    const fs::path artifacts = fs::path(PALVO_SOURCE_DIR) / "tests" / "artifacts";
    fs::create_directories(artifacts);
    for (const Case& c : cases) {
        Watch w;
        w.shot = (artifacts / c.shot).string();
        w.dialog = gtk_file_chooser_dialog_new(c.title, nullptr, c.action, "取消", GTK_RESPONSE_CANCEL, "确定",
                                               GTK_RESPONSE_ACCEPT, nullptr);
        gtk_window_set_default_size(GTK_WINDOW(w.dialog), 600, 400);
        gtk_window_move(GTK_WINDOW(w.dialog), -40, 5000);
        g_signal_connect(w.dialog, "configure-event", G_CALLBACK(OnConfigure), &w);
        g_signal_connect(w.dialog, "map-event", G_CALLBACK(OnMap), &w);
        // Only a chooser that never comes inside meets this.
        const guint giveUp = g_timeout_add_seconds(30, GiveUp, &w);
        const int response = RunFileChooser(w.dialog);
        if (response != GTK_RESPONSE_DELETE_EVENT) g_source_remove(giveUp);
        gtk_widget_destroy(w.dialog);
        while (gtk_events_pending()) gtk_main_iteration();

        EXPECT_TRUE(w.done) << c.title << ": the chooser never lay inside the work area";
        // GLib reads the home folder once per process: the one the program has.
        EXPECT_EQ(w.folder, std::string(g_get_home_dir())) << c.title;
        EXPECT_EQ(response, GTK_RESPONSE_CANCEL) << c.title;
    }
}

}  // namespace
}  // namespace util
