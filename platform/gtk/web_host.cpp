#include "platform/gtk/web_host.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <glib-unix.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <map>
#include <memory>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>
#include <webkit2/webkit2.h>

#include "platform/gtk/bridge_frame.h"
#include "platform/gtk/run_on_ui.h"
#include "platform/message_queue.h"

extern "C" void palvo_pages_register_resource(void);

namespace platform::gtk {

namespace {

struct Conn {
    int fd = -1;
    guint watch = 0;
};

struct Host {
    WebKitWebContext* context = nullptr;
    std::string dir;
    std::string sock_path;
    int listen_fd = -1;
    guint listen_watch = 0;
    std::map<int, std::unique_ptr<Conn>> conns;   // by fd
    std::map<uint64_t, int> page_conn;             // page id -> fd
    PageCallHandler on_call;
    PageDragHandler on_drag;
    PageClickHandler on_click;
    PageNoteHandler on_note;
    uint64_t next_seq = 1;
    // Live views in the shared web process, oldest first: a new view shares
    // the process of the oldest one (normally the main window's).
    std::vector<WebKitWebView*> views;
    // Views whose web process waits for a request to our scheme that this
    // thread is serving now, innermost last.
    std::vector<WebKitWebView*> requesting;
    // Sequence numbers of the page calls waited for now, and replies that
    // came in for an outer one while an inner one waited.
    std::vector<uint64_t> awaited;
    std::map<uint64_t, std::string> early_replies;
    // Events that came while this thread waited for a page, and input that
    // came while input was held, in order.
    std::vector<GdkEvent*> held_events;
    bool replay_due = false;
    bool input_held = false;
    guint input_hold_timer = 0;
};

Host& H() {
    static Host h;
    return h;
}

std::string HandleCall(uint64_t page_id, std::string_view name, std::string_view args) {
    if (!H().on_call) return "{}";
    return H().on_call(page_id, name, args);
}

void DropConn(int fd) {
    auto it = H().conns.find(fd);
    if (it == H().conns.end()) return;
    if (it->second->watch) g_source_remove(it->second->watch);
    for (auto p = H().page_conn.begin(); p != H().page_conn.end();) {
        if (p->second == fd) p = H().page_conn.erase(p);
        else ++p;
    }
    close(fd);
    H().conns.erase(it);
}

uint64_t ParseId(std::string_view s) {
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return 0;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    return v;
}

// Serves a frame that is not the reply somebody waits for.
void Serve(int fd, char type, const std::string& payload) {
    switch (type) {
    case 'P': {
        uint64_t id = ParseId(payload);
        if (id) H().page_conn[id] = fd;
        break;
    }
    case 'C': {
        // The reply carries the call's sequence number: a page call that the
        // program gave up on may still be running and calling us, so replies
        // need not come back in the order the page waits for them.
        size_t cut = payload.find('\0');
        if (cut == std::string::npos) break;
        std::string reply = payload.substr(0, cut + 1);
        std::string_view id, name, args;
        if (frame::Split3(std::string_view(payload).substr(cut + 1), &id, &name, &args)) {
            uint64_t page_id = ParseId(id);
            if (page_id) H().page_conn[page_id] = fd;
            reply += HandleCall(page_id, name, args);
        } else {
            reply += "{}";
        }
        frame::Write(fd, 'R', reply);
        break;
    }
    case 'G':
        if (H().on_drag) H().on_drag(ParseId(payload));
        break;
    case 'K': {
        // Handled from the main loop: a click that arrives while the program
        // waits for a page never runs inside that wait. At the default
        // priority, not idle: a page that animates keeps redraws (which
        // outrank idle sources) due all the time and would hold the click back.
        size_t cut = payload.find('\0');
        uint64_t id = cut == std::string::npos ? 0 : ParseId(std::string_view(payload).substr(0, cut));
        if (id && H().page_conn.count(id) && H().page_conn[id] == fd)
            platform::RunOnUi([id, ids = payload.substr(cut + 1)] {
                if (H().on_click) H().on_click(id, ids);
            });
        break;
    }
    case 'N': {
        // As a click: from the main loop, only from the connection of the page.
        std::string_view id, name, text;
        if (!frame::Split3(payload, &id, &name, &text)) break;
        const uint64_t page = ParseId(id);
        if (page && H().page_conn.count(page) && H().page_conn[page] == fd)
            platform::RunOnUi([page, n = std::string(name), t = std::string(text)] {
                if (H().on_note) H().on_note(page, n, t);
            });
        break;
    }
    default:
        break;  // a late 'V' of a call that timed out
    }
}

void ResumeConnWatches();

gboolean OnConnReadable(gint fd, GIOCondition cond, gpointer) {
    // A wait for a page reads its own connection; the others are served
    // once it ends, so that no page call runs inside another one's wait.
    // Their watches go meanwhile: a ready one would starve WebKit's work.
    if (InPageWait()) {
        if (auto it = H().conns.find(fd); it != H().conns.end()) it->second->watch = 0;
        static const bool hooked = (OnPageWaitsEnded(ResumeConnWatches), true);
        (void)hooked;
        return G_SOURCE_REMOVE;
    }
    if (cond & (G_IO_HUP | G_IO_ERR)) {
        // Serve what is still queued before the hang-up.
        while (frame::Readable(fd)) {
            char t;
            std::string p;
            if (frame::Read(fd, &t, &p, 0) != frame::ReadStatus::Ok) break;
            Serve(fd, t, p);
            if (!H().conns.count(fd)) return G_SOURCE_REMOVE;
        }
        if (auto it = H().conns.find(fd); it != H().conns.end()) it->second->watch = 0;
        DropConn(fd);
        return G_SOURCE_REMOVE;
    }
    // A nested wait may already have read the frame that woke us: read
    // without waiting until nothing is left.
    while (H().conns.count(fd)) {
        char t;
        std::string p;
        frame::ReadStatus s = frame::Read(fd, &t, &p, 0);
        if (s == frame::ReadStatus::TimedOut) break;
        if (s != frame::ReadStatus::Ok) {
            if (auto it = H().conns.find(fd); it != H().conns.end()) it->second->watch = 0;
            DropConn(fd);
            return G_SOURCE_REMOVE;
        }
        Serve(fd, t, p);
    }
    return H().conns.count(fd) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

void ResumeConnWatches() {
    for (auto& [fd, c] : H().conns)
        if (!c->watch)
            c->watch = g_unix_fd_add(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), OnConnReadable,
                                     nullptr);
}

gboolean OnListenReadable(gint fd, GIOCondition, gpointer) {
    int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return G_SOURCE_CONTINUE;
    auto conn = std::make_unique<Conn>();
    conn->fd = c;
    conn->watch = g_unix_fd_add(c, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), OnConnReadable,
                                nullptr);
    H().conns[c] = std::move(conn);
    return G_SOURCE_CONTINUE;
}

bool OpenSocket() {
    GError* err = nullptr;
    // g_dir_make_tmp makes the folder 0700: only this user reaches the socket.
    char* dir = g_dir_make_tmp("palvo-XXXXXX", &err);
    if (!dir) {
        g_clear_error(&err);
        return false;
    }
    H().dir = dir;
    g_free(dir);
    H().sock_path = H().dir + "/bridge";
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (fd < 0 || H().sock_path.size() >= sizeof addr.sun_path) {
        if (fd >= 0) close(fd);
        return false;
    }
    std::strcpy(addr.sun_path, H().sock_path.c_str());
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0) {
        close(fd);
        return false;
    }
    H().listen_fd = fd;
    H().listen_watch = g_unix_fd_add(fd, G_IO_IN, OnListenReadable, nullptr);
    return true;
}

