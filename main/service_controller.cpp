#include "main/service_controller.h"


#include <functional>
#include <mutex>
#include <string>

#include "main/core/contact_list.h"
#include "main/core/page_args.h"
#include "main/core/portraits_http.h"
#include "main/core/service_links.h"
#include "main/accounts.h"
#include "chat/received_rows.h"
#include "main/chat_list.h"
#include "main/info_window.h"
#include "main/space_window.h"
#include "main/palvo_dlg.h"
#include "model/link_state.h"
#include "platform/message_queue.h"
#include "platform/thread.h"
#include "platform/window_handles.h"
#include "ui/external_object.h"
#include "util/log.h"
#include "model/globals.h"
#include "model/record_lists.h"
#include "util/session_globals.h"
#include "util/timetext.h"

namespace mainwnd {

ServiceController::ServiceController(CPalvoDlg& dlg, const UrlOpener& urls, InfoCard& info, DesktopView& desktop,
                                     MainWindowHiding& hiding, SpaceShown& space, GiftsShown& gifts, ChatOpening& chats)
    : MainController(dlg),
      m_urls(urls),
      m_info(info),
      m_desktop(desktop),
      m_hiding(hiding),
      m_space(space),
      m_gifts(gifts),
      m_chats(chats) {}

void ServiceController::Bind(ui::WindowMaps& maps) {
    // Sent synchronously by workers (AskMainWindow) that need a fresh key.
    maps.OnMessage(platform::WM_GETSESSIONKEY, [this](platform::Message&) -> int64_t {
        std::string key = Dlg().GetEncryptedSessionKey(false);
        std::lock_guard lock(model::g_csGlobal);
        model::Session().g_strWebSessionKey = std::move(key);
        return 0;
    });
    maps.OnMessage(platform::WM_UPDATEUSERPROFILE, [this](platform::Message& m) -> int64_t {
        if (auto text = m.Take<std::string>()) OnUserProfileFetched(*text);
        return 0;
    });
    // Requests of the page and the chat windows, forwarded to the main window's own operations.
    maps.OnMessage(platform::WM_RELOGIN, [this](platform::Message&) -> int64_t {
        Dlg().Relogin();
        return 0;
    });
    maps.OnMessage(platform::WM_BASEINFOSETTED, [this](platform::Message&) -> int64_t {
        Dlg().SwitchToMainPage();
        m_hiding.HideToTray(false);
        m_gifts.OpenHeldGiftsBox();
        return 0;
    });
    maps.OnMessage(platform::WM_MINIMIZETOTRAY, [this](platform::Message&) -> int64_t {
        // Every window hidden: nothing fades back in, only the tray brings
        // the window back, as after the user's own hiding.
        m_hiding.HideToTray(true);
        return 0;
    });
    maps.OnMessage(platform::WM_RESTOREMAINWND, [this](platform::Message&) -> int64_t {
        m_hiding.RestoreMainWindow();
        return 0;
    });
    // The portrait of a profile's user is on disk: the space window shows it.
    maps.OnMessage(platform::WM_SPACEPORTRAITSREADY, [this](platform::Message& m) -> int64_t {
        auto id = m.Take<int64_t>();
        if (SpaceWindow* space = m_space.Space(); space && id) space->UpdateSpacePortrait(*id);
        return 0;
    });
    maps.OnMessage(platform::WM_VISITHOMEPAGE, [this](platform::Message& m) -> int64_t {
        if (auto id = m.Take<int64_t>()) OnVisitHomepage(*id, static_cast<int32_t>(m.lParam));
        return 0;
    });
}

void ServiceController::RegisterExternalMethods() {
    Dlg().OnPageCall("fnGetUserProfile", [this](const ui::ExternalArgs& a) {
        int cached = 0;
        return ui::ScriptValue::Text(GetUserProfile(a.Id(1), &cached));
    });
    static std::once_flag once;
    std::call_once(once, [] {
        ui::RegisterExternalMethod("fnUpdateUserProfile", [](const ui::ExternalArgs& a) {
            platform::PostMessage(platform::Windows().g_hMainWnd.load(), platform::WM_UPDATEUSERPROFILE,
                                  std::make_unique<std::string>(a.Text(1)));
            return ui::ScriptValue();
        });
        // The other windows' pages (chat, space) before any main window is up.
        ui::RegisterExternalMethod("fnGetUserProfile", [](const ui::ExternalArgs&) { return ui::ScriptValue::Text(""); });
    });
}

void ServiceController::OnWindowCreated() {
    // From now on the other windows' pages ask this window's cache, and get
    // nothing once the window has gone.
    ui::RegisterExternalHandler("fnGetUserProfile", [this, alive = std::weak_ptr<int>(m_alive)](const ui::ExternalArgs& a) {
        int cached = 0;
        return ui::ScriptValue::Text(alive.expired() ? std::string() : GetUserProfile(a.Id(1), &cached));
    });
}

std::string ServiceController::GetUserProfile(int64_t userId, int* cached) {
    std::string text;
    // The cache answers whether the profile must be fetched.
    if (!model::GetCachedProfile(userId, &text)) {
        *cached = 1;
        return text;
    }
    *cached = 0;
    if (Dlg().m_bDocComplete) Dlg().Call("fnGetUserProfileFromServer", {std::to_string(userId)});
    return std::string();
}

void ServiceController::OnUserProfileFetched(const std::string& json) {
    FetchedProfile p;
    // Not a profile: the cache stays as it was.
    if (!ReadFetchedProfile(json, &p)) return;
    model::StoreCachedProfile(p.userId, json);
    if (SpaceWindow* space = m_space.Space()) space->SpaceUserProfileFetched(json);
    m_gifts.OnProfileFetched(p.userId, json);
    // The info card waiting for this profile shows it now.
    if (InfoWindow* info = InfoWindow::FromHwnd(m_info.InfoDlg()))
        if (info->IsUser() && info->Id() == p.userId) info->ShowContactInfo(json, false);
    if (!model::IsContact(p.userId)) {
        platform::StartThread("space portrait", [json] { ThreadSpaceDownloadPortraits(json); });
        return;
    }
    const model::ContactRecord c = model::GetContactCopy(p.userId);
    const std::string shown = c.m_strNickname.empty() ? std::to_string(p.userId) : c.m_strNickname;
    chat::CPalvoChat* w = FindChatWindow(p.userId, chat::CHAT_SINGLE);
    if (p.nickname != shown) {
        model::SetContactNickname(p.userId, p.nickname);
        m_desktop.UpdateDesktopContactNickname(c, p.nickname);
        if (w) chat::ShowPeerState(*w, p.nickname, p.statusInfo, ShownOnlineStatus(c));
    }
    if (w) chat::ShowPeerProfile(*w);
}

void ServiceController::OnVisitHomepage(int64_t visitedId, int32_t selector) {
    // The browser comes to the front: the full-screen space window gives
    // way, and no info card pops up over the desktop meanwhile.
    m_space.CloseSpace();
    Dlg().Call("fnHideSFBubble", {});
    m_chats.HoldInfoAway(3000);
    // This key is not counted by the page: the browser may load it more than once.
    const std::string key = Dlg().GetEncryptedSessionKey(true);
    bool contact = false;
    {
        std::lock_guard lock(model::g_csGlobal);
        contact = model::IsContact(visitedId);
    }
    const ServiceConfig cfg = LoadServiceConfig(SettingsIniPath());
    // The browser runs on its own; an earlier one is left alone.
    m_urls.Open(HomepageUrl(cfg.m_strHost, util::Process().g_strUserID, key, visitedId, selector, contact,
                            util::LocalNow()));
}

}  // namespace mainwnd
