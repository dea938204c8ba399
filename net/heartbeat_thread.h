// The heartbeat thread: every cycle each reachable contact and crowd member
// gets my heartbeat, directly or through its HS server, and peers that went
// silent are shown offline and, later, unlinked.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include "net/peer_io.h"

namespace net {

class EngineRuntime;

// What the previous login of this account left (from the login reply).
struct OldLoginInfo {
    bool oldOnline = false;
    std::string oldPSIP;
    int32_t oldPSPort = 0;
    std::string oldSelfIP;
    int32_t oldSelfPort = 0;
};

// Stored at login for the heartbeat thread that link detection starts later.
void SetOldLoginInfo(EngineRuntime& rt, const OldLoginInfo& old);
OldLoginInfo GetOldLoginInfo(EngineRuntime& rt);

// Session values the heartbeat reads from the main window's side.
struct HeartbeatHooks {
    std::function<int32_t()> openScope;                 // g_nOpenScope
    // The crowds whose chat window is open; asked once per cycle, before the
    // cycle takes g_csGlobal.
    std::function<std::set<int64_t>()> openCrowdWindows;
};

// Tells the old login's PS server, twice, that my address changed, when the
// old login is still online somewhere else. Returns the number of sends.
int SendOldAddressNotice(EngineRuntime& rt, const OldLoginInfo& old);

// One cycle: ages every record and sends the heartbeats. Returns the number
// of heartbeats sent.
int HeartbeatCycle(EngineRuntime& rt);

// My heartbeat to one contact at once, the copy and the road a cycle would
// choose: a contact that has just found me shows me with the status its
// login list gave until my heartbeat comes, and the next cycle may be 3 s
// away. False when the contact gets no heartbeat now or the send failed.
bool SendHeartbeatNow(EngineRuntime& rt, int64_t contactId, const PeerSendFn& send);

// The thread: the notice, then a cycle every interval until the application
// closes.
int ThreadHeartBeat(EngineRuntime& rt, OldLoginInfo old);

// Starts ThreadHeartBeat once per runtime; later calls do nothing and return
// false (link-detection runs that end together must not start two). The
// runtime must outlive the thread.
bool StartHeartBeatOnce(EngineRuntime& rt, const OldLoginInfo& old);

}  // namespace net