const char* MimeOf(std::string_view path) {
    auto kind = path.substr(0, path.find('/'));
    auto dot = path.rfind('.');
    std::string_view ext = dot == std::string_view::npos ? kind : path.substr(dot + 1);
    if (ext == "html" || ext == "htm") return "text/html";
    if (ext == "js") return "application/javascript";
    if (ext == "css") return "text/css";
    if (ext == "png") return "image/png";
    if (ext == "gif") return "image/gif";
    if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
    if (ext == "ico") return "image/x-icon";
    if (ext == "bmp") return "image/bmp";
    if (ext == "json") return "application/json";
    return "application/octet-stream";
}

void FinishWithBytes(WebKitURISchemeRequest* req, GBytes* bytes, const char* mime) {
    GInputStream* in = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(in, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_content_type(resp, mime);
    webkit_uri_scheme_response_set_status(resp, 200, nullptr);
    webkit_uri_scheme_request_finish_with_response(req, resp);
    g_object_unref(resp);
    g_object_unref(in);
}

void FinishNotFound(WebKitURISchemeRequest* req) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such resource");
    webkit_uri_scheme_request_finish_error(req, err);
    g_error_free(err);
}

// The synchronous-request bridge for pages that run without the extension.
void ServeBridgeRequest(WebKitURISchemeRequest* req, std::string_view name) {
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(req);
    const char* page_uri = view ? webkit_web_view_get_uri(view) : nullptr;
    // Only our own pages may call the program, whoever sends the request.
    if (!view || !IsOwnUrl(page_uri)) {
        FinishNotFound(req);
        return;
    }
    std::string body;
    if (GInputStream* in = webkit_uri_scheme_request_get_http_body(req)) {
        char buf[16384];
        gssize n;
        while ((n = g_input_stream_read(in, buf, sizeof buf, nullptr, nullptr)) > 0) body.append(buf, n);
        g_object_unref(in);
    }
    if (body.empty()) body = "[]";
    H().requesting.push_back(view);
    std::string reply = HandleCall(webkit_web_view_get_page_id(view), name, body);
    H().requesting.pop_back();
    GBytes* bytes = g_bytes_new(reply.data(), reply.size());
    FinishWithBytes(req, bytes, "application/json");
    g_bytes_unref(bytes);
}

