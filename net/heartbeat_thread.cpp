/*
 * Keeps peers informed of this user's address and status, and ages the records of peers that have
 * fallen silent. After a notice about an old address, the thread repeats a cycle: it takes a
 * snapshot of its own heartbeat, walks contacts and crowd members under g_csGlobal while building
 * one datagram for each user due one, then sends them with the lock released. SendHeartbeatNow
 * builds a datagram in the same way for a single contact, but ages nothing. The stop signal ends
 * the walk and the pauses early.
 */
#include "net/heartbeat_thread.h"

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "model/globals.h"
#include "model/record_lists.h"
#include "net/engine.h"
#include "net/engine_runtime.h"
#include "net/engine_wiring.h"
#include "net/heartbeat.h"
#include "net/peer_io.h"
#include "platform/clock.h"
#include "platform/message_queue.h"
#include "platform/thread.h"
#include "util/log.h"
#include "util/peer_addr.h"

namespace net {

namespace {

// Owns its bytes and target address, so it can be sent after g_csGlobal is released, whatever then
// happens to the record it was built from.
struct Outgoing {
    std::vector<uint8_t> bytes;
    sockaddr_in to{};
};

// Any of the three tests that hide my status from this user.
bool HiddenFrom(const model::ContactRecord& r) {
    // The show-to-peer setting outweighs only the group's hide flag. A contact shown in spite of a
    // hidden group is still hidden from when its own hide flag is set or it is blacklisted.
    return (model::GetGroupHideFlag(r.m_nGroupID) && !model::GetContactShowToPeer(r.m_n64ContactID)) ||
           model::GetContactHideToPeer(r.m_n64ContactID) || model::IsBlacklisted(r.m_n64ContactID);
}

// The datagram that takes my heartbeat (the copy this peer may see) to r,
// directly or through its HS server; none while r gets no heartbeats.
// Caller holds g_csGlobal.
std::optional<Outgoing> HeartbeatTo(const EngineState& e, const model::ContactRecord& r, HeartbeatPacket hb,
                                    bool contact) {
    const bool alive = model::Session().g_bNetworkAlive.load() != 0;
    if (e.g_bAddrChanging.load() || !alive || r.m_bLan || !model::HasCompleteAddresses(r)) return std::nullopt;
    // The packet came in by value, so this receiver's key block goes into a private copy and
    // cannot reach the next receiver's datagram.
    FillKeyBlock(hb, r.m_anSessionKey, model::Session().g_strSessionKey);
    Outgoing out;
    // Link mode 0 sends the bare 320 bytes to the peer's own address; any other mode wraps them in
    // the 416-byte envelope.
    if (r.m_nLinkMode == 0) {
        if (contact) util::WriteLog("link directly");
        out.bytes.resize(HeartbeatPacket::kSize);
        hb.Write(out.bytes.data());
        out.to = util::SockAddrFromText(r.m_strIP, r.m_nPort);
    } else {
        if (contact) util::WriteLog("link relay");
        HsEnvelope env = InitHsEnvelopeTo(std::to_string(r.m_n64ContactID), r.m_strIPHS, r.m_nPortHS,
                                          model::AddressesUnderLock().g_strIPExternalHS,
                                          model::AddressesUnderLock().g_nPortExternalHS);
        // The inner packet must be in wire form before the envelope is written, because the
        // envelope copies these bytes as they stand.
        hb.Write(env.inner.data());
        out.bytes.resize(HsEnvelope::kSize);
        env.Write(out.bytes.data());
        // Two similar fields differ here: m_strIPHS, in the header, is the user's address as its
        // HS sees it, while m_strHSIP is where the datagram itself goes.
        out.to = util::SockAddrFromText(r.m_strHSIP, r.m_nHSPort);
    }
    return out;
}

// My heartbeat of this moment: addresses, status, status text, open scope.
HeartbeatPacket OwnHeartbeat(const EngineWiring& wiring) {
    // The hook is called before this function takes g_csGlobal; without a hook the scope is 0.
    const int32_t scope = wiring.heartbeat.openScope ? wiring.heartbeat.openScope() : 0;
    HeartbeatPacket hb = BuildOwnHeartbeat();
    std::lock_guard lock(model::g_csGlobal);
    hb.statusText = model::Session().g_strStatusInfo;
    hb.status = model::OnlineStatus();
    // Only the low byte fits the packet, so a scope of -1 would travel as 255.
    hb.openScope = static_cast<uint8_t>(scope & 0xFF);
    return hb;
}

// Serves one cycle only: the handled ids and the collected datagrams are never cleared, so a
// second walk would pass over members already met and send the old datagrams again.
class Cycle {
public:
    Cycle(EngineRuntime& rt, HeartbeatPacket normal, std::set<int64_t> openCrowds)
        : m_rt(rt), m_normal(std::move(normal)), m_openCrowds(std::move(openCrowds)) {
        // Copied from the member, since the parameter has been moved from by now. The two versions
        // differ only in status and so share one sequence number.
        m_invisible = m_normal;
        m_invisible.status = model::OFFLINE;
    }

