#include "main/palvo_dlg.h"

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <mutex>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/crash/crash_record.h"
#include "main/accounts.h"
#include "main/core/contact_address.h"
#include "main/core/contact_list.h"
#include "main/core/engine_config.h"
#include "main/core/page_args.h"
#include "main/core/session.h"
#include "main/core/session_hooks.h"
#include "main/external_login.h"
#include "main/open_chat.h"
#include "main/peer_message.h"
#include "model/globals.h"
#include "model/session_state.h"
#include "net/engine.h"
#include "net/heartbeat.h"
#include "net/heartbeat_thread.h"
#include "net/link_detect.h"
#include "net/msg_receiver.h"
#include "net/pending_resend.h"
#include "model/comm_data.h"
#include "util/json.h"
#include "util/text.h"
#include "net/port_mapper.h"
#include "net/session_key.h"
#include "net/transfer_task.h"
#include "platform/timers.h"
#include "ui/external_object.h"
#include "ui/img_border.h"
#include "ui/param_blocks.h"
#include "ui/window_region.h"
#include "util/gtk/clipboard.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/session_globals.h"

namespace mainwnd {

void (*CPalvoDlg::s_pfnGone)() = nullptr;

namespace {

uint32_t TickCount() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

std::string ReleasePackagePath() {
    const std::string temp = util::GetDataSubFolder("temp");
    return temp.empty() ? std::string() : temp + "/tarevo.bin";
}

std::string Int(int64_t v) { return std::to_string(v); }

// Idle detection sees every key press of the program's own windows: one
// emission per press, the one on the toplevel window.
gulong g_hKeyboardHook = 0;
guint g_nKeyPressSignal = 0;

gboolean KeyboardHookProc(GSignalInvocationHint*, guint n, const GValue* values, gpointer) {
    if (n > 0 && GTK_IS_WINDOW(g_value_get_object(&values[0])))
        platform::PostMessage(platform::Windows().g_hMainWnd, platform::WM_USERACTIVITY);
    return TRUE;
}

void InstallKeyboardHook() {
    if (g_hKeyboardHook) return;
    g_nKeyPressSignal = g_signal_lookup("key-press-event", GTK_TYPE_WIDGET);
    if (g_nKeyPressSignal) g_hKeyboardHook = g_signal_add_emission_hook(g_nKeyPressSignal, 0, KeyboardHookProc, nullptr, nullptr);
}

void RemoveKeyboardHook() {
    if (g_hKeyboardHook) g_signal_remove_emission_hook(g_nKeyPressSignal, g_hKeyboardHook);
    g_hKeyboardHook = 0;
}

}  // namespace

CPalvoDlg::CPalvoDlg() : CPalvoBaseHtml(ui::IDR_HTML_MAIN) {
    WindowKind = 1;
    m_nOpacity = 90;
    m_nBorderBitmapID = ui::IDB_BORDER_DEFAULT;
    m_nBorderOffsetX = 46;
    m_nBorderOffsetY = 46;
    m_bDragEnabled = 1;
    int w = 0, h = 0;
    PrimaryScreenSize(&w, &h);
    m_rcWindow = {w - 321, 50, w - 50, 566};
    RegisterLoginMethods();
    RegisterChatMethods();
}

CPalvoDlg::~CPalvoDlg() {
    if (platform::Windows().g_hMainWnd == GetSafeHwnd()) platform::Windows().g_hMainWnd = platform::kNoWindow;
    RemoveKeyboardHook();
    if (s_pfnGone) s_pfnGone();
}

bool CPalvoDlg::OnInitDialog() {
    CPalvoBaseHtml::OnInitDialog();
    InitMainWindow();
    return true;
}

// The engine's threads behind the session's hooks; hooks a test installed
// stay.
void CPalvoDlg::InstallEngineHooks() {
    SessionHooks& h = Hooks();
    if (!h.startHeartBeat) h.startHeartBeat = [] { net::StartHeartBeatOnce(net::GetOldLoginInfo()); };
    if (!h.startLinkDetect)
        h.startLinkDetect = [this](int32_t kind, int64_t id) {
            net::LinkDetectParams p;
            p.kind = static_cast<net::LinkDetectParams::Kind>(kind);
            p.id = id;
            m_hLinkDetectThread = net::StartLinkDetect(p);
        };
    if (!h.stopLinkDetect)
        h.stopLinkDetect = [this] {
            if (m_hLinkDetectThread) *m_hLinkDetectThread = true;
            m_hLinkDetectThread.reset();
        };
    if (!h.startPortRetrieval)
        h.startPortRetrieval = [] {
            if (net::GetEngineSettings().upnpEnabled) net::StartPortRetrieval();
        };
    if (!h.startPendingResend) h.startPendingResend = [](std::vector<int64_t> ids) { net::ThreadSendPendingMsgs(std::move(ids)); };
    net::HeartbeatHooks hb;
    hb.openScope = [] { return model::Session().g_Options.privacy_openscope; };
    net::SetHeartbeatHooks(hb);
    if (!net::EngineHooks().onMessagePiece) net::InstallMessageHooks(net::EngineHooks());
}

void CPalvoDlg::InitMainWindow() {
    net::SetEngineSettings(LoadEngineSettings(SettingsIniPath(), net::GetEngineSettings()));
    InstallEngineHooks();
    platform::Windows().g_hMainWnd = GetSafeHwnd();
    g_n64LastActivityTime = model::Now();
    CallHook(Hooks().startNetworkMonitor);
    CallHook(Hooks().startPortRetrieval);
    const uint32_t pid = static_cast<uint32_t>(::getpid());
    model::Session().g_nSeqBase = MakeSeqBase(TickCount(), pid);
    util::Process().g_strInstanceTag = MakeInstanceTag(model::Session().g_nSeqBase, pid);
    if (!net::BindLoopbackSockets() || (Hooks().startLoopbackReceivers && !Hooks().startLoopbackReceivers())) {
        platform::PostMessage(platform::Windows().g_hWndApp, platform::WM_HOSTCLOSE);
        return;
    }
    const std::string package = ReleasePackagePath();
    if (!package.empty()) std::remove(package.c_str());
}

void CPalvoDlg::Call(const char* fn, const std::vector<std::string>& args) {
    if (m_bDocComplete) CallScriptFunction(fn, args);
}

void CPalvoDlg::StartTimer(uint32_t id, uint32_t ms, uint32_t& field) {
    if (platform::SetTimer(GetSafeHwnd(), id, ms)) field = id;
}

void CPalvoDlg::StopTimer(uint32_t& field) {
    if (field != 0 && platform::IsWindow(GetSafeHwnd())) platform::KillTimer(GetSafeHwnd(), field);
    field = 0;
}

// ---- Page start ----

void CPalvoDlg::OnDocumentComplete(const std::string& strURL) {
    CPalvoBaseHtml::OnDocumentComplete(strURL);
    int w = 0, h = 0;
    PrimaryScreenSize(&w, &h);
    const WindowRect r = PlaceLoginWindow(w, h);
    if (!IsEngineRecentEnough(webkit_get_major_version(), webkit_get_minor_version())) {
        GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_OK, "%s",
                                                kEngineTooOldText);
        gtk_window_set_title(GTK_WINDOW(box), "tarevo");
        gtk_dialog_run(GTK_DIALOG(box));
        gtk_widget_destroy(box);
        platform::PostMessage(GetSafeHwnd(), platform::WM_APPEXIT);
        return;
    }
    MoveWindow(r.left, r.top, kMainWidth, kMainHeight);
    ui::SetRoundedRegionMain(GetSafeHwnd());

