// The page window's life on a real X display: hidden until loaded, fade-in,
// border window and drag frame following the window, deferred close.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "tests/ui/ui_test_support.h"
#include "ui/img_border.h"
#include "ui/wnd_frame.h"

namespace {

using uitest::RunUntil;

struct Opened {
    uitest::TestWindow* w = nullptr;
    bool deleted = false;
    ~Opened() {
        if (!deleted && w) {
            platform::PostMessage(w->GetSafeHwnd(), platform::WM_CLOSEHTML);
            RunUntil([&] { return deleted; });
        }
    }
};

// Records the mapped state at the moment the page completes.
struct Watched : uitest::TestWindow {
    using TestWindow::TestWindow;
    void OnDocumentComplete(const std::string& url) override {
        mapped_at_complete = IsMapped() ? 1 : 0;
        TestWindow::OnDocumentComplete(url);
    }
    int mapped_at_complete = -1;
};

TEST(BaseHtml, InvisibleUntilThePageIsCompleteThenFadesInAtTheFirstTick) {
    ui::CImpIDispatch ext;
    Opened o;
    auto* w = new Watched("plain.html", &ext, true);
    o.w = w;
    w->deleted_flag = &o.deleted;
    w->Create(ui::IDD_PALVO_DIALOG, platform::kNoWindow);
    w->ShowWindow(ui::SW_SHOW);
    EXPECT_FALSE(w->IsMapped());
    // What the window shows at the moment it is mapped.
    struct AtMap {
        int alpha = -1;
        gint64 when = 0;
        Watched* w = nullptr;
    } at_map;
    at_map.w = w;
    g_signal_connect(w->GetGtkWindow(), "map", G_CALLBACK(+[](GtkWidget*, gpointer p) {
                         auto* a = static_cast<AtMap*>(p);
                         if (a->when) return;  // the first time only
                         a->alpha = a->w->LayeredAlpha();
                         a->when = g_get_monotonic_time();
                     }),
                     &at_map);
    ASSERT_TRUE(RunUntil([&] { return w->IsMapped(); }));
    EXPECT_EQ(w->mapped_at_complete, 0);
    EXPECT_EQ(at_map.alpha, 2);
    ASSERT_TRUE(RunUntil([&] { return w->LayeredAlpha() != 2; }));
    // 98 percent is alpha 249, reached in one step about 100 ms after the show.
    EXPECT_EQ(w->LayeredAlpha(), 249);
    EXPECT_GE(g_get_monotonic_time() - at_map.when, 50000);  // not at once: at the 100 ms tick
    EXPECT_FALSE(w->IsTimerRunning(ui::TIMER_FADEIN));
}

TEST(BaseHtml, BorderWindowFollowsTheWindowIncludingNegativePositions) {
    ui::CImpIDispatch ext;
    Opened o;
    o.w = uitest::OpenTestWindow("plain.html", &ext);
    o.w->deleted_flag = &o.deleted;
    auto* w = o.w;
    ASSERT_TRUE(RunUntil([&] { return w->BorderDlg() != nullptr; }));
    ui::CImgBorderDlg* b = w->BorderDlg();
    EXPECT_EQ(b->PosX(), 100 - 46);
    EXPECT_EQ(b->PosY(), 100 - 46);
    EXPECT_GT(b->Width(), 0);

    w->MoveWindow(300, 200, 320, 240);
    RunUntil([] { return false; }, 100);
    EXPECT_EQ(b->PosX(), 254);
    EXPECT_EQ(b->PosY(), 154);

    w->MoveWindow(10, 20, 320, 240);
    EXPECT_EQ(b->PosX(), -36);
    EXPECT_EQ(b->PosY(), -26);

    // While a popup menu is open the border stays; the next sync tick puts it back.
    ui::g_bPopupMenuOpen = 1;
    w->MoveWindow(400, 300, 320, 240);
    EXPECT_EQ(b->PosX(), -36);
    ui::g_bPopupMenuOpen = 0;
    EXPECT_TRUE(RunUntil([&] { return b->PosX() == 354 && b->PosY() == 254; }));
}

TEST(BaseHtml, CloseIsDeferredThroughThePostedMessageAndTheWindowDeletesItself) {
    ui::CImpIDispatch ext;
    Opened o;
    o.w = uitest::OpenTestWindow("plain.html", &ext, 2);
    o.w->deleted_flag = &o.deleted;
    platform::HWND h = o.w->GetSafeHwnd();
    EXPECT_EQ(ui::ChatWindowList.size(), 1u);
    o.w->RequestClose(0);
    EXPECT_FALSE(o.deleted);
    ASSERT_TRUE(RunUntil([&] { return o.deleted; }));
    EXPECT_FALSE(platform::IsWindow(h));
    EXPECT_TRUE(ui::ChatWindowList.empty());
}

TEST(BaseHtml, ChatWindowsKeepTheirLastActiveMark) {
    ui::CImpIDispatch ext;
    Opened a, b;
    a.w = uitest::OpenTestWindow("plain.html", &ext, 2, false);
    a.w->deleted_flag = &a.deleted;
    b.w = uitest::OpenTestWindow("plain.html", &ext, 2, false);
    b.w->deleted_flag = &b.deleted;
    ASSERT_EQ(ui::ChatWindowList.size(), 2u);
    EXPECT_EQ(ui::ChatWindowList[0], a.w);

    b.w->OnActivate(ui::WA_CLICKACTIVE);
    EXPECT_EQ(b.w->m_bLastActive, 1);
    EXPECT_EQ(a.w->m_bLastActive, 0);
    a.w->OnActivate(ui::WA_ACTIVE);
    EXPECT_EQ(a.w->m_bLastActive, 1);
    EXPECT_EQ(b.w->m_bLastActive, 0);

    // A click on the main window clears every mark.
    ui::CImpIDispatch ext2;
    Opened m;
    m.w = uitest::OpenTestWindow("plain.html", &ext2, 1, false);
    m.w->deleted_flag = &m.deleted;
    m.w->OnActivate(ui::WA_CLICKACTIVE);
    EXPECT_EQ(a.w->m_bLastActive, 0);
    EXPECT_EQ(b.w->m_bLastActive, 0);
}

// Real pointer input through the XTEST extension.
struct Pointer {
    void Move(int x, int y) { uitest::FakePointerMove(x, y); }
    void Button(bool down) { uitest::FakeLeftButton(down); }
};

TEST(BaseHtml, DragByWinmoveElementMovesWindowAndBorderThroughTheFrame) {
    ui::CImpIDispatch ext;
    Opened o;
    o.w = uitest::OpenTestWindow("bridge.html", &ext);
    o.w->deleted_flag = &o.deleted;
    auto* w = o.w;
    w->m_bDragEnabled = 1;
    ASSERT_TRUE(RunUntil([&] { return w->IsMapped() && w->BorderDlg(); }));
    uitest::RunFor(300);

    Pointer p;
    p.Move(150, 115);  // on the "winmove" bar at the window's top
    uitest::RunFor(100);
    p.Button(true);
    ASSERT_TRUE(RunUntil([&] { return w->WndFrame() != nullptr; }));
    ui::CPalvoWndFrame* f = w->WndFrame();
    for (int i = 1; i <= 5; ++i) {
        p.Move(150 + 20 * i, 115 + 10 * i);
        uitest::RunFor(30);
    }
    ASSERT_TRUE(RunUntil([&] { return f->m_nCurLeft == 200 && f->m_nCurTop == 150; }))
        << f->m_nCurLeft << "," << f->m_nCurTop;
    // The window itself stays until the button is released.
    EXPECT_EQ(w->m_ptLastPos.x, 100);
    p.Button(false);
    ASSERT_TRUE(RunUntil([&] { return w->WndFrame() == nullptr; }));
    EXPECT_EQ(w->m_ptLastPos.x, 200);
    EXPECT_EQ(w->m_ptLastPos.y, 150);
    EXPECT_EQ(w->BorderDlg()->PosX(), 154);
    EXPECT_EQ(w->BorderDlg()->PosY(), 104);
    EXPECT_TRUE(RunUntil(
        [&] {
            int x = 0, y = 0;
            gdk_window_get_root_origin(gtk_widget_get_window(GTK_WIDGET(w->GetGtkWindow())), &x, &y);
            return x == 200 && y == 150;
        },
        3000));
}

TEST(BaseHtml, DragReleasedInPlaceDoesNotMoveTheWindow) {
    ui::CImpIDispatch ext;
    Opened o;
    o.w = uitest::OpenTestWindow("bridge.html", &ext);
    o.w->deleted_flag = &o.deleted;
    auto* w = o.w;
    w->m_bDragEnabled = 1;
    ASSERT_TRUE(RunUntil([&] { return w->IsMapped(); }));
    uitest::RunFor(300);
    Pointer p;
    p.Move(130, 110);
    uitest::RunFor(100);
    p.Button(true);
    ASSERT_TRUE(RunUntil([&] { return w->WndFrame() != nullptr; }));
    p.Button(false);
    ASSERT_TRUE(RunUntil([&] { return w->WndFrame() == nullptr; }));
    EXPECT_EQ(w->m_ptLastPos.x, 100);
    EXPECT_EQ(w->m_ptLastPos.y, 100);
}

}  // namespace

