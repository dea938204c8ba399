/*
 * Lets one user forward another's file and media packets, and plays every role in that. A
 * subscriber leases candidate endpoints for a stream and repeats its subscription to keep them. A
 * router registers one subscriber at a time, forwards relay packets to it and passes its
 * acknowledgements and reports back to known senders. The router's reply is posted to the main
 * window as a link; OnUserRouterLink pushes such a link, scrambled, to call participants and file
 * senders, whose PushUserRouter edits their router lists. The endpoints, the router lease, the
 * task pool and each router list have their own locks.
 */
#include "net/user_routers.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "model/globals.h"
#include "model/record_lists.h"
#include "net/dispatch.h"
#include "net/engine.h"
#include "net/engine_runtime.h"
#include "net/engine_wiring.h"
#include "net/transfer_task.h"
#include "net/wire.h"
#include "platform/message_queue.h"
#include "util/json.h"
#include "util/log.h"
#include "util/peer_addr.h"
#include "util/session_globals.h"
#include "util/text.h"

namespace net {

// ---- Wire ----

void UserRouterSubscribe::Write(uint8_t* out) const {
    // The whole packet is zeroed before the fields go in, so bytes that no field covers are sent
    // as zeros. The caller provides at least kSize bytes.
    std::memset(out, 0, kSize);
    out[0] = TYPE_SUBSCRIBEUSERROUTER;
    PutI64(out, kUserIdOffset, userId);
    PutU32(out, kStreamIdOffset, streamId);
}

// Length is the sole test, here and in the two other Read methods: a longer packet is accepted and
// its tail ignored, and the type byte is left to the caller.
std::optional<UserRouterSubscribe> UserRouterSubscribe::Read(const uint8_t* in, size_t len) {
    if (len < kSize) return std::nullopt;
    return UserRouterSubscribe{GetI64(in, kUserIdOffset), GetU32(in, kStreamIdOffset)};
}

bool UserRouterReply::Write(uint8_t* out) const {
    std::memset(out, 0, kSize);
    out[0] = TYPE_USERROUTERREPLY;
    PutU32(out, kStreamIdOffset, streamId);
    PutU32(out, kAllowedOffset, allowed);
    bool ok = PutText(out, kIpOffset, 16, ip) >= 0;
    PutU32(out, kPortOffset, port);
    return ok;
}

std::optional<UserRouterReply> UserRouterReply::Read(const uint8_t* in, size_t len) {
    if (len < kSize) return std::nullopt;
    UserRouterReply r;
    r.streamId = GetU32(in, kStreamIdOffset);
    r.allowed = GetU32(in, kAllowedOffset);
    r.ip = GetText(in, kIpOffset, 16);
    r.port = GetU32(in, kPortOffset);
    return r;
}

bool UserRouterLink::Write(uint8_t* out) const {
    std::memset(out, 0, kSize);
    out[0] = type;
    PutU32(out, kStreamIdOffset, streamId);
    bool ok = PutText(out, kRouterIpOffset, 16, routerIp) >= 0;
    PutI32(out, kRouterPortOffset, routerPort);
    PutI32(out, kAllowedOffset, allowed);
    // The &= keeps an earlier failure of the router address while the remaining fields are still
    // written. The result is thus false if either address failed, and OnUserRouterLink then sends
    // nothing.
    ok &= PutText(out, kSubscriberIpOffset, 16, subscriberIp) >= 0;
    PutI32(out, kSubscriberPortOffset, subscriberPort);
    PutI64(out, kPusherIdOffset, pusherId);
    return ok;
}

std::optional<UserRouterLink> UserRouterLink::Read(const uint8_t* in, size_t len) {
    if (len < kSize) return std::nullopt;
    UserRouterLink l;
    l.type = in[0];
    l.streamId = GetU32(in, kStreamIdOffset);
    l.routerIp = GetText(in, kRouterIpOffset, 16);
    l.routerPort = GetI32(in, kRouterPortOffset);
    l.allowed = GetI32(in, kAllowedOffset);
    l.subscriberIp = GetText(in, kSubscriberIpOffset, 16);
    l.subscriberPort = GetI32(in, kSubscriberPortOffset);
    l.pusherId = GetI64(in, kPusherIdOffset);
    return l;
}

// Works in place on a packet already filled by Write, and replaces the type byte Write put there.
// Byte i of each address field grows by i modulo 256, so the text "10." becomes "110": '1'+0,
// '0'+1, '.'+2.
void UserRouterLink::Scramble(uint8_t* p, uint32_t c) {
    p[0] = TYPE_PUSHUSERROUTER;
    for (size_t i = 0; i < 16; ++i) {
        p[kRouterIpOffset + i] = static_cast<uint8_t>(p[kRouterIpOffset + i] + i);
        p[kSubscriberIpOffset + i] = static_cast<uint8_t>(p[kSubscriberIpOffset + i] + i);
    }
    // Subtracting from the constant is its own inverse in 32-bit unsigned arithmetic, even when it
    // wraps. With c = 100000, port 5000 travels as 95000, and 100000 - 95000 gives 5000 back.
    PutU32(p, kRouterPortOffset, c - GetU32(p, kRouterPortOffset));
    PutU32(p, kSubscriberPortOffset, c - GetU32(p, kSubscriberPortOffset));
}

// Exact reverse of Scramble for the addresses and ports, given the same constant on both sides.
// The type byte stays as Scramble set it.
void UserRouterLink::Unscramble(uint8_t* p, uint32_t c) {
    for (size_t i = 0; i < 16; ++i) {
        p[kRouterIpOffset + i] = static_cast<uint8_t>(p[kRouterIpOffset + i] - i);
        p[kSubscriberIpOffset + i] = static_cast<uint8_t>(p[kSubscriberIpOffset + i] - i);
    }
    PutU32(p, kRouterPortOffset, c - GetU32(p, kRouterPortOffset));
    PutU32(p, kSubscriberPortOffset, c - GetU32(p, kSubscriberPortOffset));
}

// ---- The candidate pool ----

namespace {

// Used on both ends: a subscriber binds up to this many endpoints to a stream, and a sender keeps
// up to this many routers in one list.
constexpr int kMaxRoutersPerStream = 3;
constexpr int64_t kLeaseSeconds = 15;
constexpr int64_t kRouterRequestGap = 300;
constexpr size_t kRoutersTextMax = 639;

std::string MyExternalIp() {
    std::lock_guard lock(model::g_csGlobal);
    return model::AddressesUnderLock().g_strIPExternal;
}

// The lease is counted from the moment the request is sent, not from the router's reply, and
// restarts even if the send fails. The caller holds the endpoints' lock, since the lease time is
// written here.
void OnSubscribeUserRouters(EngineRuntime& rt, RelayEndpoint& e) {
    e.m_n64LeaseTime = model::Now();
    UserRouterSubscribe s{model::Session().g_n64UserID, e.m_nStreamID};
    uint8_t buf[UserRouterSubscribe::kSize];
    s.Write(buf);
    if (!rt.Send(buf, sizeof(buf), e.m_sa)) util::WriteLog("OnSubscribeUserRouters socket error");
}

}  // namespace

// Packets go to m_sa, not to the text address, so this must run after m_strIP or m_nPort is set
// and before the endpoint is used.
void MakeSockAddr(RelayEndpoint& e) { e.m_sa = util::SockAddrFromText(e.m_strIP, e.m_nPort); }

// The IP alone is the key: a second entry with the same IP and another port is dropped, and the
// first keeps its port, stream and lease.
void AddRelayEndpoint(EngineRuntime& rt, const RelayEndpoint& e) {
    EngineState& st = rt.State();
    std::lock_guard lock(st.g_csRelayEndpoints);
    for (const RelayEndpoint& x : st.g_vecRelayEndpoints)
        if (x.m_strIP == e.m_strIP) return;
    st.g_vecRelayEndpoints.push_back(e);
}

// Returns a snapshot, so the caller can walk it without holding the lock; changes to the copy do
// not reach the pool.
std::vector<RelayEndpoint> RelayEndpointsCopy(EngineRuntime& rt) {
    EngineState& st = rt.State();
    std::lock_guard lock(st.g_csRelayEndpoints);
    return st.g_vecRelayEndpoints;
}

namespace {

// One endpoint's lease check (the endpoints' lock held): true while its
// lease runs.
bool LeaseRuns(RelayEndpoint& e, int64_t now) {
    // Zero means no lease time was recorded yet, so the count starts now. A lease taken at 100
    // still runs at 115 (a difference of 15) and is cleared at 116. Clearing resets the stream
    // only; the old time stays until the next subscription.
    if (e.m_n64LeaseTime == 0) e.m_n64LeaseTime = now;
    if (now - e.m_n64LeaseTime <= kLeaseSeconds) return true;
    e.m_nStreamID = 0;
    return false;
}

}  // namespace

void FreeStaleRouterLeases(EngineRuntime& rt) {
    EngineState& st = rt.State();
    const int64_t now = model::Now();
    std::lock_guard lock(st.g_csRelayEndpoints);
    // The result is not needed here: the call is made for its side effect of unbinding endpoints
    // whose lease ran out.
    for (RelayEndpoint& e : st.g_vecRelayEndpoints) LeaseRuns(e, now);
}

void LeaseUserRouters(EngineRuntime& rt, uint32_t streamId) {
    // Read as signed, so zero and values from 0x80000000 up are refused. Zero marks an unbound
    // endpoint and cannot name a stream.
    if (static_cast<int32_t>(streamId) <= 0) return;
    EngineState& st = rt.State();
    const int64_t now = model::Now();
    int bound = 0;
    {
        std::lock_guard lock(st.g_csRelayEndpoints);
        // First pass: renew what this stream already holds. LeaseRuns comes first in the test
        // because it also unbinds expired endpoints of other streams, which makes them free for
        // the pass below.
        for (RelayEndpoint& e : st.g_vecRelayEndpoints) {
            if (LeaseRuns(e, now) && e.m_nStreamID == streamId) {
                ++bound;
                OnSubscribeUserRouters(rt, e);
            }
        }
        // Second pass: fill up to three from the unbound endpoints, in pool order. With one
        // renewed above, at most two more are taken; endpoints bound to another stream are passed
        // over.
        for (RelayEndpoint& e : st.g_vecRelayEndpoints) {
            if (bound >= kMaxRoutersPerStream) break;
            if (static_cast<int32_t>(e.m_nStreamID) > 0) continue;
            e.m_nStreamID = streamId;
            ++bound;
            OnSubscribeUserRouters(rt, e);
        }
    }
    // Still short of three: the main window is asked for more routers, at most once per 300 units
    // of the clock, however often this is called. The time is noted before the message is posted.
    if (bound < kMaxRoutersPerStream && now - st.g_n64LastRouterRequest.load() >= kRouterRequestGap) {
        st.g_n64LastRouterRequest = now;
        platform::PostMessage(platform::Windows().g_hMainWnd.load(), platform::WM_NEEDUSERROUTERS);
    }
}

// Returns how many endpoints were new to the pool. Text that is too long or is not a JSON array
// adds nothing and gives 0, while a bad entry inside the array is skipped without losing the
// others.
int OnUserRoutersFetched(EngineRuntime& rt, const std::string& text) {
    // The routers text must fit the 640-byte buffer in code page 936.
    if (util::StringToCp936(text).size() > kRoutersTextMax) return 0;
    Json::Value list;
    if (!util::ParseJson(text, list) || !list.isArray()) return 0;
    const std::string self = MyExternalIp();
    int added = 0;
    for (const Json::Value& item : list) {
        if (!item.isObject()) continue;
        RelayEndpoint e;
        e.m_strIP = util::JsonToString(item["ip"]);
        // Our own external address is left out, so that we do not subscribe to ourselves.
        if (e.m_strIP == self) continue;
        e.m_nPort = util::JsonToInt(item["port"]);
        MakeSockAddr(e);
        if (!util::IsValidSockAddr(e.m_sa)) continue;
        // AddRelayEndpoint does not say whether it added anything, so the pool size before and
        // after tells a new endpoint from a duplicate. The lock is released between these calls.
        size_t before = RelayEndpointsCopy(rt).size();
        AddRelayEndpoint(rt, e);
        added += RelayEndpointsCopy(rt).size() > before;
    }
    return added;
}

// ---- Router side ----

namespace {

constexpr size_t kMaxForward = 1428;
constexpr size_t kMaxSenders = 16;

// Whether a call or conference window is open (the router then refuses).
bool InCall(EngineRuntime& rt) {
    // The hook is optional; without one the router counts as not in a call.
    const EngineWiring& wiring = rt.Wiring();
    return wiring.userRouterInCall && wiring.userRouterInCall();
}

// FillRelayFieldsFile / FillRelayFieldsMedia: my external address and the
// first sender as I see it, for the receiver's answer.
void FillRelayFields(uint8_t* inner, size_t innerLen, size_t at, const std::string& myIp, int32_t myPort,
                     const sockaddr_in& from) {
    // The fields take 16 + 4 + 16 + 4 = 40 bytes from `at`. With at = 52 the inner packet needs 92
    // bytes; a shorter one is left unfilled, and OnRelayUser still forwards it.
    if (innerLen < at + 40) return;
    WideToGbk16(inner + at, myIp);
    PutI32(inner, at + 16, myPort);
    WideToGbk16(inner + at + 20, SockAddrIp(from));
    PutI32(inner, at + 36, SockAddrPort(from));
}

}  // namespace

bool HasURSubscriber(EngineRuntime& rt) {
    UserRouterLease& r = rt.State().userRouter;
    std::lock_guard lock(r.mutex);
    // Strictly less than the lease: a subscriber registered at 100 is current at 114 and no longer
    // at 115. It stays recorded after that, and OnRelayUser goes on serving it.
    return r.subscriber > 0 && model::Now() - r.subscriberTime < kLeaseSeconds;
}

bool IsURSubscriber(EngineRuntime& rt, int64_t id) {
    UserRouterLease& r = rt.State().userRouter;
    std::lock_guard lock(r.mutex);
    // The test id > 0 keeps an empty registration from matching an id of zero. The lease's age
    // plays no part here.
    return id > 0 && id == r.subscriber;
}

// Registers or renews the subscriber, then replies in both cases, so a refused user learns of it
// through allowed = 0. A request during a call is refused even from the current subscriber, whose
// registration stays but is not renewed.
void OnSubscribeUserRouter(EngineRuntime& rt, const uint8_t* d, size_t len, const sockaddr_in& from) {
    auto s = UserRouterSubscribe::Read(d, len);
    if (!s) return;
    const std::string fromIp = SockAddrIp(from);
    if (fromIp == MyExternalIp()) return;
    uint32_t allowed = 0;
    if (!InCall(rt)) {
        // Asked before r.mutex is taken below, because HasURSubscriber locks the same mutex
        // itself.
        const bool busy = HasURSubscriber(rt);
        UserRouterLease& r = rt.State().userRouter;
        std::lock_guard lock(r.mutex);
        // A current lease shuts out others but not its holder. If user 42 registered at 100, user
        // 7 is refused at 110 and accepted at 115, while 42 may renew at any time outside a call.
        if (!busy || (s->userId > 0 && s->userId == r.subscriber)) {
            if (s->userId > 0) {
                allowed = 1;
                // A new subscriber, or the same one from a new address,
                // starts with no senders to answer.
                if (r.subscriber != s->userId || !SameEndpoint(r.subscriberAddr, from))
                    r.senders.clear();
                r.subscriber = s->userId;
                r.subscriberTime = model::Now();
                r.subscriberAddr = from;
                util::WriteLogF("UR registered %lld as receiver", static_cast<long long>(s->userId));
            }
        }
    }
    // The reply echoes the stream and tells the subscriber its address and port as this router
    // sees them. It is built from the request and not from the lease, so the mutex is already
    // released when it is sent.
    UserRouterReply r{s->streamId, allowed, fromIp, static_cast<uint32_t>(SockAddrPort(from))};
    uint8_t buf[UserRouterReply::kSize];
    r.Write(buf);
    if (!rt.Send(buf, sizeof(buf), from)) util::WriteLogF("TYPE_SUBSCRIBEUSERROUTER socket error %d", errno);
}

// Forwards in two directions: packets addressed to the subscriber, and its answers to senders
// recorded on the way in. Anything else is dropped. The buffer is changed in place before it is
// sent on.
void OnRelayUser(EngineRuntime& rt, uint8_t* d, size_t len, const sockaddr_in& from) {
    if (len <= RelayHeader::kSize || InCall(rt)) return;
    // A longer packet is cut to this size, not dropped.
    len = std::min(len, kMaxForward);
    // Ids are decimal text in the header. Text that is no number parses as 0, which matches no
    // subscriber because `live` below requires an id above zero.
    const int64_t target = std::strtoll(GetText(d, RelayHeader::kReceiverIdOffset, RelayHeader::kIdSize).c_str(),
                                        nullptr, 10);
    const int64_t sender = std::strtoll(GetText(d, RelayHeader::kSenderIdOffset, RelayHeader::kIdSize).c_str(),
                                        nullptr, 10);
    uint8_t* inner = d + RelayHeader::kSize;
    const size_t innerLen = len - RelayHeader::kSize;
    const uint8_t innerType = inner[0];
    sockaddr_in to{};
    {
        // The lock covers the choice of destination and the sender list; `to` is a copy, so
        // sending happens after the lock is released.
        UserRouterLease& r = rt.State().userRouter;
        std::lock_guard lock(r.mutex);
        // The subscriber stays ours until another one registers, also
        // through a pause of its senders longer than its lease.
        const bool live = r.subscriber > 0;
        if (live && target == r.subscriber) {
            // Towards the subscriber: only ever to the address it subscribed
            // from, never to one the envelope names (no open relay).
            to = r.subscriberAddr;
            if (std::none_of(r.senders.begin(), r.senders.end(), [&](const sockaddr_in& s) { return SameEndpoint(s, from); })) {
                // The list is in order of first arrival, so the seventeenth sender pushes out the
                // earliest one. If that one is still sending, its next packet records it again.
                if (r.senders.size() >= kMaxSenders) r.senders.erase(r.senders.begin());
                r.senders.push_back(from);
            }
        } else if (live && sender == r.subscriber && SameEndpoint(from, r.subscriberAddr) &&
                   (innerType == TYPE_FILEACK || innerType == TYPE_VIDEOREPORT || innerType == TYPE_AUDIOREPORT)) {
            // The subscriber's answer: only to a sender whose data we
            // forwarded to it.
            to = util::SockAddrFromText(GetText(d, RelayHeader::kReceiverIpOffset, RelayHeader::kIpSize),
                                        GetU16(d, RelayHeader::kReceiverPortOffset));
            if (std::none_of(r.senders.begin(), r.senders.end(), [&](const sockaddr_in& s) { return SameEndpoint(s, to); }))
                return;
        } else {
            return;
        }
    }
    // A packet whose destination is the endpoint it came from is dropped, so it does not bounce
    // straight back.
    if (SameEndpoint(to, from)) return;
    if (innerType == TYPE_FILE || innerType == TYPE_VIDEO || innerType == TYPE_AUDIO) {
        std::string myIp;
        int32_t myPort;
        {
            std::lock_guard lock(model::g_csGlobal);
            myIp = model::AddressesUnderLock().g_strIPExternal;
            myPort = model::AddressesUnderLock().g_nPortExternal;
        }
        // Data packets alone get these fields, not the answers. They start at 52 in a file packet
        // and at 60 in a video or audio packet.
        FillRelayFields(inner, innerLen, innerType == TYPE_FILE ? 52 : 60, myIp, myPort, from);
    }
    // The type changes from a request to relay into a relayed packet; the rest of the envelope is
    // passed on as received.
    d[0] = TYPE_RELAYSERVER;
    if (!rt.Send(d, len, to)) util::WriteLogF("TYPE_RELAYUSER socket error %d", errno);
}

// ---- Subscriber and sender sides ----

void OnUserRouterReply(const uint8_t* d, size_t len, const sockaddr_in& from) {
    auto r = UserRouterReply::Read(d, len);
    if (!r) return;
    const std::string fromIp = SockAddrIp(from);
    if (fromIp == MyExternalIp()) return;
    UserRouterLink link;
    link.streamId = r->streamId;
    link.routerIp = fromIp;
    link.routerPort = SockAddrPort(from);
    link.allowed = static_cast<int32_t>(r->allowed);
    link.subscriberIp = r->ip;
    link.subscriberPort = static_cast<int32_t>(r->port);
    util::WriteLogF("WM_NOTIFYSENDERUSERROUTERLINK, allowed=%d", link.allowed);
    platform::PostMessage(platform::Windows().g_hMainWnd.load(), platform::WM_NOTIFYSENDERUSERROUTERLINK,
                          platform::MakePayload<UserRouterLink>(link), 0, 0);
}

namespace {

// A router push wrapped for a server to pass on to `toId`, whom the server
// sees at (serverIp, serverPort); we are seen at (meIp, mePort).
bool PushThroughServer(EngineRuntime& rt, const uint8_t* push, uint8_t type, int64_t toId, const std::string& serverIp,
                       int32_t serverPort, const std::string& meIp, int32_t mePort, const sockaddr_in& server) {
    // The push sits right after the relay header, and the full 1428 bytes are sent, zeros behind
    // the push. If the header cannot be built, nothing is sent and the result is false.
    uint8_t buf[kMaxForward] = {};
    ClearRelayHeader(buf);
    buf[0] = type;
    if (!BuildRelayHeader(buf, model::UserIdText(), toId, serverIp, serverPort, meIp, mePort, 0)) return false;
    std::memcpy(buf + RelayHeader::kSize, push, UserRouterLink::kSize);
    return rt.Send(buf, sizeof(buf), server);
}

// The push to one call participant: through its relay server when it is
// reached only that way, else straight to it.
bool PushToParticipant(EngineRuntime& rt, const uint8_t* push, const util::PeerLinkRecord& p) {
    if (p.m_nLinkMode == 0) return rt.Send(push, UserRouterLink::kSize, p.m_saDirect);
    // The relay header names us by the external address belonging to this kind of server (the RS
    // pair). OnUserRouterLink uses the MS pair for contacts reached the other way.
    const model::EngineAddresses me = model::Addresses();
    return PushThroughServer(rt, push, TYPE_RELAYSERVER, p.m_n64ID, p.m_strIPRS, p.m_nPortRS, me.g_strIPExternalRS,
                             me.g_nPortExternalRS, p.m_saRelay);
}

}  // namespace

// Gives the stored socket address only on an exact match of IP and port with a bound endpoint. The
// lease's age is not tested: an expired endpoint still counts until LeaseUserRouters or
// FreeStaleRouterLeases unbinds it.
std::optional<sockaddr_in> LeasedRouterAt(EngineRuntime& rt, const std::string& ip, int32_t port) {
    EngineState& st = rt.State();
    std::lock_guard lock(st.g_csRelayEndpoints);
    for (const RelayEndpoint& e : st.g_vecRelayEndpoints)
        if (e.m_strIP == ip && e.m_nPort == port && static_cast<int32_t>(e.m_nStreamID) > 0) return e.m_sa;
    return std::nullopt;
}

// Tells those who send to us about a router that accepted or refused us, and returns the number of
// pushes sent. Call participants are told whatever the stream; file senders only if their task has
// the link's stream. One packet is written and scrambled once, then reused for everyone.
int OnUserRouterLink(EngineRuntime& rt, const UserRouterLink& link) {
    uint8_t push[UserRouterLink::kSize];
    UserRouterLink l = link;
    l.pusherId = model::Session().g_n64UserID;
    if (!l.Write(push)) return 0;
    UserRouterLink::Scramble(push, rt.Settings().routerPushPortConstant);
    int sent = 0;
    // The running call's participants send their media to us through it too.
    const CallRouterHooks& call = rt.Wiring().callRouter;
    if (call.participants) {
        for (const util::PeerLinkRecord& p : call.participants()) {
            // The router itself is skipped, since its own data need not pass through it; the file
            // loop below does the same.
            if (p.m_n64ID <= 0 || p.m_strIP == link.routerIp) continue;
            bool ok = PushToParticipant(rt, push, p);
            if (!ok) util::WriteLog("socket error");
            util::WriteLogF("file, notify sender m_nRouterPort=%d", link.routerPort);
            sent += ok;
        }
    }
    // Ids are gathered under the pool lock and the sending is done after it, so no network call or
    // contact lookup holds up the tasks. A peer with two matching tasks is listed, and told,
    // twice.
    std::vector<int64_t> senders;
    {
        std::lock_guard lock(g_csSwp);
        for (const auto& p : g_swpTasks) {
            if (!p) continue;
            const TransferTask& t = *p;
            // Keeps live file receptions of this stream: kind 0 receives, while PushUserRouter
            // looks for kind 1, the sending side.
            if (t.m_bClosed.load() || IsTaskFinished(t) || IsTaskTimedOut(t) || !t.m_bFile.load() || t.m_nKind != 0 ||
                t.m_nStreamID != link.streamId)
                continue;
            senders.push_back(t.m_n64PeerID);
        }
    }
    for (int64_t id : senders) {
        model::ContactRecord c = model::GetContactCopy(id);
        // A copy whose id differs from the one asked for means there is no such contact to reach.
        if (c.m_n64ContactID != id || c.m_strIP == link.routerIp) continue;
        bool ok;
        if (c.m_nLinkMode != 0) {
            const model::EngineAddresses me = model::Addresses();
            ok = PushThroughServer(rt, push, TYPE_RELAYSERVER_MS, id, c.m_strIPMS, c.m_nPortMS, me.g_strIPExternalMS,
                                   me.g_nPortExternalMS, util::SockAddrFromText(c.m_strMSIP, c.m_nMSPort));
        } else {
            ok = rt.Send(push, sizeof(push), util::SockAddrFromText(c.m_strIP, c.m_nPort));
        }
        if (!ok) util::WriteLog("socket error");
        util::WriteLogF("file, notify sender m_nRouterPort=%d", link.routerPort);
        sent += ok;
    }
    return sent;
}

// The router's IP is the key, and the caller holds the list's lock. An allowed router already
// listed is left as it is, port included; an unknown one is added, and a refused one removed.
void UpdateRouterList(std::vector<model::ContactRouter>& list, const UserRouterLink& link) {
    auto it = std::find_if(list.begin(), list.end(), [&](const model::ContactRouter& r) {
        return GetText(reinterpret_cast<const uint8_t*>(r.m_szRouterIP), 0, 16) == link.routerIp;
    });
    if (it == list.end()) {
        // A refusal of an unlisted router has nothing to remove. With three listed, a fourth is
        // ignored until a refusal frees a place.
        if (!link.allowed || list.size() >= kMaxRoutersPerStream) return;
        model::ContactRouter r;
        r.m_nStreamID = static_cast<int32_t>(link.streamId);
        WideToGbk16(reinterpret_cast<uint8_t*>(r.m_szRouterIP), link.routerIp);
        r.m_nRouterPort = link.routerPort;
        r.m_saRouter = util::SockAddrFromText(link.routerIp, link.routerPort);
        r.m_bAllowed = link.allowed;
        WideToGbk16(reinterpret_cast<uint8_t*>(r.m_szSubscriberIP), link.subscriberIp);
        r.m_nSubscriberPort = link.subscriberPort;
        r.m_n64PusherID = link.pusherId;
        list.push_back(r);
    } else if (!link.allowed) {
        util::WriteLogF("UR not allowed, delete from routers %s", link.routerIp.c_str());
        list.erase(it);
    }
}

void UpdateContactRouter(model::ContactRecord& contact, const UserRouterLink& link) {
    std::lock_guard lock(contact.m_csRouters);
    UpdateRouterList(contact.m_vecRouters, link);
}

void UpdateContactRouter(TaskReceiver& receiver, const UserRouterLink& link) {
    std::lock_guard lock(receiver.m_csRouters);
    UpdateRouterList(receiver.m_vecRouters, link);
}

// Receiving end of OnUserRouterLink's push: a receiver names a router through which we may send to
// it. pusherId is the receiver, and an empty envelopeSenderId means the packet came directly. The
// same push is applied to the running call and to file sends.
void PushUserRouter(EngineRuntime& rt, int64_t pusherId, const uint8_t* d, size_t len, const std::string& envelopeSenderId,
                    const sockaddr_in& from) {
    if (len < UserRouterLink::kSize || pusherId <= 0) return;
    uint8_t p[UserRouterLink::kSize];
    // Unscrambling works in place, so it is done on a copy and the received packet stays as it
    // was.
    std::memcpy(p, d, sizeof(p));
    UserRouterLink::Unscramble(p, rt.Settings().routerPushPortConstant);
    auto link = UserRouterLink::Read(p, sizeof(p));
    if (!link) return;
    util::WriteLogF("PushUserRouter, m_nRouterPort=%d", link->routerPort);
    const bool relayed = !envelopeSenderId.empty();
    // For a relayed push, the sender id in the envelope must equal the pusher, or the push is
    // dropped.
    if (relayed && std::strtoll(envelopeSenderId.c_str(), nullptr, 10) != pusherId) return;
    const CallRouterHooks& call = rt.Wiring().callRouter;
    if (call.participants && call.editRouters) {
        for (const util::PeerLinkRecord& p : call.participants()) {
            if (p.m_n64ID != pusherId) continue;
            // As for files: only the participant itself, directly or through
            // a relay that named it, may say where its media go.
            if (relayed || SameEndpoint(from, p.m_saDirect))
                call.editRouters(pusherId, [&](std::vector<model::ContactRouter>& list) { UpdateRouterList(list, *link); });
            break;
        }
    }
    // Held for the whole walk, because receivers are edited inside tasks that the sweep could
    // otherwise free. Each receiver's m_csRouters is taken under it, so code holding m_csRouters
    // must not then take g_csSwp.
    std::lock_guard lock(g_csSwp);
    for (const auto& sp : g_swpTasks) {
        if (!sp) continue;
        TransferTask& t = *sp;
        // Only unfinished file sends matter here. Every such task with this receiver is updated,
        // not just the first, since each keeps its own router list.
        if (t.m_bClosed.load() || t.m_nKind != 1 || t.m_bAllFinished.load() || IsTaskTimedOut(t) || !t.m_bFile.load())
            continue;
        for (TaskReceiver& r : t.m_vecReceivers) {
            if (r.m_n64ContactID != pusherId) continue;
            // Only the receiver itself may change where its data goes: from
            // its direct address, or through a relay that named it.
            if (relayed || SameEndpoint(from, util::SockAddrFromText(r.m_strIP, r.m_nPort)))
                UpdateContactRouter(r, *link);
            break;
        }
    }
}

// Three of the hooks hold `rt` by reference, so the runtime must outlive the wiring that stores
// them.
void WireUserRouters(EngineRuntime& rt, EngineWiring& wiring) {
    DispatchHooks& h = wiring.dispatch;
    h.onSubscribeUserRouter = [&rt](uint8_t* d, size_t n, const sockaddr_in& from) { OnSubscribeUserRouter(rt, d, n, from); };
    h.onRelayUser = [&rt](uint8_t* d, size_t n, const sockaddr_in& from) { OnRelayUser(rt, d, n, from); };
    h.onUserRouterReply = [](uint8_t* d, size_t n, const sockaddr_in& from) { OnUserRouterReply(d, n, from); };
    h.onPushUserRouter = [&rt](int64_t pusher, uint8_t* d, size_t n, const std::string& sid, const sockaddr_in& from) {
        PushUserRouter(rt, pusher, d, n, sid, from);
    };
}

}  // namespace net
