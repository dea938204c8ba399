#include "ui/base_html.h"

#include <algorithm>
#include <gtk/gtk.h>
#include <json/json.h>
#include <map>
#include <memory>
#include <webkit2/webkit2.h>

#include "platform/gtk/json_quote.h"
#include "platform/gtk/page_layer.h"
#include "platform/gtk/run_on_ui.h"
#include "platform/gtk/web_host.h"
#include "platform/timers.h"
#include "ui/external_object.h"
#include "ui/img_border.h"
#include "ui/window_list.h"
#include "ui/wnd_frame.h"
#include "util/gtk/chooser.h"
#include "util/json.h"

namespace ui {

std::vector<CPalvoBaseHtml*> ChatWindowList;
int g_bPopupMenuOpen = 0;
void (*g_pfnPageWindowKey)(CPalvoBaseHtml&, unsigned, bool, bool) = nullptr;
const int g_nDefaultOpacity = 98;

namespace {

CImpIDispatch* g_pSharedExternal = nullptr;

std::map<HWND, CPalvoBaseHtml*>& Windows() {
    static std::map<HWND, CPalvoBaseHtml*> m;
    return m;
}

std::vector<WindowWatch*>& Watches() {
    static std::vector<WindowWatch*> watches;
    return watches;
}

}  // namespace

WindowWatch::WindowWatch(const CPalvoBaseHtml& w) : m_pWnd(&w), m_nChoosersBefore(util::RunningChooserCount()) {
    Watches().push_back(this);
}

WindowWatch::~WindowWatch() { std::erase(Watches(), this); }

int AlphaFromPercent(int nPercent) { return std::min(nPercent, 100) * 255 / 100; }

void SetSharedExternal(CImpIDispatch* pExternal) { g_pSharedExternal = pExternal; }
CImpIDispatch* SharedExternal() { return g_pSharedExternal; }

namespace {
std::map<std::string, PageNoteFn>& PageNotes() {
    static std::map<std::string, PageNoteFn> notes;
    return notes;
}
}  // namespace

bool RegisterPageNote(const std::string& name, PageNoteFn fn) { return PageNotes().emplace(name, std::move(fn)).second; }

void DeliverPageNote(CPalvoBaseHtml* w, const std::string& name, const std::string& text) {
    if (!w || !w->m_bDocComplete) return;
    auto it = PageNotes().find(name);
    if (it != PageNotes().end()) it->second(*w, text);
}

void InstallPageBridge() {
    static bool done = false;
    if (done) return;
    done = true;
    platform::gtk::SetPageCallHandler([](uint64_t page_id, std::string_view name, std::string_view args) {
        CPalvoBaseHtml* w = CPalvoBaseHtml::FromPageId(page_id);
        CImpIDispatch* ext = w ? w->GetExternal() : nullptr;
        if (!ext) return std::string("{}");
        // GetExternal counts a reference for the page; a single call keeps none.
        ext->Release();
        return ext->InvokeJson(name, args);
    });
    platform::gtk::SetPageDragHandler([](uint64_t page_id) {
        if (CPalvoBaseHtml* w = CPalvoBaseHtml::FromPageId(page_id); w && w->m_bDragEnabled) w->StartWindowDrag();
    });
    platform::gtk::SetPageNoteHandler([](uint64_t page_id, std::string_view name, std::string_view text) {
        CPalvoBaseHtml* w = CPalvoBaseHtml::FromPageId(page_id);
        if (!w || !w->GetWebView() || !platform::gtk::IsOwnUrl(webkit_web_view_get_uri(w->GetWebView()))) return;
        DeliverPageNote(w, std::string(name), std::string(text));
    });
    platform::gtk::SetPageClickHandler([](uint64_t page_id, std::string_view ids_json) {
        CPalvoBaseHtml* w = CPalvoBaseHtml::FromPageId(page_id);
        // Only the page a window loaded itself, and only once it is complete
        // (the map binds to the elements of a complete document).
        if (!w || !w->m_bDocComplete || !w->GetWebView() || !platform::gtk::IsOwnUrl(webkit_web_view_get_uri(w->GetWebView())))
            return;
        Json::Value ids;
        if (!util::ParseJson(std::string(ids_json), ids) || !ids.isArray()) return;
        const HWND h = w->GetSafeHwnd();
        // The click bubbles: every bound element on the way up, innermost
        // first, as long as the window lives.
        for (const Json::Value& id : ids) {
            CPalvoBaseHtml* cur = CPalvoBaseHtml::FromHwnd(h);
            if (!cur || cur != w || !id.isString()) break;
            cur->OnHtmlElementClick(id.asString());
        }
    });
}

// GTK signal trampolines.
struct BaseHtmlSignals {
    // WebKit's own work runs while a page call waits; what it tells the
    // window is handled after that wait, as any handler of ours.
    template <typename F>
    static bool Later(WebKitWebView* v, gpointer self, F fn) {
        if (!platform::InPageWait()) return false;
        const HWND h = static_cast<CPalvoBaseHtml*>(self)->GetSafeHwnd();
        g_object_ref(v);
        platform::RunOnUi([h, v, fn] {
            CPalvoBaseHtml* w = CPalvoBaseHtml::FromHwnd(h);
            if (w && w->GetWebView() == v) fn(w);
            g_object_unref(v);
        });
        return true;
    }
    static void OnLoadChanged(WebKitWebView* v, WebKitLoadEvent ev, gpointer self) {
        if (Later(v, self, [v, ev](CPalvoBaseHtml* w) { OnLoadChanged(v, ev, w); })) return;
        auto* w = static_cast<CPalvoBaseHtml*>(self);
        if (ev == WEBKIT_LOAD_STARTED) w->m_bLoadFailed = false;
        // A failed load still finishes, on an error page that is not ours.
        if (ev != WEBKIT_LOAD_FINISHED || w->m_bLoadFailed) return;
        const char* uri = webkit_web_view_get_uri(v);
        if (w->m_bReloading) {
            // The window is placed and shown already: only the page's state
            // comes back.
            w->m_bReloading = false;
            w->CPalvoBaseHtml::OnDocumentComplete(uri ? uri : "");
            w->OnPageReloaded();
            return;
        }
        w->OnDocumentComplete(uri ? uri : "");
    }
    static gboolean OnLoadFailed(WebKitWebView* v, WebKitLoadEvent ev, gchar* uri, GError* err, gpointer self) {
        if (platform::InPageWait()) {
            std::shared_ptr<GError> e(err ? g_error_copy(err) : nullptr, [](GError* x) { if (x) g_error_free(x); });
            std::string u = uri ? uri : "";
            Later(v, self, [v, ev, u, e](CPalvoBaseHtml* w) { OnLoadFailed(v, ev, const_cast<gchar*>(u.c_str()), e.get(), w); });
            return TRUE;
        }
        // A page that cannot load is never filled and never shown.
        auto* w = static_cast<CPalvoBaseHtml*>(self);
        w->m_bDocComplete = 0;
        w->m_bLoadFailed = true;
        if (w->m_bReloading) {
            // A load we replaced ourselves is no failure; any other one counts
            // as the page ending again.
            if (!g_error_matches(err, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED))
                w->OnWebProcessEnded(std::string("page load failed: ") + (err ? err->message : ""));
            return TRUE;
        }
        w->OnPageLoadFailed();
        return TRUE;
    }
    static void OnWebProcessTerminated(WebKitWebView* v, WebKitWebProcessTerminationReason reason, gpointer self) {
        if (Later(v, self, [v, reason](CPalvoBaseHtml* w) { OnWebProcessTerminated(v, reason, w); })) return;
        const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                          : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "out of memory"
                                                                               : "terminated";
        static_cast<CPalvoBaseHtml*>(self)->OnWebProcessEnded(why);
    }
    static gboolean OnContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
        return TRUE;
    }
    static gboolean OnKeyPress(GtkWidget*, GdkEventKey* ev, gpointer self) {
        auto* w = static_cast<CPalvoBaseHtml*>(self);
        if (g_pfnPageWindowKey) g_pfnPageWindowKey(*w, ev->keyval, (ev->state & GDK_CONTROL_MASK) != 0, true);
        // The browser never sees Ctrl or function keys: no print, find,
        // reload, new window, select-all, paste or undo of its own in any
        // page. A chat window's input edits with them through the program
        // (its key hook above); every other field takes its paste menu.
        if ((ev->state & GDK_CONTROL_MASK) || ev->keyval == GDK_KEY_Control_L || ev->keyval == GDK_KEY_Control_R ||
            (ev->keyval >= GDK_KEY_F1 && ev->keyval <= GDK_KEY_F24))
            return TRUE;
        if (ev->keyval == GDK_KEY_Escape) w->OnCancel();
        return FALSE;
    }
    static gboolean OnKeyRelease(GtkWidget*, GdkEventKey* ev, gpointer self) {
        if (g_pfnPageWindowKey)
            g_pfnPageWindowKey(*static_cast<CPalvoBaseHtml*>(self), ev->keyval, (ev->state & GDK_CONTROL_MASK) != 0,
                               false);
        return FALSE;
    }
    static gboolean OnButtonPress(GtkWidget*, GdkEventButton*, gpointer self) {
        static_cast<CPalvoBaseHtml*>(self)->m_nLastPressTime = g_get_monotonic_time();
        return FALSE;
    }
    static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer self) {
        static_cast<CPalvoBaseHtml*>(self)->OnWindowManagerClose();
        return TRUE;
    }
    static gboolean OnConfigure(GtkWidget*, GdkEventConfigure* ev, gpointer self) {
        static_cast<CPalvoBaseHtml*>(self)->OnWindowPosChanged(ev->x, ev->y);
        return FALSE;
    }
    static void OnIsActive(GObject* obj, GParamSpec*, gpointer self) {
        auto* w = static_cast<CPalvoBaseHtml*>(self);
        if (!gtk_window_is_active(GTK_WINDOW(obj))) {
            w->OnActivate(WA_INACTIVE);
            return;
        }
        bool click = g_get_monotonic_time() - w->m_nLastPressTime < 500000;
        w->OnActivate(click ? WA_CLICKACTIVE : WA_ACTIVE);
    }
    // A translucent window starts from a clear background, not from whatever
    // the buffer held.
    static gboolean OnDrawClear(GtkWidget*, cairo_t* cr, gpointer) {
        cairo_save(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_rgba(cr, 0, 0, 0, 0);
        cairo_paint(cr);
        cairo_restore(cr);
        return FALSE;
    }
    static void OnDestroy(GtkWidget*, gpointer self) { static_cast<CPalvoBaseHtml*>(self)->OnGtkDestroy(); }
    // The window manager took the window away or gave it back.
    static gboolean OnMapEvent(GtkWidget*, GdkEvent* ev, gpointer self) {
        auto* w = static_cast<CPalvoBaseHtml*>(self);
        w->m_bOnScreen = ev->type == GDK_MAP;
        w->SyncBorderAway();
        return FALSE;
    }
    static gboolean OnWindowState(GtkWidget*, GdkEventWindowState* ev, gpointer self) {
        if (ev->changed_mask & GDK_WINDOW_STATE_ICONIFIED) static_cast<CPalvoBaseHtml*>(self)->SyncBorderAway();
        return FALSE;
    }
};

