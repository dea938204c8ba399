/*
 * Routes each received datagram by its first byte through a table of 256 handlers. A handler
 * checks the length, then gives the packet to a hook, forwards it to a local receiver, posts it to
 * the main window, or updates the peer's record and answers. It returns either a verdict, where
 * End stops the receive loop, or a drop reason that Dispatch counts. Relay envelopes call Dispatch
 * again for their content, with m_depth and m_envelopeSenderId describing the nesting. Transfer
 * slots are looked up under g_csSwp, and the server addresses are read under model::g_csGlobal.
 */
#include "net/dispatch.h"

#include <utility>

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include "model/globals.h"
#include "model/link_state.h"
#include "model/record_lists.h"
#include "model/session_state.h"
#include "net/engine.h"
#include "net/engine_runtime.h"
#include "net/heartbeat_thread.h"
#include "net/peer_addresses.h"
#include "net/session_key.h"
#include "platform/clock.h"
#include "util/json.h"
#include "util/log.h"
#include "util/peer_addr.h"
#include "util/session_globals.h"
#include "util/text.h"

namespace net {

// ---- LanHelloPacket ----

bool LanHelloPacket::Write(uint8_t* out) const {
    bool ok = hb.Write(out);
    // Clears all that follows the heartbeat part, so bytes no field covers go out as zero.
    std::memset(out + HeartbeatPacket::kSize, 0, kSize - HeartbeatPacket::kSize);
    // A negative PutText result makes the whole Write return false, though the port is still
    // written after it.
    ok &= PutText(out, kLocalIpOffset, 16, localIp) >= 0;
    PutU32(out, kLocalPortOffset, localPort);
    return ok;
}

std::optional<LanHelloPacket> LanHelloPacket::Read(const uint8_t* in, size_t len) {
    // kSize includes the embedded heartbeat, so this one test covers both parts and the
    // heartbeat's Read is used without its own check.
    if (len < kSize) return std::nullopt;
    LanHelloPacket p;
    p.hb = *HeartbeatPacket::Read(in, len);
    p.localIp = GetText(in, kLocalIpOffset, 16);
    p.localPort = GetU32(in, kLocalPortOffset);
    return p;
}

// The switch has no default, which lets the compiler warn about an enumerator without a text; a
// value outside the enumeration gets "?".
const char* to_string(DropReason r) {
    switch (r) {
    case DropReason::Ok: return "ok";
    case DropReason::UnknownType: return "unknown type";
    case DropReason::TooShort: return "too short";
    case DropReason::NotFromServer: return "not from a server";
    case DropReason::ForgedSource: return "forged source";
    case DropReason::RelayTooDeep: return "relay too deep";
    case DropReason::Unclaimed: return "unclaimed";
    case DropReason::CallStopped: return "call stopped";
    case DropReason::NoTask: return "no task";
    case DropReason::StaleAnswer: return "stale answer";
    case DropReason::StrayClose: return "stray close";
    }
    return "?";
}

// ---- Socket addresses ----

void WriteSockAddr(uint8_t* out, const sockaddr_in& sa) {
    // Lays out the 16 bytes of a sockaddr_in: family at 0, port at 2, address at 4, the rest zero.
    // Port and address are copied as they are, already in network byte order.
    std::memset(out, 0, 16);
    PutU16(out, 0, AF_INET);
    std::memcpy(out + 2, &sa.sin_port, 2);
    std::memcpy(out + 4, &sa.sin_addr, 4);
}

std::string SockAddrIp(const sockaddr_in& sa) {
    char buf[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &sa.sin_addr, buf, sizeof(buf));
    return buf;
}

// Gives the port in host byte order, unlike the field it reads.
int32_t SockAddrPort(const sockaddr_in& sa) { return ntohs(sa.sin_port); }

bool SameEndpoint(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

namespace {

// Sizes each handler needs before it reads anything.
constexpr size_t kMsgHeaderSize = 96;        // MsgDataPacket header
constexpr size_t kFileDataHeaderSize = 96;   // FileDataPacket header
constexpr size_t kFileControlSize = 352;     // FileControlPacket
constexpr size_t kFileControlAckSize = 16;   // FileControlAck
constexpr size_t kMediaHeaderSize = 104;     // MediaFragmentHeader
constexpr size_t kMediaAckSize = 24;         // MediaAck
constexpr size_t kSubscribeSize = 24;        // UserRouterSubscribe
constexpr size_t kSubscribeReplySize = 32;   // UserRouterReply
constexpr size_t kRouterLinkSize = 80;       // UserRouterLink
// Bounds the recursion between Dispatch and OnRelay: four envelopes inside each other are opened,
// a fifth is dropped as RelayTooDeep.
constexpr int kMaxRelayDepth = 4;

bool IsEndpointOf(const sockaddr_in& from, const std::string& ip, int32_t port) {
    // A server that is not set has an empty address or port 0 and must match no sender.
    if (ip.empty() || port <= 0) return false;
    return SameEndpoint(from, util::SockAddrFromText(ip, port));
}

// A PS server: the chosen one or any candidate of the list.
bool IsFromPsServer(const sockaddr_in& from) {
    // Held over the whole scan, since the candidate list may change under another thread.
    std::lock_guard lock(model::g_csGlobal);
    if (IsEndpointOf(from, model::AddressesUnderLock().g_strIPPS, model::AddressesUnderLock().g_nPortPS)) return true;
    for (const model::ServerEntry& s : model::AddressesUnderLock().g_vecPS)
        if (IsEndpointOf(from, s.m_strIP, s.m_nPort)) return true;
    return false;
}

// The eight address pairs of a heartbeat-layout packet: PS-, HS-, MS- and
// RS-seen (the PS-seen one as the direct address), then the four servers.
model::ContactRecord AddressesOf(const HeartbeatPacket& p) {
    model::ContactRecord rec;
    rec.m_n64ContactID = p.id;
    SetPeerAddressPairs(rec, p.seen, p.servers);
    return rec;
}

// The key block of a received link-detection packet: deciphered in place,
// parsed into the record when it passes the check. The contact and crowd
// members of the id take the key and the packet's addresses too: the main
// window's heartbeat handler cannot read the deciphered copy again, and until
// the first heartbeat a linked contact without them could not be sent to.
void TakeKeyFromBlock(HeartbeatPacket& p, model::ContactRecord& record, bool throughHs) {
    std::string text = DecipherKeyBlock(p.keyBlock);
    // When the check fails, neither the key nor the packet's addresses are stored for the contact,
    // and the record keeps only what the caller had put in.
    if (!CheckKeyBlock(text, p.keyCrc)) return;
    // Fills the record's m_anSessionKey, which the next line then stores for the contact, so the
    // parse has to come first.
    util::ParseJsonIntArray(record, text);
    model::SetPeerSessionKey(p.id, record.m_anSessionKey);
    model::SetPeerServerAddresses(p.id, AddressesOf(p), throughHs);
}

}  // namespace

Dispatcher::Dispatcher(EngineRuntime& rt, SendFn send, Endpoints ends, const DispatchHooks& hooks)
    : m_rt(rt), m_send(std::move(send)), m_ends(ends), m_hooks(hooks) {
    // Every byte value gets a handler before the known types replace theirs, so Dispatch can call
    // through the table without a null test.
    m_table.fill(&Dispatcher::Unknown);
    // An int counter, because a uint8_t would wrap from 255 to 0 and the loop would not end.
    for (int t = 0; t < 256; ++t) {
        if (IsMessageDataType(static_cast<uint8_t>(t))) m_table[t] = &Dispatcher::OnMessageData;
        if (IsMessageAckType(static_cast<uint8_t>(t))) m_table[t] = &Dispatcher::OnMessageAck;
    }
    m_table[TYPE_FILE] = &Dispatcher::OnFileData;
    // File data and its answers share one handler: both only get the sender's address written in
    // and go on to the file side.
    m_table[TYPE_FILEACK] = &Dispatcher::OnFileData;
    m_table[TYPE_FILECONTROL] = &Dispatcher::OnFileControl;
    m_table[TYPE_FILECONTROLACK] = &Dispatcher::OnFileControlAck;
    m_table[TYPE_HEARTBEAT] = &Dispatcher::OnHeartbeat;
    m_table[TYPE_LANHELLO] = &Dispatcher::OnLanHello;
    m_table[TYPE_VIDEO] = &Dispatcher::OnMedia;
    m_table[TYPE_AUDIO] = &Dispatcher::OnMedia;
    m_table[TYPE_VIDEOREPORT] = &Dispatcher::OnMediaReport;
    m_table[TYPE_AUDIOREPORT] = &Dispatcher::OnMediaReport;
    m_table[TYPE_HOLEPUNCHINGREQUEST] = &Dispatcher::OnHolePunching;
    m_table[TYPE_HEARTBEATSERVER] = &Dispatcher::OnHsEnvelope;
    m_table[TYPE_RELAYSERVER_MS] = &Dispatcher::OnRelay;
    m_table[TYPE_RELAYSERVER] = &Dispatcher::OnRelay;
    m_table[TYPE_LINKDETECTDIRECTLY] = &Dispatcher::OnLinkDetect;
    m_table[TYPE_LINKDETECTDIRECTLYREPLY] = &Dispatcher::OnLinkDetectReply;
    m_table[TYPE_CLOSETHREAD] = &Dispatcher::OnClose;
    m_table[TYPE_RELAYUSER] = &Dispatcher::OnRelayUser;
    m_table[TYPE_SUBSCRIBEUSERROUTER] = &Dispatcher::OnSubscribe;
    m_table[TYPE_USERROUTERREPLY] = &Dispatcher::OnSubscribeReply;
    m_table[TYPE_PUSHUSERROUTER] = &Dispatcher::OnPush;
    m_table[TYPE_ADDRESSPROBEREPLY] = &Dispatcher::OnProbeReply;
    // 0, 1, 31, 43, 159 and the template byte stay unhandled at the top level.
}

Dispatcher::Verdict Dispatcher::Dispatch(uint8_t* data, size_t len, const sockaddr_in& from) {
    // An empty datagram has no type byte to look up; it is ignored without being counted as
    // dropped.
    if (len == 0) return Verdict::Continue;
    Outcome o = (this->*m_table[data[0]])(data, len, from);
    // During a read the end-of-data call waits for EndRead, so many file pieces cause one call.
    // Outside a read it follows each outermost datagram; the content of an envelope has m_depth
    // above 0 and leaves it to the envelope's own Dispatch.
    if (!m_reading && m_depth == 0) EndRead();
    if (o) return *o;
    // A dropped datagram never stops the loop. For an envelope the drop is counted once, by the
    // inner Dispatch, which then returns Continue to OnRelay.
    ++m_dropped[static_cast<size_t>(o.error())];
    return Verdict::Continue;
}

void Dispatcher::EndRead() {
    m_reading = false;
    // Reads and clears the flag in one step, so the hook runs only if file data was handed over
    // since the last call.
    if (!std::exchange(m_fileHanded, false)) return;
    if (m_hooks.onFileDataEnd) m_hooks.onFileDataEnd();
}

// An unusable address returns false without a log line; a failed send, or no send function at all,
// is logged with the trace name.
bool Dispatcher::Send(const uint8_t* data, size_t len, const sockaddr_in& to, const char* trace) {
    if (!util::IsValidSockAddr(to)) return false;
    bool ok = m_send && m_send(data, len, to);
    if (!ok) util::WriteLogF("%s socket error %d", trace, errno);
    return ok;
}

// The address routines mark a contact online without the window knowing:
// its heartbeats then find it online already and the list would keep
// showing it offline. A contact linked just now knows my status only from
// its login list: it gets my heartbeat at once, not a cycle later.
void Dispatcher::OnContactLinkChange(const model::ContactLinkChange& change, int64_t id) {
    // The two flags are handled separately: coming online tells the window, being linked sends the
    // heartbeat, and one change may do both.
    if (change.cameOnline) platform::PostToMainWindow(platform::WM_CONTACTLINKED, platform::MakePayload<int64_t>(id));
    if (change.cameLinked)
        SendHeartbeatNow(m_rt, id, [this](const uint8_t* d, size_t n, const sockaddr_in& to) {
            return Send(d, n, to, "ThreadHeartBeat");
        });
}

Dispatcher::Outcome Dispatcher::Unknown(uint8_t*, size_t, const sockaddr_in&) {
    return util::Fail(DropReason::UnknownType);
}

uint64_t Dispatcher::Dropped() const {
    uint64_t n = 0;
    for (size_t i = 1; i < kDropReasonCount; ++i) n += m_dropped[i];
    return n;
}

Dispatcher::Outcome Dispatcher::OnMessageData(uint8_t* d, size_t len, const sockaddr_in& from) {
    if (len < kMsgHeaderSize) return util::Fail(DropReason::TooShort);
    if (!m_hooks.onMessagePiece) return util::Fail(DropReason::Unclaimed);
    // The hook runs with the pool lock held, so the slots it works on cannot change meanwhile.
    std::lock_guard lock(g_csSwp);
    m_hooks.onMessagePiece(d, len, from);
    return Verdict::Continue;
}

Dispatcher::Outcome Dispatcher::OnMessageAck(uint8_t* d, size_t len, const sockaddr_in& from) {
    if (len < kMsgHeaderSize) return util::Fail(DropReason::TooShort);
    // Bytes 4 to 7 name our own slot, which finds the task; bytes 8 to 11 carry the peer's slot,
    // which is remembered in the task.
    int32_t slot = GetI32(d, 4);
    uint32_t peerSlot = GetU32(d, 8);
    {
        std::lock_guard lock(g_csSwp);
        TransferTask* task = TaskAt(slot);
        // An answer may arrive after its task has ended; it is dropped, and onMessageAckDone is
        // not called for it.
        if (!task) return util::Fail(DropReason::NoTask);
        // Set before the hook runs, so the hook already sees the peer's slot in the task.
        task->m_nPeerSlot = peerSlot;
        if (m_hooks.onMessageAck) m_hooks.onMessageAck(*task, d, len, from);
    }
    // Called after the inner block has let the pool lock go, so this hook may do work that must
    // not happen under it.
    if (m_hooks.onMessageAckDone) m_hooks.onMessageAckDone();
    return Verdict::Continue;
}

Dispatcher::Outcome Dispatcher::OnFileData(uint8_t* d, size_t len, const sockaddr_in& from) {
    if (len < kFileDataHeaderSize) return util::Fail(DropReason::TooShort);
    // Overwrites bytes 16 to 31 of the header with the real sender. The file side gets the packet
    // from us and could not learn the source otherwise, and whatever the peer wrote there is lost.
    WriteSockAddr(d + 16, from);
    if (m_hooks.onFileData) {
        // With a hook the piece is handed over directly; without one it travels over the socket to
        // the file receiver's endpoint. Both roads cut it at kFileForwardMax.
        m_hooks.onFileData(d, std::min(len, kFileForwardMax));
        // Makes the next EndRead call onFileDataEnd.
        m_fileHanded = true;
        return Verdict::Continue;
    }
    Send(d, std::min(len, kFileForwardMax), m_ends.fileReceiver, "TYPE_FILE");
    return Verdict::Continue;
}

Dispatcher::Outcome Dispatcher::OnFileControl(uint8_t* d, size_t len, const sockaddr_in& from) {
    if (len < kFileControlSize) return util::Fail(DropReason::TooShort);
    if (!m_hooks.onFileControl) return util::Fail(DropReason::Unclaimed);
    // The pool lock is held for every slot lookup, also here.
    std::lock_guard lock(g_csSwp);
    m_hooks.onFileControl(d, len, from);
    return Verdict::Continue;
}

Dispatcher::Outcome Dispatcher::OnFileControlAck(uint8_t* d, size_t len, const sockaddr_in& from) {
    if (len < kFileControlAckSize) return util::Fail(DropReason::TooShort);
    // The slot has 16 bits here, against 32 in a message answer, and is signed: the bytes FF FF
    // become -1 and not 65535.
    int16_t slot = static_cast<int16_t>(GetU16(d, 4));
    std::lock_guard lock(g_csSwp);
    TransferTask* task = TaskAt(slot);
    if (!task) return util::Fail(DropReason::NoTask);
    if (!m_hooks.onFileControlAck) return util::Fail(DropReason::Unclaimed);
    m_hooks.onFileControlAck(*task, d, len);
    return Verdict::Continue;
}

Dispatcher::Outcome Dispatcher::OnHeartbeat(uint8_t* d, size_t len, const sockaddr_in& from) {
    auto p = HeartbeatPacket::Read(d, len);
    if (!p) return util::Fail(DropReason::TooShort);
    // The packet is copied into a payload of its own, because the receive buffer is reused for the
    // next read. The last argument is 0 here and 1 for packets taken out of an HS envelope.
    platform::PostToMainWindow(platform::WM_HEARTBEATRECEIVED, platform::MakePayload<HeartbeatPacket>(*p), 0, 0);
    return Verdict::Continue;
}

Dispatcher::Outcome Dispatcher::OnLanHello(uint8_t* d, size_t len, const sockaddr_in& from) {
    auto p = LanHelloPacket::Read(d, len);
    if (!p) return util::Fail(DropReason::TooShort);
    // A hello speaks for the host it names: it must come from that local
    // address, a private one, else any host could put itself into the LAN
    // user list under an address of its choice.
    if (SockAddrIp(from) != p->localIp || !model::IsPrivateIPv4(p->localIp))
        return util::Fail(DropReason::ForgedSource);
    platform::PostToMainWindow(platform::WM_LANHELLORECEIVED, platform::MakePayload<LanHelloPacket>(*p), 0, 0);
    return Verdict::Continue;
}

Dispatcher::Outcome Dispatcher::OnMedia(uint8_t* d, size_t len, const sockaddr_in& from) {
    if (len < kMediaHeaderSize) return util::Fail(DropReason::TooShort);
    // Pieces still arriving after a call was stopped end here and no longer reach the players.
    if (m_rt.State().g_bAvStopped.load()) return util::Fail(DropReason::CallStopped);
    // Puts the sender's address into bytes 40 to 55, inside the 104-byte header that was checked
    // above, since the player sees only us as the source.
    WriteSockAddr(d + 40, from);
    bool video = d[0] == TYPE_VIDEO;
    Send(d, std::min(len, kMediaForwardMax), video ? m_ends.videoPlayer : m_ends.audioPlayer,
         video ? "video recv" : "audio recv");
    return Verdict::Continue;
}

Dispatcher::Outcome Dispatcher::OnMediaReport(uint8_t* d, size_t len, const sockaddr_in& from) {
    if (len < kMediaAckSize) return util::Fail(DropReason::TooShort);
    if (m_rt.State().g_bAvStopped.load()) return util::Fail(DropReason::CallStopped);
    if (!m_hooks.onAvReport) return util::Fail(DropReason::Unclaimed);
    // Passes on the type byte, the 64-bit field at 8 and the 32-bit field at 16; these end at byte
    // 20, within the 24 checked.
    m_hooks.onAvReport(d[0], GetI64(d, 8), GetU32(d, 16));
    return Verdict::Continue;
}

Dispatcher::Outcome Dispatcher::OnHolePunching(uint8_t* d, size_t len, const sockaddr_in& from) {
    auto h = RelayHeader::Read(d, len);
    // Only a PS server delivers hole-punching requests; anything else could
    // log us out or make us answer to an address of the sender's choice.
    if (!h) return util::Fail(DropReason::TooShort);
    if (!IsFromPsServer(from)) return util::Fail(DropReason::NotFromServer);
    int64_t requester = std::strtoll(h->senderId.c_str(), nullptr, 10);
    int64_t me = model::Session().g_n64UserID;
    // strtoll gives 0 for an id without digits, and our own id may be 0 as well. Without the
    // second test those two would match and end the loop as a duplicate login.
    if (requester == me && me != 0) {
        platform::PostToMainWindow(platform::WM_DUPLICATELOGIN);
        return Verdict::End;
    }
    LinkDetectReply r;
    r.type = TYPE_LINKDETECTDIRECTLYREPLY;
    r.id = me;
    // Echoes the number the request carried, so that the requester can match the answer to its
    // probe.
    r.seq = h->extra;
    uint8_t out[LinkDetectReply::kSize];
    r.Write(out);
    // The answer goes to the address named in the request, because the datagram itself came from
    // the PS server.
    Send(out, sizeof(out), util::SockAddrFromText(h->senderIp, h->senderPort), "TYPE_HOLEPUNCHINGREQUEST");
    // The PS server saw the requester at this address, and its probe has
    // just opened its side of the road towards us.
    OnContactLinkChange(model::UpdatePeerAddress(requester, h->senderIp, h->senderPort), requester);
    // Holds just the id and the address seen by the server; no key is read from a hole-punching
    // request.
    model::ContactRecord rec;
    rec.m_n64ContactID = requester;
    rec.m_strIP = h->senderIp;
    rec.m_nPort = h->senderPort;
    model::ReplaceStrangerIn(rec);
    return Verdict::Continue;
}

Dispatcher::Outcome Dispatcher::OnHsEnvelope(uint8_t* d, size_t len, const sockaddr_in& from) {
    auto env = HsEnvelope::Read(d, len);
    if (!env) return util::Fail(DropReason::TooShort);
    // The inner type chooses among three cases: a link detection is stored and answered through
    // the HS, a reply to ours marks the link as answered, and anything else is treated as a
    // heartbeat.
    uint8_t innerType = env->inner[0];
    if (innerType == TYPE_LINKDETECTSERVERRELAY) {
        util::WriteLog("MsgEngine TYPE_HEARTBEATSERVER::TYPE_LINKDETECTSERVERRELAY");
        // Works on a copy, because TakeKeyFromBlock deciphers the key block in place; the same
        // copy is later posted to the main window.
        HeartbeatPacket p = *HeartbeatPacket::Read(env->inner.data(), env->inner.size());
        // Key and addresses first: the record is sendable the moment it is linked.
        model::ContactRecord rec = AddressesOf(p);
        rec.m_nLinkMode = 1;
        TakeKeyFromBlock(p, rec, true);
        // The change is only remembered here and acted on after the reply has been sent.
        const model::ContactLinkChange change = model::MarkLinkAnswered(1, 0, p.id, 1);
        model::ReplaceStrangerIn(rec);

        std::string myHsIp;
        int32_t myHsPort;
        {
            // Copies the address pair out under the lock, so that it matches and the lock is free
            // again before anything is sent.
            std::lock_guard lock(model::g_csGlobal);
            myHsIp = model::AddressesUnderLock().g_strIPExternalHS;
            myHsPort = model::AddressesUnderLock().g_nPortExternalHS;
        }
        // Addressed to the envelope's sender but sent to the HS named in the envelope, which is
        // the way back for a peer that may not be reachable directly.
        HsEnvelope reply = InitHsEnvelopeTo(env->header.senderId, env->header.senderIp, env->header.senderPort,
                                            myHsIp, myHsPort);
        LinkDetectReply r;
        r.type = TYPE_LINKDETECTSERVERRELAYREPLY;
        r.id = model::Session().g_n64UserID;
        // The detection's number comes back unchanged; the other side hands it to MarkLinkAnswered
        // to find the probe it belongs to.
        r.seq = p.seq;
        r.Write(reply.inner.data());
        uint8_t out[HsEnvelope::kSize];
        // If the envelope cannot be written nothing is sent, but the link stays marked and the
        // main window still gets the packet.
        if (reply.Write(out))
            Send(out, sizeof(out), util::SockAddrFromText(env->hsIp, env->hsPort), "TYPE_HEARTBEATSERVER");
        util::WriteLogF("MsgEngine TYPE_HEARTBEATSERVER:TYPE_LINKDETECTSERVERRELAY, response to iphs:%s, porths:%d",
                        env->hsIp.c_str(), env->hsPort);
        platform::PostToMainWindow(platform::WM_HEARTBEATRECEIVED, platform::MakePayload<HeartbeatPacket>(p), 0, 1);
        // Our answer goes first.
        OnContactLinkChange(change, p.id);
    } else if (innerType == TYPE_LINKDETECTSERVERRELAYREPLY) {
        auto r = LinkDetectReply::Read(env->inner.data(), env->inner.size());
        // The last argument is 1 for an answer that came through an HS, while OnLinkDetectReply
        // passes 0 for a direct one.
        OnContactLinkChange(model::MarkLinkAnswered(0, static_cast<int32_t>(r->seq), r->id, 1), r->id);
    } else {
        auto p = HeartbeatPacket::Read(env->inner.data(), env->inner.size());
        platform::PostToMainWindow(platform::WM_HEARTBEATRECEIVED, platform::MakePayload<HeartbeatPacket>(*p), 0, 1);
    }
    return Verdict::Continue;
}

Dispatcher::Outcome Dispatcher::OnRelay(uint8_t* d, size_t len, const sockaddr_in& from) {
    // The content must have at least one byte, its type, so a bare header is too short.
    if (len <= RelayHeader::kSize) return util::Fail(DropReason::TooShort);
    if (m_depth >= kMaxRelayDepth) return util::Fail(DropReason::RelayTooDeep);
    // The inner datagram is dispatched as if it had come back over loopback
    // from our own socket; the envelope's sender id travels with it.
    size_t innerLen = std::min(len - RelayHeader::kSize, kRelayInnerMax);
    // Kept aside because envelopes may be nested: the content sees the id of its nearest envelope,
    // and the outer one's id is back once the inner Dispatch returns.
    std::string saved = std::move(m_envelopeSenderId);
    m_envelopeSenderId = GetText(d, RelayHeader::kSenderIdOffset, RelayHeader::kIdSize);
    ++m_depth;
    // The verdict is passed up, so an End from the content ends the receive loop just as it would
    // at the top level.
    Verdict v = Dispatch(d + RelayHeader::kSize, innerLen, m_ends.self);
    --m_depth;
    m_envelopeSenderId = std::move(saved);
    return v;
}

Dispatcher::Outcome Dispatcher::OnLinkDetect(uint8_t* d, size_t len, const sockaddr_in& from) {
    auto p = HeartbeatPacket::Read(d, len);
    if (!p) return util::Fail(DropReason::TooShort);
    std::string ip = SockAddrIp(from);
    int32_t port = SockAddrPort(from);
    // Starts with the address the datagram really came from; TakeKeyFromBlock adds the session key
    // if the key block passes its check.
    model::ContactRecord rec;
    rec.m_n64ContactID = p->id;
    rec.m_strIP = ip;
    rec.m_nPort = port;
    // Key and addresses first: the record is sendable the moment it is linked.
    TakeKeyFromBlock(*p, rec, false);
    // Remembered until the reply is out, so the peer gets our answer before the heartbeat that
    // OnContactLinkChange may send.
    const model::ContactLinkChange change = model::UpdatePeerAddress(p->id, ip, port);
    model::ReplaceStrangerIn(rec);
    platform::PostToMainWindow(platform::WM_HEARTBEATRECEIVED, platform::MakePayload<HeartbeatPacket>(*p), 0, 0);
    LinkDetectReply r;
    r.type = TYPE_LINKDETECTDIRECTLYREPLY;
    r.id = model::Session().g_n64UserID;
    r.seq = p->seq;
    uint8_t out[LinkDetectReply::kSize];
    r.Write(out);
    // Goes back to the source of the datagram rather than to an address inside it, since that road
    // has just been shown to work in the other direction.
    Send(out, sizeof(out), from, "TYPE_LINKDETECTDIRECTLY");
    OnContactLinkChange(change, p->id);
    return Verdict::Continue;
}

Dispatcher::Outcome Dispatcher::OnLinkDetectReply(uint8_t* d, size_t len, const sockaddr_in& from) {
    auto r = LinkDetectReply::Read(d, len);
    if (!r) return util::Fail(DropReason::TooShort);
    model::ContactLinkChange change = model::MarkLinkAnswered(0, static_cast<int32_t>(r->seq), r->id, 0);
    // Merges both changes, so a reply that marks the link and also brings a new address leads to
    // one call of OnContactLinkChange and at most one heartbeat.
    change |= model::UpdatePeerAddress(r->id, SockAddrIp(from), SockAddrPort(from));
    OnContactLinkChange(change, r->id);
    return Verdict::Continue;
}

// Ends the loop only when the stop signal is raised and the sender is exactly 127.0.0.1. The
// address is converted with ntohl because INADDR_LOOPBACK is in host byte order.
Dispatcher::Outcome Dispatcher::OnClose(uint8_t*, size_t, const sockaddr_in& from) {
    util::WriteLog("MsgEngine TYPE_CLOSETHREAD");
    // Only our own wake-up at exit ends the loop: a one-byte datagram from
    // anywhere else must not stop the engine.
    if (!platform::AppStop().IsRaised() || ntohl(from.sin_addr.s_addr) != INADDR_LOOPBACK)
        return util::Fail(DropReason::StrayClose);
    util::WriteLog("app will close, exit from ThreadMsgEngine");
    return Verdict::End;
}

Dispatcher::Outcome Dispatcher::OnRelayUser(uint8_t* d, size_t len, const sockaddr_in& from) {
    if (len <= RelayHeader::kSize) return util::Fail(DropReason::TooShort);
    if (!m_hooks.onRelayUser) return util::Fail(DropReason::Unclaimed);
    // Hands over the whole datagram with its relay header, unlike OnRelay, which unwraps it and
    // dispatches the content.
    m_hooks.onRelayUser(d, len, from);
    return Verdict::Continue;
}

Dispatcher::Outcome Dispatcher::OnSubscribe(uint8_t* d, size_t len, const sockaddr_in& from) {
    if (len < kSubscribeSize) return util::Fail(DropReason::TooShort);
    if (!m_hooks.onSubscribeUserRouter) return util::Fail(DropReason::Unclaimed);
    // Called without the pool lock, as are the other user-router hooks, so they have to guard
    // their own data.
    m_hooks.onSubscribeUserRouter(d, len, from);
    return Verdict::Continue;
}

Dispatcher::Outcome Dispatcher::OnSubscribeReply(uint8_t* d, size_t len, const sockaddr_in& from) {
    if (len < kSubscribeReplySize) return util::Fail(DropReason::TooShort);
    if (!m_hooks.onUserRouterReply) return util::Fail(DropReason::Unclaimed);
    m_hooks.onUserRouterReply(d, len, from);
    return Verdict::Continue;
}

Dispatcher::Outcome Dispatcher::OnPush(uint8_t* d, size_t len, const sockaddr_in& from) {
    if (len < kRouterLinkSize) return util::Fail(DropReason::TooShort);
    if (!m_hooks.onPushUserRouter) return util::Fail(DropReason::Unclaimed);
    // The 64-bit id at 72 ends exactly at byte 80, the least length accepted. The envelope's
    // sender id goes along because after unwrapping the from address no longer names the real
    // sender.
    m_hooks.onPushUserRouter(GetI64(d, 72), d, len, m_envelopeSenderId, from);
    return Verdict::Continue;
}

Dispatcher::Outcome Dispatcher::OnProbeReply(uint8_t* d, size_t len, const sockaddr_in& from) {
    auto r = AddressProbeReply::Read(d, len, m_rt.Settings().probeAddressOffset);
    if (!r) return util::Fail(DropReason::TooShort);
    EngineState& e = m_rt.State();
    // Only the answer to the current probe counts; one for an earlier number comes too late to
    // prove that the link still works.
    if (r->seq != e.g_nKeepAliveSeq.load()) return util::Fail(DropReason::StaleAnswer);
    std::string psIp, extIp;
    int32_t psPort, extPort;
    bool fromServer;
    {
        // Everything is read in one hold of the lock, so each address matches its port and the
        // sender is judged against the same set of servers.
        std::lock_guard lock(model::g_csGlobal);
        psIp = model::AddressesUnderLock().g_strIPPS;
        psPort = model::AddressesUnderLock().g_nPortPS;
        extIp = model::AddressesUnderLock().g_strIPExternal;
        extPort = model::AddressesUnderLock().g_nPortExternal;
        fromServer = IsEndpointOf(from, model::AddressesUnderLock().g_strIPPS, model::AddressesUnderLock().g_nPortPS) ||
                     IsEndpointOf(from, model::AddressesUnderLock().g_strIPHS, model::AddressesUnderLock().g_nPortHS) ||
                     IsEndpointOf(from, model::AddressesUnderLock().g_strIPMS, model::AddressesUnderLock().g_nPortMS) ||
                     IsEndpointOf(from, model::AddressesUnderLock().g_strIPRS, model::AddressesUnderLock().g_nPortRS);
    }
    // Only our own servers keep the link alive, and only the chosen PS
    // itself may tell us that our address changed.
    if (!fromServer) return util::Fail(DropReason::NotFromServer);
    // Any of the four servers refreshes this time, so it is set before the test that lets only the
    // PS go on.
    e.g_n64LastServerAnswerTime = model::Now();
    // An answer from another server, or one naming a different server port, has done its part with
    // the time above and must not touch the external address.
    if (r->serverPort != psPort || !IsEndpointOf(from, psIp, psPort)) return Verdict::Continue;
    // A new port alone is enough: 5000 stored and 5001 reported posts the notice and ends the
    // receive loop.
    if (r->ip != extIp || r->port != extPort) {
        util::WriteLogF("KeepServerLinkAlive, PS, external ip changed from %s to %s, port changed from %d to %d",
                        extIp.c_str(), r->ip.c_str(), extPort, r->port);
        platform::PostToMainWindow(platform::WM_EXTERNALADDRCHANGED);
        return Verdict::End;
    }
    return Verdict::Continue;
}

}  // namespace net