void OnSchemeRequest(WebKitURISchemeRequest* req, gpointer) {
    std::string_view uri = webkit_uri_scheme_request_get_uri(req);
    if (uri.substr(0, sizeof kOwnUrlPrefix - 1) != kOwnUrlPrefix) {
        FinishNotFound(req);
        return;
    }
    std::string_view path = uri.substr(sizeof kOwnUrlPrefix - 1);
    path = path.substr(0, path.find_first_of("?#"));
    constexpr std::string_view kBridge = "__bridge/";
    if (path.substr(0, kBridge.size()) == kBridge) {
        ServeBridgeRequest(req, path.substr(kBridge.size()));
        return;
    }
    std::string rpath = "/palvo/" + std::string(path);
    GBytes* bytes = g_resources_lookup_data(rpath.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    if (!bytes) {
        FinishNotFound(req);
        return;
    }
    FinishWithBytes(req, bytes, MimeOf(path));
    g_bytes_unref(bytes);
}

void OnInitializeWebExtensions(WebKitWebContext* ctx, gpointer) {
    webkit_web_context_set_web_extensions_initialization_user_data(ctx,
                                                                   g_variant_new_string(H().sock_path.c_str()));
}

std::string WebExtensionDir() {
    // Next to the program first, then where the build put it.
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        exe[n] = 0;
        char* d = g_path_get_dirname(exe);
        std::string dir = std::string(d) + "/webext";
        g_free(d);
        if (g_file_test(dir.c_str(), G_FILE_TEST_IS_DIR)) return dir;
    }
    return PALVO_WEBEXT_DIR;
}

void OnViewGone(gpointer, GObject* gone) {
    std::erase(H().views, reinterpret_cast<WebKitWebView*>(gone));
}

bool IsSharedView(WebKitWebView* v) { return std::find(H().views.begin(), H().views.end(), v) != H().views.end(); }

// True when the page's web process is blocked in a request that this thread
// serves: it cannot run the call before the request is answered.
bool ProcessWaitsForUs(uint64_t page_id) {
    for (WebKitWebView* r : H().requesting) {
        if (webkit_web_view_get_page_id(r) == page_id) return true;
        if (!IsSharedView(r)) continue;
        for (WebKitWebView* v : H().views)
            if (webkit_web_view_get_page_id(v) == page_id) return true;
    }
    return false;
}

