// The desktop controller. The main page's own buttons are click rows: a click
// is answered with a menu, a page call, a web page in the browser or a
// window action.
#include "main/desktop_controller.h"

#include "main/chat_list.h"
#include "main/core/contact_edits.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <mutex>

#include "main/accounts.h"
#include "main/core/login_reply.h"
#include "main/core/main_skins.h"
#include "main/core/page_args.h"
#include "main/core/contact_list.h"
#include "main/palvo_dlg.h"
#include "main/core/tray_menu.h"
#include "model/globals.h"
#include "model/skins.h"
#include "ui/popup_menu.h"
#include "util/log.h"

namespace mainwnd {

namespace {

// Menu 159, the login-status menu.
std::vector<ui::MenuItem> LoginStatusMenu() {
    return {{ID_LOGINSTATUS_ONLINE, "有空(&S)"},
            {ID_LOGINSTATUS_INVISIBLE, "隐身(&H)"},
            {ID_STATUS_BUSY, "忙碌(&B)"},
            {ID_LOGINSTATUS_AWAY, "离开(&L)"}};
}

// Menu 1449, the skins menu.
std::vector<ui::MenuItem> SkinsMenu() {
    return {{ID_SKIN_NEXT, "切换皮肤(&S)"}, {ID_SKIN_ADD, "添加皮肤(&A)..."}, {ID_SKIN_CLEARCUSTOM, "清除所有自定义皮肤(&C)..."}};
}

// The menus that stop the border from following the window while open.
void TrackWithBorderHeld(const std::vector<ui::MenuItem>& items, int x, int y, ui::HWND owner) {
    ui::g_bPopupMenuOpen = 1;
    ui::TrackPopupMenu(items, x, y, owner);
    ui::g_bPopupMenuOpen = 0;
}

}  // namespace

DesktopController::DesktopController(CPalvoDlg& dlg, const UrlOpener& urls) : MainController(dlg), m_urls(urls) {}

void DesktopController::Reach(TrayIconView& tray, LoginState& login, CrowdLists& crowds) {
    m_pTray = &tray;
    m_pLogin = &login;
    m_pCrowds = &crowds;
}

DesktopController::~DesktopController() {
    // The window may outlive this controller by a moment (the base destroys
    // it later): its handler must not.
    if (m_pStateWindow) {
        if (m_nStateHandler) g_signal_handler_disconnect(m_pStateWindow, m_nStateHandler);
        g_object_remove_weak_pointer(G_OBJECT(m_pStateWindow), reinterpret_cast<gpointer*>(&m_pStateWindow));
    }
}

void DesktopController::Bind(ui::WindowMaps& maps) {
    BindCommands(maps);
    BindClicks(maps);
    maps.OnMessage(platform::WM_PORTRAITSUPDATED, [this](platform::Message&) { return OnPortraitsUpdated(); });
    maps.OnMessage(platform::WM_GROUPMEMBERSCFGCANCELED, [this](platform::Message&) { return OnPortraitsUpdated(); });
}

void DesktopController::BindClicks(ui::WindowMaps& maps) {
    maps.OnClick("a_sysmenu_min", [this] { OnClickSysmenuMin(); });
    maps.OnClick("a_sysmenu_close", [this] { Dlg().RequestClose(0); });
    maps.OnClick("a_login_status_item", [this] { OnClickLoginStatusItem(); });
    maps.OnClick("reg_now", [this] { OnClickRegNow(); });
    maps.OnClick("forget_pwd", [this] { OnClickForgetPwd(); });
    maps.OnClick("a_more", [this] { OnClickMore(); });
    maps.OnClick("a_sysmenu_skin", [this] { OnClickSysmenuSkin(); });
}

void DesktopController::OnClickSysmenuMin() {
    CloseInfoDlg();
    // The user asked to be locked whenever the window goes to the tray.
    if (model::Session().g_Options.palvo_opt_min_lock) Dlg().OnCommand(ID_TRAY_LOCK);
    HideToTray(true);
}

void DesktopController::HideToTray(bool bAnimate) {
    CloseInfoDlg();
    CPalvoDlg& dlg = Dlg();
    dlg.Call("fnCloseAVSetupDlg");
    int x = 0, y = 0, cx = 0, cy = 0;
    dlg.GetWindowRect(&x, &y, &cx, &cy);
    dlg.RememberRect({x, y, x + cx, y + cy});
    dlg.DestroyBorder();
    m_pTray->EnsureTray();
    // With an icon to come back from, the window leaves the screen; without
    // one it only goes to the task bar. Only the user's own minimise marks it
    // hidden: the hide after the first profile set-up is followed by the
    // desktop's fade-in, and the tray menu must then offer "最小化(&M)".
    if (bAnimate) m_bHiddenToTray = 1;
    if (m_pTray->IsIconShown()) {
        dlg.HideWindow();
        m_pTray->UpdateTrayIcon();
        return;
    }
    GtkWindow* win = dlg.GetGtkWindow();
    if (!win) return;
    WatchWindowState();
    gtk_window_iconify(win);
}

void DesktopController::WatchWindowState() {
    if (m_pStateWindow) return;
    m_pStateWindow = GTK_WIDGET(Dlg().GetGtkWindow());
    g_object_add_weak_pointer(G_OBJECT(m_pStateWindow), reinterpret_cast<gpointer*>(&m_pStateWindow));
    m_nStateHandler = g_signal_connect(m_pStateWindow, "window-state-event",
                                       G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* ev, gpointer self) {
                                           auto* desk = static_cast<DesktopController*>(self);
                                           if ((ev->changed_mask & GDK_WINDOW_STATE_ICONIFIED) &&
                                               !(ev->new_window_state & GDK_WINDOW_STATE_ICONIFIED) &&
                                               desk->m_bHiddenToTray)
                                               desk->RestoreMainWindow();
                                           return FALSE;
                                       }),
                                       this);
}

