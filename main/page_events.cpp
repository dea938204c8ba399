// The main page's own buttons: the window binds them by id (its page event
// map) and answers a click with a menu, a page call, a web page in the
// browser or a window action.
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <mutex>

#include "main/accounts.h"
#include "main/core/login_reply.h"
#include "main/core/page_args.h"
#include "main/palvo_dlg.h"
#include "model/globals.h"
#include "model/skins.h"
#include "ui/popup_menu.h"
#include "util/log.h"

namespace mainwnd {

std::function<void(const std::string& url)> g_pfnOpenUrl = [](const std::string& url) {
    GError* err = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err)) {
        util::WriteLogF("cannot open %s: %s", url.c_str(), err ? err->message : "");
        g_clear_error(&err);
    }
};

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

std::span<const ui::HtmlEventEntry> CPalvoDlg::GetHtmlEventMap() const {
    static const ui::HtmlEventEntry kMap[] = {
        HTML_EVENT_ONCLICK("a_sysmenu_min", CPalvoDlg, OnClickSysmenuMin),
        HTML_EVENT_ONCLICK("a_sysmenu_close", CPalvoDlg, OnClickSysmenuClose),
        HTML_EVENT_ONCLICK("a_login_status_item", CPalvoDlg, OnClickLoginStatusItem),
        HTML_EVENT_ONCLICK("sf_contacts", CPalvoDlg, OnClickContacts),
        HTML_EVENT_ONCLICK("sf_search", CPalvoDlg, OnClickSearch),
        HTML_EVENT_ONCLICK("sf_nav", CPalvoDlg, OnClickNav),
        HTML_EVENT_ONCLICK("sf_system", CPalvoDlg, OnClickSystem),
        HTML_EVENT_ONCLICK("reg_now", CPalvoDlg, OnClickRegNow),
        HTML_EVENT_ONCLICK("forget_pwd", CPalvoDlg, OnClickForgetPwd),
        HTML_EVENT_ONCLICK("a_more", CPalvoDlg, OnClickMore),
        HTML_EVENT_ONCLICK("a_sysmenu_skin", CPalvoDlg, OnClickSysmenuSkin),
        HTML_EVENT_ONCLICK("new_release_tip", CPalvoDlg, OnClickNewReleaseTip),
        HTML_EVENT_ONCLICK("notice_tip", CPalvoDlg, OnClickNoticeTip),
    };
    return kMap;
}

void CPalvoDlg::OnClickSysmenuMin() {
    CloseInfoDlg();
    // palvo_opt_min_lock: the lock cover comes with the idle lock.
    HideToTray(true);
}

void CPalvoDlg::HideToTray(bool bAnimate) {
    CloseInfoDlg();
    Call("fnCloseAVSetupDlg");
    int x = 0, y = 0, cx = 0, cy = 0;
    GetWindowRect(&x, &y, &cx, &cy);
    m_rcWindow = {x, y, x + cx, y + cy};
    if (m_pBorderDlg) {
        delete m_pBorderDlg;
        m_pBorderDlg = nullptr;
    }
    if (bAnimate) m_bHiddenToTray = 1;
    GtkWindow* win = GetGtkWindow();
    if (!win) return;
    if (!m_bWatchingState) {
        m_bWatchingState = true;
        g_signal_connect(win, "window-state-event", G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* ev, gpointer self) {
                             auto* dlg = static_cast<CPalvoDlg*>(self);
                             if ((ev->changed_mask & GDK_WINDOW_STATE_ICONIFIED) &&
                                 !(ev->new_window_state & GDK_WINDOW_STATE_ICONIFIED) && dlg->m_bHiddenToTray)
                                 dlg->RestoreMainWindow();
                             return FALSE;
                         }),
                         this);
    }
    gtk_window_iconify(win);
}

void CPalvoDlg::RestoreMainWindow() {
    // The border comes back with the window's own opacity.
    m_fBorderScaleX = m_fBorderScaleY = 1.0f;
    m_nBorderBitmapID = ui::IDB_BORDER_DEFAULT;
    m_nBorderOffsetX = m_nBorderOffsetY = 46;
    ShowFaded(true, false);
    m_bHiddenToTray = 0;
}

void CPalvoDlg::OnClickLoginStatusItem() {
    if (!m_bDocComplete) return;
    int x = 0, y = 0, cx = 0, cy = 0;
    GetWindowRect(&x, &y, &cx, &cy);
    TrackWithBorderHeld(LoginStatusMenu(), x + 100, y + cy - 165, GetSafeHwnd());
}

