// A window closed while its border window and drag frame are alive takes
// both with it: nothing leaks, no signal or timer reaches the freed object.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>

#include "platform/timers.h"
#include "tests/ui/ui_test_support.h"
#include "ui/img_border.h"
#include "ui/wnd_frame.h"

namespace {

using uitest::RunFor;
using uitest::RunUntil;

// The window itself as the screen shows it.
bool SaveWindowPicture(GtkWindow* win, const std::string& name) {
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(win));
    if (!gw) return false;
    const int w = gdk_window_get_width(gw), h = gdk_window_get_height(gw);
    GdkPixbuf* pb = gdk_pixbuf_get_from_window(gw, 0, 0, w, h);
    if (!pb) return false;
    const std::string dir = std::string(PALVO_SOURCE_DIR) + "/tests/artifacts";
    g_mkdir_with_parents(dir.c_str(), 0755);
    const bool ok = gdk_pixbuf_save(pb, (dir + "/" + name).c_str(), "png", nullptr, nullptr);
    g_object_unref(pb);
    return ok;
}

TEST(WindowLifetime, ClosingWithBorderAndDragFrameAliveFreesBoth) {
    ui::CImpIDispatch ext;
    bool deleted = false;
    uitest::TestWindow* w = uitest::OpenTestWindow("bridge.html", &ext);
    w->deleted_flag = &deleted;
    w->m_bDragEnabled = 1;
    ASSERT_TRUE(RunUntil([&] { return w->IsMapped() && w->BorderDlg(); }));
    ASSERT_TRUE(RunUntil([&] { return !w->IsTimerRunning(ui::TIMER_FADEIN); }));
    RunFor(300);
    EXPECT_TRUE(SaveWindowPicture(w->GetGtkWindow(), "ui_window_before_close.png"));

    // The drag frame appears on the button press and stays while it is held.
    uitest::FakePointerMove(150, 115);
    RunFor(100);
    uitest::FakeLeftButton(true);
    ASSERT_TRUE(RunUntil([&] { return w->WndFrame() != nullptr; }));

    GtkWidget* border = w->BorderDlg()->Widget();
    GtkWidget* frame = w->WndFrame()->Widget();
    GtkWidget* window = GTK_WIDGET(w->GetGtkWindow());
    ASSERT_TRUE(border && frame && window);
    g_object_add_weak_pointer(G_OBJECT(border), reinterpret_cast<gpointer*>(&border));
    g_object_add_weak_pointer(G_OBJECT(frame), reinterpret_cast<gpointer*>(&frame));
    g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&window));
    const platform::HWND h = w->GetSafeHwnd();

    platform::PostMessage(h, platform::WM_CLOSEHTML);
    ASSERT_TRUE(RunUntil([&] { return deleted; }));
    // The pointer goes on moving and the button comes up after the window
    // is gone: nothing reaches the freed frame or window.
    uitest::FakePointerMove(180, 140);
    RunFor(50);
    uitest::FakeLeftButton(false);
    RunFor(300);

    EXPECT_FALSE(platform::IsWindow(h));
    EXPECT_EQ(border, nullptr) << "the border window outlived its window";
    EXPECT_EQ(frame, nullptr) << "the drag frame outlived its window";
    EXPECT_EQ(window, nullptr);
}

// The object deleted without its window having been destroyed first (as
// the program does at exit): signals and timers go with it.
TEST(WindowLifetime, DeletingTheObjectDisconnectsItsSignals) {
    ui::CImpIDispatch ext;
    const size_t timers_before = platform::ActiveTimerCount();
    bool deleted = false;
    uitest::TestWindow* w = uitest::OpenTestWindow("plain.html", &ext);
    w->deleted_flag = &deleted;
    ASSERT_TRUE(RunUntil([&] { return w->IsMapped() && w->BorderDlg(); }));
    GtkWidget* border = w->BorderDlg()->Widget();
    g_object_add_weak_pointer(G_OBJECT(border), reinterpret_cast<gpointer*>(&border));
    delete w;
    EXPECT_TRUE(deleted);
    RunFor(200);
    EXPECT_EQ(border, nullptr);
    EXPECT_EQ(platform::ActiveTimerCount(), timers_before);
}

}  // namespace