CPalvoBaseHtml::CPalvoBaseHtml(uint32_t nHtmlResID)
    : m_nOpacity(g_nDefaultOpacity),
      m_hWndApp(platform::Windows().g_hWndApp),
      m_nHtmlResID(nHtmlResID),
      m_strPageUrl(platform::gtk::ResourceUrl("html", nHtmlResID)) {
    platform::AssertOnUiThread();
    // The base's own timers and messages: a part that claims their ids aborts here.
    m_maps.OnTimer(TIMER_FADEIN, [this] { OnTimer(TIMER_FADEIN); });
    m_maps.OnTimer(TIMER_BORDERSYNC, [this] { OnTimer(TIMER_BORDERSYNC); });
    m_maps.OnMessage(platform::WM_CLOSEHTML, [this](platform::Message& m) { return OnCloseHtml(m.wParam, m.lParam); });
    m_maps.OnMessage(platform::WM_SHOWHTML, [this](platform::Message& m) { return Show(m.wParam, m.lParam); });
    m_maps.OnMessage(platform::WM_DRAGFINISHED,
                     [this](platform::Message& m) { return EndWindowDrag(m.wParam, m.lParam); });
    m_maps.OnMessage(platform::WM_COMMAND, [this](platform::Message& m) {
        OnCommand(static_cast<uint32_t>(m.wParam));
        return int64_t{0};
    });
}