bool IsInput(const GdkEvent* ev) {
    switch (ev->type) {
    case GDK_KEY_PRESS:
    case GDK_KEY_RELEASE:
    case GDK_BUTTON_PRESS:
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS:
    case GDK_BUTTON_RELEASE:
    case GDK_MOTION_NOTIFY:
    case GDK_SCROLL:
    case GDK_TOUCH_BEGIN:
    case GDK_TOUCH_UPDATE:
    case GDK_TOUCH_END:
    case GDK_TOUCH_CANCEL:
        return true;
    default:
        return false;
    }
}

bool AnyHeld(bool input) {
    for (GdkEvent* e : H().held_events)
        if (IsInput(e) == input) return true;
    return false;
}

// Hands the held events back to GDK, ahead of what it queued meanwhile, to be
// handled as if they came now: one at a time, each with what follows it in
// GDK's queue. Handled from a list of our own instead, a press followed by
// the double-click press GDK made of it lost the double click: WebKit skips
// such a press only when it sees that follower queued behind it, and counted
// it as a click of its own. Input stays held while HoldInput holds it.
void ReplayHeldEvents() {
    H().replay_due = false;
    if (H().held_events.empty()) return;
    GdkDisplay* display = gdk_display_get_default();
    std::vector<GdkEvent*> later;
    while (GdkEvent* e = gdk_display_get_event(display)) later.push_back(e);
    std::vector<GdkEvent*> kept;
    for (GdkEvent* e : H().held_events) {
        if (H().input_held && IsInput(e)) {
            kept.push_back(e);
            continue;
        }
        gdk_display_put_event(display, e);
        gdk_event_free(e);
    }
    H().held_events.swap(kept);
    for (GdkEvent* e : later) {
        gdk_display_put_event(display, e);
        gdk_event_free(e);
    }
}

void ScheduleReplay() {
    if (H().replay_due) return;
    H().replay_due = true;
    // Run outside any wait for a page: a closure that comes due inside one is
    // kept until it ends.
    RunOnUi(ReplayHeldEvents);
}

// Input is handled only outside waits for pages: a key or click handler of
// ours never runs inside another handler's page call. Nothing overtakes what
// is held before it, except the non-input events while input alone is held
// (a clipboard's answer must get through).
void OnGdkEvent(GdkEvent* ev, gpointer) {
    bool hold;
    if (InPageWait()) hold = true;
    else if (IsInput(ev)) hold = H().input_held || !H().held_events.empty();
    else hold = AnyHeld(false) || (!H().input_held && !H().held_events.empty());
    if (hold) {
        H().held_events.push_back(gdk_event_copy(ev));
        ScheduleReplay();
        return;
    }
    gtk_main_do_event(ev);
}

gboolean OnInputHoldTimeout(gpointer) {
    H().input_hold_timer = 0;
    ReleaseInput();
    return G_SOURCE_REMOVE;
}

// Runs WebKit's own work for a moment while a page call waits: the page's
// process may wait for it (a request to our scheme, a question to the view).
// Everything of the program's own is held back by the PageWaitScope.
void RunWebKitWork() {
    for (int i = 0; i < 32 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
}

}  // namespace

std::string ResourceUrl(std::string_view kind, uint32_t id) {
    return std::string(kOwnUrlPrefix) + std::string(kind) + "/" + std::to_string(id);
}

std::string ResourceUrl(std::string_view path) { return std::string(kOwnUrlPrefix) + std::string(path); }

void EnsureResources() {
    static bool once = (palvo_pages_register_resource(), true);
    (void)once;
}