void DesktopController::RestoreMainWindow() {
    CPalvoDlg& dlg = Dlg();
    // A program that is ending shows no window again.
    if (dlg.IsExitAsked()) return;
    // The border comes back with the window's own opacity.
    dlg.m_fBorderScaleX = dlg.m_fBorderScaleY = 1.0f;
    dlg.m_nBorderBitmapID = ui::IDB_BORDER_DEFAULT;
    dlg.m_nBorderOffsetX = dlg.m_nBorderOffsetY = 46;
    if (GtkWindow* win = dlg.GetGtkWindow()) gtk_window_deiconify(win);
    dlg.ShowFaded(true, false);
    m_bHiddenToTray = 0;
    m_pTray->UpdateTrayIcon();
}

void DesktopController::OnClickLoginStatusItem() {
    CPalvoDlg& dlg = Dlg();
    if (!dlg.m_bDocComplete) return;
    int x = 0, y = 0, cx = 0, cy = 0;
    dlg.GetWindowRect(&x, &y, &cx, &cy);
    TrackWithBorderHeld(LoginStatusMenu(), x + 100, y + cy - 165, dlg.GetSafeHwnd());
}

void DesktopController::OnClickRegNow() {
    const ServiceConfig cfg = LoadServiceConfig(SettingsIniPath());
    m_urls.Open("http://" + cfg.m_strHost + "?p=1");
}

void DesktopController::OnClickForgetPwd() {
    if (!Dlg().m_bDocComplete) return;
    const std::string id = Dlg().Call("fnGetCurUserID").AsText();
    const ServiceConfig cfg = LoadServiceConfig(SettingsIniPath());
    m_urls.Open(ForgetPasswordUrl(cfg.m_strHost, id));
}

void DesktopController::OnClickMore() {
    platform::PostMessage(Dlg().GetSafeHwnd(), platform::WM_VISITHOMEPAGE, platform::MakePayload<int64_t>(model::Session().g_n64UserID),
                          0, 1);
}

void DesktopController::OnClickSysmenuSkin() {
    CloseInfoDlg();
    int x = 0, y = 0;
    ui::GetCursorPos(&x, &y);
    TrackWithBorderHeld(SkinsMenu(), x, y, Dlg().GetSafeHwnd());
}

void DesktopController::ShowGroupContacts(int32_t groupId) {
    bool found = false;
    {
        std::lock_guard lock(model::g_csGlobal);
        std::sort(model::Lists().g_vecContactGroups.begin(), model::Lists().g_vecContactGroups.end(), CompareGroupNames);
        found = std::any_of(model::Lists().g_vecContactGroups.begin(), model::Lists().g_vecContactGroups.end(),
                            [&](const model::ContactGroup& g) { return g.m_nGroupID == groupId; });
    }
    if (found) ShowContacts(groupId, 0, 0);
    else ShowFriends(0, 0);
}

void DesktopController::ShowSkin(bool bReset) {
    if (!Dlg().m_bDocComplete) return;
    const SkinStep step = ShowSkinStep(bReset, model::Session().g_nOptSkinSys);
    model::Session().g_nOptSkinSys = step.option;
    Dlg().Call("fnShowSkin", {std::to_string(step.shown)});
}

void DesktopController::BindCommands(ui::WindowMaps& maps) {
    maps.OnCommands(ID_CONTACTS_GROUP_FIRST, ID_CONTACTS_BLACKLIST, [this](uint32_t nID) {
        // A view chosen from the contacts menu takes the place of an open search.
        if (Dlg().m_bDocComplete) Dlg().Call("fnCloseSearch");
        if (nID == ID_CONTACTS_FRIENDS) ShowFriends(0, 0);
        else if (nID == ID_CONTACTS_BLACKLIST) ShowBlacklist();
        else ShowGroupContacts(static_cast<int32_t>(nID - ID_CONTACTS_GROUP_FIRST));
    });
    maps.OnCommand(ID_SKIN_NEXT, [this] { ShowSkin(false); });
}

