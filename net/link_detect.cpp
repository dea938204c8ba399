/*
 * Tries to open a link to each peer that lacks one, going from direct probes to hole punching to
 * relay through the peer's HS server. A run waits, builds one heartbeat packet whose sequence
 * marks the round, then walks the candidates five times per phase. Candidates are copied out under
 * g_csGlobal and probed without the lock, and each is tested again on every pass. A run that is
 * not stopped starts the heartbeat and either completes an address change or queues contacts for
 * one follow-up run. A stop from the application or the caller's flag skips these end steps.
 */
#include "net/link_detect.h"
#include "net/pending_resend.h"

#include <mutex>
#include <vector>

#include "model/globals.h"
#include "model/link_state.h"
#include "model/record_lists.h"
#include "net/engine.h"
#include "net/engine_runtime.h"
#include "net/engine_wiring.h"
#include "net/heartbeat.h"
#include "net/heartbeat_thread.h"
#include "platform/clock.h"
#include "platform/message_queue.h"
#include "platform/thread.h"
#include "util/log.h"
#include "util/peer_addr.h"

namespace net {

namespace {

// Two signals end a run: the application's stop, which is logged, and the flag StartLinkDetect
// hands to its caller.
bool ShouldStop(const std::atomic<bool>& stop) {
    if (platform::AppStop().IsRaised()) {
        util::WriteLog("app will close, exit from ThreadLinkDetect");
        return true;
    }
    return stop.load();
}

struct OwnAddresses {
    std::string ext, extHS, sessionKey;
    int32_t extPort = 0, extPortHS = 0;
};

OwnAddresses ReadOwnAddresses() {
    std::lock_guard lock(model::g_csGlobal);
    // Filled by position: ext, extHS, sessionKey, then the two ports. The three strings share a
    // type, so a swapped order would still compile.
    return {model::AddressesUnderLock().g_strIPExternal, model::AddressesUnderLock().g_strIPExternalHS, model::Session().g_strSessionKey, model::AddressesUnderLock().g_nPortExternal,
            model::AddressesUnderLock().g_nPortExternalHS};
}

void Send(EngineRuntime& rt, const uint8_t* d, size_t n, const std::string& ip, int32_t port) {
    // A failed send is only logged; RunPhase counts the probe in its report all the same.
    if (!rt.Send(d, n, util::SockAddrFromText(ip, port))) util::WriteLogF("ThreadLinkDetect socket error %d", errno);
}

// One candidate in one phase.
void Probe(EngineRuntime& rt, int phase, HeartbeatPacket& packet, const model::ContactRecord& c,
           const OwnAddresses& me) {
    // One packet serves all candidates, so the key block is refilled for each; otherwise a peer
    // would get the block of the one before.
    FillKeyBlock(packet, c.m_anSessionKey, me.sessionKey);
    uint8_t hb[HeartbeatPacket::kSize];
    // Phase 1 first sends a punching request to the contact's PS server, naming both endpoints,
    // and then the same direct probe as phase 0.
    if (phase == 1) {
        RelayHeader h;
        h.type = TYPE_HOLEPUNCHINGSERVER;
        h.senderId = model::UserIdText();
        h.receiverId = std::to_string(c.m_n64ContactID);
        h.receiverIp = c.m_strIP;
        h.receiverPort = static_cast<uint16_t>(c.m_nPort);
        h.senderIp = me.ext;
        h.senderPort = static_cast<uint16_t>(me.extPort);
        // Carries the round's sequence, the same one the direct probe holds.
        h.extra = packet.seq;
        uint8_t out[RelayHeader::kSize];
        if (h.Write(out)) Send(rt, out, sizeof(out), c.m_strPSIP, c.m_nPSPort);
    }
    if (phase < 2) {
        packet.Write(hb);
        Send(rt, hb, sizeof(hb), c.m_strIP, c.m_nPort);
        util::WriteLog(phase == 0 ? "ThreadLinkDetect, PHASE 0, TRY DIRECTLY LINK"
                                  : "ThreadLinkDetect, PHASE 1, TRY PUNCHING HOLE LINK");
        return;
    }
    // Phase 2 wraps the heartbeat in an envelope sent to the contact's HS server, not to the
    // contact's own address.
    HsEnvelope env = InitHsEnvelopeTo(std::to_string(c.m_n64ContactID), c.m_strIPHS, c.m_nPortHS, me.extHS,
                                      me.extPortHS);
    packet.Write(env.inner.data());
    uint8_t out[HsEnvelope::kSize];
    if (env.Write(out)) Send(rt, out, sizeof(out), c.m_strHSIP, c.m_nHSPort);
    util::WriteLog("ThreadLinkDetect, PHASE 2, TRY SERVER RELAY LINK");
}

// Only Stopped skips the end steps; NothingToSend drops the remaining phases but still lets the
// run finish normally.
enum class PhaseEnd { Stopped, NothingToSend, Done };

PhaseEnd RunPhase(EngineRuntime& rt, int phase, HeartbeatPacket& packet, const LinkDetectParams& p, const std::atomic<bool>& stop,
                  const OwnAddresses& me, const PeerTimings& tm, LinkDetectReport& report) {
    packet.type = phase == 2 ? TYPE_LINKDETECTSERVERRELAY : TYPE_LINKDETECTDIRECTLY;
    for (int pass = 0; pass < 5; ++pass) {
        bool sent = false;
        // Has no upper bound of its own: the list may change between picks, so PickLinkCandidate
        // reports the end.
        for (int32_t index = 0;; ++index) {
            if (ShouldStop(stop)) return PhaseEnd::Stopped;
            model::ContactRecord c;
            bool done = false;
            PickLinkCandidate(index, c, done, p);
            if (done) break;
            // Tested on every pass, so a contact linked since the last one gets no further probes.
            if (!NeedsLink(c)) continue;
            sent = true;
            Probe(rt, phase, packet, c, me);
            ++report.sent[phase];
        }
        // A first pass with nobody to probe ends the run; once a phase has
        // probed, it keeps its five passes, giving late answers their time.
        if (!sent && pass == 0) return PhaseEnd::NothingToSend;
        if (pass == 0) ++report.phasesRun;
        if (platform::PauseOrStop(tm.linkPassMs)) return PhaseEnd::Stopped;
    }
    // The longer wait separates one phase from the next, so none follows the last phase.
    if (phase < 2 && platform::PauseOrStop(tm.linkPhaseMs)) return PhaseEnd::Stopped;
    return PhaseEnd::Done;
}

// `duringChange`: the run started while my address was changing.
void EndOfRun(EngineRuntime& rt, bool duringChange) {
    // The heartbeat is started first, ahead of every return below; StartHeartBeatOnce ignores
    // repeated calls.
    const LinkDetectHooks& hooks = rt.Wiring().linkDetect;
    EngineState& e = rt.State();
    if (hooks.startHeartBeat)
        hooks.startHeartBeat();
    else
        StartHeartBeatOnce(rt, GetOldLoginInfo(rt));
    if (e.g_bAddrChanging.load()) {
        // A run of the old address, ending now, leaves the change to the
        // new engine's run: its links were made at the old address.
        if (!duringChange) return;
        std::vector<model::ContactRecord> linked;
        {
            // Copies are taken so that the hooks and the sends below run without g_csGlobal.
            std::lock_guard lock(model::g_csGlobal);
            for (const model::ContactRecord& c : model::Lists().g_vecContacts)
                if (c.m_bLinked) linked.push_back(c);
        }
        if (hooks.updateTransferAddresses)
            for (const model::ContactRecord& c : linked) hooks.updateTransferAddresses(c);
        // Lowered after the transfer addresses are updated; from here keep-alive rounds run again.
        e.g_bAddrChanging = 0;
        // A message written while the engine was down found no linked
        // receiver and only waits in the pending list: send it now, or it
        // would wait until the contact itself moves.
        for (const model::ContactRecord& c : linked) {
            if (c.m_vecPendingMsgIds.empty()) continue;
            std::vector<int64_t> ids(c.m_vecPendingMsgIds.begin(), c.m_vecPendingMsgIds.end());
            // The contact's id goes last, after the message ids: pending 7 and 9 for contact 42
            // give 7, 9, 42.
            ids.push_back(c.m_n64ContactID);
            ThreadSendPendingMsgs(rt, std::move(ids));
        }
        return;
    }
    if (BuildLinkDetectQueue(rt)) platform::PostMessage(platform::Windows().g_hMainWnd.load(), platform::WM_LINKDETECTFINISHED);
}

}  // namespace

void PickLinkCandidate(int32_t index, model::ContactRecord& out, bool& done, const LinkDetectParams& p) {
    std::lock_guard lock(model::g_csGlobal);
    done = false;
    // Points into a shared list, so it is valid only under the lock; the caller gets a copy.
    const model::ContactRecord* found = nullptr;
    switch (p.kind) {
    case LinkDetectParams::AllContacts:
        if (index >= 0 && static_cast<size_t>(index) < model::Lists().g_vecContacts.size()) found = &model::Lists().g_vecContacts[index];
        break;
    case LinkDetectParams::OneContact:
        // One candidate only: index 1 finds nothing and ends the pass. An unknown id ends it at
        // index 0.
        if (index == 0) found = model::FindContact(p.id);
        break;
    case LinkDetectParams::CrowdMembers:
        if (model::CrowdRecord* crowd = model::FindCrowdOrLeaving(p.id))
            if (index >= 0 && static_cast<size_t>(index) < crowd->m_vecMembers.size())
                found = &crowd->m_vecMembers[index];
        break;
    case LinkDetectParams::Queue:
        if (index >= 0 && static_cast<size_t>(index) < model::Lists().g_vecLinkDetectQueue.size())
            found = &model::Lists().g_vecLinkDetectQueue[index];
        break;
    default:
        break;
    }
    if (found)
        out = *found;
    else
        done = true;
}

bool NeedsLink(model::ContactRecord& c) {
    if (c.m_n64ContactID <= 0 || !model::HasCompleteAddresses(c)) return false;
    // An offline contact is still tried if it was live recently. With the network alive and a last
    // sign at 1000, it passes at 1180 and fails at 1181.
    if (!c.m_bOnline) {
        if (c.m_n64LastLiveTime == 0) return false;
        if (!model::Session().g_bNetworkAlive.load())
            c.m_n64LastLiveTime = model::Now();
        else if (model::Now() - c.m_n64LastLiveTime > 180)
            return false;
    }
    return !c.m_bLinked && !c.m_bLan;
}

bool BuildLinkDetectQueue(EngineRuntime& rt) {
    bool expected = false;
    // Only the first caller gets past this, even if its queue turns out empty, so finished runs
    // cannot keep starting follow-up runs.
    if (!rt.State().g_bLinkQueueBuilt.compare_exchange_strong(expected, true)) return false;
    std::lock_guard lock(model::g_csGlobal);
    model::Lists().g_vecLinkDetectQueue.clear();
    // Takes contacts that logged in less than 30 seconds before me, or after me. With my login at
    // 1000, 980 and 1010 qualify and 970 does not.
    for (const model::ContactRecord& c : model::Lists().g_vecContacts)
        if (!c.m_bLinked && c.m_bOnline && model::Session().g_n64ServerLoginTime - c.m_n64LoginTime < 30)
            model::Lists().g_vecLinkDetectQueue.push_back(c);
    return !model::Lists().g_vecLinkDetectQueue.empty();
}

void ResetLinkDetectQueueForTesting(EngineRuntime& rt) {
    rt.State().g_bLinkQueueBuilt = false;
    std::lock_guard lock(model::g_csGlobal);
    model::Lists().g_vecLinkDetectQueue.clear();
}

LinkDetectReport ThreadLinkDetect(EngineRuntime& rt, const LinkDetectParams& p, const std::atomic<bool>& stop) {
    util::WriteLog("enter ThreadLinkDetect");
    const PeerTimings tm = rt.Settings().peer;
    EngineState& e = rt.State();
    LinkDetectReport report;
    // Sampled before any wait, because the flag may change during the run and EndOfRun needs the
    // state at the start.
    const bool duringChange = e.g_bAddrChanging.load() != 0;
    // A wait ended by the stop signal ends the run without its end steps.
    if (e.g_bAddrChanging.load() && e.g_hLinkDetectEvent.Wait() && platform::PauseOrStop(tm.linkAfterGateMs))
        return report;
    if (platform::PauseOrStop(tm.linkStartMs)) return report;
    HeartbeatPacket packet = BuildOwnHeartbeat();
    // Recorded before the first probe leaves, since an answer may come back at once.
    model::SetLinkRound(p.kind, p.id, static_cast<int32_t>(packet.seq));
    // Read after the waits, so a run during an address change gets the addresses held once the
    // gate has opened.
    OwnAddresses me = ReadOwnAddresses();
    for (int phase = 0; phase < 3; ++phase) {
        PhaseEnd end = RunPhase(rt, phase, packet, p, stop, me, tm, report);
        if (end == PhaseEnd::Stopped) return report;
        // If phase 0 linked everyone, phase 1 finds nobody on its first pass and the run ends here
        // with one phase counted.
        if (end == PhaseEnd::NothingToSend) break;
    }
    EndOfRun(rt, duringChange);
    report.ended = true;
    return report;
}

std::shared_ptr<std::atomic<bool>> StartLinkDetect(EngineRuntime& rt, const LinkDetectParams& p) {
    // Shared by thread and caller, so either may outlive the other. The parameters are copied into
    // the thread, but the runtime is held by reference and must outlive it.
    auto stop = std::make_shared<std::atomic<bool>>(false);
    // The thread is handed the runtime here and reads no other.
    if (platform::StartThread("LinkDetect", [&rt, p, stop] { ThreadLinkDetect(rt, p, *stop); }) == platform::kNoThread)
        util::WriteLog("LinkDetect thread not started");
    return stop;
}

}  // namespace net
