// The menus controller: the window side of main/core/main_menus.
#include "main/menus_controller.h"


#include <gio/gio.h>
#include <gtk/gtk.h>

#include <filesystem>

#include <mutex>

#include "chat/core/chat_menus.h"
#include "main/core/contact_edits.h"
#include "main/crowds_controller.h"
#include "main/core/tray_menu.h"
#include "main/core/session.h"
#include "main/info_window.h"
#include "main/open_chat.h"
#include "main/palvo_dlg.h"
#include "model/contact_groups.h"
#include "model/globals.h"
#include "model/record_lists.h"
#include "model/skins.h"
#include "main/accounts.h"
#include "platform/power.h"
#include "ui/external_object.h"
#include "ui/popup_menu.h"
#include "util/gtk/clipboard.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/session_globals.h"
#include "util/gtk/chooser.h"

namespace mainwnd {

// Returns an empty string alike for a cancelled dialog, a closed one and an accept that gives no
// local file name. The dialog is destroyed after its file name has been copied out, on the one
// path that all of these cases share.
std::string PickSkinFileDialog() {
    GtkWidget* dlg = gtk_file_chooser_dialog_new("添加皮肤", nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, "取消", GTK_RESPONSE_CANCEL,
                                                 "打开", GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, "图片文件(*.bmp;*.jpg;*.jpeg;*.gif;*.png)");
    // The patterns are matched with regard to case, so both spellings of each ending are listed.
    for (const char* p : {"*.bmp", "*.jpg", "*.jpeg", "*.gif", "*.png", "*.BMP", "*.JPG", "*.JPEG", "*.GIF", "*.PNG"})
        gtk_file_filter_add_pattern(filter, p);
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dlg), filter);
    std::string path;
    if (util::RunFileChooser(dlg) == GTK_RESPONSE_ACCEPT) {
        // GTK hands over a newly allocated string, or null when the choice has no local path. The
        // text is copied into path and the original must then be given back with g_free.
        if (gchar* f = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dlg))) {
            path = f;
            g_free(f);
        }
    }
    gtk_widget_destroy(dlg);
    return path;
}

namespace {

// Copies ids and names while the global lock is held, so the menu can be built and stay open
// without it. Keeping the lock during a menu would stall every other user of the lists until the
// person chose something.
std::vector<MenuGroup> OwnGroups() {
    std::vector<MenuGroup> groups;
    std::lock_guard lock(model::g_csGlobal);
    for (const model::ContactGroup& g : model::Lists().g_vecContactGroups) groups.push_back({g.m_nGroupID, g.m_strGroupName});
    return groups;
}

bool CrowdsEnabled() { return model::Session().g_SysInfo.enable_crowd != 0; }
bool ConferencesEnabled() { return model::Session().g_SysInfo.enable_conf != 0; }

}  // namespace

MenusController::MenusController(CPalvoDlg& dlg, const UrlOpener& urls, InfoCard& info, DesktopView& desktop,
                                 ChatOpening& chats, ChatOpener& opener, UserProfiles& profiles, GroupMembers& groups)
    : MainController(dlg),
      m_urls(urls),
      m_info(info),
      m_desktop(desktop),
      m_chats(chats),
      m_opener(opener),
      m_profiles(profiles),
      m_groups(groups) {}

// Defined here and not in the header, where SuspendWatch and SkinChooser are only forward
// declared: the unique_ptr members need the complete types to delete them.
MenusController::~MenusController() = default;