// ---- Desktop views ----

void DesktopController::CloseInfoDlg() {
    // The handle may name a window that closed on its own: ask only a live one.
    if (m_hInfoDlg && platform::IsWindow(m_hInfoDlg)) platform::SendMessage(m_hInfoDlg, platform::WM_CLOSEHTML);
    m_hInfoDlg = platform::kNoWindow;
}

void DesktopController::PromptGlobalErr(const std::string& text, int32_t disabled) {
    if (!Dlg().m_bDocComplete) return;
    CloseInfoDlg();
    Dlg().Call("fnPromptGlobalErr", {text, std::to_string(disabled)});
}

void DesktopController::RefreshDesktop(int32_t view, int32_t keepPage, bool keepInfo) {
    if (!Dlg().m_bDocComplete) return;
    if (!keepInfo) CloseInfoDlg();
    int32_t page = 0;
    // Only the contact lists page; the crowd lists always open on the first.
    const bool paged = view != 0 && view != 3 && view != 4 && view != 5;
    if (keepPage && paged) page = static_cast<int16_t>(Dlg().Call("fnGetDesktopPage").AsInt());
    ShowView(view, page);
    // The list was drawn again from the records: the open conversations'
    // headers say the same, whichever road brought the change.
    RefreshChatWindowsCoreData();
}

void DesktopController::OnPageReloaded() {
    if (!m_pLogin->IsLoggedIn()) return;
    // The new page has no list page of its own: the one last shown.
    CloseInfoDlg();
    ShowView(model::Session().g_nDesktopView, m_nShownPage);
}

void DesktopController::ShowView(int32_t view, int32_t page) {
    switch (view) {
    case 0: ShowBlacklist(); break;
    case 2: ShowSelectedGroup(page); break;
    case 3: m_pCrowds->ShowCreatedCrowds(); break;
    case 4: m_pCrowds->ShowAttendedCrowds(); break;
    case 5: break;  // the navigation view is drawn by its own handler
    default: ShowFriends(page, 0); break;
    }
}

void DesktopController::ShowSelectedGroup(int32_t page) {
    bool none = false;
    {
        std::lock_guard lock(model::g_csGlobal);
        none = model::Lists().g_vecContactGroups.empty();
        if (!none) {
            const bool found = std::any_of(model::Lists().g_vecContactGroups.begin(), model::Lists().g_vecContactGroups.end(),
                                           [](const model::ContactGroup& g) { return g.m_nGroupID == model::Session().g_nDefaultGroupId; });
            if (!found) model::Session().g_nDefaultGroupId = model::Lists().g_vecContactGroups.front().m_nGroupID;
        }
    }
    if (none) ShowFriends(page, 0);
    else ShowContacts(model::Session().g_nDefaultGroupId, page, 0);
}

void DesktopController::ShowContacts(int32_t groupId, int32_t page, int64_t targetId) {
    if (!Dlg().m_bDocComplete) return;
    const auto v = RenderGroup(groupId, page, targetId);
    if (!v) {
        ShowFriends(0, 0);
        return;
    }
    Dlg().Call("fnShowContacts", {v->m_strItems, std::to_string(v->m_nPage), v->m_strTitle});
    m_nShownPage = v->m_nPage;
    model::Session().g_nDefaultGroupId = groupId;
    model::Session().g_nDesktopView = 2;
}

void DesktopController::UpdateDesktopContactNickname(const model::ContactRecord& c, const std::string& nickname) {
    if (!Dlg().m_bDocComplete) return;
    Dlg().Call("fnUpdateDesktopContactStatus", DesktopNicknameArgs(c, nickname));
}

void DesktopController::ShowContactInDesktop(int64_t id) {
    const std::optional<int32_t> list = DesktopListOfContact(id);
    if (!list) return;
    if (*list == model::kDefaultGroupID) ShowFriends(0, id);
    else ShowContacts(*list, 0, id);
}

void DesktopController::ShowFriends(int32_t page, int64_t targetId) {
    if (!Dlg().m_bDocComplete) return;
    const ContactListView v = RenderFriends(page, targetId);
    Dlg().Call("fnShowContacts", {v.m_strItems, std::to_string(v.m_nPage), v.m_strTitle});
    m_nShownPage = v.m_nPage;
    model::Session().g_nDesktopView = 1;
    model::Session().g_nDefaultGroupId = -1;
}

void DesktopController::ShowBlacklist() {
    if (!Dlg().m_bDocComplete) return;
    const ContactListView v = RenderBlacklist();
    Dlg().Call("fnShowContacts", {v.m_strItems, "0", v.m_strTitle});
    model::Session().g_nDesktopView = 0;
}

int64_t DesktopController::OnPortraitsUpdated() {
    // A hover on a crowd asks for its data, whose portraits start a run: its
    // end must not close the card that hover just opened.
    RefreshDesktop(model::Session().g_nDesktopView, 1, true);
    return 0;
}

}  // namespace mainwnd