    // The walk over one record; caller holds g_csGlobal.
    void Visit(model::ContactRecord& r, bool contact, bool attended, int64_t crowdId) {
        int64_t id = r.m_n64ContactID;
        // A user met again (a contact who is a member too, a member of two
        // crowds) gets one heartbeat per cycle, but each of its records ages:
        // the crowd windows and the crowd sends read the member's own record.
        const bool again = !m_handled.insert(id).second && !contact;
        int64_t now = model::Now();
        int64_t last = r.m_n64LastLiveTime;
        // A difference of exactly 15 still counts as online, 16 does not. Because the flag is
        // cleared here, a contact's offline message is posted once for each change and not on
        // every pass.
        if ((last == 0 || now - last > 15) && r.m_bOnline) {
            r.m_bOnline = 0;
            r.m_enumOnlineStatus = model::OFFLINE;
            if (contact)
                platform::PostMessage(platform::Windows().g_hMainWnd.load(), platform::WM_CONTACTOFFLINE,
                                      std::make_unique<int64_t>(id), 0, 0);
        }
        bool alive = model::Session().g_bNetworkAlive.load() != 0;
        bool stale;
        // Members of attended crowds are judged by the model's own staleness test; contacts and
        // members of created crowds by the time limit below.
        if (attended) {
            stale = model::IsAddressStale(r);
        } else {
            stale = last == 0 || (alive && now - last > 180);
            // Time without a network must not count as the peer's silence. With a last sign of
            // life at 1000 and a pass during the outage at 1300, a pass at 1310 with the network
            // back measures 10 and not 310, so the record stays usable. A last time of 0 is left
            // alone, as it means never heard from.
            if (!alive && last != 0) r.m_n64LastLiveTime = now;
        }
        // A stale record loses its link state and the message ids remembered for the user, and
        // returns before any datagram is built.
        if (stale) {
            r.m_bOnlineNotified = 0;
            r.m_bLinked = 0;
            model::ForgetRecvMsgIds(id);
            return;
        }
        if (again) return;
        // A contact sees the real status unless hidden from. A crowd member sees it only while
        // that crowd's window is open, and the hiding tests still apply then.
        bool invisible = contact ? HiddenFrom(r) : !m_openCrowds.count(crowdId) || HiddenFrom(r);
        if (auto out = HeartbeatTo(m_rt.State(), r, invisible ? m_invisible : m_normal, contact)) m_out.push_back(std::move(*out));
    }