    Accounts().LoadAccounts();
    const ServiceConfig cfg = LoadServiceConfig(SettingsIniPath());
    m_lastInitArgs = BuildInitArgs(BuildUsersJson(Accounts().g_vecAccounts), cfg);
    Call("fnInit", m_lastInitArgs);
    platform::PostMessage(GetSafeHwnd(), platform::WM_SHOWHTML);
    StartTimer(TIMER_CLIPBOARDUSERID, 1000, m_nTimerClipboardUserID);
}

// ---- Login readiness ----

int64_t CPalvoDlg::OnReadyForLogin() {
    int32_t expected = 0;
    if (!net::Engine().g_bReadyForLoginPosted.compare_exchange_strong(expected, 1)) return 0;
    if (net::Engine().g_bAddrChanging) {
        // The running round is asked to stop; it is never cut off.
        CallHook(Hooks().stopLinkDetect);
        CallHook(Hooks().startLinkDetect, 0, 0);
        g_bLoggedIn = 1;
    }
    if (model::Session().g_strSessionKey.empty()) net::MakeSessionKey();
    std::array<std::string, 7> crcs;
    for (int i = 0; i < 7; ++i) crcs[i] = Accounts().GetNavCrc(i);
    const ServiceConfig cfg = LoadServiceConfig(SettingsIniPath());
    Call("fnAppReadyForLogin", BuildReadyForLoginArgs(cfg, net::Engine().g_bAddrChanging != 0, model::Session().g_strSessionKey, crcs));
    return 0;
}