bool CPalvoBaseHtml::OnCommand(uint32_t id) {
    const WindowMaps::CommandFn* row = m_maps.FindCommand(id);
    if (!row) return false;
    // From a copy, as every row: the command may close the window.
    WindowMaps::CommandFn fn = *row;
    fn();
    return true;
}

CPalvoBaseHtml::~CPalvoBaseHtml() {
    EndWatches();
    StopAllTimers();
    if (m_pWindow && !m_bDestroyed) {
        DisconnectSignals();
        gtk_widget_destroy(m_pWindow);
    }
    m_pWndFrame.reset();
    m_pBorderDlg.reset();
    if (m_hWnd) {
        Windows().erase(m_hWnd);
        platform::UnregisterWindow(m_hWnd);
    }
    ChatWindowList.erase(std::remove(ChatWindowList.begin(), ChatWindowList.end(), this), ChatWindowList.end());
}

GtkWindow* CPalvoBaseHtml::GetGtkWindow() const { return m_pWindow ? GTK_WINDOW(m_pWindow) : nullptr; }

uint64_t CPalvoBaseHtml::PageId() const { return m_pWebView ? webkit_web_view_get_page_id(m_pWebView) : 0; }

bool CPalvoBaseHtml::IsMapped() const { return m_pWindow && gtk_widget_get_mapped(m_pWindow); }

CPalvoBaseHtml* CPalvoBaseHtml::FromHwnd(HWND hWnd) {
    auto it = Windows().find(hWnd);
    return it == Windows().end() ? nullptr : it->second;
}