std::string ResourceBytes(std::string_view path) {
    EnsureResources();
    std::string rpath = "/palvo/" + std::string(path);
    GBytes* bytes = g_resources_lookup_data(rpath.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    if (!bytes) return {};
    gsize n = 0;
    const char* p = static_cast<const char*>(g_bytes_get_data(bytes, &n));
    std::string out(p, n);
    g_bytes_unref(bytes);
    return out;
}

bool IsOwnUrl(const char* url) {
    return url && std::strncmp(url, kOwnUrlPrefix, sizeof kOwnUrlPrefix - 1) == 0;
}

void SetPageCallHandler(PageCallHandler handler) { H().on_call = std::move(handler); }
void SetPageDragHandler(PageDragHandler handler) { H().on_drag = std::move(handler); }
void SetPageClickHandler(PageClickHandler handler) { H().on_click = std::move(handler); }
void SetPageNoteHandler(PageNoteHandler handler) { H().on_note = std::move(handler); }

WebKitWebContext* SharedWebContext() {
    Host& h = H();
    if (h.context) return h.context;
    EnsureResources();
    OpenSocket();
    std::string data = std::string(g_get_user_data_dir()) + "/tarevo/web";
    std::string cache = std::string(g_get_user_cache_dir()) + "/tarevo/web";
    WebKitWebsiteDataManager* mgr = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                    "base-cache-directory", cache.c_str(),
                                                                    nullptr);
    h.context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", mgr, nullptr));
    g_object_unref(mgr);
    webkit_web_context_set_cache_model(h.context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(h.context, "palvo", OnSchemeRequest, nullptr, nullptr);
    WebKitSecurityManager* sec = webkit_web_context_get_security_manager(h.context);
    webkit_security_manager_register_uri_scheme_as_secure(sec, "palvo");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, "palvo");
    webkit_security_manager_register_uri_scheme_as_local(sec, "palvo");
    g_signal_connect(h.context, "initialize-web-extensions", G_CALLBACK(OnInitializeWebExtensions), nullptr);
    gdk_event_handler_set(OnGdkEvent, nullptr, nullptr);
    webkit_web_context_set_web_extensions_directory(h.context, WebExtensionDir().c_str());
    return h.context;
}

WebKitWebView* NewWebView(bool ownProcess) {
    AssertOnUiThread();
    WebKitSettings* s = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(s, FALSE);
    webkit_settings_set_javascript_can_access_clipboard(s, TRUE);
    webkit_settings_set_enable_write_console_messages_to_stdout(s, FALSE);
    webkit_settings_set_default_charset(s, "utf-8");
    // In compositing mode the view paints only what the web process last
    // sent: an area uncovered by another window stays as the X server left
    // it (background stripes and blocks) until the page itself changes. Our
    // pages need no GPU layers; painted by the view itself, every exposed
    // area is redrawn at once.
    webkit_settings_set_hardware_acceleration_policy(s, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // Local pages show local files (portraits, received images).
    webkit_settings_set_allow_file_access_from_file_urls(s, TRUE);
    // Every window's page runs in one web process: a process of its own per
    // window costs tens of megabytes each.
    WebKitWebContext* ctx = SharedWebContext();
    Host& h = H();
    GObject* v = h.views.empty() || ownProcess
                     ? G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "settings", s, nullptr))
                     : G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", h.views.front(), "settings", s,
                                             nullptr));
    g_object_unref(s);
    if (!ownProcess) {
        h.views.push_back(WEBKIT_WEB_VIEW(v));
        g_object_weak_ref(v, OnViewGone, nullptr);
    }
    return WEBKIT_WEB_VIEW(v);
}

bool SharesWebProcess(WebKitWebView* view) {
    const auto& v = H().views;
    return v.size() > 1 && std::find(v.begin(), v.end(), view) != v.end();
}