int64_t CPalvoDlg::OnMsgEngineFailed() {
    if (m_bDocComplete) {
        Call("fnMsgEngineInitFailed", {Int(net::Engine().g_bAddrChanging.load())});
    } else {
        g_bForceClose = 1;
        RequestClose(0);
    }
    return 0;
}

// ---- Login success ----

bool CPalvoDlg::LoginFailed(LoginReplyError e) {
    net::Engine().g_hMsgLoopEvent.Set();
    g_bForceClose = 1;
    RequestClose(1);
    app::WriteExceptionRecord(to_string(e), "Cust");
    return false;
}

int64_t CPalvoDlg::OnLoginSuccess(std::unique_ptr<ui::LoginSuccessParams> params) {
    if (!params) return 0;
    const ui::LoginSuccessParams p = std::move(*params);
    params.reset();
    if (util::Process().g_bAppClosing) return 0;
    model::Session().g_n64LocalLoginTime = model::Now();
    g_n64OnlineCountBase = model::Session().g_n64LocalLoginTime;
    model::SetUserId(p.m_strUserID, ui::ParseIdText(p.m_strUserID));
    Accounts().SaveAccounts(p.m_strUserID, model::OnlineStatus());
    StopTimer(m_nTimerClipboardUserID);

    LoginReplyKept kept;
    const LoginReplyError e = ParseLoginReply(p.m_strLoginReply, &Accounts(), kept);
    if (e != LoginReplyError::Ok) {
        LoginFailed(e);
        return 0;
    }
    net::OldLoginInfo old;
    old.oldOnline = g_bOldOnline != 0;
    old.oldPSIP = model::Session().g_strOldPSIP;
    old.oldPSPort = g_nOldPSPort;
    old.oldSelfIP = model::Session().g_strOldSelfIP;
    old.oldSelfPort = g_nOldSelfPort;
    net::SetOldLoginInfo(old);
    StartSession(p, kept);
    return 0;
}

int64_t CPalvoDlg::OnContactsCommDataFetched(std::unique_ptr<std::string> page) {
    if (!page) return 0;
    const std::string text = util::Cp936ToString(util::StringToCp936(*page).c_str());
    page.reset();
    Json::Value root;
    // A page that is no JSON ends the chain.
    if (!util::ParseJson(text, root)) return 0;
    model::ParseContactsCommData(root);
    --g_nCommDataPage;
    if (g_nCommDataPage >= 0) {
        Call("fnGetContactsCommData", {Int(g_nCommDataPage)});
        return 0;
    }
    util::WriteLog("all comm data fetched, start link detect");
    RefreshDesktop(model::Session().g_nDesktopView, 1);
    CallHook(Hooks().startLinkDetect, 0, 0);
    return 0;
}