std::vector<CPalvoBaseHtml*> AllPageWindows() {
    std::vector<CPalvoBaseHtml*> all;
    for (auto& [h, w] : Windows()) all.push_back(w);
    return all;
}

CPalvoBaseHtml* CPalvoBaseHtml::FromPageId(uint64_t page_id) {
    for (auto& [h, w] : Windows())
        if (w->PageId() == page_id) return w;
    return nullptr;
}

bool CPalvoBaseHtml::Create(uint32_t nIDTemplate, HWND hOwner) {
    platform::AssertOnUiThread();
    (void)nIDTemplate;  // one template for every window
    InstallPageBridge();
    m_hWndOwner = hOwner;
    m_hWnd = platform::RegisterWindow([this](platform::Message& m) { return WindowProc(m); });
    Windows()[m_hWnd] = this;

    m_pWindow = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_decorated(GTK_WINDOW(m_pWindow), FALSE);
    if (platform::gtk::IsCompositing()) {
        gtk_widget_set_visual(m_pWindow, gdk_screen_get_rgba_visual(gdk_screen_get_default()));
        gtk_widget_set_app_paintable(m_pWindow, TRUE);
        g_signal_connect(m_pWindow, "draw", G_CALLBACK(BaseHtmlSignals::OnDrawClear), this);
    }
    if (CPalvoBaseHtml* owner = FromHwnd(hOwner))
        gtk_window_set_transient_for(GTK_WINDOW(m_pWindow), owner->GetGtkWindow());
    AttachWebView(false);
    g_signal_connect(m_pWindow, "key-press-event", G_CALLBACK(BaseHtmlSignals::OnKeyPress), this);
    g_signal_connect(m_pWindow, "key-release-event", G_CALLBACK(BaseHtmlSignals::OnKeyRelease), this);
    g_signal_connect(m_pWindow, "delete-event", G_CALLBACK(BaseHtmlSignals::OnDelete), this);
    g_signal_connect(m_pWindow, "configure-event", G_CALLBACK(BaseHtmlSignals::OnConfigure), this);
    g_signal_connect(m_pWindow, "notify::is-active", G_CALLBACK(BaseHtmlSignals::OnIsActive), this);
    g_signal_connect(m_pWindow, "map-event", G_CALLBACK(BaseHtmlSignals::OnMapEvent), this);
    g_signal_connect(m_pWindow, "unmap-event", G_CALLBACK(BaseHtmlSignals::OnMapEvent), this);
    g_signal_connect(m_pWindow, "window-state-event", G_CALLBACK(BaseHtmlSignals::OnWindowState), this);
    g_signal_connect(m_pWindow, "destroy", G_CALLBACK(BaseHtmlSignals::OnDestroy), this);

    bool ok = OnInitDialog();
    webkit_web_view_load_uri(m_pWebView, m_strPageUrl.c_str());
    return ok;
}

void CPalvoBaseHtml::AttachWebView(bool ownProcess) {
    m_pWebView = platform::gtk::NewWebView(ownProcess);
    // In the holder the window's screens are laid over.
    gtk_container_add(GTK_CONTAINER(platform::gtk::PageHolder(GTK_WINDOW(m_pWindow))), GTK_WIDGET(m_pWebView));
    // Pages never accept drops.
    gtk_drag_dest_unset(GTK_WIDGET(m_pWebView));
    g_signal_connect(m_pWebView, "load-changed", G_CALLBACK(BaseHtmlSignals::OnLoadChanged), this);
    g_signal_connect(m_pWebView, "load-failed", G_CALLBACK(BaseHtmlSignals::OnLoadFailed), this);
    g_signal_connect(m_pWebView, "web-process-terminated", G_CALLBACK(BaseHtmlSignals::OnWebProcessTerminated), this);
    g_signal_connect(m_pWebView, "context-menu", G_CALLBACK(BaseHtmlSignals::OnContextMenu), this);
    g_signal_connect(m_pWebView, "button-press-event", G_CALLBACK(BaseHtmlSignals::OnButtonPress), this);
}

int CPalvoBaseHtml::OnReloadAlone(void* self) {
    auto* w = static_cast<CPalvoBaseHtml*>(self);
    w->m_nReloadAloneSource = 0;
    int cx = -1, cy = -1;
    gtk_widget_get_size_request(GTK_WIDGET(w->m_pWebView), &cx, &cy);
    g_signal_handlers_disconnect_by_data(w->m_pWebView, w);
    gtk_widget_destroy(GTK_WIDGET(w->m_pWebView));
    w->AttachWebView(true);
    gtk_widget_set_size_request(GTK_WIDGET(w->m_pWebView), cx, cy);
    gtk_widget_show(GTK_WIDGET(w->m_pWebView));
    if (w->m_bShown) gtk_widget_grab_focus(GTK_WIDGET(w->m_pWebView));
    webkit_web_view_load_uri(w->m_pWebView, w->m_strPageUrl.c_str());
    return G_SOURCE_REMOVE;
}