void CPalvoDlg::OnClickContacts() {
    CloseInfoDlg();
    // The friends, the own groups and the blacklist; the creation, group
    // management, crowd, recent-contact and locate entries come with their
    // commands.
    std::vector<ui::MenuItem> items{{ID_CONTACTS_FRIENDS, "好友(&F)"}};
    {
        std::lock_guard lock(model::g_csGlobal);
        int i = 0;
        for (const model::ContactGroup& g : model::Lists().g_vecContactGroups)
            items.push_back({static_cast<uint32_t>(ID_CONTACTS_GROUP_FIRST + g.m_nGroupID),
                             g.m_strGroupName + "(&" + std::to_string(i++) + ")"});
    }
    items.push_back({});
    items.push_back({ID_CONTACTS_BLACKLIST, "黑名单(&B)"});
    TrackWithBorderHeld(items, m_rcWindow.left + 1, m_rcWindow.bottom - 35, GetSafeHwnd());
    Call("fnHideSFBubble");
}

void CPalvoDlg::OnClickSearch() {
    // The search menu comes with the search dialog.
}

void CPalvoDlg::OnClickNav() {
    // The navigation menu comes with the navigation view.
}

void CPalvoDlg::OnClickSystem() {
    // The system menu comes with its commands (profile, options, A/V set-up, about).
}

void CPalvoDlg::OnClickRegNow() {
    const ServiceConfig cfg = LoadServiceConfig(SettingsIniPath());
    if (g_pfnOpenUrl) g_pfnOpenUrl("http://" + cfg.m_strHost + "?p=1");
}

void CPalvoDlg::OnClickForgetPwd() {
    if (!m_bDocComplete) return;
    const std::string id = CallScriptFunction("fnGetCurUserID", {}).AsText();
    const ServiceConfig cfg = LoadServiceConfig(SettingsIniPath());
    // The typed text goes into the address as a value, never as more of it.
    char* value = g_uri_escape_string(id.c_str(), nullptr, FALSE);
    const std::string url = "http://" + cfg.m_strHost + "/fetch-password?fetchpwd_userid=" + (value ? value : "");
    g_free(value);
    if (g_pfnOpenUrl) g_pfnOpenUrl(url);
}

void CPalvoDlg::OnClickMore() {
    platform::PostMessage(GetSafeHwnd(), platform::WM_VISITHOMEPAGE, platform::MakePayload<int64_t>(model::Session().g_n64UserID),
                          0, 1);
}

void CPalvoDlg::OnClickSysmenuSkin() {
    CloseInfoDlg();
    int x = 0, y = 0;
    ui::GetCursorPos(&x, &y);
    TrackWithBorderHeld(SkinsMenu(), x, y, GetSafeHwnd());
}

void CPalvoDlg::OnClickNewReleaseTip() {
    // The About view with the release download comes with the update.
}

void CPalvoDlg::OnClickNoticeTip() {
    // The system-notice window comes with the notices.
}

void CPalvoDlg::ShowGroupContacts(int32_t groupId) {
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

void CPalvoDlg::ShowSkin(bool bReset) {
    if (!m_bDocComplete) return;
    int32_t value = 0;
    if (!bReset) {
        if (model::Session().g_nOptSkinSys != model::kCustomSkinOption) {
            ++model::Session().g_nOptSkinSys;
            if (model::Session().g_nOptSkinSys >= 2) model::Session().g_nOptSkinSys = model::kCustomSkinOption;
        }
        value = model::Session().g_nOptSkinSys;
    }
    Call("fnShowSkin", {std::to_string(value)});
}

bool CPalvoDlg::OnPageMenuCommand(uint32_t nID) {
    if (nID >= ID_CONTACTS_GROUP_FIRST && nID <= ID_CONTACTS_BLACKLIST) {
        if (nID == ID_CONTACTS_FRIENDS) ShowFriends(0, 0);
        else if (nID == ID_CONTACTS_BLACKLIST) ShowBlacklist();
        else ShowGroupContacts(static_cast<int32_t>(nID - ID_CONTACTS_GROUP_FIRST));
        return true;
    }
    switch (nID) {
    case ID_SKIN_NEXT: ShowSkin(false); return true;
    // Adding a picture and clearing the custom pictures come with the skin files.
    case ID_SKIN_ADD:
    case ID_SKIN_CLEARCUSTOM: return true;
    default: return false;
    }
}

}  // namespace mainwnd