void CPalvoDlg::StartSession(const ui::LoginSuccessParams& p, const LoginReplyKept& kept) {
    // The status remembered for the account.
    switch (model::OnlineStatus()) {
    case 1: SetOnlineStatusInvisible(1); break;
    case 2: SetOnlineStatusBusy(1); break;
    case 3: SetOnlineStatusAway(1); break;
    default: SetOnlineStatusOnline(1); break;
    }
    std::string passwordArg;
    if (p.m_bGlspek) {
        model::Session().g_strPwdDigest = kept.m_strPassword;
        passwordArg = kept.m_strPassword;
    } else {
        model::Session().g_strPwdDigest = p.m_strEncPwd;
    }
    if (p.m_bRemember)
        Accounts().SaveRememberedPassword(util::Process().g_strUserID, model::Session().g_strPwdDigest, kept.m_strGLSPEK, model::AddressesUnderLock().g_strMAC);

    const int64_t now = model::Now();
    g_n64OnlineSeconds += now - g_n64OnlineCountBase;
    g_n64OnlineCountBase = now;
    size_t contacts = 0;
    {
        std::lock_guard lock(model::g_csGlobal);
        contacts = model::Lists().g_vecContacts.size();
    }
    const int32_t firstPage = CommDataFirstPage(contacts);
    if (firstPage >= 0) g_nCommDataPage = firstPage;

    std::vector<std::string> args{passwordArg, model::Session().g_strNickname, model::Session().g_strStatusInfo};
    for (const std::string& nav : kept.m_navTexts) args.push_back(nav);
    args.push_back(Int(g_nCurrentYear));
    args.push_back(util::Process().g_strUserID);
    args.push_back(Int(g_bHasNewRelease));
    args.push_back(model::Session().g_SysInfo.notice_html.empty() ? "0" : "1");
    args.push_back(Int(model::Session().g_nOptSkinSys));
    args.push_back("");   // the custom skin: the skins of the session
    args.push_back("0");  // medal level, tier and tip: the profile dictionary
    args.push_back("0");
    args.push_back("");
    args.push_back(model::IsBeforeServerTime(g_n64PaidMemberValidTime) ? "1" : "0");
    args.push_back(Int(firstPage));
    if (firstPage < 0) CallHook(Hooks().startHeartBeat);
    Call("fnLoginOK", args);

    RefreshDesktop(model::Session().g_nDesktopView, 0);
    net::Engine().g_hMsgLoopEvent.Set();
    if (model::IsPrivateIPv4(model::AddressesUnderLock().g_strIPLocal)) CallHook(Hooks().startLanPresence);

    bool complete = false;
    {
        std::lock_guard lock(model::g_csGlobal);
        complete = IsProfileComplete(model::Session().g_strNickname, g_nRegGender, g_nRegBirthYear, g_nRegBirthMonth,
                                     g_nRegBirthDay, g_nRegArea, g_nCurrentYear);
    }
    if (complete) SwitchToMainPage();
    else util::WriteLog("profile incomplete: base information page");

    StartTimer(TIMER_HOUSEKEEPING, 30000, m_nTimerHousekeeping);
    StartTimer(TIMER_KEEPSERVERLINKALIVE, 3000, m_nTimerKeepServerLinkAlive);
    StartTimer(TIMER_ADDRUPDATE, 1000, m_nTimerAddrUpdate);
    net::Engine().g_n64LastServerAnswerTime = now;
    InstallKeyboardHook();

    std::string addr, type, addrJ, typeJ;
    if (app::ReadExceptionRecord(addr, type, addrJ, typeJ)) Call("fnException", {kAppVersion, addr, type, addrJ, typeJ});
}

// ---- Switch to the desktop ----