// The handlers registered here capture this, so the controller must live as long as the maps may
// call them. A message whose payload cannot be taken is answered with 0 and otherwise ignored.
void MenusController::Bind(ui::WindowMaps& maps) {
    BindCommands(maps);
    BindClicks(maps);
    maps.OnMessage(platform::WM_HIDEINFODLG, [this](platform::Message&) -> int64_t {
        m_info.CloseInfoDlg();
        if (Dlg().m_bDocComplete) Dlg().Call("fnHideSFBubble");
        return 0;
    });
    // The payload is the item's id; a nonzero lParam says that the item is a row of the contact
    // search, which leads to a different menu input.
    maps.OnMessage(platform::WM_CONTACTMENU, [this](platform::Message& m) -> int64_t {
        if (auto id = m.Take<int64_t>()) ShowContactMenu(*id, m.lParam != 0);
        return 0;
    });
    maps.OnMessage(platform::WM_PREPAREINFOSHOW, [this](platform::Message& m) -> int64_t {
        if (auto p = m.Take<ui::InfoShowParams>()) OnPrepareInfoShow(*p);
        return 0;
    });
    maps.OnMessage(platform::WM_ONLINESTATUSMENU, [this](platform::Message&) -> int64_t {
        // The menu hangs at a fixed offset from the window's corner: with the remembered rectangle
        // at left 100 and top 200 it opens at (143, 238).
        const WindowRect& rc = Dlg().RememberedRect();
        Track(BuildLoginStatusMenu(model::OnlineStatus()), rc.left + 43, rc.top + 38, true);
        return 0;
    });
    maps.OnMessage(platform::WM_SELFPORTRAITMENU, [this](platform::Message&) -> int64_t {
        int x = 0, y = 0;
        ui::GetCursorPos(&x, &y);
        Track(BuildSelfMenu(), x, y, true);
        return 0;
    });
    maps.OnMessage(platform::WM_TEXTPASTEPOPUP, [this](platform::Message& m) -> int64_t {
        // The clipboard is read to decide what the menu offers. Readable text is passed on, a text
        // over the limit gives no text but sets the last flag, and other errors give neither.
        // PasteClipboardText reads again when the item is chosen, so a change in between is
        // respected.
        util::ClipboardTextRead t = util::ReadClipboardText();
        std::optional<std::string> clip;
        if (t.error == util::ClipboardTextError::Ok) clip = std::move(t.text);
        int x = 0, y = 0;
        ui::GetCursorPos(&x, &y);
        Track(BuildPasteMenu(clip, m.wParam != 0, t.error == util::ClipboardTextError::TooLong), x, y, true);
        return 0;
    });
}

void MenusController::BindClicks(ui::WindowMaps& maps) {
    maps.OnClick("sf_contacts", [this] { OnClickContacts(); });
    maps.OnClick("sf_search", [this] { OnClickSearch(); });
    maps.OnClick("sf_nav", [this] { OnClickNav(); });
    maps.OnClick("sf_system", [this] { OnClickSystem(); });
    maps.OnClick("coin_charge", [this] { VisitHomepage(model::Session().g_n64UserID, 3); });
}

