#include "app/test_control.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <json/json.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "chat/av_chatbox.h"
#include "chat/call_media.h"
#include "chat/core/call_state.h"
#include "chat/parts/call.h"
#include "chat/parts/conference.h"
#include "chat/parts/conference_video.h"
#include "chat/palvo_chat.h"
#include "chat/session_history.h"
#include "chat/snapshot_wnd.h"
#include "main/av_setup_controller.h"
#include "main/main_faces.h"
#include "main/core/session.h"
#include "main/img_viewer.h"
#include "main/info_window.h"
#include "main/notice_dlg.h"
#include "main/palvo_dlg.h"
#include "main/space_window.h"
#include "media/devices/view/call_screen.h"
#include "model/globals.h"
#include "model/record_lists.h"
#include "net/engine_runtime.h"
#include "platform/gtk/run_on_ui.h"
#include "platform/gtk/window_shot.h"
#include "platform/message_queue.h"
#include "ui/base_html.h"
#include "ui/popup_menu.h"
#include "ui/window_list.h"

// Last: X11's macros (Bool, None) would break the headers above.
#include <gdk/gdkx.h>

namespace app {

namespace {

struct Client {
    std::string in;
    guint source = 0;
    bool closed = false;
};

int g_listenFd = -1;
guint g_listenSource = 0;
std::string g_path;
std::map<int, std::unique_ptr<Client>> g_clients;
// Eval and shot run the main loop while they wait for the page: a request
// read meanwhile waits for the one in hand.
bool g_busy = false;

// Up on the screen as the X server has it. GTK counts a window mapped from its
// own request; a window manager puts it up later (on a loaded machine up to
// seconds later), and a click aimed at it meanwhile lands on what lies below.
bool Viewable(GdkWindow* gw) {
    if (!gw) return false;
    GdkDisplay* d = gdk_window_get_display(gw);
    if (!GDK_IS_X11_DISPLAY(d)) return gdk_window_is_viewable(gw);
    XWindowAttributes a {};
    gdk_x11_display_error_trap_push(d);
    const Status got = XGetWindowAttributes(GDK_DISPLAY_XDISPLAY(d), GDK_WINDOW_XID(gw), &a);
    gdk_x11_display_error_trap_pop_ignored(d);
    return got && a.map_state == IsViewable;
}

// The main window, or null while there is none.
mainwnd::CPalvoDlg* MainDlg() {
    return dynamic_cast<mainwnd::CPalvoDlg*>(ui::CPalvoBaseHtml::FromHwnd(platform::Windows().g_hMainWnd));
}

// The session's call routes, or fresh ones (every count 0) without them.
std::shared_ptr<chat::CallRoutes> SessionRoutes() {
    mainwnd::CPalvoDlg* dlg = MainDlg();
    std::shared_ptr<chat::CallRoutes> routes = dlg ? dlg->Calls()->routes : nullptr;
    return routes ? routes : std::make_shared<chat::CallRoutes>();
}

std::string KindOf(ui::CPalvoBaseHtml* w, int64_t* key) {
    *key = 0;
    if (dynamic_cast<mainwnd::CPalvoDlg*>(w)) return "main";
    if (auto* c = dynamic_cast<chat::CPalvoChat*>(w)) {
        *key = c->ConversationKey();
        if (c->Conference()) return "conference";
        return c->Crowd() ? "crowd" : "chat";
    }
    if (dynamic_cast<chat::CPalvoAVChatbox*>(w)) return "chatbox";
    if (dynamic_cast<chat::CPalvoSnapshotToolbar*>(w)) return "snapshot";
    if (dynamic_cast<mainwnd::InfoWindow*>(w)) return "info";
    if (dynamic_cast<mainwnd::SpaceWindow*>(w)) return "space";
    if (dynamic_cast<mainwnd::CPalvoImgViewer*>(w)) return "viewer";
    if (dynamic_cast<mainwnd::CPalvoNotice*>(w)) return "notice";
    return "other";
}

Json::Value Windows() {
    Json::Value list(Json::arrayValue);
    for (ui::CPalvoBaseHtml* w : ui::AllPageWindows()) {
        Json::Value v;
        int64_t key = 0;
        v["win"] = Json::UInt64(w->GetSafeHwnd());
        v["kind"] = KindOf(w, &key);
        v["key"] = Json::Int64(key);
        GtkWindow* g = w->GetGtkWindow();
        const char* title = g ? gtk_window_get_title(g) : nullptr;
        v["title"] = title ? title : "";
        GdkWindow* gw = g ? gtk_widget_get_window(GTK_WIDGET(g)) : nullptr;
        v["xid"] = Json::UInt64(gw ? GDK_WINDOW_XID(gw) : 0);
        // Where the window really is on the screen (what a click must aim at).
        int x = 0, y = 0, cx = 0, cy = 0;
        if (gw) {
            gdk_window_get_origin(gw, &x, &y);
            cx = gdk_window_get_width(gw);
            cy = gdk_window_get_height(gw);
        }
        v["x"] = x;
        v["y"] = y;
        // The window stands where the program last put it: a window being
        // moved (the main window after the login) is still on its way.
        int px = 0, py = 0, pcx = 0, pcy = 0;
        w->GetWindowRect(&px, &py, &pcx, &pcy);
        v["placed"] = gw && px == x && py == y;
        v["width"] = cx;
        v["height"] = cy;
        v["loaded"] = w->m_bDocComplete != 0;
        // A drag by the title bar is under way (its frame follows the pointer).
        v["dragging"] = w->WndFrame() != nullptr;
        // Shown is the program's part, mapped the window manager's as well.
        v["shown"] = w->IsMapped();
        v["mapped"] = w->IsMapped() && Viewable(gw);
        // The layered alpha the program gave the window (0 to 255).
        v["alpha"] = w->LayeredAlpha();
        if (auto* c = dynamic_cast<chat::CPalvoChat*>(w); c && c->CallState())
            v["call"] = chat::ToString(c->CallState()->Machine().State());
        list.append(v);
    }
    return list;
}

ui::CPalvoBaseHtml* WindowOf(const Json::Value& req) {
    return ui::CPalvoBaseHtml::FromHwnd(static_cast<platform::HWND>(req["win"].asUInt64()));
}

Json::Value Fail(const std::string& why) {
    Json::Value r;
    r["ok"] = false;
    r["error"] = why;
    return r;
}

Json::Value Shot(ui::CPalvoBaseHtml* w) {
    GdkPixbuf* pb = w->GetGtkWindow() ? shot::DrawWindowWithPopups(GTK_WIDGET(w->GetGtkWindow())) : nullptr;
    if (!pb) return Fail("not drawable");
    // When the pixels were taken (monotonic), for the age of what they show.
    const gint64 drawn = g_get_monotonic_time();
    gchar* png = nullptr;
    gsize size = 0;
    const bool saved = gdk_pixbuf_save_to_buffer(pb, &png, &size, "png", nullptr, nullptr);
    g_object_unref(pb);
    if (!saved) return Fail("no picture");
    gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(png), size);
    g_free(png);
    Json::Value r;
    r["ok"] = true;
    r["png"] = text;
    r["drawn_us"] = Json::Int64(drawn);
    g_free(text);
    return r;
}

// A rectangle in screen coordinates: [x, y, width, height].
Json::Value RectOf(const media::devices::Rect& rc) {
    Json::Value v(Json::arrayValue);
    for (int32_t n : {rc.x, rc.y, rc.width, rc.height}) v.append(n);
    return v;
}

// Where a GTK window is on the screen, as [x, y, width, height]; null when
// it is not up.
Json::Value ScreenRectOf(GtkWidget* widget) {
    GdkWindow* gw = widget ? gtk_widget_get_window(gtk_widget_get_toplevel(widget)) : nullptr;
    if (!gw || !Viewable(gw)) return Json::Value();
    int x = 0, y = 0;
    gdk_window_get_origin(gw, &x, &y);
    return RectOf({x, y, gdk_window_get_width(gw), gdk_window_get_height(gw)});
}

// Where a widget laid over a window's page is on the screen, as [x, y,
// width, height]; null when it is not shown (hidden, or its window minimised).
Json::Value LaidRectOf(GtkWidget* widget) {
    GtkWidget* top = widget ? gtk_widget_get_toplevel(widget) : nullptr;
    // The toplevel's own X window only: asking for the widget's would make
    // its window a native one, which draws apart from the page.
    if (!top || !gtk_widget_is_toplevel(top) || !gtk_widget_get_mapped(widget) || !Viewable(gtk_widget_get_window(top)))
        return Json::Value();
    int ox = 0, oy = 0, x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(top), &ox, &oy);
    if (!gtk_widget_translate_coordinates(widget, top, 0, 0, &x, &y)) return Json::Value();
    return RectOf({ox + x, oy + y, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget)});
}