    // Must run after the walk and needs no lock, as it touches only the collected datagrams. A
    // failed send is logged and left out of the count, and the rest still go out.
    int SendAll() {
        int sent = 0;
        for (const Outgoing& o : m_out) {
            if (m_rt.Send(o.bytes.data(), o.bytes.size(), o.to))
                ++sent;
            else
                util::WriteLogF("ThreadHeartBeat socket error %d", errno);
        }
        return sent;
    }

private:
    EngineRuntime& m_rt;
    HeartbeatPacket m_normal, m_invisible;
    std::set<int64_t> m_openCrowds;
    std::set<int64_t> m_handled;
    std::vector<Outgoing> m_out;
};

}  // namespace

void SetOldLoginInfo(EngineRuntime& rt, const OldLoginInfo& old) {
    EngineState& e = rt.State();
    // The record is replaced as a whole under its own mutex, so GetOldLoginInfo cannot return a
    // mix of two logins.
    std::lock_guard lock(e.oldLoginMutex);
    e.oldLogin = old;
}

OldLoginInfo GetOldLoginInfo(EngineRuntime& rt) {
    EngineState& e = rt.State();
    std::lock_guard lock(e.oldLoginMutex);
    return e.oldLogin;
}

int SendOldAddressNotice(EngineRuntime& rt, const OldLoginInfo& old) {
    std::string ext;
    int32_t extPort;
    {
        // Address and port are copied as a pair, and the lock ends with this block so that the
        // pauses between the sends do not hold it.
        std::lock_guard lock(model::g_csGlobal);
        ext = model::AddressesUnderLock().g_strIPExternal;
        extPort = model::AddressesUnderLock().g_nPortExternal;
    }
    // Nothing to tell when the old login was not online or the external address is still the same;
    // a change of the port alone is enough for a notice.
    if (!old.oldOnline || (old.oldSelfIP == ext && old.oldSelfPort == extPort)) return 0;
    RelayHeader h;
    h.type = TYPE_HOLEPUNCHINGSERVER;
    h.senderId = model::UserIdText();
    // Sender and receiver are both this user: the receiver address is the old one, the sender
    // address the new one, and the packet goes to the old PS server.
    h.receiverId = h.senderId;
    h.receiverIp = old.oldSelfIP;
    h.receiverPort = static_cast<uint16_t>(old.oldSelfPort);
    h.senderIp = ext;
    h.senderPort = static_cast<uint16_t>(extPort);
    h.extra = 0;
    uint8_t out[RelayHeader::kSize];
    if (!h.Write(out)) return 0;
    int sent = 0;
    const uint32_t gap = rt.Settings().peer.noticeGapMs;
    const sockaddr_in to = util::SockAddrFromText(old.oldPSIP, old.oldPSPort);
    // The same packet goes out twice, so one lost datagram does not lose the notice. A stop during
    // a pause ends the loop, and the result is the number sent so far.
    for (int i = 0; i < 2; ++i) {
        if (rt.Send(out, sizeof(out), to))
            ++sent;
        else
            util::WriteLogF("ThreadHeartBeat socket error %d", errno);
        if (platform::PauseOrStop(gap)) break;
    }
    return sent;
}

int HeartbeatCycle(EngineRuntime& rt) {
    const EngineWiring& wiring = rt.Wiring();
    const HeartbeatHooks& hooks = wiring.heartbeat;
    // Without the hook no crowd counts as open, so members who are not contacts get the offline
    // version.
    std::set<int64_t> openCrowds = hooks.openCrowdWindows ? hooks.openCrowdWindows() : std::set<int64_t>{};
    HeartbeatPacket hb = OwnHeartbeat(wiring);
    std::unique_lock lock(model::g_csGlobal);
    Cycle cycle(rt, hb, std::move(openCrowds));
    auto closing = [] {
        if (!platform::AppStop().IsRaised()) return false;
        util::WriteLog("app will close, exit from ThreadHeartBeat");
        return true;
    };
    // Contacts must be walked first. Visit never treats a contact as met again, so with the crowds
    // in front a contact who is also a member would get two heartbeats in one cycle.
    for (model::ContactRecord& c : model::Lists().g_vecContacts) {
        if (closing()) break;
        cycle.Visit(c, true, false, 0);
    }
    for (model::CrowdRecord& crowd : model::Lists().g_vecCreatedCrowds)
        for (model::ContactRecord& m : crowd.m_vecMembers) {
            // The break leaves only this crowd's members; the next crowd tests again before its
            // first one. Datagrams collected up to then are still sent.
            if (closing()) break;
            cycle.Visit(m, false, false, crowd.m_n64CrowdID);
        }
    for (model::CrowdRecord& crowd : model::Lists().g_vecAttendedCrowds)
        for (model::ContactRecord& m : crowd.m_vecMembers) {
            if (closing()) break;
            cycle.Visit(m, false, true, crowd.m_n64CrowdID);
        }
    lock.unlock();
    // The datagrams were built under the lock; the sends need not hold it.
    return cycle.SendAll();
}

int ThreadHeartBeat(EngineRuntime& rt, OldLoginInfo old) {
    util::WriteLog("enter ThreadHeartBeat");
    SendOldAddressNotice(rt, old);
    while (!platform::AppStop().IsRaised()) {
        HeartbeatCycle(rt);
        // The pause follows the cycle, so the time between two rounds is the interval plus the
        // time the cycle took.
        if (platform::PauseOrStop(rt.Settings().peer.heartbeatIntervalMs)) break;
    }
    util::WriteLog("app will close, exit from ThreadHeartBeat");
    return 0;
}

bool SendHeartbeatNow(EngineRuntime& rt, int64_t contactId, const PeerSendFn& send) {
    HeartbeatPacket hb = OwnHeartbeat(rt.Wiring());
    std::optional<Outgoing> out;
    {
        std::lock_guard lock(model::g_csGlobal);
        // The pointer leads into the shared contact list, so it is used only inside this locked
        // block; the datagram carries what is needed out of it.
        const model::ContactRecord* c = model::FindContact(contactId);
        if (!c) return false;
        if (HiddenFrom(*c)) hb.status = model::OFFLINE;
        out = HeartbeatTo(rt.State(), *c, hb, true);
    }
    // False also when the contact gets no heartbeats at present, for instance while my address is
    // changing. The send runs after this function has released the lock.
    return out && send(out->bytes.data(), out->bytes.size(), out->to);
}

bool StartHeartBeatOnce(EngineRuntime& rt, const OldLoginInfo& old) {
    // The thread is handed the runtime here and reads no other.
    bool expected = false;
    // The exchange lets exactly one of several simultaneous callers start the thread; the others
    // get false.
    if (!rt.State().heartBeatStarted.compare_exchange_strong(expected, true)) return false;
    // The old login is copied into the thread because the caller's object may be gone by the time
    // it runs. The runtime is held by reference and must outlive the thread.
    if (platform::StartThread("HeartBeat", [&rt, old] { ThreadHeartBeat(rt, old); }) == platform::kNoThread) {
        rt.State().heartBeatStarted = false;  // a later call may try again
        return false;
    }
    return true;
}

}  // namespace net