void CPalvoDlg::SwitchToMainPage() {
    if (m_pBorderDlg) {
        delete m_pBorderDlg;
        m_pBorderDlg = nullptr;
    }
    int left = 0, top = 0;
    if (!Accounts().g_vecAccounts.empty()) {
        left = Accounts().g_vecAccounts.front().m_nLeft;
        top = Accounts().g_vecAccounts.front().m_nTop;
    }
    int w = 0, h = 0;
    PrimaryScreenSize(&w, &h);
    m_rcWindow = PlaceMainWindow(left, top, w, h);
    MoveWindow(m_rcWindow.left, m_rcWindow.top, kMainWidth, kMainHeight);
    if (GtkWindow* win = GetGtkWindow()) gtk_window_set_keep_above(win, model::Session().g_Options.palvo_opt_alwaystopmost != 0);
    platform::PostMessage(GetSafeHwnd(), platform::WM_SHOWHTML);
}

// ---- Heartbeats ----

int64_t CPalvoDlg::OnHeartbeatReceived(const net::HeartbeatPacket& packet, bool throughHs) {
    AddressUpdateEffects fx;
    if (ProcessHeartbeat(packet, throughHs, fx) != HeartbeatResult::Applied) return 0;
    const int64_t id = packet.id;
    // What follows runs after g_csGlobal was released: no page call or
    // thread start under the lock.
    if (fx.m_bNotifyOnline) platform::PostMessage(GetSafeHwnd(), platform::WM_CONTACTONLINE, platform::MakePayload<int64_t>(id));
    if (!fx.m_vecResendIds.empty()) CallHook(Hooks().startPendingResend, fx.m_vecResendIds);
    if (fx.m_bAddrChanged) {
        util::WriteLogF("%lld ip changed", static_cast<long long>(id));
        CallHook(Hooks().updateTransferAddresses, fx.m_contactCopy);
    }
    if (fx.m_bStatusChanged) {
        CallHook(Hooks().updateChatPeerState, id, fx.m_contactCopy.m_strNickname, fx.m_contactCopy.m_strStatusInfo,
                 fx.m_contactCopy.m_enumOnlineStatus);
        RefreshDesktop(model::Session().g_nDesktopView, 1);
    }
    return 0;
}

// ---- Desktop ----

void CPalvoDlg::CloseInfoDlg() {
    if (m_pInfoDlg && platform::IsWindow(m_pInfoDlg->GetSafeHwnd()))
        platform::SendMessage(m_pInfoDlg->GetSafeHwnd(), platform::WM_CLOSEHTML);
    m_pInfoDlg = nullptr;
}

void CPalvoDlg::RefreshDesktop(int32_t view, int32_t keepPage) {
    if (!m_bDocComplete) return;
    CloseInfoDlg();
    int32_t page = 0;
    // Only the contact lists page; the crowd lists always open on the first.
    const bool paged = view != 0 && view != 3 && view != 4 && view != 5;
    if (keepPage && paged) page = static_cast<int16_t>(CallScriptFunction("fnGetDesktopPage", {}).AsInt());
    switch (view) {
    case 0: ShowBlacklist(); break;
    case 2: ShowSelectedGroup(page); break;
    case 3:
    case 4:
    case 5: break;  // the crowd lists and the navigation view are drawn by their own handlers
    default: ShowFriends(page, 0); break;
    }
}

