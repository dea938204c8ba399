#pragma once
// The HTML engine's side of the program: one shared web context, the
// program's own "palvo" scheme serving the pages compiled into the program,
// and the page bridge socket through which pages call the program and the
// program calls page functions synchronously. UI thread only.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace platform::gtk {

inline constexpr char kOwnUrlPrefix[] = "palvo://app/";

// The URL of a resource compiled into the program: ResourceUrl("png", 1437)
// is "palvo://app/png/1437"; the id travels in the path because a fragment
// never reaches a scheme handler.
std::string ResourceUrl(std::string_view kind, uint32_t id);
// The URL of a named resource: ResourceUrl("test/bridge.html").
std::string ResourceUrl(std::string_view path);
// Registers the pages, scripts and images compiled into the program, once.
void EnsureResources();
// The bytes of a resource by the same path ("png/1437"); empty when absent.
std::string ResourceBytes(std::string_view path);

bool IsOwnUrl(const char* url);

// A page calls the program: `args_json` is the JSON array of the page's
// arguments in page order; the answer is {"v":value} or {} (no value).
using PageCallHandler =
    std::function<std::string(uint64_t page_id, std::string_view name, std::string_view args_json)>;
// The left button went down on an element of the class "winmove".
using PageDragHandler = std::function<void(uint64_t page_id)>;

// A click on a page of ours: `ids_json` is the JSON array of the ids of the
// clicked element and its ancestors, innermost first. Always called from the
// main loop, never inside a wait for a page's answer.
using PageClickHandler = std::function<void(uint64_t page_id, std::string_view ids_json)>;

// A page's note to the program (its own channel, not window.external):
// one way, always called from the main loop.
using PageNoteHandler = std::function<void(uint64_t page_id, std::string_view name, std::string_view text)>;

void SetPageCallHandler(PageCallHandler handler);
void SetPageNoteHandler(PageNoteHandler handler);
void SetPageDragHandler(PageDragHandler handler);
void SetPageClickHandler(PageClickHandler handler);

// The shared context (created on first use).
WebKitWebContext* SharedWebContext();

// A new web view on the shared context with the program's settings. Its page
// runs in the web process of the other views, or with `ownProcess` in a
// process of its own.
WebKitWebView* NewWebView(bool ownProcess = false);

// True when another live view's page runs in the same web process.
bool SharesWebProcess(WebKitWebView* view);

// Busy: the page's web process waits for a request this thread is serving;
// the call is queued to it and runs once that request is answered.
enum class PageCallStatus { Ok, NoPage, Failed, TimedOut, Busy };

// Calls function `name` of the page `page_id` with the JSON array
// `args_json` and waits up to `timeout_ms` for its answer ({"v":value} or {}
// in *reply). Page calls to the program that arrive meanwhile are served.
// NoPage: the page has no bridge (not loaded, or not one of ours); Failed:
// the page has no such function or it threw.
PageCallStatus CallPage(uint64_t page_id, std::string_view name, std::string_view args_json,
                        std::string* reply, int timeout_ms = 5000);

// True once the page `page_id` has its bridge.
bool HasPageBridge(uint64_t page_id);

// Keys, clicks and pointer moves wait from here until ReleaseInput (or
// `max_ms` at the latest), then go on in their order: what a key started (a
// paste) is in the page before the keys typed after it. Other events pass.
void HoldInput(int max_ms);
void ReleaseInput();

// True when a compositing manager runs: only then are transparent and
// translucent windows possible.
bool IsCompositing();

// Closes the bridge socket and removes its folder. At exit.
void ShutdownWebHost();

}  // namespace platform::gtk
