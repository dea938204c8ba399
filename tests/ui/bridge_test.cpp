// Both directions of the page bridge on a real window and web process.
#include <fstream>
#include <optional>
#include <gtest/gtest.h>
#include <json/json.h>
#include <webkit2/webkit2.h>
#include <X11/keysym.h>

#include "platform/gtk/json_quote.h"
#include "platform/gtk/web_host.h"
#include "ui/popup_menu.h"
#include "tests/support/popup_menu_wait.h"
#include "tests/support/web_processes.h"
#include "tests/ui/ui_test_support.h"

using ui::ScriptValue;

namespace {

const ui::ExternalMethod kTestMethods[] = {
    {"fnTestAdd", 5001, "NN"}, {"fnTestEcho", 5002, "T"}, {"fnTestNested", 5003, "T"},
    {"fnTestThree", 5004, "TTT"}, {"fnTestFlag", 5005, "F"}, {"fnTestGiveUp", 5006, "T"},
};

const std::vector<std::string> kHostile = {
    "plain",
    "quote \" and 'single'",
    "back\\slash \\\" \\n",
    "line\nbreak\r\ttab",
    "ls\u2028ps\u2029end",
    "</script><script>alert(1)</script>",
    "中文 “引号” 😀",
    std::string("nul\0inside", 10),
    "",
    "${x} `tpl` \\u0041",
};

class BridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ext = std::make_unique<ui::CImpIDispatch>(kTestMethods);
        ext->SetHandler("fnTestAdd", [](const ui::ExternalArgs& a) { return ScriptValue::Int(a.Number(1) + a.Number(2)); });
        ext->SetHandler("fnTestEcho", [](const ui::ExternalArgs& a) { return ScriptValue::Text(a.Text(1)); });
        ext->SetHandler("fnTestNested", [this](const ui::ExternalArgs& a) {
            // Back into the page while the page waits for this call.
            return win->CallScriptFunction("pageEcho", {a.Text(1)});
        });
        ext->SetHandler("fnTestThree", [](const ui::ExternalArgs& a) {
            Json::Value v(Json::arrayValue);
            v.append(a.Text(1));
            v.append(a.Text(2));
            v.append(a.Text(3));
            Json::StreamWriterBuilder b;
            b["indentation"] = "";
            return ScriptValue::Text(Json::writeString(b, v));
        });
        ext->SetHandler("fnTestGiveUp", [this](const ui::ExternalArgs& a) {
            // Back into the page, but not waiting for it as long as it runs.
            std::string reply;
            auto st = platform::gtk::CallPage(win->PageId(), "pageSlowThenCall", platform::gtk::JsonQuoteArray({a.Text(1)}),
                                              &reply, 300);
            return ScriptValue::Text(st == platform::gtk::PageCallStatus::TimedOut ? "gave up" : "waited");
        });
        ext->SetHandler("fnTestFlag", [](const ui::ExternalArgs& a) { return ScriptValue::Int(a.Flag(1)); });
        win = uitest::OpenTestWindow("bridge.html", ext.get());
        ASSERT_TRUE(win->m_bDocComplete);
        win->deleted_flag = &deleted;
    }
    void TearDown() override {
        if (!deleted) platform::PostMessage(win->GetSafeHwnd(), platform::WM_CLOSEHTML);
        EXPECT_TRUE(uitest::RunUntil([&] { return deleted; }));
    }

    std::unique_ptr<ui::CImpIDispatch> ext;
    uitest::TestWindow* win = nullptr;
    bool deleted = false;
};

