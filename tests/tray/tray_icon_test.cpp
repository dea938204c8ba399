// Both tray backends against real hosts: the XEmbed status icon in a real
// tray (trayer) on the test's X display, and the StatusNotifierItem read
// back over D-Bus by a watcher of the test's own (tests/support/sni_watcher)
// in the private bus session the test runs in.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/tray_icon.h"
#include "platform/gtk/window_shot.h"

// X last: its macros clash with names of the program.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

namespace {

using platform::TrayMenuItem;

// The base name without ".png" is also the icon name the watcher is expected to report.
std::string Icon(const char* name) { return std::string(PALVO_SOURCE_DIR) + "/pages/img/tray/" + name + ".png"; }

// Runs the main context until `done` or the time is up.
bool SpinUntil(const std::function<bool()>& done, int ms = 8000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // The condition is tested before the clock, so one that already holds succeeds even with no
    // time left. A condition that is never true turns this into a fixed wait that keeps events
    // flowing.
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A helper process the test starts and always ends.
class Child {
public:
    // `argv` is taken by value because the pointers in `a` point into its strings, which must stay
    // alive through the spawn. Leaving the child unreaped by GLib is what lets the destructor wait
    // for it.
    explicit Child(std::vector<std::string> argv) {
        std::vector<char*> a;
        for (auto& s : argv) a.push_back(s.data());
        a.push_back(nullptr);
        GError* err = nullptr;
        if (!g_spawn_async(nullptr, a.data(), nullptr, GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr,
                           &m_pid, &err)) {
            ADD_FAILURE() << "cannot start " << argv[0] << ": " << (err ? err->message : "");
            g_clear_error(&err);
            // Zero means nothing was started; kill() with pid 0 would signal the test's own
            // process group.
            m_pid = 0;
        }
    }
    ~Child() {
        if (!m_pid) return;
        kill(m_pid, SIGTERM);
        int st = 0;
        // Blocks until the process has ended, so it is gone before the next test starts.
        waitpid(m_pid, &st, 0);
        g_spawn_close_pid(m_pid);
    }

private:
    GPid m_pid = 0;
};

// Each entry is id, label, checked, enabled; the empty one is the separator. The tests look for
// "&S" as "_S", the GTK form of the mnemonic.
std::vector<TrayMenuItem> SampleMenu() {
    return {{33317, "有空(&S)", false, true}, {33212, "忙碌(&B)", true, true}, {}, {33311, "锁定(&C)", false, false},
            {32787, "退出(&X)", false, true}};
}

struct Seen {
    int activated = 0;
    int menuRequests = 0;
    std::vector<uint32_t> commands;
};

// The callbacks hold a reference to `seen`, so it must outlive the tray icon; the tests declare it
// first for that reason.
platform::TrayEvents Recorder(Seen& seen) {
    platform::TrayEvents ev;
    ev.onActivate = [&seen] { ++seen.activated; };
    ev.onMenuRequested = [&seen] { ++seen.menuRequests; };
    ev.onCommand = [&seen](uint32_t id) { seen.commands.push_back(id); };
    return ev;
}

// ---- XEmbed ----

Display* Dpy() { return gdk_x11_display_get_xdisplay(gdk_display_get_default()); }

// A tray announces itself by owning this selection for screen 0; no owner reads as 0.
bool TrayManagerRunning() {
    return XGetSelectionOwner(Dpy(), XInternAtom(Dpy(), "_NET_SYSTEM_TRAY_S0", False)) != 0;
}

// Our own toplevel of a GTK type (the status icon's plug, a popped menu).
GtkWidget* FindToplevel(const char* typeName) {
    GList* all = gtk_window_list_toplevels();
    GtkWidget* found = nullptr;
    for (GList* l = all; l; l = l->next)
        if (g_strcmp0(G_OBJECT_TYPE_NAME(l->data), typeName) == 0 && gtk_widget_get_mapped(GTK_WIDGET(l->data)))
            found = GTK_WIDGET(l->data);
    // Only the list belongs to the caller, not the widgets in it. With several matches the last
    // one is returned.
    g_list_free(all);
    return found;
}

// Searches depth first and compares the raw label, underscore included, so callers pass "退出(_X)"
// and not the text as displayed.
GtkWidget* FindMenuItem(GtkWidget* w, const char* label) {
    if (GTK_IS_MENU_ITEM(w) && g_strcmp0(gtk_menu_item_get_label(GTK_MENU_ITEM(w)), label) == 0) return w;
    if (GTK_IS_MENU(w) || GTK_IS_CONTAINER(w)) {
        GList* kids = gtk_container_get_children(GTK_CONTAINER(w));
        GtkWidget* found = nullptr;
        for (GList* l = kids; l && !found; l = l->next) found = FindMenuItem(GTK_WIDGET(l->data), label);
        g_list_free(kids);
        return found;
    }
    return nullptr;
}

// Takes root window coordinates. With `times` 2 the presses follow each other without delay, which
// makes a double click. The events come back through the main loop, so the caller has to spin
// before looking at the result.
void Click(int x, int y, unsigned button, int times) {
    XTestFakeMotionEvent(Dpy(), -1, x, y, CurrentTime);
    for (int i = 0; i < times; ++i) {
        XTestFakeButtonEvent(Dpy(), button, True, CurrentTime);
        XTestFakeButtonEvent(Dpy(), button, False, CurrentTime);
    }
    // Xlib only buffers the requests until a flush, and the caller may not touch the display again
    // before waiting.
    XFlush(Dpy());
}

void SavePicture(GtkWidget* toplevel, const std::string& name) {
    GdkPixbuf* pb = shot::DrawWindow(toplevel);
    // A failed ASSERT leaves this helper only; the calling test carries on.
    ASSERT_NE(pb, nullptr);
    const std::string dir = std::string(PALVO_SOURCE_DIR) + "/tests/artifacts";
    g_mkdir_with_parents(dir.c_str(), 0755);
    EXPECT_TRUE(shot::SavePng(pb, dir + "/" + name));
    g_object_unref(pb);
}

TEST(TrayXEmbed, SitsInARealTrayAndAnswersClicks) {
    setenv("PALVO_TRAY", "xembed", 1);
    Child trayer({"trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "120", "--height", "32",
                  "--SetDockType", "true", "--transparent", "false", "--tint", "0x404040"});
    // The icon is created only once a tray owns the selection, so that it has somewhere to embed.
    ASSERT_TRUE(SpinUntil(TrayManagerRunning)) << "trayer did not take the tray selection";

    Seen seen;
    auto tray = platform::CreateTrayIcon("palvo-test", Recorder(seen));
    ASSERT_NE(tray, nullptr);
    EXPECT_EQ(tray->Backend(), platform::TrayBackend::XEmbed);
    tray->SetIcon(Icon("1529"));
    tray->SetTooltip("tarevo (小明)");
    tray->SetMenu(SampleMenu());
    ASSERT_TRUE(SpinUntil([&] { return tray->IsShown(); })) << "never embedded";

    GtkWidget* plug = nullptr;
    // The lookup is repeated inside the wait, which leaves `plug` set to the mapped widget when it
    // succeeds.
    ASSERT_TRUE(SpinUntil([&] { return (plug = FindToplevel("GtkTrayIcon")) != nullptr; }));
    // The busy picture's red dot is there, once the plug has been drawn (a
    // loaded machine draws it later than it embeds it).
    int red = 0;
    EXPECT_TRUE(SpinUntil([&] {
        GdkPixbuf* pb = shot::DrawWindow(plug);
        // The match is exact, so blended edge pixels do not count; the last count is kept outside
        // for the failure message.
        red = pb ? shot::CountColour(pb, 0xe5, 0x39, 0x35) : 0;
        if (pb) g_object_unref(pb);
        return red > 10;
    })) << red;
    SavePicture(plug, "tray_xembed_icon.png");

    int x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(plug), &x, &y);
    int px = 0, py = 0, pcx = 0, pcy = 0;
    ASSERT_TRUE(tray->GetPlace(&px, &py, &pcx, &pcy));
    // The place is expected in root coordinates, the same ones the plug's own window reports.
    EXPECT_EQ(px, x);
    EXPECT_EQ(py, y);
    EXPECT_GT(pcx, 0);
    const int cx = x + gtk_widget_get_allocated_width(plug) / 2, cy = y + gtk_widget_get_allocated_height(plug) / 2;

    // A double click restores; a single click (left or right) opens the menu.
    Click(cx, cy, 1, 2);
    ASSERT_TRUE(SpinUntil([&] { return seen.activated == 1; })) << cx << "," << cy << " menus " << seen.menuRequests;
    // Half a second for a menu that the double click may have opened late. It is hidden so that
    // the search below finds only the menu of the right click.
    SpinUntil([] { return false; }, 500);
    if (GtkWidget* m = FindToplevel("GtkWindow")) gtk_widget_hide(m);

    // The double click may already have counted menu requests, so the right click is measured as a
    // difference.
    const int before = seen.menuRequests;
    Click(cx, cy, 3, 1);
    GtkWidget* popup = nullptr;
    ASSERT_TRUE(SpinUntil([&] {
        GtkWidget* w = FindToplevel("GtkWindow");
        // A popped menu sits in a plain GtkWindow, so the type name alone does not tell it from an
        // ordinary window; the popup window type does.
        if (w && gtk_window_get_window_type(GTK_WINDOW(w)) == GTK_WINDOW_POPUP) popup = w;
        return popup != nullptr;
    }));
    EXPECT_EQ(seen.menuRequests, before + 1);
    SpinUntil([] { return false; }, 300);
    SavePicture(popup, "tray_xembed_menu.png");
    GtkWidget* busy = FindMenuItem(popup, "忙碌(_B)");
    ASSERT_NE(busy, nullptr);
    EXPECT_TRUE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(busy)));
    GtkWidget* lock = FindMenuItem(popup, "锁定(_C)");
    ASSERT_NE(lock, nullptr);
    EXPECT_FALSE(gtk_widget_get_sensitive(lock));
    GtkWidget* exitItem = FindMenuItem(popup, "退出(_X)");
    ASSERT_NE(exitItem, nullptr);
    // Chosen with the real pointer.
    GtkAllocation a;
    gtk_widget_get_allocation(exitItem, &a);
    int mx = 0, my = 0;
    gdk_window_get_origin(gtk_widget_get_window(popup), &mx, &my);
    // The item's allocation is added to the popup's origin: a popup at (900, 40) with an item at
    // (0, 90) sized 120 by 26 is clicked at (960, 143).
    Click(mx + a.x + a.width / 2, my + a.y + a.height / 2, 1, 1);
    ASSERT_TRUE(SpinUntil([&] { return !seen.commands.empty(); }));
    // Comparing the whole vector also catches a command delivered twice or a second id.
    EXPECT_EQ(seen.commands, std::vector<uint32_t>{32787});

    // Dropped while the tray program still runs, so the plug's disappearance comes from the icon's
    // own removal.
    tray.reset();
    EXPECT_TRUE(SpinUntil([] { return FindToplevel("GtkTrayIcon") == nullptr; }));
    unsetenv("PALVO_TRAY");
}