void MenusController::RegisterExternalMethods() {
    // This call needs the controller and is registered on its own window each time. The methods
    // below are registered once per process and capture no controller; those with work for the
    // window post a message to it instead.
    Dlg().OnPageCall("fnGetNextCustSkinSys",
                     [this](const ui::ExternalArgs&) { return ui::ScriptValue::Text(GetNextCustSkinSys()); });
    static std::once_flag once;
    std::call_once(once, [] {
        // Builds a handler that ignores the page's arguments, posts one message and returns an
        // empty value. The page's call is over before the menu or window work starts, so a menu
        // does not hold up the script that asked for it.
        const auto post = [](uint32_t msg, int64_t wParam = 0) {
            return [msg, wParam](const ui::ExternalArgs&) {
                platform::PostToMainWindow(msg, {}, wParam);
                return ui::ScriptValue();
            };
        };
        ui::RegisterExternalMethod("fnHideInfoDlg", post(platform::WM_HIDEINFODLG));
        ui::RegisterExternalMethod("fnResetSkinSys", [](const ui::ExternalArgs&) {
            // The session's option and the saved file name are reset together, so that the running
            // session and the account's stored choice agree.
            model::Session().g_nOptSkinSys = 0;
            Accounts().SaveCustSkinSys("");
            return ui::ScriptValue();
        });
        ui::RegisterExternalMethod("fnSelfPortraitRightClickPopupMenu", post(platform::WM_SELFPORTRAITMENU));
        ui::RegisterExternalMethod("fnOnlineStatusPopupMenu", post(platform::WM_ONLINESTATUSMENU));
        ui::RegisterExternalMethod("fnTextPastePopup", [](const ui::ExternalArgs& a) {
            // Any nonzero argument becomes -1 and zero stays 0; the message handler only tests for
            // nonzero.
            platform::PostToMainWindow(platform::WM_TEXTPASTEPOPUP, {}, a.Number(1) != 0 ? -1 : 0);
            return ui::ScriptValue();
        });
        // sr_json, top, left, right, bottom, id, update only, is user.
        ui::RegisterExternalMethod("fnPrepareInfoShow", [](const ui::ExternalArgs& a) {
            ui::InfoShowParams p;
            // Arguments count from 1, and the edges come as top, left, right, bottom. A filled
            // JSON text marks a search row: OnPrepareInfoShow then shows this text instead of
            // asking for the profile.
            p.m_strSearchResultJson = a.Text(1);
            p.m_nTop = a.Number(2);
            p.m_nLeft = a.Number(3);
            p.m_nRight = a.Number(4);
            p.m_nBottom = a.Number(5);
            p.m_n64ID = a.Id(6);
            p.m_bSlide = a.Number(7);
            p.m_bIsContact = a.Number(8);
            // The block owns copies of all the values and moves into the message, since the page's
            // arguments belong to a call that has ended when the handler runs.
            platform::PostToMainWindow(platform::WM_PREPAREINFOSHOW, platform::MakePayload<ui::InfoShowParams>(std::move(p)));
            return ui::ScriptValue();
        });
        // top, left, right, bottom, id, name, category, subclass, readme, members, update only.
        ui::RegisterExternalMethod("fnPrepareInfoShowCrowdSR", [](const ui::ExternalArgs& a) {
            ui::InfoShowParams p;
            p.m_nTop = a.Number(1);
            p.m_nLeft = a.Number(2);
            p.m_nRight = a.Number(3);
            p.m_nBottom = a.Number(4);
            p.m_n64ID = a.Id(5);
            p.m_strCrowdName = a.Text(6);
            p.m_nCrowdCategory = a.Number(7);
            p.m_nCrowdSubclass = a.Number(8);
            p.m_strCrowdReadme = a.Text(9);
            p.m_nCrowdMembersCnt = a.Number(10);
            p.m_bSlide = a.Number(11);
            // Zero sends OnPrepareInfoShow down the crowd branch. There a filled crowd name means
            // the fields above are shown and no crowd record is looked up.
            p.m_bIsContact = 0;
            platform::PostToMainWindow(platform::WM_PREPAREINFOSHOW, platform::MakePayload<ui::InfoShowParams>(std::move(p)));
            return ui::ScriptValue();
        });
    });
}

void MenusController::OnWindowCreated() {
    // Going to sleep locks the program, as the tray's lock does.
    m_suspend = platform::SuspendWatch::Start([this] { OnSuspend(); });
}

// The items are kept before the menu opens, so LastMenu is right even while it is up. With
// holdBorder the global flag is raised just for the time TrackPopupMenu runs; both flag lines must
// stay paired around that call.
void MenusController::Track(std::vector<ui::MenuItem> items, int x, int y, bool holdBorder) {
    m_lastMenu = items;
    if (holdBorder) ui::g_bPopupMenuOpen = 1;
    ui::TrackPopupMenu(items, x, y, Dlg().GetSafeHwnd());
    if (holdBorder) ui::g_bPopupMenuOpen = 0;
}

// ---- The desktop's buttons ----

// Where the main window is now: the remembered rectangle follows it only when
// it goes to the tray, and the user may have moved it since.
WindowRect MenusController::MainRect() {
    int x = 0, y = 0, cx = 0, cy = 0;
    Dlg().GetWindowRect(&x, &y, &cx, &cy);
    // A window without a usable size falls back to the remembered rectangle. Otherwise position
    // and size become edges: (100, 50) with 300 by 600 gives right 400 and bottom 650.
    if (cx <= 0 || cy <= 0) return Dlg().RememberedRect();
    return {x, y, x + cx, y + cy};
}

void MenusController::OnClickContacts() {
    m_info.CloseInfoDlg();
    const WindowRect rc = MainRect();
    // The desktop's buttons differ only in their distance from the left edge and share the 35
    // above the bottom. With left 100 and bottom 650 this menu opens at (101, 615), and the system
    // menu at (260, 615).
    Track(BuildContactsMenu(OwnGroups(), ConferencesEnabled(), CrowdsEnabled()), rc.left + 1, rc.bottom - 35, true);
    // The bubble is hidden after the menu call returns, and only when the page has loaded, as its
    // script cannot be called earlier.
    if (Dlg().m_bDocComplete) Dlg().Call("fnHideSFBubble");
}

