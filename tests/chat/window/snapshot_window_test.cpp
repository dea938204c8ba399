// The capture window alone, its chat window replaced by a window of the
// test: each way of ending a capture (the toolbar's "完成", its "取消", Esc
// on the toolbar) reaches the parent with the capture mode it was given,
// "完成" writes the hint box as a private file in the data folder's temp
// folder and the other ends write nothing; the toolbar goes with the
// capture window.
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "chat/snapshot_wnd.h"
#include "platform/message_queue.h"
#include "platform/wm_messages.h"
#include "ui/external_object.h"
#include "util/paths.h"

#include "tests/support/main_loop.h"

namespace {

namespace fs = std::filesystem;

using testloop::RunUntil;

std::string Eval(ui::CPalvoBaseHtml* w, const std::string& js) { return w->CallScriptFunction("eval", {js}).AsText(); }

int CaptureFiles() {
    int n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(util::GetAppSubFolder("temp"), ec))
        if (e.path().filename().string().rfind("~p_", 0) == 0) ++n;
    return n;
}

// The chat window's stand-in: keeps the end message it gets.
struct Parent {
    platform::HWND hwnd = platform::kNoWindow;
    uint32_t msg = 0;
    int64_t mode = -1;
    std::string path;
    bool hasPath = false;
    Parent() {
        hwnd = platform::RegisterWindow([this](platform::Message& m) {
            msg = m.msg;
            mode = m.lParam;
            if (auto p = m.Take<std::string>()) {
                hasPath = true;
                path = *p;
            }
        });
    }
    ~Parent() { platform::UnregisterWindow(hwnd); }
};

void SendEscape(ui::CPalvoBaseHtml* w) {
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w->GetGtkWindow()));
    GdkEvent* ev = gdk_event_new(GDK_KEY_PRESS);
    ev->key.window = GDK_WINDOW(g_object_ref(gw));
    ev->key.send_event = TRUE;
    ev->key.time = GDK_CURRENT_TIME;
    ev->key.keyval = GDK_KEY_Escape;
    gdk_event_set_device(ev, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
    gtk_main_do_event(ev);
    gdk_event_free(ev);
}

TEST(SnapshotWindow, EachEndReachesTheParentWithItsModeAndOnlyDoneWritesAFile) {
    static ui::CImpIDispatch external;
    if (!ui::SharedExternal()) ui::SetSharedExternal(&external);
    struct Case {
        const char* what;
        int mode;
        std::function<void(chat::CPalvoSnapshotToolbar*)> end;
        uint32_t want;
    } cases[] = {
        {"完成", 2, [](chat::CPalvoSnapshotToolbar* t) { Eval(t, "document.getElementById('a_ok').click();1"); },
         platform::WM_SNAPSHOTDONE},
        {"取消", 0, [](chat::CPalvoSnapshotToolbar* t) { Eval(t, "document.getElementById('a_cancel').click();1"); },
         platform::WM_SNAPSHOTCANCEL},
        {"Esc on the toolbar", 1, [](chat::CPalvoSnapshotToolbar* t) { SendEscape(t); }, platform::WM_SNAPSHOTCANCEL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int before = CaptureFiles();
        Parent parent;
        auto cap = std::make_unique<chat::CPalvoSnapShot>(parent.hwnd);
        cap->m_nCaptureMode = c.mode;
        ASSERT_TRUE(cap->Create());
        ASSERT_TRUE(RunUntil([&] {
            return cap->IsFrozen() && cap->Toolbar() && cap->Toolbar()->m_bDocComplete && cap->Toolbar()->IsMapped();
        }));
        const platform::HWND toolbar = cap->Toolbar()->GetSafeHwnd();
        // The toolbar under the hint box's bottom-right corner, with its titles.
        int x = 0, y = 0, cx = 0, cy = 0;
        cap->Toolbar()->GetWindowRect(&x, &y, &cx, &cy);
        const chat::SnapRect sel = cap->Selection();
        EXPECT_EQ(sel, chat::InitialSelection(cap->m_nScreenWidth, cap->m_nScreenHeight));
        EXPECT_EQ(x, sel.right - 108);
        EXPECT_EQ(y, sel.bottom + 10);
        EXPECT_EQ(Eval(cap->Toolbar(), "$('#a_ok').attr('title')+'|'+$('#a_cancel').attr('title')"), "完成|取消");

        c.end(cap->Toolbar());
        ASSERT_TRUE(RunUntil([&] { return parent.msg != 0; }));
        EXPECT_EQ(parent.msg, c.want);
        EXPECT_EQ(parent.mode, c.mode);
        if (c.want == platform::WM_SNAPSHOTDONE) {
            ASSERT_TRUE(parent.hasPath);
            EXPECT_EQ(parent.path.rfind(util::GetAppSubFolder("temp") + "/", 0), 0u) << parent.path;
            struct stat st {};
            ASSERT_EQ(::stat(parent.path.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u);
            int w = 0, h = 0;
            ASSERT_NE(gdk_pixbuf_get_file_info(parent.path.c_str(), &w, &h), nullptr);
            EXPECT_EQ(w, 240);
            EXPECT_EQ(h, 40);
            EXPECT_EQ(CaptureFiles(), before + 1);
            fs::remove(parent.path);
        } else {
            EXPECT_FALSE(parent.hasPath);
            EXPECT_EQ(CaptureFiles(), before);
        }
        // The chat window destroys the capture window: the toolbar goes with it.
        cap.reset();
        EXPECT_TRUE(RunUntil([&] { return ui::CPalvoBaseHtml::FromHwnd(toolbar) == nullptr; }));
    }
}

}  // namespace
