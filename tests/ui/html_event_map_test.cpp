// The page event map of the window base: clicks on elements of a window's own
// page reach the handlers bound to their ids, on the UI thread, after the
// page's own handlers; nothing else does.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/queue_mark.h"
#include "tests/ui/ui_test_support.h"

namespace {

using uitest::RunUntil;

class EventWindow : public uitest::TestWindow {
public:
    using TestWindow::TestWindow;

    std::span<const ui::HtmlEventEntry> GetHtmlEventMap() const override {
        static const ui::HtmlEventEntry kMap[] = {
            HTML_EVENT_ONCLICK("btn_one", EventWindow, OnOne),
            HTML_EVENT_ONCLICK("btn_inner", EventWindow, OnInner),
            HTML_EVENT_ONCLICK("box_outer", EventWindow, OnOuter),
            HTML_EVENT_ONCLICK("btn_stops", EventWindow, OnStops),
            HTML_EVENT_ONCLICK("btn_close", EventWindow, OnClose),
        };
        return kMap;
    }

    std::string Eval(const std::string& js) { return CallScriptFunction("eval", {js}).AsText(); }
    // Clicks from inside a page call: the handler must still run after it.
    void Click(const std::string& id) {
        ++calls_in_flight;
        Eval("document.getElementById('" + id + "').click(); 1");
        --calls_in_flight;
    }

    std::vector<std::string> fired;
    // Whether the handler ran inside a page call (it must not).
    bool nested = false;
    int calls_in_flight = 0;

private:
    void Record(const char* what) {
        if (calls_in_flight) nested = true;
        fired.push_back(what);
    }
    void OnOne() { Record("one"); }
    void OnInner() { Record("inner"); }
    void OnOuter() { Record("outer"); }
    void OnStops() {
        // The page's handler has run by now.
        Record(("stops after " + Eval("String(window.stopped)")).c_str());
    }
    void OnClose() {
        Record("close");
        RequestClose(0);
    }
};

struct Opened {
    EventWindow* w = nullptr;
    bool deleted = false;
    explicit Opened(ui::CImpIDispatch* ext) {
        w = new EventWindow("events.html", ext, true);
        w->deleted_flag = &deleted;
        w->Create(ui::IDD_PALVO_DIALOG, platform::kNoWindow);
        w->ShowWindow(ui::SW_SHOW);
        RunUntil([&] { return w->m_bDocComplete && w->IsMapped(); });
    }
    ~Opened() {
        if (!deleted) {
            platform::PostMessage(w->GetSafeHwnd(), platform::WM_CLOSEHTML);
            RunUntil([&] { return deleted; });
        }
    }
};

TEST(HtmlEventMap, ClicksReachTheBoundHandlersOnlyInBubblingOrder) {
    ui::CImpIDispatch ext;
    Opened o(&ext);
    EventWindow* w = o.w;
    ASSERT_TRUE(w->m_bDocComplete);
    // Each row: the clicks, then what the window must have seen. A click that
    // is not the program's is followed by one that is: clicks arrive in
    // order, so once the second shows, the first would have too.
    struct Case {
        std::vector<std::string> clicks;
        std::vector<std::string> want;
    } cases[] = {
        {{"btn_one"}, {"one"}},
        {{"btn_one_label"}, {"one"}},                  // inside a bound element
        {{"btn_inner"}, {"inner", "outer"}},           // innermost first, then its bound ancestor
        {{"foreign", "btn_one"}, {"one"}},             // an id the map does not have
        {{"btn_stops"}, {"stops after 1"}},            // the page stopping the bubbling keeps nothing from us
    };
    for (const Case& c : cases) {
        w->fired.clear();
        for (const std::string& id : c.clicks) w->Click(id);
        EXPECT_TRUE(RunUntil([&] { return w->fired.size() >= c.want.size(); })) << c.clicks.front();
        // Every click the page sent is handled: none more comes.
        EXPECT_TRUE(testsupport::QueuePassed());
        EXPECT_EQ(w->fired, c.want) << c.clicks.front();
    }
    EXPECT_FALSE(w->nested);
}

TEST(HtmlEventMap, RealPointerClickAndAHandlerThatClosesTheWindow) {
    ui::CImpIDispatch ext;
    Opened o(&ext);
    EventWindow* w = o.w;
    int x, y, cx, cy;
    w->GetWindowRect(&x, &y, &cx, &cy);
    const std::string at = w->Eval(
        "var r = document.getElementById('btn_one').getBoundingClientRect();"
        "Math.round(r.left + r.width / 2) + ' ' + Math.round(r.top + r.height / 2)");
    int ex = 0, ey = 0;
    ASSERT_EQ(std::sscanf(at.c_str(), "%d %d", &ex, &ey), 2) << at;
    uitest::FakePointerMove(x + ex, y + ey);
    uitest::RunFor(100);
    uitest::FakeLeftButton(true);
    uitest::FakeLeftButton(false);
    ASSERT_TRUE(RunUntil([&] { return !w->fired.empty(); }));
    EXPECT_EQ(w->fired.front(), "one");

    // A handler that ends the window: a second click queued behind it finds
    // no window and does nothing.
    w->Eval("document.getElementById('btn_close').click(); document.getElementById('btn_one').click(); 1");
    EXPECT_TRUE(RunUntil([&] { return o.deleted; }));
    uitest::RunFor(200);
}

// A page that animates keeps redraws due all the time; they outrank idle
// work, so a click must not wait for the main loop to go idle.
TEST(HtmlEventMap, ClicksArriveWhileRedrawsNeverRest) {
    ui::CImpIDispatch ext;
    Opened o(&ext);
    EventWindow* w = o.w;
    const guint busy = g_idle_add_full(GDK_PRIORITY_REDRAW, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
    w->Click("btn_one");
    const bool arrived = RunUntil([&] { return !w->fired.empty(); }, 5000);
    g_source_remove(busy);
    EXPECT_TRUE(arrived);
    EXPECT_EQ(w->fired, std::vector<std::string>{"one"});
}

TEST(HtmlEventMap, APageFromElsewhereInTheWindowGetsNoEvents) {
    ui::CImpIDispatch ext;
    Opened o(&ext);
    EventWindow* w = o.w;
    const std::string html = "<a id='btn_one'>one</a>";
    bool loaded = false;
    gulong sig = g_signal_connect(w->GetWebView(), "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent ev, gpointer p) {
                                      if (ev == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(p) = true;
                                  }),
                                  &loaded);
    webkit_web_view_load_html(w->GetWebView(), html.c_str(), "http://127.0.0.1/");
    ASSERT_TRUE(RunUntil([&] { return loaded; }));
    g_signal_handler_disconnect(w->GetWebView(), sig);
    w->fired.clear();
    // Script calls no longer reach a page that is not ours: click through the
    // engine directly.
    webkit_web_view_evaluate_javascript(w->GetWebView(), "document.getElementById('btn_one').click()", -1, nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
    uitest::RunFor(500);
    EXPECT_TRUE(w->fired.empty());
}

}  // namespace
