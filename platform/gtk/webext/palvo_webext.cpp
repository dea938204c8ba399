// Runs inside each web process. Gives pages of our own scheme their
// window.external: every call is a blocking round trip over one Unix socket
// to the program's UI thread. While a call waits, the program may call back
// into this process's pages ('E' frames), so nested calls work both ways and
// page scripts still run to completion: no main loop runs during a call.
#include <glib-unix.h>
#include <webkit2/webkit-web-extension.h>

#include <cstring>
#include <map>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/gtk/bridge_frame.h"

namespace frame = platform::gtk::frame;

namespace {

constexpr char kOwnPrefix[] = "palvo://app/";
// A page->program call may legitimately wait for a modal dialog of the
// program; only a dead or wedged program ends it.
constexpr int kCallTimeoutMs = 10 * 60 * 1000;

int g_fd = -1;
// The invoker function of each page's current window object.
std::map<guint64, JSCValue*> g_invokers;

const char kInstall[] = R"JS((function(nativeCall, nativeDrag, nativeClick, nativeNote) {
  var cache = Object.create(null);
  var target = { __native: true };
  var ext = new Proxy(target, {
    get: function(t, n) {
      if (n in t) return t[n];
      if (typeof n !== 'string' || n === 'then' || n === 'toJSON') return undefined;
      var f = cache[n];
      if (!f) {
        f = cache[n] = function() {
          var r = JSON.parse(nativeCall(n, JSON.stringify(Array.prototype.slice.call(arguments))));
          return r.v;
        };
      }
      return f;
    },
    set: function() { return true; },
    has: function(t, n) { return typeof n === 'string'; }
  });
  Object.defineProperty(window, 'external', { value: ext, configurable: false, writable: false });
  // A press on a control in the bar is that control's click: the drag's
  // pointer grab would take its release, and the click with it.
  window.addEventListener('mousedown', function(e) {
    var t = e.target;
    if (e.button !== 0 || !t || !t.closest || !t.closest('.winmove')) return;
    if (t.closest('a,button,input,select,textarea,label')) return;
    nativeDrag();
  }, true);
  // The ids of the clicked element and its ancestors, innermost first: the
  // program binds its handlers by id. Capture phase, so that no page handler
  // can keep a click from the program.
  document.addEventListener('click', function(e) {
    var ids = [];
    for (var el = e.target; el && el.nodeType === 1 && ids.length < 64; el = el.parentNode)
      if (typeof el.id === 'string' && el.id !== '') ids.push(el.id);
    if (ids.length) nativeClick(JSON.stringify(ids));
  }, true);
  // The program's own notes, apart from window.external: a page tells the
  // program something by the event "palvonote" with {name, text}.
  document.addEventListener('palvonote', function(e) {
    var d = e.detail;
    if (d && typeof d.name === 'string' && typeof d.text === 'string') nativeNote(d.name, d.text);
  }, true);
  return function(name, argsJson) {
    var f = window[name];
    if (typeof f !== 'function') return '{"e":1}';
    var r;
    try { r = f.apply(window, JSON.parse(argsJson)); } catch (e) { return '{"e":1}'; }
    if (r === undefined) return '{}';
    var s;
    try { s = JSON.stringify(r); } catch (e) { return '{"e":1}'; }
    return s === undefined ? '{}' : '{"v":' + s + '}';
  };
}))JS";

std::string PageKey(guint64 id) { return std::to_string(id); }

// Runs a program->page call and returns its reply.
std::string EvalFrame(std::string_view payload) {
    std::string_view id, name, args;
    if (!frame::Split3(payload, &id, &name, &args)) return R"({"e":1})";
    guint64 page_id = g_ascii_strtoull(std::string(id).c_str(), nullptr, 10);
    auto it = g_invokers.find(page_id);
    if (it == g_invokers.end()) return R"({"e":1})";
    JSCValue* invoker = g_object_ref(it->second);
    std::string n(name), a(args);
    JSCValue* r = jsc_value_function_call(invoker, G_TYPE_STRING, n.c_str(), G_TYPE_STRING, a.c_str(),
                                          G_TYPE_NONE);
    std::string out = R"({"e":1})";
    if (r && jsc_value_is_string(r)) {
        char* s = jsc_value_to_string(r);
        out = s;
        g_free(s);
    }
    if (r) g_object_unref(r);
    g_object_unref(invoker);
    return out;
}