bool CPalvoBaseHtml::OnInitDialog() {
    // Invisible until ShowFaded: not mapped, and alpha 2 once it is.
    gtk_window_move(GTK_WINDOW(m_pWindow), 0, 0);
    gtk_window_resize(GTK_WINDOW(m_pWindow), 1, 1);
    m_nAlpha = 2;
    gtk_widget_realize(m_pWindow);
    gtk_widget_show(GTK_WIDGET(m_pWebView));
    return true;
}

void CPalvoBaseHtml::ShowWindow(int nCmdShow) {
    platform::AssertOnUiThread();
    if (nCmdShow == SW_HIDE) HideWindow();
    // SW_SHOW: the window is "shown" but transparent until its page is
    // complete; there is nothing to map yet.
}

void CPalvoBaseHtml::DestroyWindow() {
    if (m_pWindow && !m_bDestroyed) gtk_widget_destroy(m_pWindow);
}

void CPalvoBaseHtml::DisconnectSignals() {
    if (m_nReloadAloneSource) g_source_remove(m_nReloadAloneSource);
    m_nReloadAloneSource = 0;
    if (m_pWindow) g_signal_handlers_disconnect_by_data(m_pWindow, this);
    if (m_pWebView) g_signal_handlers_disconnect_by_data(m_pWebView, this);
}

void CPalvoBaseHtml::EndWatches() {
    for (WindowWatch* watch : Watches()) {
        if (watch->m_pWnd != this) continue;
        watch->m_pWnd = nullptr;
        // Their runs return, and the handlers holding the watch with them,
        // once the loop gets back to them.
        util::CancelChoosersFrom(watch->m_nChoosersBefore);
    }
}

void CPalvoBaseHtml::OnGtkDestroy() {
    if (m_bDestroyed) return;
    m_bDestroyed = true;
    EndWatches();
    // The web view and the window still exist here; nothing they emit while
    // they go may reach this object once it deleted itself.
    DisconnectSignals();
    StopAllTimers();
    m_pWndFrame.reset();
    m_pBorderDlg.reset();
    if (m_hWnd) {
        Windows().erase(m_hWnd);
        platform::UnregisterWindow(m_hWnd);
        m_hWnd = platform::kNoWindow;
    }
    m_pWindow = nullptr;
    m_pWebView = nullptr;
    PostNcDestroy();
}

void CPalvoBaseHtml::OnWebProcessEnded(const std::string& reason) {
    if (m_bGaveUp || m_bClosing || !m_pWebView) return;
    const int64_t now = g_get_monotonic_time();
    // One end can arrive twice while a reload runs (the process ended, and
    // so the load failed): the second one is that same end.
    if (m_bReloading && !m_webProcessEnds.empty() && now - m_webProcessEnds.back() < kSameWebProcessEndUs) return;
    m_bDocComplete = 0;
    // Recorded like a page script error: where (the page) and what.
    ReportScriptError(m_strPageUrl, "web process ended (" + reason + ")");
    std::erase_if(m_webProcessEnds, [now](int64_t t) { return now - t >= 60 * G_USEC_PER_SEC; });
    m_webProcessEnds.push_back(now);
    if (static_cast<int>(m_webProcessEnds.size()) >= kWebProcessEndsToGiveUp) {
        // A page that keeps dying is not restarted in a loop.
        m_bGaveUp = true;
        m_bReloading = false;
        if (g_pfnTellPageGaveUp) g_pfnTellPageGaveUp(*this);
        OnWebProcessGaveUp();
        return;
    }
    m_bReloading = true;
    m_bLoadFailed = false;
    if (WindowKind != 1 && platform::gtk::SharesWebProcess(m_pWebView)) {
        // The process that ended held other windows' pages too, and any of
        // them may be what keeps ending it: this window goes on in a process
        // of its own, so that a page that keeps dying takes only its own
        // window down. Not from inside the view's own signal.
        if (!m_nReloadAloneSource) m_nReloadAloneSource = g_idle_add(OnReloadAlone, this);
        return;
    }
    webkit_web_view_load_uri(m_pWebView, m_strPageUrl.c_str());
}

void CPalvoBaseHtml::OnWebProcessGaveUp() {
    // The page is gone: nothing on it can be asked whether to close.
    if (m_hWnd) platform::PostMessage(m_hWnd, platform::WM_CLOSEHTML);
}

