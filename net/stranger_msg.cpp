/*
 * Carries one message to a user with whom no link exists yet. SendMsgToStranger fills the payload,
 * registers the target in the shared list of strangers, and lets DetectLink send probes in up to
 * three phases while it watches that list for the link. The linked record then becomes the
 * receiver of an optional portrait and of the message itself. Wherever the target is offline, no
 * link comes up or the send is refused, the request goes down the offline road instead. The work
 * pauses between probes, so ThreadSendMsgToStranger gives it a thread of its own.
 */
#include "net/stranger_msg.h"

#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

#include "model/globals.h"
#include "model/portraits.h"
#include "model/record_lists.h"
#include "net/engine_runtime.h"
#include "net/file_transfer.h"
#include "net/msg_sender.h"
#include "net/peer_addresses.h"
#include "net/peer_io.h"
#include "net/session_key.h"
#include "platform/clock.h"
#include "platform/message_queue.h"
#include "platform/thread.h"
#include "util/log.h"
#include "util/session_globals.h"

namespace net {

namespace {

constexpr int64_t kPortraitMax = 512000;

// Length of the UTF-8 text without its last character.
size_t DropLastChar(const std::string& s) {
    // Steps back over UTF-8 continuation bytes (10xxxxxx) to the lead byte, so no half character
    // is left. For "a€" (1 + 3 bytes) n goes 3, 2, 1 and stops at the lead byte: the length
    // returned is 1.
    size_t n = s.size();
    if (n == 0) return 0;
    --n;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return n;
}

void SendToStranger(EngineRuntime& rt, const uint8_t* d, size_t n, const std::string& ip, int32_t port) {
    if (!SendToPeer(rt, d, n, ip, port)) util::WriteLogF("ThreadSendMsgToStranger socket error %d", errno);
}

// The default road posts a copy of the request, because the main window handles it later, when the
// caller's request may be gone.
void TakeOfflineRoad(const StrangerRequest& req, const StrangerHooks& hooks) {
    if (hooks.sendOffline)
        hooks.sendOffline(req);
    else
        platform::PostMessage(platform::Windows().g_hMainWnd.load(), platform::WM_STRANGEROFFLINEMSG,
                              std::make_unique<StrangerRequest>(req), 0, 0);
}

// An empty path, a missing file and anything but a regular file give -1, which the caller's size
// range rejects together with an empty file.
int64_t FileSize(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return st.st_size;
}

model::ContactRecord StrangerRecord(const StrangerRequest& req, uint32_t round) {
    model::ContactRecord r;
    r.m_n64ContactID = req.targetId;
    r.m_nLinkRound = static_cast<int32_t>(round);
    // The first four pairs are the target as its servers see it, the next four are those servers,
    // in the same order.
    SetPeerAddressPairs(r, req.addrs, req.addrs + 4);
    std::copy(req.targetKey, req.targetKey + 4, r.m_anSessionKey);
    model::SyncAddressTexts(r);
    return r;
}

// The last pause of a detection, whichever phase linked: the answers still
// on their way settle the road (direct or through the servers) the message takes.
bool ConfirmLink(const PeerTimings& tm, int64_t target) {
    // PauseOrStop returns true when the thread has to stop, and a stop counts as no link.
    if (platform::PauseOrStop(tm.linkPhaseMs)) return false;
    return model::IsStrangerOutLinked(target) != 0;
}

// The three phases of the private link detection. True once linked.
bool DetectLink(EngineRuntime& rt, const StrangerRequest& req, HeartbeatPacket& packet) {
    const PeerTimings tm = rt.Settings().peer;
    std::string ext, extHS;
    int32_t extPort, extPortHS;
    {
        // The addresses are copied out so that the global lock is not held through the sends and
        // pauses below, which would block the other threads.
        std::lock_guard lock(model::g_csGlobal);
        ext = model::AddressesUnderLock().g_strIPExternal;
        extPort = model::AddressesUnderLock().g_nPortExternal;
        extHS = model::AddressesUnderLock().g_strIPExternalHS;
        extPortHS = model::AddressesUnderLock().g_nPortExternalHS;
    }
    const AddrPort& seen = req.addrs[0];
    const AddrPort& seenHS = req.addrs[1];
    const AddrPort& ps = req.addrs[4];
    const AddrPort& hs = req.addrs[5];
    uint8_t hb[HeartbeatPacket::kSize];

    packet.type = TYPE_LINKDETECTDIRECTLY;
    // These bytes serve phase 0 and phase 1 alike; the packet's type changes only afterwards, for
    // the relay.
    packet.Write(hb);
    for (int i = 0; i < 5; ++i) {
        SendToStranger(rt, hb, sizeof(hb), seen.ip, seen.port);
        util::WriteLogF("ThreadSendMsgToStranger, PHASE 0, TRY DIRECTLY LINK, ip:%s, port:%d", seen.ip.c_str(), seen.port);
        if (platform::PauseOrStop(tm.linkPassMs)) return false;
    }
    if (platform::PauseOrStop(tm.linkPhaseMs)) return false;
    // The link state is read from the record that SendMsgToStranger registered before the
    // detection; nothing in this function sets it.
    if (model::IsStrangerOutLinked(req.targetId)) return ConfirmLink(tm, req.targetId);

    RelayHeader h;
    h.type = TYPE_HOLEPUNCHINGSERVER;
    h.senderId = model::UserIdText();
    h.receiverId = std::to_string(req.targetId);
    h.receiverIp = seen.ip;
    h.receiverPort = static_cast<uint16_t>(seen.port);
    h.senderIp = ext;
    h.senderPort = static_cast<uint16_t>(extPort);
    // The request carries the same sequence number as the heartbeats and as the link round of the
    // registered record.
    h.extra = packet.seq;
    uint8_t request[RelayHeader::kSize];
    bool requestOk = h.Write(request);
    for (int i = 0; i < 5; ++i) {
        // A header that could not be written is not sent, but the phase still runs with the direct
        // heartbeats.
        if (requestOk) SendToStranger(rt, request, sizeof(request), ps.ip, ps.port);
        // The heartbeat goes along with every request: a packet sent outwards opens the way
        // through an own NAT for packets coming back from that address.
        SendToStranger(rt, hb, sizeof(hb), seen.ip, seen.port);
        util::WriteLogF("ThreadSendMsgToStranger, PHASE 1, TRY PUNCHING HOLE LINK, psip:%s, psport:%d, ip:%s, port:%d",
                        ps.ip.c_str(), ps.port, seen.ip.c_str(), seen.port);
        if (platform::PauseOrStop(tm.linkPassMs)) return false;
    }
    if (platform::PauseOrStop(tm.linkPhaseMs)) return false;
    if (model::IsStrangerOutLinked(req.targetId)) return ConfirmLink(tm, req.targetId);

    packet.type = TYPE_LINKDETECTSERVERRELAY;
    // The relay phase wraps the heartbeat in an envelope that goes to the HS server and names the
    // target's address as that server sees it.
    HsEnvelope env = InitHsEnvelopeTo(std::to_string(req.targetId), seenHS.ip, seenHS.port, extHS, extPortHS);
    packet.Write(env.inner.data());
    uint8_t out[HsEnvelope::kSize];
    bool envOk = env.Write(out);
    for (int i = 0; i < 5; ++i) {
        if (envOk) SendToStranger(rt, out, sizeof(out), hs.ip, hs.port);
        util::WriteLogF("ThreadSendMsgToStranger, PHASE 2, TRY SERVER RELAY LINK, hsip:%s, hsport:%d, iphs:%s, porths:%d",
                        hs.ip.c_str(), hs.port, seenHS.ip.c_str(), seenHS.port);
        if (platform::PauseOrStop(tm.linkPassMs)) return false;
    }
    // No phase pause stands before this, since ConfirmLink begins with the same pause and then
    // looks at the link for the last time.
    return ConfirmLink(tm, req.targetId);
}

void SendPortrait(EngineRuntime& rt, const std::string& path, int64_t size, const model::ContactRecord& to,
                  const StrangerHooks& hooks) {
    // Without a hook the portrait goes through SendPortraitFile, and this function takes no pool
    // slot.
    if (!hooks.sendFiles) {
        if (auto st = SendPortraitFile(rt, to, path); !st)
            util::WriteLogF("portrait not sent: %s", to_string(st.error()));
        return;
    }
    uint16_t slot = 0;
    // With all slots taken the portrait is dropped silently; the message does not depend on it.
    if (!AllocTransferTask(slot, 1)) return;
    TransferTask* task;
    {
        // The task is already visible in the pool, so it is filled under the pool lock, where
        // sweeps and other readers cannot see it half done.
        std::lock_guard lock(g_csSwp);
        task = TaskAt(slot);
        FileEntry f;
        f.m_strFullPath = path;
        f.m_n64Size = size;
        // The receiver stores a portrait under its relative name, so it gets
        // the bare file name rather than none.
        size_t cut = path.find_last_of('/');
        f.m_strRelName = cut == std::string::npos ? path : path.substr(cut + 1);
        task->m_vecFiles.push_back(f);
        task->m_n64TotalBytes = size;
        task->m_bPortrait = 1;
        if (!AddReceiver(*task, to)) {
            // Closing is what lets a later sweep free the slot again.
            SetCloseFlag(*task);
            return;
        }
    }
    // A task is freed only after it has been closed for 91 s, so it outlives this run.
    if (auto st = hooks.sendFiles(*task); !st) util::WriteLogF("portrait not sent: %s", to_string(st.error()));
}

}  // namespace

void PutTextCut(uint8_t* p, size_t off, size_t size, const std::string& utf8) {
    // A negative result from PutText means the text did not fit, so it is tried again one
    // character shorter. When nothing is left, the field is written as zeros.
    std::string s = utf8;
    while (PutText(p, off, size, s) < 0 && !s.empty()) s.resize(DropLastChar(s));
    if (s.empty()) std::memset(p + off, 0, size);
}

void StrangerMsgPacket::Write(uint8_t* out) const {
    // Clearing first also gives the pad bytes behind the key block and at the end a fixed value.
    std::memset(out, 0, kSize);
    PutI64(out, kSubjectOffset, subjectId);
    PutTextCut(out, kTextOffset, kTextSize, text);
    PutTextCut(out, kNicknameOffset, kNicknameSize, nickname);
    PutTextCut(out, kCrowdNameOffset, kCrowdNameSize, crowdName);
    PutTextCut(out, kCrowdPortraitOffset, kCrowdPortraitSize, crowdPortrait);
    std::memcpy(out + kKeyBlockOffset, keyBlock.data(), keyBlock.size());
    PutU64(out, kKeyCrcOffset, keyCrc);
    PutI64(out, kOnlineSecondsOffset, onlineSeconds);
    PutU32(out, kPaidOffset, paid);
}

std::optional<StrangerMsgPacket> StrangerMsgPacket::Read(const uint8_t* in, size_t len) {
    // Longer input is accepted, and only its first 392 bytes are read.
    if (len < kSize) return std::nullopt;
    StrangerMsgPacket p;
    p.subjectId = GetI64(in, kSubjectOffset);
    p.text = GetText(in, kTextOffset, kTextSize);
    p.nickname = GetText(in, kNicknameOffset, kNicknameSize);
    p.crowdName = GetText(in, kCrowdNameOffset, kCrowdNameSize);
    p.crowdPortrait = GetText(in, kCrowdPortraitOffset, kCrowdPortraitSize);
    std::memcpy(p.keyBlock.data(), in + kKeyBlockOffset, p.keyBlock.size());
    p.keyCrc = GetU64(in, kKeyCrcOffset);
    p.onlineSeconds = GetI64(in, kOnlineSecondsOffset);
    p.paid = GetU32(in, kPaidOffset);
    return p;
}

StrangerOutcome SendMsgToStranger(EngineRuntime& rt, StrangerRequest req) {
    util::WriteLog("enter ThreadSendMsgToStranger");
    const StrangerHooks& hooks = rt.Wiring().stranger;
    HeartbeatPacket packet = BuildOwnHeartbeat();
    StrangerMsgPacket msg;
    {
        std::lock_guard lock(model::g_csGlobal);
        FillKeyBlock(packet, req.targetKey, model::Session().g_strSessionKey);
        msg.subjectId = req.subjectId;
        msg.onlineSeconds = hooks.onlineSeconds ? hooks.onlineSeconds() : 0;
        // Server time is the server's login time plus the local time passed since login, so a
        // wrong local clock cancels out. With a local login at 1,000, a server login at 5,000 and
        // now 1,060, the result is 5,060.
        int64_t serverNow = model::Now() - model::Session().g_n64LocalLoginTime + model::Session().g_n64ServerLoginTime;
        // Without the hook the message counts as unpaid.
        msg.paid = hooks.paidMemberValidTime && serverNow < hooks.paidMemberValidTime() ? 1 : 0;
        msg.text = req.text;
        msg.nickname = model::Session().g_strNickname;
        MakeKeyBlock(req.targetKey, model::Session().g_strSessionKey, msg.keyBlock, msg.keyCrc);
    }
    std::string portrait;
    // A crowd acceptance shows the crowd: its name, its portrait field and the picture kept for
    // the crowd's id. Other types leave both crowd fields empty and use the picture kept for the
    // user's own id.
    if (req.type == TYPE_CROWDATTENDEDNOTIFY) {
        msg.crowdName = req.crowdName;
        msg.crowdPortrait = req.crowdPortrait;
        portrait = model::GetContactPortraitPath(req.subjectId);
    } else {
        portrait = model::GetCrowdPortraitPath(model::Session().g_n64UserID);
    }
    int64_t portraitSize = FileSize(portrait);
    bool withPortrait = portraitSize >= 1 && portraitSize <= kPortraitMax;

    if (!req.targetOnline) {
        TakeOfflineRoad(req, hooks);
        util::WriteLog("ThreadSendMsgToStranger, send offline msg");
        return StrangerOutcome::Offline;
    }

    model::ContactRecord target;
    // A LAN user already has a usable record, so no detection runs.
    if (model::IsLanUser(req.targetId)) {
        target = model::GetLanUserCopy(req.targetId);
    } else {
        // The record has to be in the list before the first probe, because DetectLink looks there
        // for the link. Its link round is the sequence number of the probes.
        model::ReplaceStrangerOut(StrangerRecord(req, packet.seq));
        if (!DetectLink(rt, req, packet)) {
            // Dropping it here would lose an application or a gift notice
            // that the user believes sent: the web service keeps it instead.
            util::WriteLog("ThreadSendMsgToStranger, link not ok, do nothing");
            TakeOfflineRoad(req, hooks);
            return StrangerOutcome::NoLink;
        }
        target = model::GetStrangerOutCopy(req.targetId);
        // The record may have left the list since the detection; a copy without a positive id is
        // treated as no link.
        if (target.m_n64ContactID <= 0) {
            TakeOfflineRoad(req, hooks);
            return StrangerOutcome::NoLink;
        }
        util::WriteLogF("ThreadSendMsgToStranger, link detected, %s", target.m_nLinkMode ? "server relay" : "directly");
    }

    // The portrait goes first, and its failure is only logged: the message is sent in any case.
    if (withPortrait) SendPortrait(rt, portrait, portraitSize, target, hooks);
    TransferTask task;
    if (!AddReceiver(task, target)) {
        TakeOfflineRoad(req, hooks);
        return StrangerOutcome::Refused;
    }
    msg.Write(task.m_abyPayload.data());
    task.m_nPayloadLen = static_cast<int32_t>(StrangerMsgPacket::kSize);
    task.m_byType = req.type;
    // A refused start has delivered nothing, so the offline road takes over here too.
    if (!StartMsgSend(rt, task)) {
        TakeOfflineRoad(req, hooks);
        return StrangerOutcome::Refused;
    }
    return StrangerOutcome::Sent;
}

// The thread gets its own copy of the request but only a reference to `rt`, which therefore has to
// outlive the thread.
void ThreadSendMsgToStranger(EngineRuntime& rt, StrangerRequest req) {
    // Without a thread of its own the message still goes, the offline way.
    if (platform::StartThread("MsgToStranger", [&rt, req] { SendMsgToStranger(rt, req); }) == platform::kNoThread)
        TakeOfflineRoad(req, rt.Wiring().stranger);
}

}  // namespace net
