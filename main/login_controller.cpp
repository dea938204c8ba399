/*
 * Takes the main window from start-up through login into a running session. InitSession sets up
 * the network engine; when the engine reports ready, OnReadyForLogin passes the page its login
 * arguments. OnLoginSuccess parses the service's reply, and StartSession fills the page, releases
 * the waiting engine and starts the timers. Comm data pages then come in one by one, and link
 * detection starts after the last. The arguments of the last ready and login calls are kept, so
 * that a reloaded page can be brought back to the same view.
 */
#include "main/login_controller.h"
#include "main/offline_msgs.h"

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

#include <gtk/gtk.h>

#include "app/crash/crash_record.h"
#include "chat/call_media.h"
#include "chat/core/open_crowds.h"
#include "main/accounts.h"
#include "main/conference_controller.h"
#include "main/core/crash_upload.h"
#include "main/core/engine_config.h"
#include "main/core/gifts.h"
#include "main/core/page_args.h"
#include "main/core/push_client.h"
#include "main/core/session.h"
#include "main/core/session_hooks.h"
#include "main/external_login.h"
#include "main/palvo_dlg.h"
#include "media/media_hooks.h"
#include "media/media_player.h"
#include "model/comm_data.h"
#include "model/globals.h"
#include "model/session_state.h"
#include "model/skins.h"
#include "net/engine_runtime.h"
#include "net/engine.h"
#include "net/engine_wiring.h"
#include "net/file_transfer.h"
#include "net/heartbeat.h"
#include "net/heartbeat_thread.h"
#include "net/msg_receiver.h"
#include "net/pending_resend.h"
#include "net/port_mapper.h"
#include "net/session_key.h"
#include "net/transfer_task.h"
#include "main/chat_list.h"
#include "platform/clock.h"
#include "ui/external_object.h"
#include "ui/param_blocks.h"
#include "util/gtk/clipboard.h"
#include "util/json.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/session_globals.h"
#include "util/text.h"

