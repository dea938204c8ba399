// The real program with a driver for the main page's own buttons. Once the
// login view is shown it runs the steps named in PALVO_EVENTS_STEPS (comma
// separated) in order, clicking with the real pointer (XTEST) where it can,
// and reports what follows as "event: ..." lines:
//   foreign   clicks on elements the window does not bind, then reg_now
//   forget    types a hostile account text and clicks forget_pwd
//   status    opens the login-status menu and chooses "忙碌(&B)"
//   skin      opens the skins menu and chooses "切换皮肤(&S)"
//   login     the page's part of an accepted login: the desktop view with
//             the list of the model's view
//   contacts  opens the contacts menu (its tab is under the contact list:
//             after login) and chooses "黑名单(&B)"
//   min       clicks a_sysmenu_min, then restores the window as a window
//             manager would
//   close     clicks a_sysmenu_close; the program must end by itself
//   desk      moves the window to the desktop's place and gives the model two
//             own groups, a blacklisted contact, crowds and conferences
//   menu-nav, menu-system, menu-search, menu-contacts, menu-contact
//             with the blacklist in view (after login) open that menu by its
//             tab (the contact menu by a right click on the blacklisted
//             contact), report its items, keep a picture (PALVO_EVENTS_SHOTDIR)
//             and choose an item
//   suspend   plays logind on the private system bus (DBUS_SYSTEM_BUS_ADDRESS):
//             a sleep while logged out, then one while logged in
//   skins     adds a picture as the window's skin (the file dialog answered
//             by the driver), then clears the custom pictures
//   gone-flags  "隐身对其可见" and "屏蔽其消息" for a menu target that is no
//             contact (after login): what the page is handed
//   info      asks for the info window over the item under the pointer, then
//             over one the pointer has left, then hides it
//   added     a user who is no contact tells that he added this user (a
//             peer message); the list that holds him must show him
// Browser addresses are reported ("open-url ...") instead of opened.
#include <gtk/gtk.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "app/palvo_app.h"
#include "main/core/session.h"
#include "main/contacts_controller.h"
#include "main/desktop_controller.h"
#include "main/info_window.h"
#include "main/menus_controller.h"
#include "ui/param_blocks.h"
#include "main/palvo_dlg.h"
#include "main/space_controller.h"
#include "main/space_window.h"
#include "model/contact_groups.h"
#include "model/globals.h"
#include "model/message_record.h"
#include "net/engine.h"
#include "net/stranger_msg.h"
#include "net/wire.h"
#include "platform/gtk/window_shot.h"
#include "ui/img_border.h"
#include "ui/popup_menu.h"
#include "util/paths.h"
#include "util/session_globals.h"
#include "tests/support/queue_mark.h"

// X last: its macros (None, Status) clash with names of the program.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

namespace {

void Event(const std::string& text) {
    std::printf("event: %s\n", text.c_str());
    std::fflush(stdout);
}

// The blacklisted contact's item in the list.
constexpr char kBlackItem[] = ".contact_item[contact_id=\"10001\"]";

Display* Dpy() { return gdk_x11_display_get_xdisplay(gdk_display_get_default()); }

// Without a window manager an iconify request is only a message to the root
// window: watch for it.
bool g_bIconifyAsked = false;
int g_nUrls = 0;
Window g_xMain = 0;

GdkFilterReturn RootFilter(GdkXEvent* xev, GdkEvent*, gpointer) {
    auto* e = static_cast<XEvent*>(xev);
    if (e->type == ClientMessage && e->xclient.message_type == XInternAtom(Dpy(), "WM_CHANGE_STATE", False) &&
        e->xclient.window == g_xMain && e->xclient.data.l[0] == IconicState)
        g_bIconifyAsked = true;
    return GDK_FILTER_CONTINUE;
}

class Driver : public app::StartupObserver {
public:
    void OnMainWindowCreated(mainwnd::CPalvoDlg& dlg) override {
        m_dlg = &dlg;
        dlg.Urls().openUrl = [](const std::string& url) {
            ++g_nUrls;
            Event("open-url " + url);
        };
        const char* steps = std::getenv("PALVO_EVENTS_STEPS");
        std::stringstream ss(steps ? steps : "");
        for (std::string s; std::getline(ss, s, ',');) m_names.push_back(s);
        GdkWindow* root = gdk_get_default_root_window();
        gdk_window_set_events(root, static_cast<GdkEventMask>(gdk_window_get_events(root) | GDK_SUBSTRUCTURE_MASK));
        gdk_window_add_filter(nullptr, RootFilter, nullptr);  // the message names our window, not the root
        g_timeout_add(50, OnTick, this);
    }
    void OnHostLoopEnded() override { Event("loop-ended"); }

private:
    static gboolean OnTick(gpointer self) { return static_cast<Driver*>(self)->Tick() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE; }

