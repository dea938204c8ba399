/*
 * Covers the main window when the user is away and uncovers it on the login password. A timer
 * drives WhileIdle, which switches the online status and then locks; the tray command locks
 * without switching it. Both paths save the earlier status, which VerifyLockPassword restores. The
 * desktop's own lock is tracked apart from this and only ends the call and hides windows, while
 * the auto reply depends on the idle flag or the page's lock.
 */
#include "main/session_controller.h"

#include <vector>

#include "main/chat_list.h"
#include "main/core/session.h"
#include "main/core/tray_menu.h"
#include "main/palvo_dlg.h"
#include "main/peer_message.h"
#include "model/globals.h"
#include "model/record_lists.h"
#include "net/message_payload.h"
#include "net/msg_sender.h"
#include "net/transfer_task.h"
#include "platform/desktop_lock.h"
#include "platform/idle_time.h"
#include "ui/external_object.h"
#include "util/log.h"

namespace mainwnd {

SessionController::SessionController(CPalvoDlg& dlg, InfoCard& info, TrayIconView& tray, PresenceSwitch& presence)
    : MainController(dlg), m_info(info), m_tray(tray), m_presence(presence) {}

// Defined here because the header only forward-declares DesktopLockWatch, and unique_ptr needs the
// complete type to delete it.
SessionController::~SessionController() = default;

void SessionController::Bind(ui::WindowMaps& maps) {
    BindCommands(maps);
    // While the window is locked a peer's text gets the auto reply.
    Dlg().PeerActions().OnTextReceived([this](model::MessageRecord& r) { AutoReplyIfLocked(r.m_n64SenderID); });
    maps.OnTimer(TIMER_IDLECHECK, [this] { WhileIdle(); });
}

void SessionController::RegisterExternalMethods() {
    Dlg().OnPageCall("fnLockPwdVerify", [this](const ui::ExternalArgs& a) {
        return ui::ScriptValue::Bool(VerifyLockPassword(a.Text(1)) == 1);
    });
}

void SessionController::OnWindowCreated() {
    Dlg().StartTimer(TIMER_IDLECHECK, m_nIdleCheckMs);
    // The watch lives as long as the controller, whose this pointer its callback uses.
    m_desktopLock = platform::DesktopLockWatch::Start([this](bool locked) { OnDesktopLock(locked); });
}

void SessionController::OnAppExit() { Dlg().StopTimer(TIMER_IDLECHECK); }

void SessionController::OnDesktopLock(bool locked) {
    if (locked) {
        // Told by two of its forms, or while logged out: once, and only
        // with a session to hide.
        if (m_bDesktopLocked || !g_bLoggedIn) return;
        util::WriteLog("desktop locked: call ended, windows hidden");
        m_bDesktopLocked = true;
        platform::SendMessage(Dlg().GetSafeHwnd(), platform::WM_AVEXIT);
        m_info.CloseInfoDlg();
        HideAllChatWindows(Dlg().Faces().conference);
        return;
    }
    if (!m_bDesktopLocked) return;
    // Cleared before the test below, so the next desktop lock is handled even when the windows
    // stay hidden now.
    m_bDesktopLocked = false;
    // The program's own lock (set before, or by a sleep meanwhile) keeps
    // them until its password.
    if (!g_bLoggedIn || IsLocked()) return;
    ShowAllChatWindows(Dlg().Faces().conference);
}

void SessionController::SetIdleCheck(uint32_t periodMs, int64_t thresholdSeconds) {
    m_nIdleCheckMs = periodMs;
    m_n64ThresholdOverride = thresholdSeconds;
    // Before the window exists the values are only stored; OnWindowCreated then starts the timer
    // with them.
    if (Dlg().GetSafeHwnd() != platform::kNoWindow) Dlg().StartTimer(TIMER_IDLECHECK, m_nIdleCheckMs);
}

void SessionController::BindCommands(ui::WindowMaps& maps) {
    maps.OnCommand(ID_TRAY_LOCK, [this] { LockMainWindow(); });
}

// The page holds the lock state, so each call asks it. Until the page has loaded the answer is
// false.
bool SessionController::IsLocked() const { return Dlg().m_bDocComplete && Dlg().Call("fnIsLocked").AsBool(); }

void SessionController::WhileIdle() {
    if (!g_bLoggedIn) return;
    if (!CanGoIdle()) {
        util::WriteLog("WhileIdle not allowd");
        return;
    }
    const int64_t now = model::Now();
    // Input anywhere on the desktop counts, as does a key in our own windows.
    const int64_t idleMs = platform::SystemIdleMs();
    // The time only moves forward. At now = 1000 with 45000 ms idle, the last input was at 955: a
    // stored 900 becomes 955, but a stored 970 from our own windows stays. A negative idle time is
    // ignored.
    if (idleMs >= 0 && now - idleMs / 1000 > g_n64LastActivityTime) g_n64LastActivityTime = now - idleMs / 1000;
    // Once idle, new input doesn't end the state; only the password does.
    if (m_bIdle) return;
    const int32_t minutes = model::Session().g_Options.palvo_opt_idleminutes;
    if (minutes == kIdleNever) return;
    // The override is a strict limit in seconds: with 5, an idle time of 5 doesn't pass and 6
    // does.
    const bool passed = m_n64ThresholdOverride > 0 ? now - g_n64LastActivityTime > m_n64ThresholdOverride
                                                   : IdleThresholdPassed(minutes, now, g_n64LastActivityTime);
    if (!passed) return;
    util::WriteLog("idle: status switched and locked");
    m_bIdle = true;
    // The status must be saved before the switch below, and m_bIdle set before LockMainWindow,
    // which would otherwise save the switched status as the one to restore.
    m_nStatusBeforeIdle = model::OnlineStatus();
    m_autoReplied.NewPeriod();
    PresenceSwitch& presence = m_presence;
    switch (IdleSwitchStatus(model::Session().g_Options.palvo_opt_idleswitchstatus)) {
    case 1: presence.SetOnlineStatusInvisible(0); break;
    case 3: presence.SetOnlineStatusAway(0); break;
    default: presence.SetOnlineStatusBusy(0); break;
    }
    LockMainWindow();
}

void SessionController::LockMainWindow() {
    CPalvoDlg& dlg = Dlg();
    if (!dlg.m_bDocComplete) return;
    // Asked before fnLock, after which the answer would no longer tell a fresh lock from a
    // repeated one.
    const bool wasLocked = IsLocked();
    if (!m_bIdle) m_nStatusBeforeIdle = model::OnlineStatus();
    // Locking again while locked keeps the current period, so senders already answered don't get a
    // second reply. An idle lock has begun its period in WhileIdle.
    if (!wasLocked && !m_bIdle) m_autoReplied.NewPeriod();
    m_info.CloseInfoDlg();
    HideAllChatWindows(dlg.Faces().conference, chat::CoverReason::Locked);
    dlg.Call("fnLock");
    m_tray.UpdateTrayIcon();
}

int SessionController::VerifyLockPassword(const std::string& utf8Password) {
    // A wrong password changes nothing: windows, status and idle flag stay as they are.
    if (!LockPasswordMatches(utf8Password, model::Session().g_strPwdDigest)) return 0;
    ShowAllChatWindows(Dlg().Faces().conference);
    // Copied first, because the field is reset before the status is restored.
    const int32_t status = m_nStatusBeforeIdle;
    m_bIdle = false;
    m_nStatusBeforeIdle = 0;
    m_autoReplied.NewPeriod();
    // The user is back: the idle check counts from now.
    g_n64LastActivityTime = model::Now();
    RestoreStatus(status);
    return 1;
}

void SessionController::RestoreStatus(int32_t status) {
    PresenceSwitch& presence = m_presence;
    switch (status) {
    case 1: presence.SetOnlineStatusInvisible(0); break;
    case 2: presence.SetOnlineStatusBusy(0); break;
    case 3: presence.SetOnlineStatusAway(0); break;
    // A saved 0, or a value not listed above, brings the user back online.
    default: presence.SetOnlineStatusOnline(0); break;
    }
}

void SessionController::AutoReplyIfLocked(int64_t sender) {
    const std::string text = model::Session().g_Options.palvo_opt_autoreplycustmsg;
    auto payload = BuildAutoReplyPayload(text);
    // No reply can be built from the option's text, so nothing is sent.
    if (!payload) return;
    // The page is asked only when not idle. A desktop lock alone doesn't cause a reply.
    if (!m_bIdle && !IsLocked()) return;
    // The limiter comes last, so it is consulted only for senders who would otherwise be answered.
    if (!m_autoReplied.ShouldReply(sender)) return;
    net::TransferTask task;
    std::vector<uint8_t> buf = std::move(*payload);
    if (!net::SetPayload(task, buf.data(), buf.size(), static_cast<int>(buf.size()), net::TYPE_TEXT, false)) return;
    if (net::AddReceiver(task, model::GetContactCopy(sender))) net::StartMsgSendNoWait(Dlg().EngineRt(), task);
}

}  // namespace mainwnd