TEST_F(BridgeTest, PageCallsProgramSynchronouslyAndUsesResultsAtOnce) {
    ScriptValue r = win->CallScriptFunction("runChecks", {platform::gtk::JsonQuoteArray(kHostile)});
    ASSERT_EQ(r.type(), ScriptValue::Type::Text) << r.AsText();
    Json::Value v;
    Json::Reader().parse(r.AsText(), v);
    EXPECT_EQ(v["add"].asInt(), 5);
    EXPECT_EQ(v["addType"].asString(), "number");
    ASSERT_EQ(v["echo"].size(), kHostile.size());
    for (Json::ArrayIndex i = 0; i < v["echo"].size(); ++i) EXPECT_TRUE(v["echo"][i].asBool()) << "string " << i;
    EXPECT_EQ(v["nested"].asString(), "page:abc");
    // Fewer arguments than the method takes: the rest read as empty.
    EXPECT_EQ(v["three"].asString(), R"(["a","",""])");
    // A name that is no method, and a method nobody handles yet: no value, no error.
    EXPECT_EQ(v["unknown"].asString(), "undefined");
    EXPECT_EQ(v["noHandler"].asString(), "undefined");
    EXPECT_EQ(v["flag"].asInt(), 1);
    EXPECT_EQ(v["after"].asString(), "done");
}

// The program stops waiting for a page call that then calls the program: the
// page's calls still each get their own reply.
TEST_F(BridgeTest, RepliesFindTheirCallsWhenTheProgramGivesUpOnANestedPageCall) {
    ScriptValue r = win->CallScriptFunction("runGiveUp", {"inner"});
    ASSERT_EQ(r.type(), ScriptValue::Type::Text) << r.AsText();
    Json::Value v;
    Json::Reader().parse(r.AsText(), v);
    EXPECT_EQ(v["outer"].asString(), "gave up");
    EXPECT_EQ(v["inner"].asString(), "inner");
    EXPECT_EQ(v["after"].asInt(), 7);
}

TEST_F(BridgeTest, HostileTextsReachThePageAndComeBackUnchanged) {
    for (const std::string& s : kHostile) {
        ScriptValue r = win->CallScriptFunction("pageEcho", {s});
        EXPECT_EQ(r, ScriptValue::Text("page:" + s)) << platform::gtk::JsonQuote(s);
    }
}

TEST_F(BridgeTest, ProgramCallsReadArgumentsInOrderAndKeepResultTypes) {
    struct Case {
        const char* fn;
        std::vector<std::string> args;
        ScriptValue want;
    } cases[] = {
        {"pageArgs", {}, ScriptValue::Text("[]")},
        {"pageArgs", {"a", "b", "c"}, ScriptValue::Text(R"(["a","b","c"])")},
        {"pageTwo", {"1", "2"}, ScriptValue::Text("x=1;y=2")},
        {"pageTwo", {"only"}, ScriptValue::Text("x=only;y=undefined")},
        {"pageVoid", {}, ScriptValue()},
        {"pageNumber", {}, ScriptValue::Int(42)},
        {"pageBool", {}, ScriptValue::Bool(true)},
        {"pageThrow", {}, ScriptValue::Int(0)},
        {"noSuchFunction", {"x"}, ScriptValue::Int(0)},
    };
    for (const Case& c : cases) EXPECT_EQ(win->CallScriptFunction(c.fn, c.args), c.want) << c.fn;
}

TEST_F(BridgeTest, UndefinedFunctionLeavesThePageUntouched) {
    win->CallScriptFunction("pageVoid", {});
    EXPECT_EQ(win->CallScriptFunction("fnNotThere", {"a"}), ScriptValue::Int(0));
    EXPECT_EQ(win->CallScriptFunction("pageLastCalled", {}), ScriptValue::Text("pageVoid"));
}

TEST(BridgeBeforeLoad, ScriptCallBeforeTheDocumentExistsIsRefused) {
    ui::CImpIDispatch ext;
    bool deleted = false;
    auto* w = new uitest::TestWindow("bridge.html", &ext, false);
    w->deleted_flag = &deleted;
    w->Create(ui::IDD_PALVO_DIALOG, platform::kNoWindow);
    EXPECT_EQ(w->CallScriptFunction("pageEcho", {"x"}), ScriptValue::Int(0));
    ASSERT_TRUE(uitest::RunUntil([&] { return w->m_bDocComplete != 0; }));
    EXPECT_EQ(w->CallScriptFunction("pageEcho", {"x"}), ScriptValue::Text("page:x"));
    platform::PostMessage(w->GetSafeHwnd(), platform::WM_CLOSEHTML);
    EXPECT_TRUE(uitest::RunUntil([&] { return deleted; }));
}