    int64_t StepMs() const { return (g_get_monotonic_time() - m_stepStart) / 1000; }
    void Next() {
        ++m_step;
        m_phase = 0;
        m_urlsAtStart = g_nUrls;
        m_stepStart = g_get_monotonic_time();
    }

    std::string Eval(const std::string& js) { return Eval(*m_dlg, js); }
    static std::string Eval(ui::CPalvoBaseHtml& w, const std::string& js) { return w.CallScriptFunction("eval", {js}).AsText(); }

    // The screen rectangle of the element the selector finds in the window.
    bool Rect(ui::CPalvoBaseHtml& w, const std::string& selector, GdkRectangle* r) {
        const std::string at = Eval(w, "(function(){var e=document.querySelector('" + selector +
                                           "');if(!e)return '';var r=e.getBoundingClientRect();"
                                           "return [r.left,r.top,r.width,r.height].map(Math.round).join(' ');})()");
        if (std::sscanf(at.c_str(), "%d %d %d %d", &r->x, &r->y, &r->width, &r->height) != 4) return false;
        int wx, wy, cx, cy;
        w.GetWindowRect(&wx, &wy, &cx, &cy);
        r->x += wx;
        r->y += wy;
        return true;
    }

    // A real click (button 3: the right one): the pointer moves there first, the
    // button follows a tick later.
    void PointerClick(const std::string& selector, unsigned button = 1) { PointerClick(*m_dlg, selector, button); }
    void PointerClick(ui::CPalvoBaseHtml& w, const std::string& selector, unsigned button = 1) {
        GdkRectangle r;
        if (!Rect(w, selector, &r)) {
            Event("no-element " + selector);
            return;
        }
        XTestFakeMotionEvent(Dpy(), -1, r.x + r.width / 2, r.y + r.height / 2, CurrentTime);
        XFlush(Dpy());
        m_pendingButton = button;
    }
    void Press() {
        XTestFakeButtonEvent(Dpy(), m_pendingButton, True, CurrentTime);
        XTestFakeButtonEvent(Dpy(), m_pendingButton, False, CurrentTime);
        XFlush(Dpy());
        m_pendingButton = 0;
    }

    void MarkAfterCommand() {
        m_commandMark = std::make_unique<testsupport::QueueMark>();
        m_commandMark->Passed();
    }
    bool CommandHandled() {
        if (m_commandMark && !m_commandMark->Passed()) return false;
        m_commandMark.reset();
        return true;
    }

