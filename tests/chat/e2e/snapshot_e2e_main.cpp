// The real program with a driver for screen captures between two clients:
// it logs in (PALVO_E2E_USER, PALVO_E2E_PWD), waits for the link to the peer
// (PALVO_E2E_PEER), opens the chat with it and plays one side
// (PALVO_E2E_ROLE):
//   snapper: starts a capture from the chat window's capture button and
//            menu, presses the right button (nothing happens), cancels it
//            with the toolbar's "取消"; a second one, with
//            every window hidden, with Esc
//            (a picture of it with its hint: PALVO_E2E_SHOT_HINT); starts a
//            third, drags
//            PALVO_E2E_DRAG ("x0 y0 x1 y1") with real pointer events
//            (XTest), keeps a picture of the overlay with its toolbar
//            (PALVO_E2E_SHOT_OVERLAY), clicks the toolbar's "完成", and
//            then double-clicks the hint box of a fourth capture, and sends
//            the two pictures that land in the input box;
//   viewer:   waits for the two pictures and reports their sizes.
// Reports "event: ..." lines.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include <gtk/gtk.h>

#include "app/palvo_app.h"
#include "chat/core/snapshot_geometry.h"
#include "chat/palvo_chat.h"
#include "chat/snapshot_wnd.h"
#include "main/chat_list.h"
#include "main/core/session.h"
#include "main/open_chat.h"
#include "main/palvo_dlg.h"
#include "model/globals.h"
#include "model/record_lists.h"
#include "tests/support/e2e_driver.h"
#include "tests/support/popup_menu_wait.h"
#include "platform/gtk/window_shot.h"
#include "ui/popup_menu.h"
#include "util/paths.h"

// X last: its macros (None, Status) clash with names of the program.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

namespace {

using e2e::Env;
using e2e::Eval;
using e2e::Event;

Display* Dpy() { return gdk_x11_display_get_xdisplay(gdk_display_get_default()); }

// Each returns once the server has handled the event, so that the next one
// (a press after a move) lands where this one left the pointer.
void MoveTo(int x, int y) {
    XTestFakeMotionEvent(Dpy(), -1, x, y, CurrentTime);
    XSync(Dpy(), False);
}

void Key(KeySym sym) {
    const KeyCode code = XKeysymToKeycode(Dpy(), sym);
    XTestFakeKeyEvent(Dpy(), code, True, CurrentTime);
    XTestFakeKeyEvent(Dpy(), code, False, CurrentTime);
    XSync(Dpy(), False);
}

void Button(unsigned button, bool down) {
    XTestFakeButtonEvent(Dpy(), button, down ? True : False, CurrentTime);
    XSync(Dpy(), False);
}

std::string Octal(unsigned v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%o", v);
    return buf;
}

// The capture files in the data folder's temp folder.
int CaptureFiles() {
    int n = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(util::GetAppSubFolder("temp"), ec))
        if (e.path().filename().string().rfind("~p_", 0) == 0) ++n;
    return n;
}

class Driver : public e2e::PeerDriver {
private:
    void Started() override {
        PeerDriver::Started();
        if (m_role.empty()) m_role = "snapper";
        std::istringstream drag(Env("PALVO_E2E_DRAG") ? Env("PALVO_E2E_DRAG") : "100 100 300 220");
        drag >> m_x0 >> m_y0 >> m_x1 >> m_y1;
    }
    chat::CPalvoSnapShot* Capture() { return Chat() ? Chat()->Snapshot().Capture() : nullptr; }
    // The overlay up with its toolbar drawn.
    bool CaptureReady() {
        chat::CPalvoSnapShot* c = Capture();
        return Awaited(c && c->IsFrozen() && c->Toolbar() && c->Toolbar()->m_bDocComplete && c->Toolbar()->IsMapped() &&
                           e2e::Painted(c->Toolbar()),
                       "the capture's overlay and toolbar");
    }
    // The capture gone, the windows back and drawn, and the input box holding
    // `pictures` pictures.
    bool CaptureEnded(bool mainBack, int pictures = 0) {
        return Awaited(!Capture() && Chat()->IsMapped() && (!mainBack || m_dlg->IsMapped()) &&
                           std::atoi(ChatEval("String(fnLocalImgCount())").c_str()) >= pictures && e2e::Painted(Chat()),
                       "the capture's end with " + std::to_string(pictures) + " pictures in the input box");
    }
    // The overlay with its toolbar on top.
    void Shot(chat::CPalvoSnapShot* cap, const char* var) {
        const char* path = Env(var);
        if (!path) return;
        GdkPixbuf* pb = shot::DrawWindows({GTK_WIDGET(cap->GetGtkWindow()), GTK_WIDGET(cap->Toolbar()->GetGtkWindow())});
        if (pb && shot::SavePng(pb, path)) Event(std::string("screenshot ") + path);
        if (pb) g_object_unref(pb);
    }
    bool Step() override {
        if (ChatSteps()) return true;
        return m_role == "snapper" ? SnapperTick() : ViewerTick();
    }