void MenusController::OnClickSearch() {
    m_info.CloseInfoDlg();
    const WindowRect rc = MainRect();
    // The search menu lets the border follow the window.
    Track(BuildSearchMenu(CrowdsEnabled()), rc.left + 80, rc.bottom - 35, false);
    if (Dlg().m_bDocComplete) Dlg().Call("fnHideSFBubble");
}

void MenusController::OnClickNav() {
    m_info.CloseInfoDlg();
    auto& s = model::Session();
    // The view to go back to is saved only when coming from another one. From view 1 the first
    // click stores 1 and sets 5; a second click leaves the 1 alone, where an unconditional copy
    // would replace it with 5 and lose the way back.
    if (s.g_nDesktopView != 5) s.g_nDesktopViewPrev = s.g_nDesktopView;
    s.g_nDesktopView = 5;
    const WindowRect rc = MainRect();
    Track(BuildNavMenu(), rc.left + 123, rc.bottom - 35, true);
    if (Dlg().m_bDocComplete) Dlg().Call("fnHideSFBubble");
}

void MenusController::OnClickSystem() {
    m_info.CloseInfoDlg();
    const WindowRect rc = MainRect();
    Track(BuildSystemMenu(), rc.left + 160, rc.bottom - 35, true);
    if (Dlg().m_bDocComplete) Dlg().Call("fnHideSFBubble");
}

// ---- The contact menu ----

void MenusController::ShowContactMenu(int64_t id, bool searchResult) {
    auto& s = model::Session();
    // Set before the menu exists, because the contact and crowd commands do not carry an id: they
    // read this one when they run. It is changed even when no menu follows.
    s.g_n64MenuContactID = id;
    m_info.CloseInfoDlg();
    if (!Dlg().m_bDocComplete) return;
    ContactMenuInput in;
    in.view = s.g_nDesktopView;
    in.searchResult = searchResult;
    // Only list items in views 0 to 2 get the contact's details. For search rows and other views
    // the remaining fields keep their defaults, and BuildContactMenu decides from view and
    // searchResult alone.
    if (!searchResult && in.view >= 0 && in.view <= 2) {
        // A list item that is no contact (any more) has no contact menu.
        if (!model::IsContact(id)) return;
        in.locate = Dlg().Call("fnIsLocateRecentDlgOpen").AsBool();
        in.group = model::GetGroupOfId(id);
        in.shownGroup = s.g_nDefaultGroupId;
        in.homepageClosed = model::GetContactOpenScope(id) == 2;
        in.careOnline = model::GetMenuContactCareOnline() != 0;
        in.hideToPeer = model::GetContactHideToPeer(id) != 0;
        in.showToPeer = model::GetContactShowToPeer(id) != 0;
        in.screenToPeer = model::GetContactScreenToPeer(id) != 0;
        in.groups = OwnGroups();
    }
    std::vector<ui::MenuItem> menu = BuildContactMenu(in);
    // An empty list means there is nothing to offer. Leaving here keeps m_bOpening and the last
    // menu untouched.
    if (menu.empty()) return;
    int x = 0, y = 0;
    ui::GetCursorPos(&x, &y);
    // While this is set, OnPrepareInfoShow closes the info window instead of opening one next to
    // the menu. It must be cleared again after Track, or hovering would never show the window
    // again.
    m_bOpening = 1;
    Track(std::move(menu), x, y, true);
    m_bOpening = 0;
}

// ---- The info window ----