    bool Tick() {
        if (!m_dlg || !platform::IsWindow(platform::Windows().g_hMainWnd)) return false;
        // Never inside the program's wait for a page: a handler is half done there.
        if (platform::InPageWait()) return true;
        if (StepMs() > 60000 && m_step > 0) {
            Event("timeout " + (m_step - 1 < static_cast<int>(m_names.size()) ? m_names[m_step - 1] : ""));
            Finish();
            return false;
        }
        if (m_pendingButton) {
            Press();
            return true;
        }
        if (m_step == 0) {
            if (m_dlg->IsMapped() && m_dlg->LayeredAlpha() == ui::AlphaFromPercent(m_dlg->m_nOpacity) &&
                !m_dlg->LastInitArgs().empty() && Eval("typeof $") == "function") {
                g_xMain = gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(m_dlg->GetGtkWindow())));
                Event("login-view");
                Next();
            }
            return true;
        }
        if (m_step > static_cast<int>(m_names.size())) {
            Finish();
            return false;
        }
        const std::string& name = m_names[m_step - 1];
        if (Run(name)) {
            Event("done " + name);
            Next();
        }
        return true;
    }

    // One tick of a step; true when the step is over.
    bool Run(const std::string& name) {
        const int phase = m_phase++;
        if (name == "foreign") {
            if (phase == 0) {
                // An element of the page the window does not bind, one the
                // page script adds, and one whose id only looks like a button's.
                Eval("$('body').append('<a id=\"x_probe\" style=\"position:fixed;left:0;bottom:0;padding:6px\">x</a>"
                     "<a id=\"a_sysmenu_close_\">y</a>'); 1");
                PointerClick("#login_portrait");
            } else if (phase == 2) {
                PointerClick("#x_probe");
            } else if (phase == 4) {
                Eval("document.getElementById('a_sysmenu_close_').click(); 1");
                // A bound one behind them: clicks are handled in order.
                PointerClick("#reg_now");
            } else if (phase > 5 && g_nUrls > m_urlsAtStart) {
                Event(std::string("still-shown ") + (m_dlg->IsMapped() && !m_dlg->m_bClosing ? "1" : "0"));
                // Gone again: they would push the page's own views aside in later pictures.
                Eval("$('#x_probe, #a_sysmenu_close_').remove(); 1");
                return true;
            }
            return false;
        }
        if (name == "forget") {
            if (phase == 0) {
                Eval("$('#login_user_id').val('12345&x=1 #'); 1");
                PointerClick("#forget_pwd");
            }
            return phase > 1 && g_nUrls > m_urlsAtStart;
        }
        if (name == "status" || name == "skin" || name == "contacts") {
            const bool status = name == "status";
            if (phase == 0) {
                if (name == "contacts") PointerClick("#sf_contacts");
                else PointerClick(status ? "#a_login_status_item" : "#a_sysmenu_skin");
                return false;
            }
            if (GtkWidget* menu = ui::TrackedPopupMenu()) {
                if (m_menuSeen) return false;
                if (!m_menuAt) m_menuAt = g_get_monotonic_time();
                // Let it paint before the picture.
                if (g_get_monotonic_time() - m_menuAt < 400000) return false;
                m_menuAt = 0;
                m_menuSeen = true;
                GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
                Event(std::string("menu ") + name + " items=" + std::to_string(g_list_length(items)) +
                      " border-held=" + std::to_string(ui::g_bPopupMenuOpen));
                g_list_free(items);
                if (status) Shot(menu);
                else if (name == "contacts") {
                    Beneath(name, menu, "#sf_contacts");
                    if (const char* path = std::getenv("PALVO_EVENTS_SHOT_CONTACTS")) Shot(menu, path);
                }
                ui::ChooseTrackedMenuItem(status ? mainwnd::ID_STATUS_BUSY
                                                 : name == "skin" ? mainwnd::ID_SKIN_NEXT : mainwnd::ID_CONTACTS_BLACKLIST);
                MarkAfterCommand();
                return false;
            }
            if (!m_menuSeen || !CommandHandled()) return false;
            m_menuSeen = false;
            if (name == "contacts")
                Event("contacts view=" + std::to_string(model::Session().g_nDesktopView));
            else if (status)
                Event("status " + std::to_string(model::OnlineStatus()) + " page=" +
                      Eval("$('#a_login_status_item').attr('login_onlinestatus') + ' ' + $('#a_login_status_item').text()"));
            else
                Event("skin " + std::to_string(model::Session().g_nOptSkinSys) + " page=" + Eval("document.body.className"));
            return true;
        }
        if (name == "min") {
            if (phase == 0) {
                PointerClick("#a_sysmenu_min");
                return false;
            }
            if (!g_bIconifyAsked) return false;
            if (m_phase < 1000) {
                m_phase = 1000;
                Event("iconify-asked hidden=" + std::to_string(m_dlg->Get<mainwnd::DesktopController>().IsHiddenToTray()) +
                      " border=" + (m_dlg->BorderDlg() ? "1" : "0"));
                // What a window manager sends when the user brings it back.
                GdkEvent* e = gdk_event_new(GDK_WINDOW_STATE);
                e->window_state.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(m_dlg->GetGtkWindow()))));
                e->window_state.changed_mask = GDK_WINDOW_STATE_ICONIFIED;
                e->window_state.new_window_state = static_cast<GdkWindowState>(0);
                gdk_display_put_event(gdk_display_get_default(), e);
                gdk_event_free(e);
                return false;
            }
            if (m_dlg->Get<mainwnd::DesktopController>().IsHiddenToTray()) return false;
            Event("restored alpha=" + std::to_string(m_dlg->LayeredAlpha()) + " border=" + (m_dlg->BorderDlg() ? "1" : "0"));
            return true;
        }
        if (name == "desk") {
            const int before = m_dlg->LayeredAlpha();
            m_dlg->SwitchToMainPage();
            // What the moved window shows until its fade-in begins.
            Event("desk alpha-before=" + std::to_string(before) + " alpha-at-move=" +
                  std::to_string(m_dlg->LayeredAlpha()));
            auto& s = model::Session();
            s.g_SysInfo.enable_crowd = 1;
            s.g_SysInfo.enable_conf = 1;
            {
                std::lock_guard lock(model::g_csGlobal);
                auto& lists = model::Lists();
                model::ContactGroup a, b;
                a.m_nGroupID = 1;
                a.m_strGroupName = "家人";
                b.m_nGroupID = 3;
                b.m_strGroupName = "同事";
                lists.g_vecContactGroups = {a, b};
                model::ContactRecord c;
                c.m_n64ContactID = 10001;
                c.m_strNickname = "小明";
                c.m_nGroupID = 9;
                lists.g_vecContacts = {c};
                lists.g_vecBlacklistIds = {10001};
            }
            s.g_nDesktopView = 0;
            model::SetUserId("10000", 10000);
            util::Process().g_strUserID = "10000";
            return true;
        }
        if (name == "login") {
            if (phase == 0) {
                if (util::Process().g_strUserID.empty()) {
                    model::SetUserId("10000", 10000);
                    util::Process().g_strUserID = "10000";
                }
                // The page's part of a login the service accepted: no password kept, no
                // navigation lists, no notices, no medals, no list data to fetch.
                const auto& s = model::Session();
                GDateTime* now = g_date_time_new_now_local();
                const std::string year = std::to_string(g_date_time_get_year(now));
                g_date_time_unref(now);
                std::vector<std::string> args{"", s.g_strNickname, s.g_strStatusInfo};
                args.insert(args.end(), 7, "");
                args.insert(args.end(), {year, util::Process().g_strUserID, "0", "0", std::to_string(s.g_nOptSkinSys), "",
                                         "0", "0", "", "0", ""});
                m_dlg->Call("fnLoginOK", args);
                m_dlg->Get<mainwnd::DesktopController>().RefreshDesktop(s.g_nDesktopView, 0);
                return false;
            }
            if (Eval("$('body').hasClass('logged_in') && $('#desktop_list').is(':visible') ? 1 : 0") != "1") return false;
            Event("logged-in items=" + Eval("$('#desktop_list .contact_item:visible').length"));
            return true;
        }
        if (name.rfind("menu-", 0) == 0) {
            const std::string what = name.substr(5);
            if (!m_menuAsked) {
                // The blacklist in view (the navigation menu left it), brought back
                // by the contacts menu's command.
                if (model::Session().g_nDesktopView != 0) {
                    if (phase == 0) m_dlg->OnCommand(mainwnd::ID_CONTACTS_BLACKLIST);
                    return false;
                }
                // A dialog of the page left open (the rename one) goes first.
                if (Eval("$('#inline_dlg_box').is(':visible') ? 1 : 0") != "0") return false;
                // Over the list, as a person opens them: the tabs under it clicked,
                // the contact's own item clicked with the right button.
                if (what != "contact") {
                    PointerClick("#sf_" + what);
                } else if (Eval(std::string("$('") + kBlackItem + "').is(':visible') ? 1 : 0") == "1") {
                    PointerClick(kBlackItem, 3);
                } else {
                    return false;
                }
                m_menuAsked = true;
                return false;
            }
            if (GtkWidget* menu = ui::TrackedPopupMenu()) {
                if (m_menuSeen) return false;
                if (!m_menuAt) m_menuAt = g_get_monotonic_time();
                if (what == "contact" && !m_infoAsked) {
                    // The pointer rests on an item while the menu is open: no info window.
                    int px = 0, py = 0;
                    ui::GetCursorPos(&px, &py);
                    const mainwnd::WindowRect& rc = m_dlg->RememberedRect();
                    ui::InfoShowParams p;
                    p.m_nLeft = px - rc.left - 5;
                    p.m_nRight = px - rc.left + 5;
                    p.m_nTop = py - rc.top - 5;
                    p.m_nBottom = py - rc.top + 5;
                    p.m_n64ID = 10001;
                    platform::PostMessage(m_dlg->GetSafeHwnd(), platform::WM_PREPAREINFOSHOW,
                                          platform::MakePayload<ui::InfoShowParams>(p));
                    m_infoAsked = true;
                }
                if (g_get_monotonic_time() - m_menuAt < 400000) return false;
                m_menuAt = 0;
                m_menuSeen = true;
                if (what == "contact")
                    Event(std::string("info-while-menu ") +
                          (m_dlg->Get<mainwnd::DesktopController>().InfoDlg() == platform::kNoWindow ? "none" : "shown"));
                int x, y;
                gdk_window_get_origin(gtk_widget_get_window(gtk_widget_get_toplevel(menu)), &x, &y);
                const mainwnd::WindowRect& rc = m_dlg->RememberedRect();
                Event("menu " + what + " at=" + std::to_string(x - rc.left) + "," + std::to_string(y - rc.bottom) + " items=" +
                      Labels(menu) + " border-held=" + std::to_string(ui::g_bPopupMenuOpen));
                Beneath(what, menu, what == "contact" ? kBlackItem : "#sf_" + what);
                if (const char* dir = std::getenv("PALVO_EVENTS_SHOTDIR"))
                    Shot(menu, std::string(dir) + "/mainwnd_menu_" + what + ".png");
                const uint32_t choose = what == "nav" ? 33373u : what == "system" ? 33218u : what == "search" ? 33434u
                                        : what == "contacts" ? 57011u : 4199u;
                Event("choose " + std::to_string(choose) + (ui::ChooseTrackedMenuItem(choose) ? " ok" : " missing"));
                MarkAfterCommand();
                return false;
            }
            if (!m_menuSeen || !CommandHandled()) return false;
            if (what == "search") {
                // The stars fill the screen: left by their exit button before the next menu.
                mainwnd::SpaceWindow* space = m_dlg->Get<mainwnd::SpaceController>().Space();
                if (!m_spaceClosing) {
                    if (!space || !space->IsMapped()) return false;
                    // Labelled, and laid out for the full size it is given after its page
                    // loads: the button sits at the right edge.
                    int x, y, cx, cy;
                    space->GetWindowRect(&x, &y, &cx, &cy);
                    if (Eval(*space, "typeof $ == 'function' && $('#close').text() != '' && window.innerWidth == " +
                                         std::to_string(cx) + " ? 1 : 0") != "1")
                        return false;
                    Event("stars-space shown");
                    PointerClick(*space, "#close");
                    m_spaceClosing = true;
                    return false;
                }
                if (space) return false;
                m_spaceClosing = false;
                Event("stars-space closed");
            }
            m_menuSeen = false;
            m_menuAsked = false;
            if (what == "nav")
                Event("nav view=" + std::to_string(model::Session().g_nDesktopView) + " before=" +
                      std::to_string(model::Session().g_nDesktopViewPrev));
            else if (what == "contacts") {
                Event("rename-dialog " + Eval("$('#group_name').val()"));
                PointerClick("#group_cancel");
            }
            else if (what == "contact")
                Event("contact-group " + std::to_string(model::GetGroupOfId(10001)));
            return true;
        }
        if (name == "skins") {
            const std::string folder = util::GetSysSkinsFolder();
            // A picture outside the skins folder, as the user would pick it.
            const std::string picked = std::string(g_get_tmp_dir()) + "/palvo_events_skin.png";
            if (phase == 0) {
                GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 64, 64);
                gdk_pixbuf_fill(pb, 0x2e8b57ff);
                gdk_pixbuf_save(pb, picked.c_str(), "png", nullptr, nullptr);
                g_object_unref(pb);
                m_dlg->Pickers().skinFile = [picked] { return picked; };
                m_dlg->OnCommand(mainwnd::ID_SKIN_ADD);
                return false;
            }
            if (phase < 1000) {
                if (Eval("document.body.className").find("skin_9") == std::string::npos) return false;
                Event("skin-added copied=" + std::to_string(g_file_test((folder + "palvo_events_skin.png").c_str(),
                                                                        G_FILE_TEST_IS_REGULAR)) +
                      " option=" + std::to_string(model::Session().g_nOptSkinSys) + " page=" +
                      (Eval("$('body').css('background-image')").find(picked) != std::string::npos ? "chosen" : "other"));
                if (const char* dir = std::getenv("PALVO_EVENTS_SHOTDIR")) {
                    int x, y, cx, cy;
                    m_dlg->GetWindowRect(&x, &y, &cx, &cy);
                    const std::string path = std::string(dir) + "/mainwnd_custom_skin.png";
                    GdkPixbuf* pb = shot::DrawWindowsIn({GTK_WIDGET(m_dlg->GetGtkWindow())}, GdkRectangle{x, y, cx, cy});
                    if (pb && shot::SavePng(pb, path)) Event("screenshot " + path);
                    if (pb) g_object_unref(pb);
                }
                m_dlg->OnCommand(mainwnd::ID_SKIN_CLEARCUSTOM);
                m_phase = 1000;
                return false;
            }
            if (Eval("document.body.className").find("skin_0") == std::string::npos) return false;
            Event("skins-cleared left=" + std::to_string(g_file_test((folder + "palvo_events_skin.png").c_str(),
                                                                     G_FILE_TEST_EXISTS)) +
                  " option=" + std::to_string(model::Session().g_nOptSkinSys));
            return true;
        }
        if (name == "gone-flags") {
            // The page's functions keep what they get; the contact left the list meanwhile.
            Eval("window.__flags=[];['fnUpdateContactShowToPeerFlag','fnUpdateContactScreenToPeerFlag'].forEach("
                 "function(n){window[n]=function(f,id){window.__flags.push(n.slice(15,19)+'='+f+','+id);};});1");
            model::Session().g_n64MenuContactID = 424242;
            m_dlg->OnCommand(mainwnd::ID_SHOW_TO_PEER);
            m_dlg->OnCommand(mainwnd::ID_SCREEN_TO_PEER);
            Event("gone-flags " + Eval("window.__flags.join(' ')"));
            return true;
        }
        if (name == "suspend") {
            if (phase == 0) {
                const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
                m_logind = address ? g_dbus_connection_new_for_address_sync(
                                         address,
                                         static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                         nullptr, nullptr, nullptr)
                                   : nullptr;
                if (!m_logind) {
                    Event("no-bus");
                    return true;
                }
                GVariant* r = g_dbus_connection_call_sync(m_logind, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                          "org.freedesktop.DBus", "RequestName",
                                                          g_variant_new("(su)", "org.freedesktop.login1", 4u), nullptr,
                                                          G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
                if (r) g_variant_unref(r);
                mainwnd::g_bLoggedIn = 0;
                return false;
            }
            const auto sleep = [this] {
                g_dbus_connection_emit_signal(m_logind, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                              "PrepareForSleep", g_variant_new("(b)", TRUE), nullptr);
                g_dbus_connection_flush_sync(m_logind, nullptr, nullptr);
            };
            if (phase == 4) sleep();
            if (phase == 14) {
                Event("logged-out-sleep locked=" + Eval("String(fnIsLocked())"));
                mainwnd::g_bLoggedIn = 1;
                sleep();
            }
            if (phase > 14 && Eval("String(fnIsLocked())") == "true") {
                Event("logged-in-sleep locked=true");
                if (const char* dir = std::getenv("PALVO_EVENTS_SHOTDIR")) {
                    int x, y, cx, cy;
                    m_dlg->GetWindowRect(&x, &y, &cx, &cy);
                    const std::string path = std::string(dir) + "/mainwnd_locked_on_sleep.png";
                    GdkPixbuf* pb = shot::DrawWindowsIn({GTK_WIDGET(m_dlg->GetGtkWindow())}, GdkRectangle{x, y, cx, cy});
                    if (pb && shot::SavePng(pb, path)) Event("screenshot " + path);
                    if (pb) g_object_unref(pb);
                }
                mainwnd::g_bLoggedIn = 0;
                g_clear_object(&m_logind);
                return true;
            }
            return false;
        }
        if (name == "added") {
            // A user who is no contact says he added this user: the list that
            // holds him now (the friends) comes into view with him in it.
            constexpr int64_t kNewcomer = 10077;
            if (phase == 0) {
                {
                    std::lock_guard lock(model::g_csGlobal);
                    model::ContactRecord c;
                    c.m_n64ContactID = kNewcomer;
                    model::Lists().g_vecStrangersIn.push_back(c);
                }
                auto r = std::make_unique<model::MessageRecord>();
                r->m_byType = net::TYPE_CONTACTADDEDNOTIFY;
                r->m_n64SenderID = kNewcomer;
                net::StrangerMsgPacket packet;
                packet.nickname = "newcomer";
                packet.Write(r->m_abyPayload.data());
                Event("added-while view=" + std::to_string(model::Session().g_nDesktopView));
                platform::PostMessage(m_dlg->GetSafeHwnd(), platform::WM_PEERMESSAGE, std::move(r));
                return false;
            }
            if (Eval("$(\"#desktop_list .contact_item[contact_id='" + std::to_string(kNewcomer) + "']\").length") != "1")
                return false;
            Event("added view=" + std::to_string(model::Session().g_nDesktopView));
            return true;
        }
        if (name == "info") {
            auto& desk = m_dlg->Get<mainwnd::DesktopController>();
            const mainwnd::WindowRect& rc = m_dlg->RememberedRect();
            // An item 40 px high, 100 px down the page, the pointer over its middle.
            ui::InfoShowParams p;
            p.m_nTop = 100;
            p.m_nLeft = 10;
            p.m_nRight = 260;
            p.m_nBottom = 140;
            p.m_n64ID = 10001;
            if (phase == 0) {
                XTestFakeMotionEvent(Dpy(), -1, rc.left + 50, rc.top + 120, CurrentTime);
                XFlush(Dpy());
                return false;
            }
            if (phase == 2) {
                // The page's own marks of a hover that asked for a card (it answers fnIsInfoDlgCanShow).
                Eval("g_info_shown = true; g_hover_item = document.body; 1");
                platform::PostMessage(m_dlg->GetSafeHwnd(), platform::WM_PREPAREINFOSHOW,
                                      platform::MakePayload<ui::InfoShowParams>(p));
                return false;
            }
            if (phase == 12) {
                auto* w = mainwnd::InfoWindow::FromHwnd(desk.InfoDlg());
                Event(std::string("info-shown ") + (w ? "1" : "0") + (w ? " left=" + std::to_string(w->Left() - rc.left) +
                                                                       " top=" + std::to_string(w->Top() - rc.top)
                                                                 : ""));
                if (w) {
                    if (const char* dir = std::getenv("PALVO_EVENTS_SHOTDIR")) {
                        const std::string path = std::string(dir) + "/mainwnd_info_window.png";
                        GdkPixbuf* pb = shot::DrawWindowsIn({GTK_WIDGET(m_dlg->GetGtkWindow()), w->Widget()},
                                                            GdkRectangle{std::min(w->Left(), rc.left), rc.top,
                                                                         std::max(w->Left() + mainwnd::kInfoWindowWidth, rc.right) -
                                                                             std::min(w->Left(), rc.left),
                                                                         rc.bottom - rc.top});
                        if (pb && shot::SavePng(pb, path)) Event("screenshot " + path);
                        if (pb) g_object_unref(pb);
                    }
                }
                // An item lower down that the pointer is not over: the shown window stays where it is.
                p.m_nTop = 300;
                p.m_nBottom = 340;
                platform::PostMessage(m_dlg->GetSafeHwnd(), platform::WM_PREPAREINFOSHOW,
                                      platform::MakePayload<ui::InfoShowParams>(p));
                return false;
            }
            if (phase == 18) {
                auto* w = mainwnd::InfoWindow::FromHwnd(desk.InfoDlg());
                Event(std::string("info-after-leave ") + (w ? "top=" + std::to_string(w->Top() - rc.top) : "none"));
                Eval("window.external.fnHideInfoDlg(); 1");
                return false;
            }
            if (phase == 24) {
                Event(std::string("info-hidden ") + (desk.InfoDlg() == platform::kNoWindow ? "1" : "0"));
                return true;
            }
            return false;
        }
        if (name == "close") {
            if (phase == 0) {
                Event("close-clicking");
                PointerClick("#a_sysmenu_close");
            }
            return false;  // the program ends
        }
        Event("unknown-step " + name);
        return true;
    }

    // What the open menu lies over: the logged-in desktop view with its list
    // (not the login view), and the element that opened it, under the
    // menu's corner for one opened at the pointer.
    void Beneath(const std::string& what, GtkWidget* menu, const std::string& opener) {
        const std::string desktop = Eval("$('#desktop_view').is(':visible') && $('#desktop_list').is(':visible') && "
                                         "!$('#login_view').is(':visible') ? 1 : 0");
        GdkRectangle r{};
        const bool shown = Rect(*m_dlg, opener, &r) && r.width > 0 && r.height > 0;
        int mx = 0, my = 0;
        gdk_window_get_origin(gtk_widget_get_window(gtk_widget_get_toplevel(menu)), &mx, &my);
        const bool under = mx >= r.x && mx < r.x + r.width && my >= r.y && my < r.y + r.height;
        Event("beneath " + what + " desktop=" + desktop + " opener=" + (shown ? "1" : "0") +
              " under-corner=" + (under ? "1" : "0"));
    }

    // The menu's items as "a|-|b[c|d]" (separators "-", submenus in brackets).
    static std::string Labels(GtkWidget* menu) {
        std::string s;
        GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
        for (GList* l = items; l; l = l->next) {
            if (!s.empty()) s += "|";
            GtkWidget* w = GTK_WIDGET(l->data);
            if (GTK_IS_SEPARATOR_MENU_ITEM(w)) {
                s += "-";
                continue;
            }
            if (!gtk_widget_get_sensitive(w)) s += "~";
            if (GTK_IS_CHECK_MENU_ITEM(w) && gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(w))) s += "*";
            const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(w));
            s += label ? label : "";
            if (GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(w))) s += "[" + Labels(sub) + "]";
        }
        g_list_free(items);
        return s;
    }

    // A picture of the window with the open menu (PALVO_EVENTS_SHOT).
    void Shot(GtkWidget* menu) {
        if (const char* path = std::getenv("PALVO_EVENTS_SHOT")) Shot(menu, path);
    }
    void Shot(GtkWidget* menu, const std::string& path) {
        int x, y, cx, cy;
        m_dlg->GetWindowRect(&x, &y, &cx, &cy);
        int right = x + cx, bottom = y + cy;
        if (GtkWidget* top = gtk_widget_get_toplevel(menu); top && gtk_widget_get_window(top)) {
            int mx, my;
            gdk_window_get_origin(gtk_widget_get_window(top), &mx, &my);
            right = std::max(right, mx + gtk_widget_get_allocated_width(top));
            bottom = std::max(bottom, my + gtk_widget_get_allocated_height(top));
        }
        // Each drawn itself, the menu over the window as on the screen.
        GdkPixbuf* pb = shot::DrawWindowsIn({GTK_WIDGET(m_dlg->GetGtkWindow()), gtk_widget_get_toplevel(menu)},
                                            GdkRectangle{x, y, right - x, bottom - y});
        if (pb && shot::SavePng(pb, path.c_str())) Event(std::string("screenshot ") + path);
        if (pb) g_object_unref(pb);
    }

    void Finish() {
        Event("exit-requested");
        platform::PostMessage(platform::Windows().g_hMainWnd, platform::WM_APPEXIT);
    }

    GDBusConnection* m_logind = nullptr;
    bool m_infoAsked = false;
    int m_urlsAtStart = 0;
    mainwnd::CPalvoDlg* m_dlg = nullptr;
    std::vector<std::string> m_names;
    int m_step = 0;
    int m_phase = 0;
    unsigned m_pendingButton = 0;
    bool m_menuSeen = false;
    // Posted right after the menu's command: once it came through, the
    // command is handled.
    std::unique_ptr<testsupport::QueueMark> m_commandMark;
    bool m_menuAsked = false;
    bool m_spaceClosing = false;
    int64_t m_menuAt = 0;
    int64_t m_stepStart = 0;
};

}  // namespace

int main() {
    static Driver driver;
    app::theApp.m_pObserver = &driver;
    app::theApp.InitInstance();
    return app::theApp.DisplayOpened() ? 0 : 1;
}