namespace {

void TellPageGaveUp(CPalvoBaseHtml& wnd) {
    const bool main = wnd.WindowKind == 1;
    GtkWidget* box = gtk_message_dialog_new(nullptr, main ? GTK_DIALOG_MODAL : GtkDialogFlags(0), GTK_MESSAGE_ERROR,
                                            GTK_BUTTONS_OK, "%s",
                                            main ? "页面多次异常退出，程序将关闭，请重新启动。" : "页面多次异常退出，窗口将关闭。");
    gtk_window_set_title(GTK_WINDOW(box), "Tarevo");
    if (main) {
        // The program ends right after: the user reads it first.
        platform::ModalLoopScope modal;
        gtk_dialog_run(GTK_DIALOG(box));
        gtk_widget_destroy(box);
        return;
    }
    g_signal_connect(box, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(box);
}

}  // namespace

void (*g_pfnTellPageGaveUp)(CPalvoBaseHtml& wnd) = TellPageGaveUp;

void CPalvoBaseHtml::MoveWindow(int x, int y, int cx, int cy) {
    if (!m_pWindow) return;
    gtk_window_move(GTK_WINDOW(m_pWindow), x, y);
    gtk_window_resize(GTK_WINDOW(m_pWindow), std::max(cx, 1), std::max(cy, 1));
    gtk_widget_set_size_request(GTK_WIDGET(m_pWebView), std::max(cx, 1), std::max(cy, 1));
    // An unmapped window gets no configure events: follow it here.
    OnWindowPosChanged(x, y);
}

void CPalvoBaseHtml::GetWindowRect(int* x, int* y, int* cx, int* cy) const {
    int w = 0, h = 0;
    if (m_pWindow) gtk_window_get_size(GTK_WINDOW(m_pWindow), &w, &h);
    *x = m_ptLastPos.x;
    *y = m_ptLastPos.y;
    *cx = w;
    *cy = h;
}

void CPalvoBaseHtml::SetLayeredAlpha(int alpha) {
    m_nAlpha = alpha;
    if (!m_pWindow) return;
    // Without a compositor the window is simply opaque.
    if (platform::gtk::IsCompositing()) gtk_widget_set_opacity(m_pWindow, alpha / 255.0);
}

void CPalvoBaseHtml::ShowFaded(bool bNoFade, bool bRestartFade) {
    if (!m_pWindow) return;
    m_bShown = 1;
    if (bNoFade) {
        SetLayeredAlpha(AlphaFromPercent(m_nOpacity));
        if (m_bBorderEnabled && !m_pBorderDlg) {
            CreateBorder();
            if (m_pBorderDlg) m_pBorderDlg->SetBorderAlpha(m_nOpacity);
        }
    } else {
        if (bRestartFade) SetLayeredAlpha(2);
        if (m_bBorderEnabled && !m_pBorderDlg) CreateBorder();
    }
    gtk_widget_show(m_pWindow);
    // The fade's period counts from the mapping: a slow border build must not
    // eat the time the window stays nearly transparent.
    if (!bNoFade) StartTimer(TIMER_FADEIN, 100);
    StartTimer(TIMER_BORDERSYNC, 1000);
    gtk_window_present(GTK_WINDOW(m_pWindow));
    gtk_widget_grab_focus(GTK_WIDGET(m_pWebView));
}

void CPalvoBaseHtml::CreateBorder() {
    m_pBorderDlg = std::make_unique<CImgBorderDlg>(this);
    m_pBorderDlg->LoadBorderImage(m_nBorderBitmapID);
    m_pBorderDlg->m_fScaleX = m_fBorderScaleX;
    m_pBorderDlg->m_fScaleY = m_fBorderScaleY;
    m_pBorderDlg->Create(IDD_PALVO_DIALOG, this);
    m_pBorderDlg->OnMove(static_cast<int16_t>(m_ptLastPos.x - m_nBorderOffsetX),
                         static_cast<int16_t>(m_ptLastPos.y - m_nBorderOffsetY));
}

void CPalvoBaseHtml::DestroyBorder() { m_pBorderDlg.reset(); }

void CPalvoBaseHtml::SyncBorderAway() {
    if (!m_pBorderDlg || !m_pWindow) return;
    GdkWindow* gw = gtk_widget_get_window(m_pWindow);
    const bool minimised = gw && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_ICONIFIED);
    m_pBorderDlg->SetAway(minimised || !m_bOnScreen);
}

void CPalvoBaseHtml::HideWindow() {
    m_bShown = 0;
    DestroyBorder();
    SetLayeredAlpha(0);
    // Off the screen, not only see-through: a window a compositor draws at
    // alpha 0 still takes the clicks at its place and stays in the task bar,
    // the window list and Alt+Tab.
    if (m_pWindow) gtk_widget_hide(m_pWindow);
}

