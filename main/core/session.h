// Session values of the main window that the data model and the engine do
// not hold: the login flags, my profile as the login reply gave it,
// the offline messages waiting at login and the crowd notices already read.
//
// Flags read by worker threads are atomics; the rest belong to the UI thread
// (the login reply is stored before the engine leaves its start-up wait).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/sync.h"
#include "ui/param_blocks.h"

namespace mainwnd {

// ---- Login flags ----
// The session is logged in: fnNotifyLoginSuccess posts nothing while set.
extern std::atomic<int32_t> g_bLoggedIn;
// Chat windows close without asking (a failed login reply).
extern std::atomic<int32_t> g_bForceClose;

// The values of the login reply itself are model::Session().m_loginReply.

// ---- Session clock and counters ----
// Read by the chat windows as well.
extern std::atomic<int64_t> g_n64LastActivityTime;

// The session's own clock and counters, owned by the main window's
// controllers (the login controller holds one; the address report time is
// the presence controller's). UI thread.
struct SessionState {
    // Where the online time is counted from.
    int64_t m_n64OnlineCountBase = 0;
    // The comm data page asked next (counts down to -1).
    int32_t m_nCommDataPage = 0;
};

// One message to or from a user without a link (an offline message of the
// login reply). Texts UTF-8.
using StrangerMsg = ui::OfflineMsgRecord;
// Filled at login, read by the offline-message notifier. UI thread.
extern std::vector<StrangerMsg>& g_vecOfflineMsgs;

// ---- Crowd notices read (crowd id -> time of the newest notice read) ----
void SetCrowdNoticeRead(int64_t crowdId, int64_t time);
int64_t GetCrowdNoticeRead(int64_t crowdId);
// {"<crowd id>": time, ...} in crowd-id order; "" when none is known.
std::string CrowdNoticeReadToJson();
void ClearCrowdNoticesRead();

// The program's version, as the service and the release check know it.
inline constexpr const char* kAppVersion = "1.56";

}  // namespace mainwnd