// The first label under a menu item (its text as shown, mnemonic marks gone).
std::string LabelOf(GtkWidget* w) {
    if (GTK_IS_LABEL(w)) return gtk_label_get_text(GTK_LABEL(w));
    if (!GTK_IS_CONTAINER(w)) return {};
    std::string text;
    GList* children = gtk_container_get_children(GTK_CONTAINER(w));
    for (GList* l = children; l && text.empty(); l = l->next) text = LabelOf(GTK_WIDGET(l->data));
    g_list_free(children);
    return text;
}

// The tracked menu's items on the screen: [{text, rect}], separators left
// out.
Json::Value MenuItemsOf(GtkWidget* menu) {
    Json::Value items(Json::arrayValue);
    GdkWindow* gw = menu ? gtk_widget_get_window(gtk_widget_get_toplevel(menu)) : nullptr;
    if (!gw || !Viewable(gw)) return items;
    int ox = 0, oy = 0;
    gdk_window_get_origin(gw, &ox, &oy);
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* l = children; l; l = l->next) {
        GtkWidget* w = GTK_WIDGET(l->data);
        if (GTK_IS_SEPARATOR_MENU_ITEM(w) || !gtk_widget_get_visible(w)) continue;
        int x = 0, y = 0;
        gtk_widget_translate_coordinates(w, gtk_widget_get_toplevel(menu), 0, 0, &x, &y);
        GtkAllocation a{};
        gtk_widget_get_allocation(w, &a);
        Json::Value item;
        item["text"] = LabelOf(w);
        item["rect"] = RectOf({ox + x, oy + y, a.width, a.height});
        items.append(item);
    }
    g_list_free(children);
    return items;
}