void CPalvoBaseHtml::OnTimer(uint32_t nIDEvent) {
    if (nIDEvent == TIMER_FADEIN) {
        m_nFadePercent += 99;
        int value;
        if (m_nFadePercent >= m_nOpacity) {
            StopTimer(TIMER_FADEIN);
            value = m_nOpacity;
        } else {
            value = m_nFadePercent;
        }
        if (m_pBorderDlg) {
            m_pBorderDlg->SetBorderAlpha(value);
            m_pBorderDlg->OnMove(static_cast<int16_t>(m_ptLastPos.x - m_nBorderOffsetX),
                                 static_cast<int16_t>(m_ptLastPos.y - m_nBorderOffsetY));
        }
        SetLayeredAlpha(AlphaFromPercent(value));
    } else if (nIDEvent == TIMER_BORDERSYNC) {
        if (m_bShown) MoveBorder(m_ptLastPos.x, m_ptLastPos.y);
    }
}

int CPalvoBaseHtml::MoveBorder(int x, int y) {
    if (m_bClosing || g_bPopupMenuOpen) return 0;
    if (m_bBorderEnabled && m_pBorderDlg)
        m_pBorderDlg->OnMove(static_cast<int16_t>(x - m_nBorderOffsetX), static_cast<int16_t>(y - m_nBorderOffsetY));
    return 1;
}

void CPalvoBaseHtml::OnWindowPosChanged(int x, int y) {
    if (x == m_ptLastPos.x && y == m_ptLastPos.y) return;
    m_ptLastPos.x = x;
    m_ptLastPos.y = y;
    MoveBorder(x, y);
}

void CPalvoBaseHtml::RequestClose(int) {
    if (CanClose()) platform::PostMessage(m_hWnd, platform::WM_CLOSEHTML);
}

int64_t CPalvoBaseHtml::Show(int64_t, int64_t) {
    ShowFaded(false, true);
    return 0;
}

void CPalvoBaseHtml::OnCancel() {
    if (m_hWndOwner == m_hWndApp || m_hWndOwner == platform::Windows().g_hMainWnd) return;
    if (CanClose()) platform::PostMessage(m_hWnd, platform::WM_CLOSEHTML);
}

void CPalvoBaseHtml::OnDocumentComplete(const std::string&) {
    m_bDocComplete = 1;
    if (WindowKind == 2) AddToChatWindowList(this);
}

void CPalvoBaseHtml::CloseHtmlWindow() {
    m_bClosing = 1;
    HideWindow();
    BeforeDestroy();
    if (WindowKind == 2) {
        ChatWindowList.erase(std::remove(ChatWindowList.begin(), ChatWindowList.end(), this), ChatWindowList.end());
        ActivateRememberedWindow();
    }
    DestroyWindow();  // deletes this
}

void CPalvoBaseHtml::OnActivate(unsigned nState) {
    if (WindowKind == 0) return;
    if (nState == WA_ACTIVE) {
        if (!m_bClickActivated && WindowKind != 1) MarkActiveChatWindow(m_hWnd);
    } else if (nState == WA_CLICKACTIVE) {
        if (WindowKind == 1) {
            for (CPalvoBaseHtml* w : ChatWindowList) w->m_bLastActive = 0;
        } else {
            m_bClickActivated = 1;
            MarkActiveChatWindow(m_hWnd);
        }
    }
}

void CPalvoBaseHtml::DisablePage(int n) {
    if (m_bDocComplete) CallScriptFunction("fnDisable", {std::to_string(n)});
}

void CPalvoBaseHtml::EnablePage() {
    if (m_bDocComplete) CallScriptFunction("fnEnable", {});
}

void CPalvoBaseHtml::ActivatePage(int) {
    if (WindowKind == 2 && m_pWebView) gtk_widget_grab_focus(GTK_WIDGET(m_pWebView));
}

bool CPalvoBaseHtml::OnHtmlElementClick(const std::string& id) {
    if (m_bClosing) return false;
    for (const HtmlEventEntry& e : GetHtmlEventMap()) {
        if (e.id == id) {
            e.handler(*this);
            return true;
        }
    }
    if (const WindowMaps::ClickFn* row = m_maps.FindClick(id)) {
        // A copy: the row may close the window (and so free the maps).
        WindowMaps::ClickFn fn = *row;
        fn();
        return true;
    }
    return false;
}

CImpIDispatch* CPalvoBaseHtml::GetExternal() {
    if (g_pSharedExternal) g_pSharedExternal->AddRef();
    return g_pSharedExternal;
}

bool CPalvoBaseHtml::StartTimer(uint32_t id, uint32_t ms) {
    if (!m_hWnd || !platform::SetTimer(m_hWnd, id, ms)) return false;
    m_timers.insert(id);
    return true;
}

void CPalvoBaseHtml::StopTimer(uint32_t id) {
    if (m_timers.erase(id) && m_hWnd) platform::KillTimer(m_hWnd, id);
}

void CPalvoBaseHtml::StopAllTimers() {
    if (m_hWnd)
        for (uint32_t id : m_timers) platform::KillTimer(m_hWnd, id);
    m_timers.clear();
}