void MenusController::OnPrepareInfoShow(const ui::InfoShowParams& p) {
    CPalvoDlg& dlg = Dlg();
    if (!dlg.m_bDocComplete) return;
    // An open contact menu or a chat being opened wins over hovering: the request is dropped and a
    // window already up is closed.
    if (m_bOpening || m_chats.IsOpening()) {
        m_info.CloseInfoDlg();
        return;
    }
    InfoWindow* shown = InfoWindow::FromHwnd(m_info.InfoDlg());
    // A request that only updates has nothing to move when no info window is up, so it never
    // creates one.
    if (p.m_bSlide && !shown) return;
    if (dlg.Call("fnIsInfoDlgCanShow").AsInt() == 0) return;

    const bool isUser = p.m_bIsContact != 0;
    std::string text;
    // Stays true unless the profile came from the cache, and is handed to ShowContactInfo with the
    // text. A search row keeps it true as well, though its text is already at hand.
    bool fetching = true;
    if (isUser) {
        if (p.m_strSearchResultJson.empty()) {
            int cached = 0;
            text = m_profiles.GetUserProfile(p.m_n64ID, &cached);
            fetching = cached == 0;
        } else {
            text = p.m_strSearchResultJson;
        }
    } else if (p.m_strCrowdName.empty()) {
        // Works on a copy of the record. The data is asked for by a posted message, so the window
        // opens at once with what is known and does not wait for the reply.
        const model::CrowdRecord c = model::GetCrowdCopy(p.m_n64ID);
        // A crowd the user was taken out of has no members to fetch; a fetch
        // already asked for is turned away by the request's handler.
        if (c.m_n64CrowdID > 0 && !c.m_bDataReceived && !c.m_bRemoved)
            platform::PostToMainWindow(platform::WM_GETCROWDDATA, platform::MakePayload<int64_t>(c.m_n64CrowdID));
    }

    // The pointer must still be over the item.
    const WindowRect& rc = dlg.RememberedRect();
    // The item's edges are relative to the main window and the pointer is in screen coordinates,
    // so the window's corner is added. With the window at left 1000 and an item from 10 to 210, x
    // from 1010 to 1210 passes, both ends included. The test stands after the page and profile
    // calls, during which the pointer may have moved.
    int cx = 0, cy = 0;
    ui::GetCursorPos(&cx, &cy);
    if (cx < p.m_nLeft + rc.left || cx > p.m_nRight + rc.left || cy < p.m_nTop + rc.top || cy > p.m_nBottom + rc.top) return;
    // The info window ends where the item begins, on its left side, with both tops level.
    const int x = rc.left + p.m_nLeft - kInfoWindowWidth;
    const int y = rc.top + p.m_nTop;
    const bool hasCrowdText = !p.m_strCrowdName.empty();

    InfoWindow* w = shown;
    // A window already up is reused for the new target. Search mode is set only at creation, so it
    // stays as the first request had it.
    if (!w) {
        w = new InfoWindow(p.m_n64ID, isUser);
        w->SetSearchMode(!p.m_strSearchResultJson.empty());
    }
    w->SetTarget(p.m_n64ID, isUser, p.m_nTop);
    // A reused window may still hold the fields of the crowd shown before, so a target without a
    // crowd text has to clear them.
    if (hasCrowdText)
        w->SetCrowdFields(p.m_strCrowdName, p.m_nCrowdCategory, p.m_nCrowdSubclass, p.m_strCrowdReadme, p.m_nCrowdMembersCnt);
    else
        w->ClearCrowdFields();
    // A visible window slides to the new height; a new one is placed there directly and becomes
    // visible only after its content has been set.
    if (shown) {
        w->SetLeft(x, rc.left, rc.right);
        w->StartSlide(y);
    } else {
        w->SetTop(y);
        w->SetLeft(x, rc.left, rc.right);
    }
    if (isUser) w->ShowContactInfo(text, fetching);
    else w->ShowCrowdInfo();
    if (!shown) {
        w->Show();
        // The stored handle is how the next request finds this window through FromHwnd, and how
        // CloseInfoDlg can reach it.
        m_info.SetInfoDlg(w->Hwnd());
    }
}

// ---- Commands ----