// Handles one frame that arrives while nobody waits for a reply.
// An 'E' frame is "<seq>\0<page id>\0<name>\0<args>"; its 'V' is "<seq>\0<reply>".
void HandleIncoming(char type, const std::string& payload) {
    if (type != 'E') return;
    size_t cut = payload.find('\0');
    if (cut == std::string::npos) return;
    std::string reply = payload.substr(0, cut);
    reply += '\0';
    reply += EvalFrame(std::string_view(payload).substr(cut + 1));
    frame::Write(g_fd, 'V', reply);
}

// Replies that arrived while a nested call waited for its own. When the
// program gives up on a page call ('E') that is still running, it answers the
// call that page call interrupted before that page call's own calls.
std::map<guint64, std::string> g_early_replies;
guint64 g_next_call = 1;

std::string Transact(guint64 page_id, const char* name, const char* args) {
    if (g_fd < 0) return "{}";
    std::string seq = std::to_string(g_next_call++);
    std::string p = seq;
    p += '\0';
    p += PageKey(page_id);
    p += '\0';
    p += name;
    p += '\0';
    p += args;
    if (!frame::Write(g_fd, 'C', p)) return "{}";
    guint64 mine = g_ascii_strtoull(seq.c_str(), nullptr, 10);
    for (;;) {
        auto early = g_early_replies.find(mine);
        if (early != g_early_replies.end()) {
            std::string r = std::move(early->second);
            g_early_replies.erase(early);
            return r;
        }
        if (g_fd < 0) return "{}";
        char t;
        std::string reply;
        if (frame::Read(g_fd, &t, &reply, kCallTimeoutMs) != frame::ReadStatus::Ok) {
            // The program is gone or wedged: the page carries on without it.
            close(g_fd);
            g_fd = -1;
            g_early_replies.clear();
            return "{}";
        }
        if (t != 'R') {
            HandleIncoming(t, reply);
            continue;
        }
        size_t cut = reply.find('\0');
        if (cut == std::string::npos) continue;
        guint64 of = g_ascii_strtoull(reply.substr(0, cut).c_str(), nullptr, 10);
        if (of == mine) return reply.substr(cut + 1);
        if (of < mine) g_early_replies[of] = reply.substr(cut + 1);
    }
}

JSCValue* NativeCall(const char* name, const char* args, gpointer user_data) {
    guint64 page_id = *static_cast<guint64*>(user_data);
    std::string r = Transact(page_id, name ? name : "", args ? args : "[]");
    return jsc_value_new_string(jsc_context_get_current(), r.c_str());
}

void NativeDrag(gpointer user_data) {
    if (g_fd >= 0) frame::Write(g_fd, 'G', PageKey(*static_cast<guint64*>(user_data)));
}

// No answer is awaited: the program handles the click after the page's own
// handlers have run.
void NativeClick(const char* ids, gpointer user_data) {
    if (g_fd < 0 || !ids) return;
    std::string p = PageKey(*static_cast<guint64*>(user_data));
    p += '\0';
    p += ids;
    frame::Write(g_fd, 'K', p);
}

// One way, as a click: "<page id>\0<name>\0<text>".
void NativeNote(const char* name, const char* text, gpointer user_data) {
    if (g_fd < 0 || !name || !text) return;
    std::string p = PageKey(*static_cast<guint64*>(user_data));
    p += '\0';
    p += name;
    p += '\0';
    p += text;
    frame::Write(g_fd, 'N', p);
}

gboolean OnSocketReadable(gint fd, GIOCondition cond, gpointer) {
    if (g_fd < 0) return G_SOURCE_REMOVE;
    if (cond & (G_IO_HUP | G_IO_ERR)) {
        close(g_fd);
        g_fd = -1;
        return G_SOURCE_REMOVE;
    }
    // A call in progress may already have taken the frame that woke us:
    // read without waiting until nothing is left.
    while (g_fd >= 0) {
        char t;
        std::string p;
        frame::ReadStatus st = frame::Read(g_fd, &t, &p, 0);
        if (st == frame::ReadStatus::TimedOut) break;
        if (st != frame::ReadStatus::Ok) {
            close(g_fd);
            g_fd = -1;
            return G_SOURCE_REMOVE;
        }
        HandleIncoming(t, p);
    }
    return G_SOURCE_CONTINUE;
}

void OnWindowObjectCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* wframe, gpointer) {
    if (!webkit_frame_is_main_frame(wframe)) return;
    guint64 page_id = webkit_web_page_get_id(page);
    auto old = g_invokers.find(page_id);
    if (old != g_invokers.end()) {
        g_object_unref(old->second);
        g_invokers.erase(old);
    }
    const char* uri = webkit_frame_get_uri(wframe);
    // Pages from anywhere else get no bridge at all.
    if (!uri || std::strncmp(uri, kOwnPrefix, sizeof kOwnPrefix - 1) != 0) return;

    JSCContext* ctx = webkit_frame_get_js_context_for_script_world(wframe, world);
    auto* id1 = g_new(guint64, 1);
    *id1 = page_id;
    auto* id2 = g_new(guint64, 1);
    *id2 = page_id;
    auto* id3 = g_new(guint64, 1);
    *id3 = page_id;
    auto* id4 = g_new(guint64, 1);
    *id4 = page_id;
    JSCValue* call = jsc_value_new_function(ctx, "nativeCall", G_CALLBACK(NativeCall), id1, g_free,
                                            JSC_TYPE_VALUE, 2, G_TYPE_STRING, G_TYPE_STRING);
    JSCValue* drag = jsc_value_new_function(ctx, "nativeDrag", G_CALLBACK(NativeDrag), id2, g_free,
                                            G_TYPE_NONE, 0);
    JSCValue* click = jsc_value_new_function(ctx, "nativeClick", G_CALLBACK(NativeClick), id3, g_free,
                                             G_TYPE_NONE, 1, G_TYPE_STRING);
    JSCValue* note = jsc_value_new_function(ctx, "nativeNote", G_CALLBACK(NativeNote), id4, g_free,
                                            G_TYPE_NONE, 2, G_TYPE_STRING, G_TYPE_STRING);
    JSCValue* install = jsc_context_evaluate(ctx, kInstall, -1);
    JSCValue* invoker = jsc_value_function_call(install, JSC_TYPE_VALUE, call, JSC_TYPE_VALUE, drag,
                                                JSC_TYPE_VALUE, click, JSC_TYPE_VALUE, note, G_TYPE_NONE);
    if (invoker && jsc_value_is_function(invoker)) {
        g_invokers[page_id] = invoker;
    } else if (invoker) {
        g_object_unref(invoker);
    }
    g_object_unref(install);
    g_object_unref(note);
    g_object_unref(click);
    g_object_unref(drag);
    g_object_unref(call);
    g_object_unref(ctx);
    if (g_fd >= 0) frame::Write(g_fd, 'P', PageKey(page_id));
}

// A page that goes away takes its invoker with it.
void OnPageGone(gpointer data, GObject*) {
    guint64 page_id = *static_cast<guint64*>(data);
    g_free(data);
    auto it = g_invokers.find(page_id);
    if (it == g_invokers.end()) return;
    g_object_unref(it->second);
    g_invokers.erase(it);
}

void OnPageCreated(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    auto* id = g_new(guint64, 1);
    *id = webkit_web_page_get_id(page);
    g_object_weak_ref(G_OBJECT(page), OnPageGone, id);
}

int Connect(const char* path) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (std::strlen(path) >= sizeof addr.sun_path) {
        close(fd);
        return -1;
    }
    std::strcpy(addr.sun_path, path);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* ext,
                                                                               const GVariant* data) {
    const char* path = nullptr;
    if (data && g_variant_is_of_type(const_cast<GVariant*>(data), G_VARIANT_TYPE_STRING))
        path = g_variant_get_string(const_cast<GVariant*>(data), nullptr);
    if (path && *path) g_fd = Connect(path);
    if (g_fd >= 0) g_unix_fd_add(g_fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), OnSocketReadable, nullptr);
    g_signal_connect(ext, "page-created", G_CALLBACK(OnPageCreated), nullptr);
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                     G_CALLBACK(OnWindowObjectCleared), nullptr);
}