struct EvalResult {
    bool done = false;
    std::string text;
};

void OnEvaluated(GObject* view, GAsyncResult* res, gpointer data) {
    auto* out = static_cast<EvalResult*>(data);
    if (JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), res, nullptr)) {
        char* s = jsc_value_to_string(v);
        out->text = s;
        g_free(s);
        g_object_unref(v);
    }
    out->done = true;
}

TEST(BridgeForeignPage, PageFromElsewhereGetsNoExternalObject) {
    std::string path = std::string(g_get_tmp_dir()) + "/palvo_foreign_test.html";
    std::ofstream(path) << "<html><body>foreign<script>function pageEcho(s){return 'page:'+s;}</script></body></html>";
    ui::CImpIDispatch ext;
    bool deleted = false;
    struct Foreign : uitest::TestWindow {
        Foreign(const std::string& url, ui::CImpIDispatch* e) : TestWindow("x", e, false) { m_strPageUrl = url; }
    };
    auto* w = new Foreign("file://" + path, &ext);
    w->deleted_flag = &deleted;
    w->Create(ui::IDD_PALVO_DIALOG, platform::kNoWindow);
    ASSERT_TRUE(uitest::RunUntil([&] { return w->m_bDocComplete != 0; }));
    EvalResult r;
    const char* js = "String(!!(window.external && window.external.__native))";
    webkit_web_view_evaluate_javascript(w->GetWebView(), js, -1, nullptr, nullptr, nullptr, OnEvaluated, &r);
    ASSERT_TRUE(uitest::RunUntil([&] { return r.done; }));
    EXPECT_EQ(r.text, "false");
    EXPECT_FALSE(platform::gtk::HasPageBridge(w->PageId()));
    EXPECT_EQ(w->CallScriptFunction("pageEcho", {"x"}), ScriptValue::Int(0));
    platform::PostMessage(w->GetSafeHwnd(), platform::WM_CLOSEHTML);
    EXPECT_TRUE(uitest::RunUntil([&] { return deleted; }));
    std::remove(path.c_str());
}

}  // namespace