ScriptValue CPalvoBaseHtml::Call(const char* fn, const std::vector<std::string>& args) {
    return CallScriptFunction(fn, args);
}

int64_t CPalvoBaseHtml::WindowProc(platform::Message& msg) {
    // Rows run from copies: a row may close the window, which frees the maps.
    if (msg.msg == platform::WM_TIMER) {
        const auto id = static_cast<uint32_t>(msg.wParam);
        if (const WindowMaps::TimerFn* row = m_maps.FindTimer(id)) {
            WindowMaps::TimerFn fn = *row;
            fn();
        } else {
            OnTimer(id);
        }
        return 0;
    }
    if (const WindowMaps::MessageFn* row = m_maps.FindMessage(msg.msg)) {
        WindowMaps::MessageFn fn = *row;
        return fn(msg);
    }
    return 0;
}

ScriptValue CPalvoBaseHtml::CallScriptFunction(const std::string& strFunction, const std::vector<std::string>& arrArgs) {
    platform::AssertOnUiThread();
    // No page document yet: refused, as for a missing function.
    if (!m_bDocComplete || !m_pWebView) return ScriptValue::Int(0);
    std::string reply;
    auto status = platform::gtk::CallPage(PageId(), strFunction, platform::gtk::JsonQuoteArray(arrArgs), &reply);
    if (status != platform::gtk::PageCallStatus::Ok) return ScriptValue::Int(0);
    Json::Value v;
    if (!util::ParseJson(reply, v) || !v.isObject())
        return ScriptValue::Int(0);
    if (!v.isMember("v")) return ScriptValue();
    return ScriptValue::FromJson(v["v"]);
}

int CPalvoBaseHtml::StartWindowDrag() {
    if (m_bClosing || !m_pWindow) return 0;
    m_pWndFrame.reset();
    int x, y, cx, cy;
    GetWindowRect(&x, &y, &cx, &cy);
    int px = 0, py = 0;
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    GdkDevice* ptr = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (ptr) gdk_device_get_position(ptr, nullptr, &px, &py);
    if (!(px > x && px < x + cx && py > y && py < y + cy)) return 0;
    m_pWndFrame = std::make_unique<CPalvoWndFrame>();
    m_pWndFrame->m_nLeft = x;
    m_pWndFrame->m_nTop = y;
    m_pWndFrame->m_nOffsetX = px - x;
    m_pWndFrame->m_nOffsetY = py - y;
    m_pWndFrame->m_nWidth = cx;
    m_pWndFrame->m_nHeight = cy;
    m_pWndFrame->Create(IDD_PALVO_DIALOG, this);
    return 0;
}

int64_t CPalvoBaseHtml::EndWindowDrag(int64_t, int64_t) {
    if (m_bClosing || !m_pWndFrame) return 0;
    BeforeMove();
    int fx = m_pWndFrame->m_nCurLeft, fy = m_pWndFrame->m_nCurTop;
    if (fx != m_ptLastPos.x || fy != m_ptLastPos.y) {
        MoveBorder(fx, fy);
        // Same size, new place.
        gtk_window_move(GTK_WINDOW(m_pWindow), fx, fy);
        m_ptLastPos.x = fx;
        m_ptLastPos.y = fy;
    }
    ActivatePage(0);
    m_pWndFrame.reset();
    return 0;
}

void AddToChatWindowList(CPalvoBaseHtml* pWnd) {
    if (std::find(ChatWindowList.begin(), ChatWindowList.end(), pWnd) == ChatWindowList.end())
        ChatWindowList.push_back(pWnd);
}

void MarkActiveChatWindow(HWND hWnd) {
    for (CPalvoBaseHtml* w : ChatWindowList) {
        if (w->GetSafeHwnd() == hWnd) {
            w->m_bLastActive = 1;
            w->ActivatePage(0);
        } else {
            w->m_bLastActive = 0;
        }
    }
}

void ActivateRememberedWindow() {
    for (CPalvoBaseHtml* w : ChatWindowList) {
        if (w->WindowKind != 0 && w->m_bLastActive) {
            ForceForeground(w->GetSafeHwnd());
            return;
        }
    }
    ForceForeground(platform::Windows().g_hMainWnd);
}

void ForceForeground(HWND hWnd) {
    CPalvoBaseHtml* w = CPalvoBaseHtml::FromHwnd(hWnd);
    if (!w || !w->GetGtkWindow()) return;
    // Presenting maps and de-iconifies: a window in the tray, set aside or
    // minimised stays where it is.
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w->GetGtkWindow()));
    if (!w->m_bShown || !w->IsMapped() || (gw && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_ICONIFIED))) return;
    gtk_window_present_with_time(w->GetGtkWindow(), GDK_CURRENT_TIME);
    if (w->GetWebView()) gtk_widget_grab_focus(GTK_WIDGET(w->GetWebView()));
}

}  // namespace ui