// The popup menu being tracked (with its items), and the device set-up
// screens over the main window.
Json::Value Overlays() {
    Json::Value r;
    r["ok"] = true;
    r["menu"] = ScreenRectOf(ui::TrackedPopupMenu());
    r["menu_items"] = MenuItemsOf(ui::TrackedPopupMenu());
    if (mainwnd::CPalvoDlg* dlg = MainDlg()) {
        const auto& av = dlg->Get<mainwnd::AvSetupController>();
        r["camera"] = LaidRectOf(av.CameraWidget());
        r["meter"] = LaidRectOf(av.MeterWidget());
    }
    return r;
}

Json::Value Call(ui::CPalvoBaseHtml* w) {
    auto* c = dynamic_cast<chat::CPalvoChat*>(w);
    if (!c || !c->CallState()) return Fail("no call part");
    chat::CallPart* call = c->CallState();
    Json::Value r;
    r["ok"] = true;
    r["state"] = chat::ToString(call->Machine().State());
    r["session"] = chat::TheAvSession().Current() != nullptr;
    r["media"] = call->Media() != nullptr;
    if (chat::CallMedia* m = call->Media()) {
        r["pictures"] = Json::UInt64(m->VideoOut().Pictures());
        r["shown"] = Json::UInt64(m->VideoOut().Shown());
        r["picture_width"] = m->VideoOut().LastWidth();
    }
    // The desktop kept from idling while the call runs.
    r["keeps_awake"] = call->Screen() && call->Screen()->KeepsAwake();
    if (media::devices::CallScreen* s = call->Screen(); s && s->Mode() != media::devices::ScreenMode::Audio) {
        r["remote_large"] = s->RemoteLarge();
        r["screen"] = RectOf(s->ScreenRect());
        if (s->GetSelfView()) r["self_view"] = RectOf(s->GetSelfView()->WindowRect());
    }
    // The speech boxes, as "win" of the windows list.
    if (chat::CPalvoAVChatbox* box = call->ChatboxSelf()) r["chatbox_self"] = Json::UInt64(box->GetSafeHwnd());
    if (chat::CPalvoAVChatbox* box = call->ChatboxPeer()) r["chatbox_peer"] = Json::UInt64(box->GetSafeHwnd());
    return r;
}

