/*
 * Keeps copies of crowd messages for members who could not be addressed when they were sent, and
 * tries again until a deadline passes. KeepForLateCrowdMembers queues a copy with the ids it waits
 * for, HoldBackForKeptMembers stops newer messages from overtaking it, and SendToLateCrowdMembers
 * works through the queue and puts back what is unfinished. The queue is shared through the
 * runtime's state under its own mutex, which is let go before records are looked up, sends are
 * started or callbacks run. Its order, oldest first, is what keeps messages to a late member in
 * sequence.
 */
#include "net/crowd_late_sends.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "model/crowd_tables.h"
#include "model/globals.h"
#include "model/record_lists.h"
#include "net/engine_runtime.h"
#include "net/msg_sender.h"
#include "net/wire.h"
#include "platform/clock.h"
#include "platform/message_queue.h"
#include "util/log.h"

namespace net {

namespace {

LateCrowdSends& Late(EngineRuntime& rt) { return rt.State().lateCrowdSends; }

bool IsCrowdNotice(uint8_t type) { return (type >= 16 && type <= 19) || type == 46; }

// The record a crowd send addresses: the LAN user's when the member is one.
model::ContactRecord Target(const model::ContactRecord& m) {
    return model::IsLanUser(m.m_n64ContactID) ? model::GetLanUserCopy(m.m_n64ContactID) : m;
}

// Not worth waiting for: a member the records know offline at known addresses.
bool KnownOffline(const model::ContactRecord& m) { return !m.m_bOnline && model::HasCompleteAddresses(m); }

// A task without m_pCrowdReach counts as having no runs under way, and below as having reached
// nobody.
bool RunsUnderWay(const LateCrowdSend& l) { return l.task->m_pCrowdReach && l.task->m_pCrowdReach->runsOut > 0; }

bool Reached(const LateCrowdSend& l) { return l.task->m_pCrowdReach && l.task->m_pCrowdReach->reached; }

}  // namespace

// Waits for members who are neither the user, nor already receivers, nor known offline. With self
// 5, receiver 7 and a member 9 who is offline with incomplete addresses, the result is {9}; with
// complete addresses 9 would be left out.
std::vector<int64_t> LateCrowdMembers(const TransferTask& task, const model::CrowdRecord& crowd, int64_t self,
                                      int64_t onlyMember) {
    std::vector<int64_t> waiting;
    for (const model::ContactRecord& m : crowd.m_vecMembers) {
        const int64_t id = m.m_n64ContactID;
        // An onlyMember of zero or less places no restriction; a positive one limits the wait to
        // that member.
        if (id <= 0 || id == self || (onlyMember > 0 && id != onlyMember)) continue;
        const bool taken = std::any_of(task.m_vecReceivers.begin(), task.m_vecReceivers.end(),
                                       [&](const TaskReceiver& r) { return r.m_n64ContactID == id; });
        if (!taken && !KnownOffline(Target(m))) waiting.push_back(id);
    }
    return waiting;
}

// True means that somebody is waited for. A message queued only so that its runs can be followed
// gives false, although it is kept as well.
bool KeepForLateCrowdMembers(EngineRuntime& rt, const TransferTask& task, int64_t crowdId, int64_t onlyMember) {
    platform::AssertOnUiThread();
    const model::CrowdRecord crowd = model::GetCrowdCopy(crowdId);
    if (crowd.m_n64CrowdID <= 0 || crowd.m_bRemoved || crowd.m_bDismissed) return false;
    LateCrowdSend late;
    late.waiting = LateCrowdMembers(task, crowd, model::Session().g_n64UserID, onlyMember);
    // Sent to members who may never take it (gone since their last sign of
    // life): followed until its runs end.
    const bool followed = task.m_pCrowdReach && !task.m_vecReceivers.empty();
    if (late.waiting.empty() && !followed) return false;
    const bool waits = !late.waiting.empty();
    // The queue needs its own copy that outlives the caller's task. Its receivers are cleared
    // because each later round fills them in afresh.
    late.task = std::make_shared<TransferTask>(task);
    late.task->m_vecReceivers.clear();
    late.crowdId = crowdId;
    // Set once when the message is kept; later rounds do not extend it.
    late.deadlineMs = platform::GetClock().NowMs() + kLateCrowdWaitMs;
    {
        std::lock_guard lock(Late(rt).mutex);
        Late(rt).kept.push_back(std::move(late));
    }
    // Called after the lock is released, so a wake handler can take the same mutex without
    // blocking on it.
    if (const EngineWiring& wiring = rt.Wiring(); wiring.lateCrowdSendWake) wiring.lateCrowdSendWake();
    return waits;
}

// Removes receivers for whom an older message of the same crowd still waits. Run it before
// KeepForLateCrowdMembers: a member removed here no longer counts as a receiver, so that call puts
// the member on the new message's waiting list unless known offline. A positive exempt id is never
// held back.
void HoldBackForKeptMembers(EngineRuntime& rt, TransferTask& task, int64_t crowdId, int64_t exempt) {
    std::lock_guard lock(Late(rt).mutex);
    std::erase_if(task.m_vecReceivers, [&](const TaskReceiver& r) {
        if (exempt > 0 && r.m_n64ContactID == exempt) return false;
        return std::any_of(Late(rt).kept.begin(), Late(rt).kept.end(), [&](const LateCrowdSend& l) {
            return l.crowdId == crowdId &&
                   std::find(l.waiting.begin(), l.waiting.end(), r.m_n64ContactID) != l.waiting.end();
        });
    });
}

// Runs one round over the kept messages and returns whether any remain. When start is given it
// replaces StartMsgSend, and a result of zero or more counts as started.
bool SendToLateCrowdMembers(EngineRuntime& rt, const std::function<int(const TransferTask&)>& start,
                            const std::function<void(int64_t crowdId)>& unsent) {
    std::vector<LateCrowdSend> kept;
    {
        std::lock_guard lock(Late(rt).mutex);
        // Taking the whole queue lets the round run without the lock; messages kept meanwhile go
        // into the emptied list and are merged at the end.
        kept.swap(Late(rt).kept);
    }
    const int64_t now = platform::GetClock().NowMs();
    std::vector<LateCrowdSend> left;
    std::vector<int64_t> unsentIn;
    // (crowd, member) an earlier kept message still waits for.
    std::set<std::pair<int64_t, int64_t>> behind;
    for (LateCrowdSend& l : kept) {
        model::CrowdRecord crowd = model::GetCrowdCopy(l.crowdId);
        // A crowd just left or dismissed: its last list, still to be told.
        if (crowd.m_n64CrowdID <= 0) crowd = model::GetLeavingCrowdCopy(l.crowdId);
        // With no usable crowd record the message is dropped here, without being reported through
        // unsent.
        if (crowd.m_n64CrowdID <= 0 || crowd.m_bRemoved || crowd.m_bDismissed) continue;
        TransferTask& task = *l.task;
        task.m_vecReceivers.clear();
        std::vector<int64_t> reached;
        // Members who can be addressed now are only noted in reached and stay in waiting, so a
        // failed start leaves them for the next round.
        std::erase_if(l.waiting, [&](int64_t id) {
            const auto m = std::find_if(crowd.m_vecMembers.begin(), crowd.m_vecMembers.end(),
                                        [&](const model::ContactRecord& r) { return r.m_n64ContactID == id; });
            // A member who left is not waited for.
            if (m == crowd.m_vecMembers.end()) return true;
            // If messages A and B both wait for member 9 and A starts, 9 leaves A's list and B may
            // follow in the same round. If A finds no free task, 9 goes into behind and B holds
            // back too.
            if (!behind.contains({l.crowdId, id}) && AddReceiver(task, Target(*m))) reached.push_back(id);
            return false;
        });
        if (!task.m_vecReceivers.empty()) {
            if (start ? start(task) >= 0 : bool(StartMsgSend(rt, task))) {
                std::erase_if(l.waiting, [&](int64_t id) {
                    return std::find(reached.begin(), reached.end(), id) != reached.end();
                });
            } else {
                util::WriteLogF("crowd message type %d for crowd %lld: no free task for a late member",
                                static_cast<int>(task.m_byType), static_cast<long long>(l.crowdId));
            }
        }
        task.m_vecReceivers.clear();
        // Past its time nobody is waited for; what was sent may still be on its way.
        if (now >= l.deadlineMs) l.waiting.clear();
        // After the deadline the waiting list is empty, so only runs still under way keep the
        // message; its outcome is judged once they end.
        if (!l.waiting.empty() || RunsUnderWay(l)) {
            for (const int64_t id : l.waiting) behind.insert({l.crowdId, id});
            left.push_back(std::move(l));
        } else if (!Reached(l) && task.m_byType == TYPE_CROWDTEXT) {
            util::WriteLogF("crowd text for crowd %lld reached no member", static_cast<long long>(l.crowdId));
            unsentIn.push_back(l.crowdId);
        }
    }
    bool stillKept = false;
    std::vector<int64_t> crowdsKept;
    {
        std::lock_guard lock(Late(rt).mutex);
        // Kept while this ran (a send from another window) stays too.
        for (LateCrowdSend& l : Late(rt).kept) left.push_back(std::move(l));
        // Messages from this round stand before those added meanwhile, which preserves the
        // oldest-first order that behind depends on.
        Late(rt).kept.swap(left);
        stillKept = !Late(rt).kept.empty();
        for (const LateCrowdSend& l : Late(rt).kept) crowdsKept.push_back(l.crowdId);
    }
    // A crowd left is forgotten once nothing waits to reach its members.
    model::ForgetLeavingCrowds(crowdsKept);
    // Reported last, with no lock held and the queue restored, so the callback may itself keep or
    // query messages.
    if (unsent)
        for (const int64_t crowdId : unsentIn) unsent(crowdId);
    return stillKept;
}

// Looks first at kept messages, then at the task pool. The first lock is released before g_csSwp
// is taken, so the two are never held together here.
bool CrowdNoticesInFlight(EngineRuntime& rt) {
    {
        std::lock_guard lock(Late(rt).mutex);
        for (const LateCrowdSend& l : Late(rt).kept)
            if (IsCrowdNotice(l.task->m_byType)) return true;
    }
    std::lock_guard lock(g_csSwp);
    for (size_t i = 0; i < kPoolSlots; ++i) {
        const TransferTask* t = TaskAt(static_cast<int64_t>(i));
        // Slots can be empty, and closed or fully finished tasks no longer count as in flight.
        if (t && !t->m_bFile && t->m_nKind == 1 && IsCrowdNotice(t->m_byType) && !t->m_bClosed.load() &&
            !t->m_bAllFinished.load())
            return true;
    }
    return false;
}

// Also true for a message that waits for nobody and is kept only until its runs end.
bool KeepsCrowdSends(EngineRuntime& rt, int64_t crowdId) {
    std::lock_guard lock(Late(rt).mutex);
    return std::any_of(Late(rt).kept.begin(), Late(rt).kept.end(),
                       [&](const LateCrowdSend& l) { return l.crowdId == crowdId; });
}

void ClearLateCrowdSends(EngineRuntime& rt) {
    {
        std::lock_guard lock(Late(rt).mutex);
        Late(rt).kept.clear();
    }
    // With the queue emptied, the empty list says that no leaving crowd is needed any more.
    model::ForgetLeavingCrowds({});
}

}  // namespace net