namespace {

TEST_F(BridgeTest, RequestBridgeServesPagesOfOurOwnScheme) {
    // NOTE: while the page waits in a synchronous request, a call into the
    // page would wait for it in turn: only the main loop runs meanwhile.
    int served = 0;
    ext->SetHandler("fnTestAdd", [&](const ui::ExternalArgs& a) {
        ++served;
        return ScriptValue::Int(a.Number(1) + a.Number(2));
    });
    win->CallScriptFunction("startXhr", {"fnTestAdd", "[2,3]"});
    ASSERT_TRUE(uitest::RunUntil([&] { return served == 1; }));
    // The page has the answer once its request ends.
    EXPECT_TRUE(uitest::RunUntil(
        [&] { return win->CallScriptFunction("pageXhrResult", {}) == ScriptValue::Text(R"(200 {"v":5})"); }))
        << win->CallScriptFunction("pageXhrResult", {}).AsText();

    win->CallScriptFunction("startXhr", {"fnHotAdmire", "[]"});
    EXPECT_TRUE(uitest::RunUntil([&] { return win->CallScriptFunction("pageXhrResult", {}) == ScriptValue::Text("200 {}"); }))
        << win->CallScriptFunction("pageXhrResult", {}).AsText();
}

// A second window's page runs in the first one's web process; a page that
// waits in a call to the program can still be called back, and so can the
// other page of its process, and each call reaches its own page.
TEST_F(BridgeTest, WindowsShareOneWebProcessAndCallEachOtherWhileOneWaits) {
    ui::CImpIDispatch ext2(kTestMethods);
    bool deleted2 = false;
    uitest::TestWindow* second = uitest::OpenTestWindow("bridge.html", &ext2);
    ASSERT_TRUE(second->m_bDocComplete);
    second->deleted_flag = &deleted2;
    EXPECT_NE(second->PageId(), win->PageId());
    EXPECT_EQ(testsupport::OwnWebProcesses().size(), 1u);
    ext->SetHandler("fnTestNested", [&](const ui::ExternalArgs& a) {
        // The first page waits in this call while the second one answers.
        ScriptValue other = second->CallScriptFunction("pageEcho", {"other:" + a.Text(1)});
        return ScriptValue::Text(other.AsText() + "|" + win->CallScriptFunction("pageEcho", {a.Text(1)}).AsText());
    });
    ScriptValue r = win->CallScriptFunction("runChecks", {platform::gtk::JsonQuoteArray(kHostile)});
    Json::Value v;
    Json::Reader().parse(r.AsText(), v);
    EXPECT_EQ(v["nested"].asString(), "page:other:abc|page:abc");
    EXPECT_EQ(second->CallScriptFunction("pageLastCalled", {}), ScriptValue::Text("pageEcho"));
    platform::PostMessage(second->GetSafeHwnd(), platform::WM_CLOSEHTML);
    EXPECT_TRUE(uitest::RunUntil([&] { return deleted2; }));
    // The first window's page lives on in the process.
    EXPECT_EQ(win->CallScriptFunction("pageEcho", {"x"}), ScriptValue::Text("page:x"));
}

// Two pages of one web process: one waits in a request to the program while
// the program calls the other. Neither wait may close a circle.
class BridgeTwoPagesTest : public BridgeTest {
protected:
    void SetUp() override {
        BridgeTest::SetUp();
        second = uitest::OpenTestWindow("bridge.html", &ext2);
        ASSERT_TRUE(second->m_bDocComplete);
        second->deleted_flag = &deleted2;
        ASSERT_EQ(testsupport::OwnWebProcesses().size(), 1u);
    }
    void TearDown() override {
        platform::PostMessage(second->GetSafeHwnd(), platform::WM_CLOSEHTML);
        EXPECT_TRUE(uitest::RunUntil([&] { return deleted2; }));
        BridgeTest::TearDown();
    }
    ui::CImpIDispatch ext2{kTestMethods};
    uitest::TestWindow* second = nullptr;
    bool deleted2 = false;
};

// The page's process waits for this thread to answer a request to our scheme
// (WebKit's own work on this thread): the call into the other page still gets
// its answer, and the request its reply.
TEST_F(BridgeTwoPagesTest, AProgramCallIsAnsweredWhileAPageWaitsForTheMainLoop) {
    bool blocked = false;
    ext->SetHandler("fnTestFlag", [&](const ui::ExternalArgs&) {
        blocked = true;
        return ScriptValue::Int(1);
    });
    win->CallScriptFunction("blockOnResource", {platform::gtk::ResourceUrl("test/plain.html")});
    ASSERT_TRUE(uitest::RunUntil([&] { return blocked; }));
    // The page now sits in its request; nothing has served it yet.
    EXPECT_EQ(second->CallScriptFunction("pageEcho", {"x"}), ScriptValue::Text("page:x"));
    EXPECT_EQ(win->CallScriptFunction("pageResourceStatus", {}), ScriptValue::Int(200));
}

// A handler of a page's request calls another page of the same process:
// that process cannot run anything before the request is answered, so the
// call is queued to it instead of waited for, and runs after the request.
TEST_F(BridgeTwoPagesTest, APageCallFromARequestHandlerIsQueuedNotWaitedFor) {
    std::optional<platform::gtk::PageCallStatus> status;
    ext->SetHandler("fnTestEcho", [&](const ui::ExternalArgs& a) {
        std::string reply;
        status = platform::gtk::CallPage(second->PageId(), "pageEcho", platform::gtk::JsonQuoteArray({a.Text(1)}), &reply);
        return ScriptValue::Text("served");
    });
    win->CallScriptFunction("startXhr", {"fnTestEcho", R"(["x"])"});
    ASSERT_TRUE(uitest::RunUntil([&] { return status.has_value(); }));
    EXPECT_EQ(*status, platform::gtk::PageCallStatus::Busy);
    EXPECT_TRUE(uitest::RunUntil([&] {
        return win->CallScriptFunction("pageXhrResult", {}) == ScriptValue::Text(R"(200 {"v":"served"})");
    }));
    EXPECT_TRUE(uitest::RunUntil([&] { return second->CallScriptFunction("pageLastCalled", {}) == ScriptValue::Text("pageEcho"); }));
}

// A call that the program makes while it waits for another call of the same
// page hands the outer call's answer to it instead of dropping it.
TEST_F(BridgeTest, AnOuterCallKeepsItsAnswerWhenAnInnerCallReadsIt) {
    ScriptValue inner;
    ext->SetHandler("fnTestEcho", [&](const ui::ExternalArgs& a) {
        inner = win->CallScriptFunction("pageEcho", {"inner"});
        return ScriptValue::Text(a.Text(1));
    });
    // The page calls the program from a timer while the program's call of
    // pageEcho waits: the program's answer then comes before the inner one's.
    win->CallScriptFunction("startEchoSoon", {"soon"});
    ScriptValue outer = win->CallScriptFunction("pageEcho", {"outer"});
    EXPECT_EQ(outer, ScriptValue::Text("page:outer"));
    EXPECT_TRUE(uitest::RunUntil([&] { return inner == ScriptValue::Text("page:inner"); }));
}

TEST_F(BridgeTest, CtrlAndFunctionKeysNeverReachThePage) {
    ASSERT_TRUE(uitest::RunUntil([&] { return win->IsMapped(); }));
    uitest::FakePointerMove(win->x + 50, win->y + 100);  // keys go to the window under the pointer
    ASSERT_TRUE(uitest::RunUntil([&] { return win->CallScriptFunction("pageMoves", {}).AsText() != "0"; }));
    uitest::FakeKey(XK_a);
    uitest::FakeKey(XK_F5);
    uitest::FakeKey(XK_p, true);
    uitest::FakeKey(XK_b);
    ASSERT_TRUE(uitest::RunUntil([&] { return win->CallScriptFunction("pageKeys", {}).AsText().find('b') != std::string::npos; }))
        << win->CallScriptFunction("pageKeys", {}).AsText();
    EXPECT_EQ(win->CallScriptFunction("pageKeys", {}), ScriptValue::Text("a,b"));
}

// No window's page edits with Ctrl keys of its own: no select-all, cut,
// paste, undo or redo in a field of the main page, a conference, the card
// or a plain window (a chat window's input edits through the program).
TEST_F(BridgeTest, NoPageFieldEditsWithCtrlKeys) {
    ASSERT_TRUE(uitest::RunUntil([&] { return win->IsMapped(); }));
    uitest::FakePointerMove(win->x + 50, win->y + 100);
    ASSERT_TRUE(uitest::RunUntil([&] { return win->CallScriptFunction("pageMoves", {}).AsText() != "0"; }));
    for (int kind : {0, 1, 3, 4}) {
        win->WindowKind = kind;
        win->CallScriptFunction("pageFocusField", {});
        uitest::FakeKey(XK_a);
        uitest::FakeKey(XK_b);
        for (unsigned long k : {XK_a, XK_x, XK_z, XK_y, XK_v}) uitest::FakeKey(k, true);
        uitest::FakeKey(XK_c);
        ASSERT_TRUE(uitest::RunUntil([&] { return win->CallScriptFunction("pageKeys", {}).AsText().find('c') != std::string::npos; },
                                     5000))
            << kind << ": " << win->CallScriptFunction("pageKeys", {}).AsText();
        EXPECT_EQ(win->CallScriptFunction("pageKeys", {}), ScriptValue::Text("a,b,c")) << kind;
        EXPECT_EQ(win->CallScriptFunction("pageField", {}), ScriptValue::Text("abc")) << kind;
    }
}

TEST_F(BridgeTest, ADoubleClickThatComesWhileTheProgramWaitsForThePageStaysADoubleClick) {
    ASSERT_TRUE(uitest::RunUntil([&] { return win->IsMapped(); }));
    uitest::FakePointerMove(win->x + 50, win->y + 100);
    ASSERT_TRUE(uitest::RunUntil([&] { return win->CallScriptFunction("pageMoves", {}).AsText() != "0"; }));
    // Both clicks reach the program while it waits for the page: they are
    // held and handed on after the wait.
    for (int i = 0; i < 2; ++i) {
        uitest::FakeLeftButton(true);
        uitest::FakeLeftButton(false);
    }
    win->CallScriptFunction("pageBusy", {"400"});
    const auto clicks = [&] { return win->CallScriptFunction("pageClicks", {}).AsText(); };
    // Until the page has taken the second click for what it is: a double
    // click, or a click of its own.
    ASSERT_TRUE(uitest::RunUntil([&] {
        const std::string c = clicks();
        return c.find("dblclick:") != std::string::npos || c.find("click:3") != std::string::npos;
    })) << clicks();
    EXPECT_EQ(clicks(), "mousedown:1 mouseup:1 click:1 mousedown:2 mouseup:2 click:2 dblclick:2");
}

// A page's right click reaches the program as a message, after the press:
// the menu it asks for may be up before the click's release comes (a busy
// machine, a slower click). That release ends the click, not the menu.
TEST_F(BridgeTest, AMenuAPageAsksForOnAClickStaysUpPastTheClicksRelease) {
    ASSERT_TRUE(uitest::RunUntil([&] { return win->IsMapped(); }));
    uitest::FakePointerMove(win->x + 50, win->y + 100);
    ASSERT_TRUE(uitest::RunUntil([&] { return win->CallScriptFunction("pageMoves", {}).AsText() != "0"; }));
    uitest::FakeButton(3, true);
    ASSERT_TRUE(uitest::RunUntil([&] {
        return win->CallScriptFunction("pageClicks", {}).AsText().find("mousedown") != std::string::npos;
    })) << win->CallScriptFunction("pageClicks", {}).AsText();

    // Once the menu is up the button is let go; once the menu has had the
    // release, whether it is still up is noted and it is closed.
    struct Seen {
        GtkWidget* menu = nullptr;
        bool released = false;
        bool upAfter = false;
    } seen;
    testsupport::WhenMenuShows([&seen](GtkWidget* menu) {
        if (!menu) return;
        seen.menu = menu;
        g_signal_connect(menu, "button-release-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer p) -> gboolean {
            // After GTK's own handling of this release.
            g_idle_add(+[](gpointer p) -> gboolean {
                auto* s = static_cast<Seen*>(p);
                s->released = true;
                s->upAfter = ui::TrackedPopupMenu() == s->menu && gtk_widget_get_mapped(s->menu);
                if (s->upAfter) gtk_menu_shell_cancel(GTK_MENU_SHELL(s->menu));
                return G_SOURCE_REMOVE;
            }, p);
            return FALSE;
        }), &seen);
        uitest::FakeButton(3, false);
    });
    // Beside the pointer, as the page's menus stand.
    const std::vector<ui::MenuItem> items {{.id = 1, .text = "一(&1)"}, {.id = 2, .text = "二(&2)"}};
    ASSERT_TRUE(ui::TrackPopupMenu(items, win->x + 150, win->y + 20, win->GetSafeHwnd()));
    ASSERT_NE(seen.menu, nullptr) << "the menu came up";
    ASSERT_TRUE(uitest::RunUntil([&] { return seen.released; }));
    EXPECT_TRUE(seen.upAfter) << "the click's release closed the menu it opened";
}

}  // namespace