Json::Value Conference(const Json::Value& req) {
    mainwnd::CPalvoDlg* dlg = MainDlg();
    chat::CPalvoChat* w = dlg ? dlg->Faces().conference->CurrentConferenceWindow() : nullptr;
    chat::ConferencePart* conf = w ? w->Conference() : nullptr;
    if (!conf) return Fail("no conference");
    Json::Value r;
    r["ok"] = true;
    r["win"] = Json::UInt64(w->GetSafeHwnd());
    r["finished"] = conf->Finished();
    r["media"] = conf->MediaRunning();
    // The desktop kept from idling while the conference is attended.
    r["keeps_awake"] = conf->OwnScreen() && conf->OwnScreen()->KeepsAwake();
    r["mixed_seconds"] = Json::UInt64(SessionRoutes()->MixedAudioFrames());
    r["early_seconds"] = Json::UInt64(SessionRoutes()->EarlyAudioFrames());
    Json::Value present(Json::arrayValue), tiles(Json::objectValue);
    for (int64_t id : conf->PresentAttenders()) {
        present.append(Json::Int64(id));
        Json::Value t;
        t["pictures"] = Json::UInt64(SessionRoutes()->ConferenceTilePictures(id));
        if (chat::ConferenceVideo* v = conf->VideoScreens(); v && v->TileOf(id)) t["rect"] = RectOf(v->TileOf(id)->ScreenRect());
        tiles[std::to_string(id)] = t;
    }
    r["present"] = present;
    r["tiles"] = tiles;
    // The tiles as the window shows them, in their order, whoever they are
    // of; and the own camera's self view.
    Json::Value shown(Json::arrayValue);
    if (chat::ConferenceVideo* v = conf->VideoScreens()) {
        for (int i = 0; i < 4; ++i)
            if (media::devices::CallScreen* t = v->TileAt(i)) {
                Json::Value s;
                s["id"] = Json::Int64(t->AttenderId());
                s["rect"] = RectOf(t->ScreenRect());
                shown.append(s);
            }
        if (v->OwnScreen() && v->OwnScreen()->GetSelfView())
            r["self_view"] = RectOf(v->OwnScreen()->GetSelfView()->WindowRect());
    }
    r["shown_tiles"] = shown;
    // Pictures received from attenders asked about, present or gone.
    Json::Value of(Json::objectValue);
    for (const Json::Value& id : req["attenders"])
        of[std::to_string(id.asInt64())] = Json::UInt64(SessionRoutes()->ConferenceTilePictures(id.asInt64()));
    r["pictures_of"] = of;
    return r;
}

Json::Value State(const Json::Value& req) {
    Json::Value r;
    r["ok"] = true;
    r["logged_in"] = mainwnd::g_bLoggedIn.load() != 0;
    r["user"] = Json::Int64(model::Session().g_n64UserID.load());
    r["heard_seconds"] = Json::UInt64(SessionRoutes()->RoutedAudioFrames());
    // The engine's own port, where the servers are told it is.
    mainwnd::CPalvoDlg* dlg = MainDlg();
    r["port"] = dlg ? dlg->EngineRt().State().g_nPortLocal.load() : 0;
    // Whether an engine thread (starting, at the gate or in its loop) is left.
    r["engine_running"] = dlg && net::IsMsgEngineRunning(dlg->EngineRt());
    // The exit asked for, and past its waits for work still on its way.
    r["exit_asked"] = dlg && dlg->IsExitAsked();
    r["exiting"] = dlg && dlg->IsExiting();
    {
        // Texts not delivered yet: the exit hands them to the service.
        std::lock_guard lock(model::g_csGlobal);
        r["pending"] = Json::UInt64(model::Lists().g_vecPendingMsgs.size());
    }
    Json::Value contacts(Json::objectValue);
    for (const Json::Value& id : req["contacts"]) {
        const model::ContactRecord c = model::GetContactCopy(id.asInt64());
        Json::Value v;
        v["online"] = c.m_bOnline != 0;
        v["linked"] = c.m_bLinked != 0;
        v["status_info"] = c.m_strStatusInfo;
        // This user screens the contact (its one-to-one messages are dropped).
        v["screened"] = c.m_bScreenToPeer != 0;
        contacts[std::to_string(id.asInt64())] = v;
    }
    r["contacts"] = contacts;
    // The conferences held (created, joined or invited to): id and creator.
    Json::Value conferences(Json::arrayValue);
    for (const chat::ConferenceRecord& c : chat::Conferences().Records()) {
        Json::Value v;
        v["id"] = Json::UInt64(c.m_nConfID);
        v["creator"] = Json::Int64(c.m_n64CreatorID);
        conferences.append(v);
    }
    r["conferences"] = conferences;
    // Records in the history files of the crowds asked about.
    Json::Value crowdHistory(Json::objectValue);
    for (const Json::Value& id : req["crowds"]) {
        std::vector<model::MessageRecord> all;
        chat::CrowdHistory().ReadHistory(id.asInt64(), 0, all, false, true, nullptr, 0);
        crowdHistory[std::to_string(id.asInt64())] = Json::UInt64(all.size());
    }
    r["crowd_history"] = crowdHistory;
    return r;
}