// ---- StatusNotifierItem ----

std::string ReadFile(const std::string& path) {
    // A file that does not exist yet reads as an empty string, so the polls below simply try
    // again.
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

TEST(TraySni, WatcherReadsIconTipAndMenuAndClicksAnEntry) {
    // A failed ASSERT in the XEmbed test returns before that test clears the variable, so it is
    // cleared here too.
    unsetenv("PALVO_TRAY");
    // Without a watcher the choice falls on the X tray.
    ASSERT_FALSE(platform::StatusNotifierWatcherPresent());
    {
        // The scope removes this icon before the watcher starts; `none` is declared first because
        // the callbacks refer to it.
        Seen none;
        auto x = platform::CreateTrayIcon("palvo-test-x", Recorder(none));
        ASSERT_NE(x, nullptr);
        EXPECT_EQ(x->Backend(), platform::TrayBackend::XEmbed);
    }

    // A writable array, since g_mkdtemp replaces the X characters in place.
    char dirTmpl[] = "/tmp/palvo-sni-XXXXXX";
    ASSERT_NE(g_mkdtemp(dirTmpl), nullptr);
    const std::string state = std::string(dirTmpl) + "/state";
    Child watcher({SNI_WATCHER_BINARY, state});
    // The watcher writes "none" while it knows of no item, so this also shows that it is up before
    // its presence is asked for.
    ASSERT_TRUE(SpinUntil([&] { return ReadFile(state) == "none\n"; }));
    ASSERT_TRUE(platform::StatusNotifierWatcherPresent());

    Seen seen;
    auto tray = platform::CreateTrayIcon("palvo-test", Recorder(seen));
    ASSERT_NE(tray, nullptr);
    EXPECT_EQ(tray->Backend(), platform::TrayBackend::StatusNotifier);
    int px = 0, py = 0, pcx = 0, pcy = 0;
    // On this backend the icon has no place to report, so the call must return false.
    EXPECT_FALSE(tray->GetPlace(&px, &py, &pcx, &pcy));
    tray->SetIcon(Icon("1233"));
    tray->SetTooltip("tarevo (小明)");
    tray->SetMenu(SampleMenu());

    // An item line holds enabled, check state and label, with 1 for checked and -1 for not. The
    // busy entry {33212, ..., true, true} thus reads "item 1 1", and the disabled lock entry "item
    // 0 -1". The icon's path arrives split into theme path and name.
    const std::string want = "icon 1233\nthemepath " + std::string(PALVO_SOURCE_DIR) +
                             "/pages/img/tray\ntitle tarevo (小明)\nstatus Active\n"
                             "item 1 -1 有空(_S)\nitem 1 1 忙碌(_B)\nitem 1 -1 -\nitem 0 -1 锁定(_C)\nitem 1 -1 退出(_X)\n";
    EXPECT_TRUE(SpinUntil([&] { return ReadFile(state) == want; })) << ReadFile(state);

    // A new menu replaces the old one on the bus.
    auto menu = SampleMenu();
    // Moving the check from the second entry to the first changes both lines, so a stale menu
    // cannot match.
    menu[0].checked = true;
    menu[1].checked = false;
    tray->SetMenu(menu);
    EXPECT_TRUE(SpinUntil([&] { return ReadFile(state).find("item 1 1 有空(_S)\nitem 1 -1 忙碌(_B)") != std::string::npos; }))
        << ReadFile(state);

    {
        // The scope closes the stream, which flushes the command to disk before the wait begins.
        std::ofstream cmd(state + ".cmd");
        cmd << "click 退出(_X)\n";
    }
    ASSERT_TRUE(SpinUntil([&] { return !seen.commands.empty(); }));
    EXPECT_EQ(seen.commands, std::vector<uint32_t>{32787});

    // Taken away: the watcher finds no item.
    tray.reset();
    EXPECT_TRUE(SpinUntil([&] { return ReadFile(state) == "none\n"; })) << ReadFile(state);
    // The state file goes first, because rmdir removes only an empty directory.
    std::remove(state.c_str());
    rmdir(dirTmpl);
}

}  // namespace