void CPalvoDlg::ShowSelectedGroup(int32_t page) {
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

void CPalvoDlg::ShowContacts(int32_t groupId, int32_t page, int64_t targetId) {
    if (!m_bDocComplete) return;
    const auto v = RenderGroup(groupId, page, targetId);
    if (!v) {
        ShowFriends(0, 0);
        return;
    }
    Call("fnShowContacts", {v->m_strItems, Int(v->m_nPage), v->m_strTitle});
    model::Session().g_nDefaultGroupId = groupId;
    model::Session().g_nDesktopView = 2;
}

void CPalvoDlg::ShowFriends(int32_t page, int64_t targetId) {
    if (!m_bDocComplete) return;
    const ContactListView v = RenderFriends(page, targetId);
    Call("fnShowContacts", {v.m_strItems, Int(v.m_nPage), v.m_strTitle});
    model::Session().g_nDesktopView = 1;
    model::Session().g_nDefaultGroupId = -1;
}

void CPalvoDlg::ShowBlacklist() {
    if (!m_bDocComplete) return;
    const ContactListView v = RenderBlacklist();
    Call("fnShowContacts", {v.m_strItems, "0", v.m_strTitle});
    model::Session().g_nDesktopView = 0;
}

int64_t CPalvoDlg::OnPortraitsUpdated() {
    RefreshDesktop(model::Session().g_nDesktopView, 1);
    return 0;
}

// ---- Online status ----

void CPalvoDlg::SetOnlineStatus(int32_t status, int bSave) {
    std::string nickname;
    {
        std::lock_guard lock(model::g_csGlobal);
        nickname = model::Session().g_strNickname;
    }
    model::SetOnlineStatus(status);
    if (g_bLoggedIn) {
        if (bSave) Accounts().SaveOnlineStatus(status);
        CallHook(Hooks().updateTrayIcon, status, TrayTip(nickname));
    }
    Call("fnSetOnlineStatus", {OnlineStatusLabel(status), Int(status)});
}

bool CPalvoDlg::OnCommand(uint32_t nID) {
    switch (nID) {
    case ID_LOGINSTATUS_ONLINE:
    case ID_TRAY_ONLINE: SetOnlineStatusOnline(1); return true;
    case ID_LOGINSTATUS_INVISIBLE:
    case ID_TRAY_INVISIBLE: SetOnlineStatusInvisible(1); return true;
    case ID_STATUS_BUSY: SetOnlineStatusBusy(1); return true;
    case ID_LOGINSTATUS_AWAY:
    case ID_TRAY_AWAY: SetOnlineStatusAway(1); return true;
    default: return OnPageMenuCommand(nID);
    }
}

// ---- Timers ----

void CPalvoDlg::OnTimer(uint32_t nIDEvent) {
    switch (nIDEvent) {
    case TIMER_HOUSEKEEPING: OnHousekeepingTimer(); break;
    case TIMER_KEEPSERVERLINKALIVE: CallHook(Hooks().keepServerLinkAlive); break;
    case TIMER_FINALEXIT:
        StopTimer(m_nTimerFinalExit);
        FinalExit();
        break;
    case TIMER_CLIPBOARDUSERID: OnClipboardTimer(); break;
    case TIMER_ADDRUPDATE: OnAddrUpdateTimer(); break;
    case TIMER_LINKDETECT:
        StopTimer(m_nTimerLinkDetect);
        CallHook(Hooks().startLinkDetect, 3, 0);
        break;
    case TIMER_CHATOPENING:
        StopTimer(m_nTimerChatOpening);
        m_bOpening = 0;
        break;
    case TIMER_CANCELDOWNLOAD: {
        StopTimer(m_nTimerCancelDownload);
        const std::string package = ReleasePackagePath();
        if (!package.empty()) std::remove(package.c_str());
        break;
    }
    case TIMER_DUPLOGINEXIT:
        StopTimer(m_nTimerDupLoginExit);
        RequestClose(1);
        break;
    case TIMER_CLOSECHILDDLG: StopTimer(m_nTimerCloseChildDlg); break;
    case TIMER_ALBUMVIEWER: StopTimer(m_nTimerAlbumViewer); break;
    default: break;
    }
    CPalvoBaseHtml::OnTimer(nIDEvent);
}

void CPalvoDlg::OnHousekeepingTimer() {
    StopTimer(m_nTimerHousekeeping);
    net::SweepTransferTasks();
    const int64_t now = model::Now();
    model::Session().g_bJustLoggedIn = static_cast<int32_t>(static_cast<uint32_t>(now - model::Session().g_n64LocalLoginTime)) < 30 ? 1 : 0;
    net::AddPortMapping(model::Addresses().g_nPortExternal);
    if (m_bDocComplete && !CallScriptFunction("fnHasAnyNotifier", {}).AsBool()) model::Session().g_bStopTrayAnimation = 1;
    StartTimer(TIMER_HOUSEKEEPING, 30000, m_nTimerHousekeeping);
}

void CPalvoDlg::OnClipboardTimer() {
    std::string text;
    std::string id;
    if (util::GetClipboardText(text)) id = ClipboardUserId(text);
    if (id.empty()) Call("fnInValidUserIDCanPaste");
    else Call("fnValidUserIDCanPaste", {id});
}

void CPalvoDlg::OnAddrUpdateTimer() {
    const int64_t now = model::Now();
    switch (AddrReportAt(now, model::Session().g_n64UserID, g_n64LastAddrUpdateTime, net::Engine().g_bAddrChanging != 0)) {
    case AddrReport::None: break;
    case AddrReport::Arm: g_n64LastAddrUpdateTime = now; break;
    case AddrReport::Send:
        g_n64LastAddrUpdateTime = now;
        Call("fnUpdateAddrToServer");
        break;
    }
}

// ---- Exit ----

void CPalvoDlg::RequestClose(int) {
    if (m_bExiting) return;
    m_bExiting = true;
    FinalExit();
}

void CPalvoDlg::FinalExit() { platform::PostMessage(platform::Windows().g_hWndApp, platform::WM_HOSTCLOSE); }

// ---- Messages ----

int64_t CPalvoDlg::WindowProc(platform::Message& msg) {
    switch (msg.msg) {
    case platform::WM_APPEXIT: RequestClose(0); return 0;
    case platform::WM_READYFORLOGIN: return OnReadyForLogin();
    case platform::WM_LOGINSUCCESS: return OnLoginSuccess(msg.Take<ui::LoginSuccessParams>());
    case platform::WM_HEARTBEATRECEIVED:
        if (auto p = msg.Take<net::HeartbeatPacket>()) return OnHeartbeatReceived(*p, msg.lParam != 0);
        return 0;
    case platform::WM_USERACTIVITY: g_n64LastActivityTime = model::Now(); return 0;
    case platform::WM_STARTMSGENGINE: net::OnStartMsgEngine(); return 0;
    case platform::WM_STOPMSGENGINE: net::OnStopMsgEngine(); return 0;
    case platform::WM_MSGENGINEFAILED: return OnMsgEngineFailed();
    case platform::WM_CONTACTOFFLINE:
        if (auto id = msg.Take<int64_t>()) {
            Call("fnUpdateDesktopDeadContactOfflineStatus", {Int(*id)});
            RefreshDesktop(model::Session().g_nDesktopView, 1);
        }
        return 0;
    case platform::WM_CONTACTSCOMMDATAFETCHED: return OnContactsCommDataFetched(msg.Take<std::string>());
    case platform::WM_LINKDETECTFINISHED:
        StopTimer(m_nTimerLinkDetect);
        StartTimer(TIMER_LINKDETECT, 60000, m_nTimerLinkDetect);
        return 0;
    case platform::WM_PORTRAITSUPDATED:
    case platform::WM_GROUPMEMBERSCFGCANCELED: return OnPortraitsUpdated();
    case platform::WM_GETSESSIONKEY: return 0;
    case platform::WM_PEERMESSAGE: return OnPeerMessage(msg.Take<model::MessageRecord>());
    case platform::WM_COMMAND:
        if (OnCommand(static_cast<uint32_t>(msg.wParam))) return 0;
        return CPalvoBaseHtml::WindowProc(msg);
    case platform::WM_CLOSE: return 0;  // closing goes through RequestClose only
    default: return CPalvoBaseHtml::WindowProc(msg);
    }
}

}  // namespace mainwnd