Json::Value Handle(const std::string& line) {
    Json::Value req;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    if (!reader->parse(line.data(), line.data() + line.size(), &req, &errors) || !req.isObject())
        return Fail("not a JSON object");
    const std::string cmd = req["cmd"].asString();
    if (cmd == "windows") {
        Json::Value r;
        r["ok"] = true;
        r["windows"] = Windows();
        return r;
    }
    if (cmd == "state") return State(req);
    if (cmd == "conference") return Conference(req);
    if (cmd == "overlays") return Overlays();
    ui::CPalvoBaseHtml* w = WindowOf(req);
    if (cmd != "eval" && cmd != "shot" && cmd != "call") return Fail("unknown command");
    if (!w) return Fail("no such window");
    if (cmd == "shot") return Shot(w);
    if (cmd == "call") return Call(w);
    if (!w->m_bDocComplete) return Fail("page not loaded");
    Json::Value r;
    r["ok"] = true;
    r["value"] = w->CallScriptFunction("eval", {req["js"].asString()}).AsText();
    return r;
}

void Send(int fd, const Json::Value& answer) {
    Json::StreamWriterBuilder b;
    b["indentation"] = "";
    b["emitUTF8"] = true;
    const std::string text = Json::writeString(b, answer) + "\n";
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

void CloseClient(int fd) {
    auto it = g_clients.find(fd);
    if (it == g_clients.end()) return;
    if (it->second->source) g_source_remove(it->second->source);
    ::close(fd);
    g_clients.erase(it);
}

// Serves every whole line the clients have sent, also those read while
// another request was in hand (nothing more may come on their connections).
void ServeLines() {
    g_busy = true;
    for (bool served = true; served;) {
        served = false;
        for (auto& [fd, c] : g_clients) {
            const size_t end = c->in.find('\n');
            if (end == std::string::npos) continue;
            const std::string line = c->in.substr(0, end);
            c->in.erase(0, end + 1);
            Send(fd, Handle(line));
            served = true;
            // A request may have closed clients: the map is walked afresh.
            break;
        }
    }
    g_busy = false;
    // Clients that hung up meanwhile.
    std::vector<int> gone;
    for (const auto& [fd, c] : g_clients)
        if (c->closed && !c->source) gone.push_back(fd);
    for (int fd : gone) CloseClient(fd);
}

gboolean OnClientReadable(gint fd, GIOCondition, gpointer) {
    Client* c = g_clients.at(fd).get();
    char buf[65536];
    const ssize_t n = ::recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
    if (n > 0) c->in.append(buf, static_cast<size_t>(n));
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) c->closed = true;
    if (g_busy || platform::InPageWait()) {
        // The request in hand finishes first, then this one; a closed client
        // stops being watched. Inside the program's wait for a page it waits
        // for the step in hand: served there, it would see the step half done
        // (a list with its first rows only).
        if (!g_busy) platform::RunOnUi([] {
            if (!g_busy) ServeLines();
        });
        if (!c->closed) return G_SOURCE_CONTINUE;
        c->source = 0;
        return G_SOURCE_REMOVE;
    }
    ServeLines();
    // Ours may have gone while the lines were served.
    auto it = g_clients.find(fd);
    if (it == g_clients.end() || it->second.get() != c) return G_SOURCE_REMOVE;
    if (!c->closed) return G_SOURCE_CONTINUE;
    c->source = 0;
    CloseClient(fd);
    return G_SOURCE_REMOVE;
}

gboolean OnListenReadable(gint fd, GIOCondition, gpointer) {
    const int cfd = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (cfd < 0) return G_SOURCE_CONTINUE;
    auto c = std::make_unique<Client>();
    c->source = g_unix_fd_add(cfd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), OnClientReadable, nullptr);
    g_clients[cfd] = std::move(c);
    return G_SOURCE_CONTINUE;
}

}  // namespace

void StartTestControl() {
    const char* path = std::getenv("PALVO_TEST_CONTROL");
    if (!path || !*path || g_listenFd >= 0) return;
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    if (std::strlen(path) >= sizeof(addr.sun_path)) {
        std::fprintf(stderr, "PALVO_TEST_CONTROL: path too long\n");
        return;
    }
    std::strcpy(addr.sun_path, path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    // Owner only from the moment it exists.
    const mode_t old = ::umask(077);
    const int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    ::umask(old);
    if (bound != 0 || ::chmod(path, 0600) != 0 || ::listen(fd, 4) != 0) {
        std::fprintf(stderr, "PALVO_TEST_CONTROL: cannot listen at %s: %s\n", path, std::strerror(errno));
        ::close(fd);
        return;
    }
    g_listenFd = fd;
    g_path = path;
    g_listenSource = g_unix_fd_add(fd, G_IO_IN, OnListenReadable, nullptr);
}

void StopTestControl() {
    if (g_listenFd < 0) return;
    while (!g_clients.empty()) CloseClient(g_clients.begin()->first);
    g_source_remove(g_listenSource);
    ::close(g_listenFd);
    ::unlink(g_path.c_str());
    g_listenFd = -1;
}

}  // namespace app