void MenusController::BindCommands(ui::WindowMaps& maps) {
    // One handler serves the whole range: DecodeGroupCommand splits the id into group and action,
    // and an id it does not accept is ignored.
    maps.OnCommands(ID_GROUPCMD_FIRST, ID_GROUPCMD_LAST, [this](uint32_t nID) {
        if (auto g = DecodeGroupCommand(nID)) OnGroupCommand(*g);
    });
    maps.OnCommands(ID_NAV_FIRST, ID_NAV_LAST, [this](uint32_t nID) {
        // The page gets the position within the range as text, so ID_NAV_FIRST + 3 arrives as "3".
        if (Dlg().m_bDocComplete) Dlg().Call("fnNavURLs", {std::to_string(nID - ID_NAV_FIRST)});
    });
    // Both ids are read when a command runs, not when it is bound, so a later login or a newer
    // menu target is picked up.
    const auto me = [] { return model::Session().g_n64UserID.load(); };
    const auto target = [] { return model::Session().g_n64MenuContactID; };
    maps.OnCommand(ID_SYS_HOMEPAGE, [this, me] { VisitHomepage(me(), 0); });
    maps.OnCommand(ID_SYS_VIP, [this, me] { VisitHomepage(me(), 2); });
    maps.OnCommand(ID_SYS_COINTOPUP, [this, me] { VisitHomepage(me(), 3); });
    maps.OnCommand(ID_SYS_ACCOUNT, [this, me] {
        VisitHomepage(me(), 4);
        if (Dlg().m_bDocComplete) Dlg().Call("fnAccountRefresh");
    });
    maps.OnCommand(ID_SYS_RECEIVEDFOLDER, [this] { OpenReceivedFolder(); });
    maps.OnCommand(ID_PASTE_TEXT, [this] { PasteClipboardText(); });
    maps.OnCommand(ID_SKIN_ADD, [this] { AddSkin(); });
    maps.OnCommand(ID_SKIN_CLEARCUSTOM, [this] { ClearCustomSkins(); });
    maps.OnCommand(ID_CONTACT_CHAT, [this, target] {
        // Checked again, since the contact may have been removed while the menu was open.
        if (model::IsContact(target())) m_opener.OpenContactChat(target(), {});
    });
    for (uint32_t id : {ID_CONTACT_HOMEPAGE, ID_CROWD_HOMEPAGE})
        maps.OnCommand(id, [this, target] { VisitHomepage(target(), 0); });
    maps.OnCommand(ID_CROWD_OPEN, [this, target] { m_opener.OpenCrowdChat(target()); });
    // Each handler keeps its own copy of kind, because the loop's variables are gone when the
    // command arrives.
    for (auto [id, kind] : {std::pair{ID_CROWD_DISMISS, CFM_DISMISS_CROWD}, std::pair{ID_CROWD_QUIT, CFM_QUIT_CROWD}})
        maps.OnCommand(id, [this, target, kind = kind] {
            const model::CrowdRecord c = model::GetCrowdCopy(target());
            // A crowd that is no longer known gives an id of 0 or less and no question. This
            // command only has the page ask; the kind and id go along so that the answer can be
            // matched to its crowd.
            if (c.m_n64CrowdID <= 0 || !Dlg().m_bDocComplete) return;
            Dlg().Call("fnPromptGlobalCfmDlg", {GlobalCfmText(kind, model::GetCrowdNameOrNumber(c)),
                                                std::to_string(kind), std::to_string(c.m_n64CrowdID)});
        });
}

void MenusController::OnGroupCommand(const GroupCommand& c) {
    // Fetched anew by id, so the dialogs show the group's present name and flags and not those
    // from when the menu was built.
    const model::ContactGroup g = model::GetGroupCopy(c.group);
    // A group deleted meanwhile, or none of the own ones.
    if (g.m_nGroupID < 0 || g.m_nGroupID > 7 || !Dlg().m_bDocComplete) return;
    const std::string id = std::to_string(g.m_nGroupID);
    switch (c.action) {
    case 0: m_groups.ConfigGroupMembers(g.m_nGroupID); break;
    case 1: Dlg().Call("fnRenameGroup", {id, g.m_strGroupName}); break;
    case 2:
        Dlg().Call("fnPromptGlobalCfmDlg",
                   {GlobalCfmText(CFM_DELETE_GROUP, g.m_strGroupName), std::to_string(CFM_DELETE_GROUP), id});
        break;
    case 3:
        Dlg().Call("fnConfigGroup", {id, g.m_strGroupName, std::to_string(g.m_bHideTo), std::to_string(g.m_bScreenTo)});
        break;
    default: break;
    }
}

void MenusController::VisitHomepage(int64_t id, int32_t selector) {
    // Covers a user id or menu target that is not set; valid ids are positive.
    if (id <= 0) return;
    platform::PostMessage(Dlg().GetSafeHwnd(), platform::WM_VISITHOMEPAGE, platform::MakePayload<int64_t>(id), 0, selector);
}

void MenusController::OpenReceivedFolder() {
    const std::string folder = util::GetUserSubFolder("received", util::Process().g_strUserID);
    if (!folder.empty()) {
        // A file URI, so the folder's name never reaches a shell.
        if (gchar* uri = g_filename_to_uri(folder.c_str(), nullptr, nullptr)) {
            m_urls.Open(uri);
            g_free(uri);
        }
    }
    if (Dlg().m_bDocComplete) Dlg().Call("fnHideSFBubble");
}