    // The capture button, then a command of its menu (mode 2, "hide this
    // window", unless told otherwise) once the menu is on the screen.
    void StartCaptureByMenu(int next, uint32_t command = chat::ID_SNAPSHOT_MODE2) {
        testsupport::WhenMenuShows([this, command](GtkWidget* menu) {
            std::string items;
            for (const ui::MenuItem& i : Chat()->Snapshot().LastMenu()) items += std::to_string(i.id) + ":" + i.text + "|";
            Event("menu " + items);
            Event(std::string("choose ") + (menu && ui::ChooseTrackedMenuItem(command) ? "ok" : "missing"));
        });
        ChatEval("document.getElementById('a_snapshot').click();1");
        Next(next);
    }

    bool SnapperTick() {
        chat::CPalvoSnapShot* cap = Capture();
        switch (m_step) {
        case 10:
            if (!Awaited(PeerTold("chat-open"), "the peer's chat window")) break;
            m_filesBefore = CaptureFiles();
            StartCaptureByMenu(11);
            break;
        case 11:
            if (!CaptureReady()) break;
            Event("capture-shown chat-mapped=" + std::string(Chat()->IsMapped() ? "1" : "0") + " mode=" +
                  std::to_string(cap->m_nCaptureMode) + " screen=" + std::to_string(cap->m_nScreenWidth) + "x" +
                  std::to_string(cap->m_nScreenHeight));
            // The right button does nothing; the toolbar's "取消" cancels.
            MoveTo(600, 600);
            Button(3, true);
            Button(3, false);
            m_rightAt = g_get_monotonic_time();
            Next(12);
            break;
        case 12:
            if (g_get_monotonic_time() - m_rightAt < 500000) break;
            Event(std::string("right-button capture-kept=") + (cap ? "1" : "0"));
            if (cap) cap->Toolbar()->OnHtmlElementClick("a_cancel");
            Next(13);
            break;
        case 13:
            if (!CaptureEnded(false)) break;
            Event("cancelled chat-mapped=" + std::string(Chat()->IsMapped() ? "1" : "0") +
                  " files-left=" + std::to_string(CaptureFiles() - m_filesBefore));
            Next(14);
            break;
        case 14:
            StartCaptureByMenu(15, chat::ID_SNAPSHOT_MODE1);
            break;
        case 15:
            if (!CaptureReady()) break;
            Event("all-hidden-capture chat-mapped=" + std::string(Chat()->IsMapped() ? "1" : "0") + " mode=" +
                  std::to_string(cap->m_nCaptureMode) + " toolbar-mapped=" + (cap->Toolbar()->IsMapped() ? "1" : "0"));
            Shot(cap, "PALVO_E2E_SHOT_HINT");
            Key(XK_Escape);
            Next(16);
            break;
        case 16:
            // The main window first, the chat windows 300 ms later.
            if (!CaptureEnded(true)) break;
            Event("esc-cancelled chat-mapped=" + std::string(Chat()->IsMapped() ? "1" : "0") +
                  " main-mapped=" + (m_dlg->IsMapped() ? "1" : "0") +
                  " files-left=" + std::to_string(CaptureFiles() - m_filesBefore));
            Next(20);
            break;
        case 20:
            StartCaptureByMenu(21);
            break;
        case 21:
            if (!CaptureReady()) break;
            {
                int w = 0, h = 0;
                cap->Toolbar()->GetWindowRect(&m_toolbarX, &m_toolbarY, &w, &h);
                const chat::SnapRect s = cap->Selection();
                Event("initial-selection " + std::to_string(s.left) + "," + std::to_string(s.top) + "," +
                      std::to_string(s.right) + "," + std::to_string(s.bottom) + " hint-gone=" +
                      (cap->HintGone() ? "1" : "0"));
            }
            MoveTo(m_x0, m_y0);
            Next(22);
            break;
        // The drag: press, three moves, release; one step a tick.
        case 22: Button(1, true); Next(23); break;
        case 23: MoveTo((m_x0 + m_x1) / 2, (m_y0 + m_y1) / 2); Next(24); break;
        case 24: MoveTo(m_x1 + 40, m_y1 + 30); Next(25); break;
        case 25: MoveTo(m_x1, m_y1); Next(26); break;
        case 26: Button(1, false); Next(27); break;
        case 27: {
            // The release places the toolbar at the selection's corner.
            int tx = 0, ty = 0, tw = 0, th = 0;
            cap->Toolbar()->GetWindowRect(&tx, &ty, &tw, &th);
            if (!Awaited((tx != m_toolbarX || ty != m_toolbarY) && e2e::Painted(cap->Toolbar()),
                         "the toolbar placed at the drag's end"))
                break;
            const chat::SnapRect s = cap->Selection();
            Event("selection " + std::to_string(s.left) + "," + std::to_string(s.top) + "," + std::to_string(s.right) +
                  "," + std::to_string(s.bottom) + " toolbar=" + std::to_string(tx) + "," + std::to_string(ty) + "," +
                  std::to_string(tw) + "x" + std::to_string(th) + " hint-gone=" + (cap->HintGone() ? "1" : "0") +
                  " titles=" + Eval(cap->Toolbar(), "$('#a_ok').attr('title')+'|'+$('#a_cancel').attr('title')"));
            Shot(cap, "PALVO_E2E_SHOT_OVERLAY");
            // "完成" with the pointer: the middle of the first link.
            const std::string r = Eval(cap->Toolbar(),
                                       "var r=document.getElementById('a_ok').getBoundingClientRect();"
                                       "Math.round(r.left+r.width/2)+' '+Math.round(r.top+r.height/2)");
            std::istringstream in(r);
            int ox = 0, oy = 0;
            in >> ox >> oy;
            MoveTo(tx + ox, ty + oy);
            Next(28);
            break;
        }
        case 28: Button(1, true); Next(29); break;
        case 29: Button(1, false); Next(30); break;
        case 30: {
            if (!CaptureEnded(false, 1)) break;
            const std::string file = ChatEval("$('#local_textbox img[filepath]').attr('filepath')||''");
            struct stat st {};
            const bool there = !file.empty() && ::stat(file.c_str(), &st) == 0;
            int w = 0, h = 0;
            if (there) gdk_pixbuf_get_file_info(file.c_str(), &w, &h);
            const std::string temp = util::GetAppSubFolder("temp") + "/";
            Event("input-picture count=" + ChatEval("String(fnLocalImgCount())") + " size=" + std::to_string(w) + "x" +
                  std::to_string(h) + " mode=" + (there ? Octal(st.st_mode & 0777) : "none") +
                  " in-temp=" + (file.rfind(temp, 0) == 0 ? "1" : "0") + " chat-mapped=" + (Chat()->IsMapped() ? "1" : "0") +
                  " files-new=" + std::to_string(CaptureFiles() - m_filesBefore));
            Next(40);
            break;
        }
        // A double click without a drag takes the hint box as it is.
        case 40:
            StartCaptureByMenu(41);
            break;
        case 41:
            if (!CaptureReady()) break;
            {
                const chat::SnapRect s = cap->Selection();
                MoveTo((s.left + s.right) / 2, (s.top + s.bottom) / 2);
            }
            Next(42);
            break;
        // Both clicks at once: a slow tick must not split them into two single clicks.
        case 42:
            Button(1, true);
            Button(1, false);
            Button(1, true);
            Button(1, false);
            Next(44);
            break;
        case 44: {
            if (!CaptureEnded(false, 2)) break;
            const std::string file = ChatEval("$('#local_textbox img[filepath]').eq(1).attr('filepath')||''");
            int w = 0, h = 0;
            if (!file.empty()) gdk_pixbuf_get_file_info(file.c_str(), &w, &h);
            Event("double-click-picture count=" + ChatEval("String(fnLocalImgCount())") + " size=" + std::to_string(w) +
                  "x" + std::to_string(h) + " files-new=" + std::to_string(CaptureFiles() - m_filesBefore));
            e2e::SaveWindowShot(Chat(), Env("PALVO_E2E_SHOT_INPUT"));
            ChatEval("document.getElementById('ok_btn').click();1");
            Event("sent");
            Next(31);
            break;
        }
        case 31:
            // The peer fetches the pictures from here.
            if (!Awaited(PeerTold("pictures-shown"), "the pictures shown on the peer")) break;
            Finish();
            return false;
        }
        return true;
    }

    bool ViewerTick() {
        switch (m_step) {
        case 10: {
            const std::string n = ChatEval(
                "var i=$('#remote_textbox_inner .external_img').filter(function(){return this.complete&&this.naturalWidth>0;});"
                "i.length==2?i.map(function(){return this.naturalWidth+'x'+this.naturalHeight;}).get().join('|'):''");
            if (n.empty()) break;
            Event("picture-shown " + n);
            Tell("pictures-shown");
            Next(11);
            break;
        }
        case 11:
            if (!Awaited(e2e::Painted(Chat()), "the pictures drawn")) break;
            e2e::SaveWindowShot(Chat(), Env("PALVO_E2E_SHOT_RECEIVED"));
            Finish();
            return false;
        }
        return true;
    }

    int m_x0 = 0, m_y0 = 0, m_x1 = 0, m_y1 = 0;
    int m_filesBefore = 0;
    int64_t m_rightAt = 0;
    int m_toolbarX = 0, m_toolbarY = 0;
};

}  // namespace

int main() {
    static Driver driver;
    return e2e::RunProgram(driver);
}