namespace mainwnd {

namespace {

// Places in fnLoginOK's arguments: from the first, and from the last.
constexpr size_t kLoginOKNicknameArg = 1;
constexpr size_t kLoginOKStatusInfoArg = 2;
// Counted from the end because the navigation texts in the middle vary in number. After the skin
// come the custom skin, medal level, medal type, medal tip, paid member flag and first comm data
// page. An argument added behind the skins in StartSession must raise both of these.
constexpr size_t kLoginOKSkinFromEnd = 7;
constexpr size_t kLoginOKCustSkinFromEnd = 6;

// Keeps the low 32 bits of the milliseconds, so it wraps about every 49.7 days; it serves only to
// vary the sequence base.
uint32_t TickCount() { return static_cast<uint32_t>(platform::GetClock().NowMs()); }

// Empty when there is no temp folder. Callers test for that before deleting.
std::string ReleasePackagePath() {
    const std::string temp = util::GetDataSubFolder("temp");
    return temp.empty() ? std::string() : temp + "/tarevo.bin";
}

// One emission per key press: the one on the toplevel window.
gboolean KeyboardHookProc(GSignalInvocationHint*, guint n, const GValue* values, gpointer) {
    if (n > 0 && GTK_IS_WINDOW(g_value_get_object(&values[0])))
        platform::PostMessage(platform::Windows().g_hMainWnd, platform::WM_USERACTIVITY);
    // TRUE keeps the hook installed; with FALSE GLib would remove it after the first key press.
    return TRUE;
}

// A message row that takes no notice of its parameters.
template <class F>
ui::WindowMaps::MessageFn Ignoring(F f) {
    return [f](platform::Message&) {
        f();
        return int64_t{0};
    };
}

}  // namespace

// Keeps references only, so the hooks and the other controllers must outlive this one.
LoginController::LoginController(CPalvoDlg& dlg, const SessionHooks& hooks, DesktopView& desktop, TrayIconView& tray, PortraitUpkeep& portraits,
                                 PresenceSwitch& presence, SysSkins& skins, GiftsShown& gifts, ProfileForms& profile)
    : MainController(dlg),
      m_hooks(hooks),
      m_desktop(desktop),
      m_tray(tray),
      m_portraits(portraits),
      m_presence(presence),
      m_skins(skins),
      m_gifts(gifts),
      m_profile(profile) {}

// The hook hangs on the signal for all widgets, not on this window, so destroying the window would
// not remove it.
LoginController::~LoginController() { RemoveKeyboardHook(); }

void LoginController::InstallKeyboardHook() {
    // A second hook would post each key press twice, and its id would overwrite the one needed to
    // remove the first.
    if (m_hKeyboardHook) return;
    m_nKeyPressSignal = g_signal_lookup("key-press-event", GTK_TYPE_WIDGET);
    if (m_nKeyPressSignal)
        m_hKeyboardHook = g_signal_add_emission_hook(m_nKeyPressSignal, 0, KeyboardHookProc, nullptr, nullptr);
}

void LoginController::RemoveKeyboardHook() {
    if (m_hKeyboardHook) g_signal_remove_emission_hook(m_nKeyPressSignal, m_hKeyboardHook);
    m_hKeyboardHook = 0;
}

void LoginController::Bind(ui::WindowMaps& maps) {
    maps.OnMessage(platform::WM_READYFORLOGIN,
                   [this](platform::Message& m) { return OnReadyForLogin(static_cast<uint32_t>(m.wParam)); });
    maps.OnMessage(platform::WM_LOGINSUCCESS,
                   [this](platform::Message& m) { return OnLoginSuccess(m.Take<ui::LoginSuccessParams>()); });
    maps.OnMessage(platform::WM_USERACTIVITY, Ignoring([] { g_n64LastActivityTime = model::Now(); }));
    maps.OnMessage(platform::WM_STARTMSGENGINE, Ignoring([this] {
        if (auto st = net::OnStartMsgEngine(Dlg().EngineRt()); !st)
            util::WriteLogF("ThreadMsgEngine not started: %s", net::to_string(st.error()));
    }));
    maps.OnMessage(platform::WM_STOPMSGENGINE, Ignoring([this] { net::OnStopMsgEngine(Dlg().EngineRt()); }));
    maps.OnMessage(platform::WM_MSGENGINEFAILED, [this](platform::Message&) { return OnMsgEngineFailed(); });
    maps.OnMessage(platform::WM_CONTACTSCOMMDATAFETCHED,
                   [this](platform::Message& m) { return OnContactsCommDataFetched(m.Take<std::string>()); });

    maps.OnTimer(TIMER_HOUSEKEEPING, [this] { OnHousekeepingTimer(); });
    maps.OnTimer(TIMER_CLIPBOARDUSERID, [this] { OnClipboardTimer(); });
    maps.OnTimer(TIMER_FINALEXIT, [this] {
        Dlg().StopTimer(TIMER_FINALEXIT);
        Dlg().FinalExit();
    });
    maps.OnTimer(TIMER_DUPLOGINEXIT, [this] {
        Dlg().StopTimer(TIMER_DUPLOGINEXIT);
        // The other login has taken the account over: no chat window may
        // hold the exit back.
        g_bForceClose = 1;
        Dlg().RequestClose(1);
    });
    maps.OnTimer(TIMER_CANCELDOWNLOAD, [this] {
        Dlg().StopTimer(TIMER_CANCELDOWNLOAD);
        const std::string package = ReleasePackagePath();
        if (!package.empty()) std::remove(package.c_str());
    });
}

void LoginController::RegisterExternalMethods() { RegisterLoginMethods(); }

void LoginController::OnWindowCreated() { InitSession(); }

// Looks at the clipboard once a second while the login view is up; OnLoginSuccess stops it.
void LoginController::OnPageComplete() { Dlg().StartTimer(TIMER_CLIPBOARDUSERID, 1000); }

void LoginController::OnAppExit() { Dlg().StopTimer(TIMER_HOUSEKEEPING); }

void LoginController::OnAppStopped() {
    // Before a completed login nothing is undone here: neither the event nor the port mapping is
    // touched.
    if (!g_bLoggedIn || model::Session().g_n64ServerLoginTime <= 0) return;
    // An engine still waiting for the login is let go to see the stop.
    Dlg().EngineRt().State().g_hMsgLoopEvent.Set();
    net::DeletePortMapping(Dlg().EngineRt());
}

// Repeats the kept calls in the order a login makes them. A reload before the engine was ready
// sends none of them, and one between ready and login sends only the ready call.
void LoginController::OnPageReloaded() {
    const auto& s = model::Session();
    // A page under a running session first learns that it is one, with the
    // signing state its service calls need: otherwise the ready call below
    // would read as a login cancelled while the engine started.
    if (!m_lastLoginOKArgs.empty())
        Dlg().Call("fnRestoreWebSession", {s.g_strWebKeyPrefix, std::to_string(s.g_n64WebKeyNumber)});
    if (!m_lastReadyArgs.empty()) Dlg().Call("fnAppReadyForLogin", m_lastReadyArgs);
    if (m_lastLoginOKArgs.empty()) return;
    // The logged-in view without a new login: no comm data fetch either.
    std::vector<std::string> args = m_lastLoginOKArgs;
    args.back() = "-1";
    // The new page knows no digest of its own.
    args.front() = s.g_strPwdDigest;
    // What the person changed since the login: nickname, status text, skin.
    {
        std::lock_guard lock(model::g_csGlobal);
        args[kLoginOKNicknameArg] = s.g_strNickname;
        args[kLoginOKStatusInfoArg] = s.g_strStatusInfo;
    }
    args[args.size() - kLoginOKSkinFromEnd] = std::to_string(s.g_nOptSkinSys);
    args[args.size() - kLoginOKCustSkinFromEnd] = m_skins.ApplyCustSkinSys();
    Dlg().Call("fnLoginOK", args);
    // The medal arguments in the kept list date from the login, so the medal is shown anew from
    // the online time counted since.
    m_gifts.ShowMedals();
}

void LoginController::InitSession() {
    net::EngineRuntime& rt = Dlg().EngineRt();
    rt.Configure(LoadEngineSettings(SettingsIniPath(), rt.Settings()));
    CallHook(m_hooks.wireEngine);
    g_n64LastActivityTime = model::Now();
    CallHook(m_hooks.startNetworkMonitor);
    CallHook(m_hooks.startPortRetrieval);
    const uint32_t pid = static_cast<uint32_t>(::getpid());
    // The sequence base must be set before the instance tag, which is made from it.
    model::Session().g_nSeqBase = MakeSeqBase(TickCount(), pid);
    util::Process().g_strInstanceTag = MakeInstanceTag(model::Session().g_nSeqBase, pid);
    // Without the loopback sockets or their receivers the application is asked to close. A
    // receiver hook that is not set counts as success.
    if (!net::BindLoopbackSockets(Dlg().EngineRt()) || (m_hooks.startLoopbackReceivers && !m_hooks.startLoopbackReceivers())) {
        platform::PostMessage(platform::Windows().g_hWndApp, platform::WM_HOSTCLOSE);
        return;
    }
    const std::string package = ReleasePackagePath();
    // Deletes a package left by an earlier run; that there may be none is ignored.
    if (!package.empty()) std::remove(package.c_str());
}

// ---- Login readiness ----

int64_t LoginController::OnReadyForLogin(uint32_t generation) {
    // A start cancelled while it learnt its addresses still reports; the
    // login of a later start must not go on with it.
    if (!net::IsCurrentEngineReport(Dlg().EngineRt(), generation)) {
        util::WriteLogF("ready report of engine start %u dropped: stopped or not the newest", generation);
        return 0;
    }
    int32_t expected = 0;
    // Only the first report that turns the flag from 0 to 1 goes on, so a repeated report cannot
    // start a second login.
    if (!Dlg().EngineRt().State().g_bReadyForLoginPosted.compare_exchange_strong(expected, 1)) return 0;
    // The engine was restarted for a changed address, not for a new login, so link detection
    // starts over and the session counts as logged in at once.
    if (Dlg().EngineRt().State().g_bAddrChanging) {
        // The running round is asked to stop; it is never cut off.
        CallHook(m_hooks.stopLinkDetect);
        CallHook(m_hooks.startLinkDetect, 0, 0);
        g_bLoggedIn = 1;
    }
    // An existing key is kept, so a ready report after an address change goes on with the same
    // session key.
    if (model::Session().g_strSessionKey.empty()) net::MakeSessionKey();
    std::array<std::string, 7> crcs;
    for (int i = 0; i < 7; ++i) crcs[i] = Accounts().GetNavCrc(i);
    const ServiceConfig cfg = LoadServiceConfig(SettingsIniPath());
    m_lastReadyArgs = BuildReadyForLoginArgs(cfg, Dlg().EngineRt().State().g_bAddrChanging != 0, model::Session().g_strSessionKey, crcs);
    Dlg().Call("fnAppReadyForLogin", m_lastReadyArgs);
    return 0;
}

int64_t LoginController::OnMsgEngineFailed() {
    // A loaded page can tell the user. Without one nobody can be told, so the window is closed,
    // with g_bForceClose set so that chat windows do not hold it back.
    if (Dlg().m_bDocComplete) {
        Dlg().Call("fnMsgEngineInitFailed", {std::to_string(Dlg().EngineRt().State().g_bAddrChanging.load())});
    } else {
        g_bForceClose = 1;
        Dlg().RequestClose(0);
    }
    return 0;
}

// ---- Login success ----

bool LoginController::LoginFailed(LoginReplyError e) {
    // The engine may be waiting on this event for the login; it is set before the close so that
    // the engine can go on and see the stop.
    Dlg().EngineRt().State().g_hMsgLoopEvent.Set();
    g_bForceClose = 1;
    Dlg().RequestClose(1);
    app::WriteExceptionRecord(to_string(e), "Cust");
    return false;
}

int64_t LoginController::OnLoginSuccess(std::unique_ptr<ui::LoginSuccessParams> params) {
    if (!params) return 0;
    const ui::LoginSuccessParams p = std::move(*params);
    params.reset();
    // An exit already under way must not start a session.
    if (platform::AppStop().IsRaised()) return 0;
    model::Session().g_n64LocalLoginTime = model::Now();
    // Online time counts from here. StartSession and the housekeeping timer add the time since
    // this base and then move the base on.
    m_session.m_n64OnlineCountBase = model::Session().g_n64LocalLoginTime;
    model::SetUserId(p.m_strUserID, ui::ParseIdText(p.m_strUserID));
    Accounts().SaveAccounts(p.m_strUserID, model::OnlineStatus());
    // A clipboard answer still on its way is dropped, because OnClipboardTimer's callback checks
    // that this timer runs.
    Dlg().StopTimer(TIMER_CLIPBOARDUSERID);

    LoginReplyKept kept;
    const LoginReplyError e = ParseLoginReply(p.m_strLoginReply, &Accounts(), kept);
    if (e != LoginReplyError::Ok) {
        LoginFailed(e);
        return 0;
    }
    // The engine gets its own copy: its threads never read the session's values.
    const model::LoginReplyValues& r = model::Session().m_loginReply;
    net::OldLoginInfo old;
    old.oldOnline = r.g_bOldOnline != 0;
    old.oldPSIP = model::Session().g_strOldPSIP;
    old.oldPSPort = r.g_nOldPSPort;
    old.oldSelfIP = model::Session().g_strOldSelfIP;
    old.oldSelfPort = r.g_nOldSelfPort;
    // Must come before StartSession, which sets the event that lets the engine go on.
    net::SetOldLoginInfo(Dlg().EngineRt(), old);
    StartSession(p, kept);
    return 0;
}

int64_t LoginController::OnContactsCommDataFetched(std::unique_ptr<std::string> page) {
    if (!page) return 0;
    const std::string text = util::Cp936ToString(util::StringToCp936(*page).c_str());
    page.reset();
    Json::Value root;
    // A page that is no JSON ends the chain.
    if (!util::ParseJson(text, root)) return 0;
    model::ParseContactsCommData(root);
    // Pages are fetched from the highest number down to 0. With a first page of 2, its arrival
    // asks for page 1, then page 0, and after that the counter is -1 and the steps below run.
    --m_session.m_nCommDataPage;
    if (m_session.m_nCommDataPage >= 0) {
        Dlg().Call("fnGetContactsCommData", {std::to_string(m_session.m_nCommDataPage)});
        return 0;
    }
    util::WriteLog("all comm data fetched, start link detect");
    m_desktop.RefreshDesktop(model::Session().g_nDesktopView, 1);
    RefreshChatWindowsCoreData();
    // Left until the last page is in, so that link detection starts with the comm data of all
    // pages.
    CallHook(m_hooks.startLinkDetect, 0, 0);
    m_portraits.UpdatePortraits();
    return 0;
}

void LoginController::StartSession(const ui::LoginSuccessParams& p, const LoginReplyKept& kept) {
    PresenceSwitch& presence = m_presence;
    // The status remembered for the account.
    switch (model::OnlineStatus()) {
    case 1: presence.SetOnlineStatusInvisible(1); break;
    case 2: presence.SetOnlineStatusBusy(1); break;
    case 3: presence.SetOnlineStatusAway(1); break;
    default: presence.SetOnlineStatusOnline(1); break;
    }
    std::string passwordArg;
    // With m_bGlspek the password comes from the login reply and the page is given it too;
    // otherwise the digest is the one that came with the login message and the page gets an empty
    // argument.
    if (p.m_bGlspek) {
        model::Session().g_strPwdDigest = kept.m_strPassword;
        passwordArg = kept.m_strPassword;
    } else {
        model::Session().g_strPwdDigest = p.m_strEncPwd;
    }
    // Saves the digest chosen just above, so it must stay after that choice.
    if (p.m_bRemember)
        Accounts().SaveRememberedPassword(util::Process().g_strUserID, model::Session().g_strPwdDigest, kept.m_strGLSPEK, model::Addresses().g_strMAC);

    // A crash dump of an earlier run goes to the service once per login.
    StartDumpUpload();
    if (model::Session().g_bEnableMob)
        StartMobPushDeamon(LoadPushHost(SettingsIniPath()), model::Session().g_n64UserID);

    model::LoginReplyValues& r = model::Session().m_loginReply;
    const int64_t now = model::Now();
    {
        // Read by the messages to strangers' threads.
        std::lock_guard lock(model::g_csGlobal);
        // Adds the seconds since OnLoginSuccess set the base, then the base moves to now so they
        // are not counted twice. With base 1000 and now 1003, 3 seconds are added and the next
        // count starts at 1003.
        r.g_n64OnlineSeconds += now - m_session.m_n64OnlineCountBase;
    }
    m_session.m_n64OnlineCountBase = now;
    size_t contacts = 0;
    {
        std::lock_guard lock(model::g_csGlobal);
        contacts = model::Lists().g_vecContacts.size();
    }
    // A negative first page means there is no comm data to fetch. The page is told so by the last
    // argument of fnLoginOK, and the heartbeat is started here because no fetched page will
    // follow.
    const int32_t firstPage = CommDataFirstPage(contacts);
    if (firstPage >= 0) m_session.m_nCommDataPage = firstPage;

    std::vector<std::string> args{passwordArg, model::Session().g_strNickname, model::Session().g_strStatusInfo};
    for (const std::string& nav : kept.m_navTexts) args.push_back(nav);
    args.push_back(std::to_string(r.g_nCurrentYear));
    args.push_back(util::Process().g_strUserID);
    args.push_back(std::to_string(r.g_bHasNewRelease));
    args.push_back(model::Session().g_SysInfo.notice_html.empty() ? "0" : "1");
    args.push_back(std::to_string(model::Session().g_nOptSkinSys));
    // The account's remembered custom picture, so a skin of 9 shows the one
    // last chosen rather than the first of the folder.
    args.push_back(m_skins.ApplyCustSkinSys());
    const MedalArgs medal = ComputeMedals(r.g_n64OnlineSeconds, model::GetServerTime(), r.g_n64PaidMemberValidTime);
    args.push_back(std::to_string(medal.level));
    args.push_back(std::to_string(medal.type));
    args.push_back(medal.tip);
    args.push_back(model::IsBeforeServerTime(r.g_n64PaidMemberValidTime) ? "1" : "0");
    args.push_back(std::to_string(firstPage));
    if (firstPage < 0) CallHook(m_hooks.startHeartBeat);
    Dlg().Call("fnLoginOK", args);
    // From here on a list that is not empty tells OnPageReloaded that a session is running.
    m_lastLoginOKArgs = args;

    m_desktop.RefreshDesktop(model::Session().g_nDesktopView, 0);
    m_portraits.ShowSelfPortrait();
    // Lets the waiting engine go on, now that the reply values and the old login's addresses are
    // in place.
    Dlg().EngineRt().State().g_hMsgLoopEvent.Set();
    // Presence is announced only from a private IPv4 address, as a machine on a LAN has.
    if (model::IsPrivateIPv4(model::Addresses().g_strIPLocal)) CallHook(m_hooks.startLanPresence);

    // The answer is taken under the lock and used after it, so that the page calls and dialogs
    // below do not run with the lock held.
    bool complete = false;
    {
        std::lock_guard lock(model::g_csGlobal);
        complete = IsProfileComplete(model::Session().g_strNickname, r.g_nRegGender, r.g_nRegBirthYear,
                                     r.g_nRegBirthMonth, r.g_nRegBirthDay, r.g_nRegArea, r.g_nCurrentYear);
    }
    // Only a complete profile brings up the main page, the tray icon and the offline messages
    // here. Otherwise the set-up form opens first, filled with the nickname, and new gifts are
    // held back.
    if (complete) {
        Dlg().SwitchToMainPage();
        // The icon shows from the login on (the window stays where it is).
        m_tray.EnsureTray();
        m_offlineMsgs.Start();
        if (kept.m_bHasNewGifts) m_gifts.DlgGiftsBox(true);
    } else {
        std::string nickname;
        {
            std::lock_guard lock(model::g_csGlobal);
            nickname = model::Session().g_strNickname;
        }
        m_profile.SetupBaseInfo(nickname, true);
        // The set-up form and the gifts box share the page's dialog place.
        if (kept.m_bHasNewGifts) m_gifts.HoldNewGiftsBox();
    }

    Dlg().StartTimer(TIMER_HOUSEKEEPING, 30000);
    presence.StartSessionTimers();
    // The login counts as the server's latest answer, so the time since the last answer is
    // measured from now.
    Dlg().EngineRt().State().g_n64LastServerAnswerTime = now;
    InstallKeyboardHook();

    std::string addr, type, addrJ, typeJ;
    // Comes after fnLoginOK, so a record left by an earlier run is handed to a page that is
    // already logged in.
    if (app::ReadExceptionRecord(addr, type, addrJ, typeJ))
        Dlg().Call("fnException", {kAppVersion, addr, type, addrJ, typeJ});
}

// ---- Timers ----

void LoginController::OnHousekeepingTimer() {
    // Stopped for the length of the run and started again at the end, so runs cannot overlap and
    // the 30 seconds count from the end of one to the next. A return added in between would end
    // housekeeping for good.
    Dlg().StopTimer(TIMER_HOUSEKEEPING);
    net::SweepTransferTasks();
    ScanAVPeers(Dlg().Faces());
    const int64_t now = model::Now();
    // At 29 seconds after the login the flag is still 1, at 30 it is 0. The difference is read as
    // signed, so a clock set back a little gives a negative number and the flag stays 1.
    model::Session().g_bJustLoggedIn = static_cast<int32_t>(static_cast<uint32_t>(now - model::Session().g_n64LocalLoginTime)) < 30 ? 1 : 0;
    // Asked for again on each run, not just once at login.
    net::AddPortMapping(Dlg().EngineRt(), model::Addresses().g_nPortExternal);
    {
        std::lock_guard lock(model::g_csGlobal);
        // Grows the total and moves the base under one lock, so other threads do not see the total
        // half updated. The medals are shown after the lock is released, from the new total.
        AccumulateOnlineTime(now, model::Session().m_loginReply.g_n64OnlineSeconds, m_session.m_n64OnlineCountBase);
    }
    m_gifts.ShowMedals();
    // The page is asked only once it is loaded. When it has no notifier left, the tray icon is
    // told to stop its animation.
    if (Dlg().m_bDocComplete && !Dlg().Call("fnHasAnyNotifier").AsBool()) model::Session().g_bStopTrayAnimation = 1;
    Dlg().StartTimer(TIMER_HOUSEKEEPING, 30000);
}

void LoginController::OnClipboardTimer() {
    // Not waited for: an exit handled during the wait destroyed this window
    // and controller, and the answer then went to a freed page.
    util::RequestClipboardText([hwnd = Dlg().GetSafeHwnd()](bool ok, const std::string& text) {
        // The window is looked up again by its handle, because it may have closed before the
        // answer came.
        ui::CPalvoBaseHtml* dlg = ui::CPalvoBaseHtml::FromHwnd(hwnd);
        if (!dlg || !dlg->IsTimerRunning(TIMER_CLIPBOARDUSERID)) return;  // closed, or the login view left
        // A failed read and a text that holds no user id both give an empty id, and the page is
        // then told that there is nothing to paste.
        const std::string id = ok ? ClipboardUserId(text) : std::string();
        if (id.empty()) dlg->Call("fnInValidUserIDCanPaste");
        else dlg->Call("fnValidUserIDCanPaste", {id});
    });
}

}  // namespace mainwnd