void MenusController::PasteClipboardText() {
    if (!Dlg().m_bDocComplete) return;
    const util::ClipboardTextRead t = util::ReadClipboardText();
    if (t.error == util::ClipboardTextError::Ok) Dlg().Call("fnPasteText", {t.text});
    // Nothing comes of a text over the limit: the person is told why.
    else if (t.error == util::ClipboardTextError::TooLong)
        Dlg().Call("fnPromptGlobalErr", {chat::PasteTooLongText(t.length, util::kClipboardTextMax - 1), "0"});
}

model::SkinChooser& MenusController::Skins() {
    // The folder is the logged-in user's: a new user gets a fresh cycle.
    const std::string user = util::Process().g_strUserID;
    // The chooser is built on first use and again when the user id differs. A returned reference
    // is therefore good only until a later call under another user; callers should ask again and
    // not keep it.
    if (!m_skins || m_strSkinsUser != user) {
        auto& s = model::Session();
        m_skins = std::make_unique<model::SkinChooser>(Accounts(), util::GetCustSkinsFolder(), util::GetSysSkinsFolder(),
                                                       s.g_nOptSkin, s.g_nOptSkinSys);
        m_strSkinsUser = user;
    }
    return *m_skins;
}

std::string MenusController::ApplyCustSkinSys() { return Skins().ApplyCustSkinSys(); }

std::string MenusController::GetNextCustSkinSys() { return Skins().GetNextCustSkinSys(); }

void MenusController::AddSkin() {
    // An empty function means no picker is installed. The page is checked before the dialog opens,
    // so nobody picks a file that could not be shown.
    const std::function<std::string()>& pick = Dlg().Faces().pickers->skinFile;
    if (!Dlg().m_bDocComplete || !pick) return;
    namespace fs = std::filesystem;
    const std::string chosen = pick();
    const std::string folder = util::GetSysSkinsFolder();
    if (chosen.empty() || folder.empty()) return;
    std::error_code ec;
    // With the error code a file that is missing or cannot be examined counts as not regular and
    // ends the command without an exception.
    if (!fs::is_regular_file(chosen, ec)) return;
    // Only the file's own name: the copy stays inside the skins folder.
    const std::string name = fs::path(chosen).filename().string();
    // Its result needs no check here: without a folder the copy below fails too, and that error is
    // the one logged. An existing folder is no error.
    fs::create_directories(folder, ec);
    const fs::path target = fs::path(folder) / name;
    if (!fs::copy_file(chosen, target, fs::copy_options::overwrite_existing, ec)) {
        util::WriteLogF("skin %s not copied: %s", name.c_str(), ec.message().c_str());
        return;
    }
    // The page gets the full path of the picked file, the chooser only the name inside its folder:
    // "/tmp/a.png" is stored as "a.png".
    Dlg().Call("fnSetCustSkin", {chosen});
    Skins().SetCustSkinSys(name);
}

void MenusController::ClearCustomSkins() {
    namespace fs = std::filesystem;
    const std::string folder = util::GetSysSkinsFolder();
    int deleted = 0;
    std::error_code ec;
    if (!folder.empty() && fs::is_directory(folder, ec)) {
        // Only files directly in the folder go; subfolders and what they hold stay. Each entry has
        // its own error code, so a file that cannot be removed is just not counted and the loop
        // goes on.
        for (const auto& e : fs::directory_iterator(folder, ec)) {
            std::error_code fe;
            if (e.is_regular_file(fe) && fs::remove(e.path(), fe)) ++deleted;
        }
    }
    // The saved name and the record of shown pictures are reset only if a file really went. With
    // nothing deleted, just the last ShowSkin call runs.
    if (deleted) {
        Accounts().SaveCustSkinSys("");
        Skins().g_setShownSysSkins.clear();
        m_desktop.ShowSkin(true);
    }
    m_desktop.ShowSkin(false);
}

void MenusController::OnSuspend() {
    if (!g_bLoggedIn) return;
    util::WriteLog("suspend: locked");
    // Sent and not posted, so WM_AVEXIT has been handled before the lock command starts.
    platform::SendMessage(Dlg().GetSafeHwnd(), platform::WM_AVEXIT);
    Dlg().OnCommand(ID_TRAY_LOCK);
}

}  // namespace mainwnd
