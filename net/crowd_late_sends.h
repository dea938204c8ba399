// Crowd messages kept for the members they could not reach yet: a newcomer
// whose addresses are still on their way (its join notice names only its id
// and nickname), or a member the link detection has not answered yet. The
// message goes to each of them as soon as it is reachable, for a while. A
// crowd text is also followed until its sends have ended, so that one no
// receiver took is told to the sender's window.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "model/contact_record.h"
#include "model/crowd_record.h"
#include "net/transfer_task.h"

namespace net {

class EngineRuntime;

inline constexpr int64_t kLateCrowdWaitMs = 20000;

// A crowd message kept for the members it still waits for.
struct LateCrowdSend {
    std::shared_ptr<TransferTask> task;
    int64_t crowdId = 0;
    std::vector<int64_t> waiting;
    int64_t deadlineMs = 0;
};

// What the engine keeps (EngineState::lateCrowdSends of the runtime the
// calls below are given), for the engine's lifetime; the UI thread's sends
// and the timer's retries share it.
struct LateCrowdSends {
    // A leaf: held to add, swap out or scan the list; the sends and the
    // wake-up go out after it is let go.
    std::mutex mutex;
    std::vector<LateCrowdSend> kept;  // under mutex
};

// The members of `crowd` a send with the task's receivers leaves waiting:
// not the user, not taken, not known offline (addresses known, not online);
// with `onlyMember` (a whisper) that member only. LAN users count by their
// LAN record.
std::vector<int64_t> LateCrowdMembers(const TransferTask& task, const model::CrowdRecord& crowd, int64_t self,
                                      int64_t onlyMember);

// After a crowd send was started to the members AddReceiver took: keeps a
// copy for the crowd's other members (all, or only `onlyMember` for a
// whisper) unless the record shows them offline; a crowd text with a reach
// (m_pCrowdReach) sent to some members is kept until its runs end too. UI
// thread. Whether any member is waited for.
bool KeepForLateCrowdMembers(EngineRuntime& rt, const TransferTask& task, int64_t crowdId, int64_t onlyMember = 0);

// Takes out of the task's receivers the members a kept message of the crowd
// (a text or a notice) still waits for: this one is kept behind it, so a
// member gets the crowd's texts and notices in the order they were made.
// `exempt` (a member removed right after this send, who would not be waited
// for) keeps its place. Before KeepForLateCrowdMembers.
void HoldBackForKeptMembers(EngineRuntime& rt, TransferTask& task, int64_t crowdId, int64_t exempt = 0);

// Sends each kept message to the members that became reachable and drops
// what is done or waited its longest; a member still waited for by an earlier
// kept message of the crowd gets none of the later ones yet. A crowd the user
// has left or dismissed meanwhile is served from its leaving record (its last
// member list), which is forgotten once nothing of it is kept. Returns whether
// anything is still kept. `start` stands for StartMsgSend in tests.
// `unsent` hears of each crowd text (type 15) done (nobody left to wait for,
// no run under way) without a receiver having taken it, so the sender's
// window can say it did not go.
bool SendToLateCrowdMembers(EngineRuntime& rt, const std::function<int(const TransferTask&)>& start = {},
                            const std::function<void(int64_t crowdId)>& unsent = {});
// Whether a crowd notice (types 16 to 19 and 46) is still on its way, or
// kept for a member not reachable yet.
bool CrowdNoticesInFlight(EngineRuntime& rt);

// Whether a message of the crowd is kept for a member not reachable yet.
bool KeepsCrowdSends(EngineRuntime& rt, int64_t crowdId);

// Forgets everything kept, and the crowds left (a new session, tests).
void ClearLateCrowdSends(EngineRuntime& rt);

}  // namespace net