namespace {

TEST(BaseHtml, CancelClosesOnlyWindowsOwnedByAnotherPageWindow) {
    ui::CImpIDispatch ext;
    Opened owner, owned, top;
    owner.w = uitest::OpenTestWindow("plain.html", &ext, 0, false);
    owner.w->deleted_flag = &owner.deleted;

    owned.w = new uitest::TestWindow("plain.html", &ext, false);
    owned.w->deleted_flag = &owned.deleted;
    owned.w->Create(ui::IDD_PALVO_DIALOG, owner.w->GetSafeHwnd());
    ASSERT_TRUE(RunUntil([&] { return owned.w->m_bDocComplete != 0; }));

    // Owned by the main window: Esc and the window manager's close do nothing.
    platform::HWND saved = platform::Windows().g_hMainWnd;
    platform::Windows().g_hMainWnd = owner.w->GetSafeHwnd();
    owned.w->OnCancel();
    uitest::RunFor(100);
    EXPECT_FALSE(owned.deleted);
    platform::Windows().g_hMainWnd = saved;

    owned.w->OnCancel();
    EXPECT_TRUE(RunUntil([&] { return owned.deleted; }));
    EXPECT_FALSE(owner.deleted);
}

// Opens a window of `kind` on the plain page into `o`, which sees it go.
void OpenPlain(Opened& o, ui::CImpIDispatch& ext, int kind) {
    o.w = uitest::OpenTestWindow("plain.html", &ext, kind);
    o.w->deleted_flag = &o.deleted;
}

// The window is the program's main window while this lives.
struct AsMainWindow {
    platform::HWND saved = platform::Windows().g_hMainWnd;
    explicit AsMainWindow(const Opened& main) { platform::Windows().g_hMainWnd = main.w->GetSafeHwnd(); }
    ~AsMainWindow() { platform::Windows().g_hMainWnd = saved; }
};

TEST(BaseHtml, ClosingAChatWindowGivesTheFocusToTheMarkedOneElseTheMainWindow) {
    ui::CImpIDispatch ext;
    Opened main, a, b;
    OpenPlain(main, ext, 1);
    AsMainWindow asMain(main);
    OpenPlain(a, ext, 2);
    a.w->MoveWindow(500, 100, 320, 240);
    OpenPlain(b, ext, 2);
    b.w->MoveWindow(500, 400, 320, 240);
    ASSERT_TRUE(RunUntil([&] { return main.w->IsMapped() && a.w->IsMapped() && b.w->IsMapped(); }));
    auto active = [](uitest::TestWindow* w) { return gtk_window_is_active(w->GetGtkWindow()) != 0; };

    // Activating a chat window marks it; activating the main window without
    // a click keeps the mark.
    ui::ForceForeground(b.w->GetSafeHwnd());
    ASSERT_TRUE(RunUntil([&] { return active(b.w); }));
    ui::ForceForeground(a.w->GetSafeHwnd());
    ASSERT_TRUE(RunUntil([&] { return active(a.w); }));
    EXPECT_EQ(a.w->m_bLastActive, 1);
    EXPECT_EQ(b.w->m_bLastActive, 0);
    ui::ForceForeground(main.w->GetSafeHwnd());
    ASSERT_TRUE(RunUntil([&] { return active(main.w); }));
    b.w->RequestClose(0);
    ASSERT_TRUE(RunUntil([&] { return b.deleted; }));
    EXPECT_TRUE(RunUntil([&] { return active(a.w); }));

    a.w->RequestClose(0);
    ASSERT_TRUE(RunUntil([&] { return a.deleted; }));
    EXPECT_TRUE(RunUntil([&] { return active(main.w); }));
}

// The window that would get the focus after a chat window closes is hidden
// (the main window in the tray, a chat window set aside): it stays off the
// screen, where it takes no clicks and is in no window list.
TEST(BaseHtml, ClosingAChatWindowLeavesAHiddenWindowHidden) {
    struct Case {
        const char* name;
        bool mark_other_chat;  // else the main window is next
    };
    for (const Case& c : {Case{"main window hidden", false}, Case{"marked chat window hidden", true}}) {
        SCOPED_TRACE(c.name);
        ui::CImpIDispatch ext;
        Opened main, other, closing;
        OpenPlain(main, ext, 1);
        AsMainWindow asMain(main);
        OpenPlain(closing, ext, 2);
        uitest::TestWindow* next = main.w;
        if (c.mark_other_chat) {
            OpenPlain(other, ext, 2);
            ASSERT_TRUE(RunUntil([&] { return other.w->IsMapped(); }));
            ui::ForceForeground(other.w->GetSafeHwnd());
            ASSERT_TRUE(RunUntil([&] { return gtk_window_is_active(other.w->GetGtkWindow()) != 0; }));
            ASSERT_EQ(other.w->m_bLastActive, 1);
            next = other.w;
        }
        ASSERT_TRUE(RunUntil([&] { return main.w->IsMapped() && closing.w->IsMapped(); }));
        next->HideWindow();
        ASSERT_FALSE(next->IsMapped());

        closing.w->RequestClose(0);
        ASSERT_TRUE(RunUntil([&] { return closing.deleted; }));
        // The focus is handed on in the close itself; a present maps at once.
        EXPECT_FALSE(next->IsMapped());
        EXPECT_EQ(next->m_bShown, 0);
    }
}

}  // namespace