PageCallStatus CallPage(uint64_t page_id, std::string_view name, std::string_view args_json, std::string* reply,
                        int timeout_ms) {
    auto pc = H().page_conn.find(page_id);
    if (pc == H().page_conn.end()) {
        // The page may have announced itself in a frame not yet served.
        std::vector<int> fds;
        for (auto& [fd, c] : H().conns) fds.push_back(fd);
        for (int fd : fds)
            if (H().conns.count(fd)) OnConnReadable(fd, G_IO_IN, nullptr);
        pc = H().page_conn.find(page_id);
        if (pc == H().page_conn.end()) return PageCallStatus::NoPage;
    }
    int fd = pc->second;
    uint64_t seq = H().next_seq++;
    std::string seq_text = std::to_string(seq);
    std::string p = seq_text;
    p += '\0';
    p += std::to_string(page_id);
    p += '\0';
    p.append(name);
    p += '\0';
    p.append(args_json);
    if (!frame::Write(fd, 'E', p)) {
        DropConn(fd);
        return PageCallStatus::NoPage;
    }
    // Waiting would close a circle: the call runs once the request is done.
    if (ProcessWaitsForUs(page_id)) return PageCallStatus::Busy;
    PageWaitScope quiet;
    H().awaited.push_back(seq);
    struct Unwait {
        uint64_t seq;
        ~Unwait() {
            std::erase(H().awaited, seq);
            H().early_replies.erase(seq);
        }
    } unwait{seq};
    gint64 deadline = g_get_monotonic_time() + gint64(timeout_ms) * 1000;
    for (;;) {
        if (auto early = H().early_replies.find(seq); early != H().early_replies.end()) {
            if (early->second == R"({"e":1})") return PageCallStatus::Failed;
            reply->swap(early->second);
            return PageCallStatus::Ok;
        }
        int left = static_cast<int>((deadline - g_get_monotonic_time()) / 1000);
        if (left <= 0) return PageCallStatus::TimedOut;
        char t;
        std::string in;
        // In short slices: between them WebKit's own work runs, which the
        // page's process may be waiting for.
        frame::ReadStatus s = frame::Read(fd, &t, &in, std::min(left, 10));
        if (s == frame::ReadStatus::TimedOut) {
            RunWebKitWork();
            if (!H().conns.count(fd)) return PageCallStatus::NoPage;
            continue;
        }
        if (s != frame::ReadStatus::Ok) {
            DropConn(fd);
            return PageCallStatus::NoPage;
        }
        if (t == 'V') {
            size_t cut = in.find('\0');
            if (cut == std::string::npos) continue;
            uint64_t of = ParseId(std::string_view(in).substr(0, cut));
            std::string body = in.substr(cut + 1);
            if (of != seq) {
                // An outer wait's answer, kept for it; one nobody waits for
                // any more is dropped.
                if (std::find(H().awaited.begin(), H().awaited.end(), of) != H().awaited.end())
                    H().early_replies[of] = std::move(body);
                continue;
            }
            if (body == R"({"e":1})") return PageCallStatus::Failed;
            reply->swap(body);
            return PageCallStatus::Ok;
        }
        // The page called the program while running our call.
        Serve(fd, t, in);
        if (!H().conns.count(fd)) return PageCallStatus::NoPage;
    }
}

bool HasPageBridge(uint64_t page_id) { return H().page_conn.count(page_id) != 0; }

void HoldInput(int max_ms) {
    H().input_held = true;
    if (H().input_hold_timer) g_source_remove(H().input_hold_timer);
    H().input_hold_timer = g_timeout_add(static_cast<guint>(max_ms), OnInputHoldTimeout, nullptr);
}

void ReleaseInput() {
    if (!H().input_held) return;
    H().input_held = false;
    if (H().input_hold_timer) g_source_remove(H().input_hold_timer);
    H().input_hold_timer = 0;
    if (!H().held_events.empty()) ScheduleReplay();
}

bool IsCompositing() {
    GdkScreen* screen = gdk_screen_get_default();
    return screen && gdk_screen_is_composited(screen) && gdk_screen_get_rgba_visual(screen);
}

void ShutdownWebHost() {
    Host& h = H();
    while (!h.conns.empty()) DropConn(h.conns.begin()->first);
    if (h.listen_watch) g_source_remove(h.listen_watch);
    h.listen_watch = 0;
    if (h.listen_fd >= 0) close(h.listen_fd);
    h.listen_fd = -1;
    if (!h.sock_path.empty()) g_unlink(h.sock_path.c_str());
    if (!h.dir.empty()) g_rmdir(h.dir.c_str());
    h.sock_path.clear();
    h.dir.clear();
    if (h.context) g_object_unref(h.context);
    h.context = nullptr;
}

}  // namespace platform::gtk
