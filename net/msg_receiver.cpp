/*
 * Puts messages together from the pieces that peers send and hands each finished one to the main
 * window. OnMessagePiece finds the task collecting a message through g_vecMsgReceivers, or opens
 * one, and passes the datagram to DeliverMsgPacket. That stores a new piece, answers it and, when
 * the last gap closes, calls PostMsg, which filters repeats by message id and posts a record.
 * Acknowledgements for messages sent from here enter DeliverMsgPacket too and go on to the
 * sender's code. The list and the tasks are worked on under g_csSwp, which the caller of
 * OnMessagePiece holds.
 */
#include "net/msg_receiver.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <utility>

#include "model/globals.h"
#include "model/record_lists.h"
#include "net/engine_runtime.h"
#include "net/message_payload.h"
#include "net/msg_sender.h"
#include "net/peer_io.h"
#include "net/piece_geometry.h"
#include "net/wire.h"
#include "platform/clock.h"
#include "platform/message_queue.h"
#include "util/log.h"
#include "util/peer_addr.h"
#include "util/session_globals.h"

namespace net {

std::vector<ReceiverListEntry> g_vecMsgReceivers;

namespace {

constexpr int32_t kPacketLimitCap = 60;

// Sender and id together form the key, since two senders may use the same id. The pointer is good
// only until the list next grows or shrinks.
ReceiverListEntry* FindEntry(int64_t sender, uint32_t msgId) {
    for (ReceiverListEntry& e : g_vecMsgReceivers)
        if (e.m_n64SenderID == sender && e.m_nMsgID == msgId) return &e;
    return nullptr;
}

// A stored piece must be exactly the piece the sender cuts at that index.
bool PieceFits(const MsgDataPacket& p, size_t datagramLen) {
    if (p.totalLen <= 0 || p.totalLen > kMaxMsgPayload) return false;
    if (p.pieceLen < 1 || p.pieceLen > static_cast<int32_t>(MsgDataPacket::kPieceSize)) return false;
    // PieceLength gives 0 for a negative index or one past the end, so such pieces fail here too,
    // and no accepted piece can reach beyond totalLen.
    if (p.pieceLen != PieceLength(p.totalLen, p.pieceIndex)) return false;
    // A longer datagram is accepted because relayed pieces carry zero padding behind the data.
    return datagramLen >= MsgDataPacket::kHeaderSize + static_cast<size_t>(p.pieceLen);
}

// A relayed piece is answered through the server it names, with the sender's own address in the
// relay header; `from` serves only direct pieces. A failed send is just logged: the sender's next
// pass repeats the piece and gets a new answer.
void SendAck(EngineRuntime& rt, const MsgDataPacket& piece, MsgDataPacket& ack, const sockaddr_in& from) {
    bool ok;
    if (piece.relayed) {
        ack.relayed = 1;
        std::array<uint8_t, MsgDataPacket::kRelayedAckSize> out{};
        std::string myMsIp;
        int32_t myMsPort;
        {
            // Taken while g_csSwp is held, so code holding g_csGlobal must not wait for g_csSwp.
            std::lock_guard lock(model::g_csGlobal);
            myMsIp = model::AddressesUnderLock().g_strIPExternalMS;
            myMsPort = model::AddressesUnderLock().g_nPortExternalMS;
        }
        out[0] = TYPE_RELAYSERVER_MS;
        BuildRelayHeader(out.data(), model::UserIdText(), piece.userId, piece.ownIp, piece.ownPort, myMsIp, myMsPort, 0);
        ack.Write(out.data() + RelayHeader::kSize);
        ok = SendToPeer(rt, out.data(), out.size(), piece.serverIp, piece.serverPort);
    } else {
        uint8_t out[MsgDataPacket::kHeaderSize];
        ack.Write(out);
        ok = SendToPeer(rt, out, sizeof(out), from);
    }
    if (!ok) util::WriteLogF("DeliverMsgPacket socket error %d", errno);
}

MsgDataPacket MakeAck(const TransferTask& task, const MsgDataPacket& piece) {
    MsgDataPacket ack = InitMsgDataPacket();
    ack.type = ReplyType(piece.type);
    // The slot the piece names, not the one of the first piece: a message
    // sent again under its id comes from a new sending task.
    ack.receiverSlot = piece.senderSlot;
    ack.senderSlot = static_cast<int32_t>(task.m_nSlot.load());
    ack.msgId = piece.msgId;
    // My own id, because DeliverMsgAck counts an answer only when it comes from the receiver being
    // served.
    ack.userId = model::Session().g_n64UserID;
    ack.pieceIndex = piece.pieceIndex;
    // Echoing the length acknowledges this one piece; callers put kFinal here to say that the
    // whole message is in.
    ack.pieceLen = piece.pieceLen;
    return ack;
}

// A task that can take the pieces of this message.
TransferTask* LiveTaskOf(const ReceiverListEntry& e) {
    TransferTask* t = TaskAt(e.m_nSlot);
    // Slots are reused, so a slot number alone proves nothing: the task must also be open, of the
    // receiving kind and still on this message id.
    if (!t || t->m_bClosed.load() || t->m_nKind != 0 || t->m_nCurID.load() != e.m_nMsgID) return nullptr;
    return t;
}

// Drops only this sender's other messages, and only once older than 90 by model::Now(); other
// senders' entries wait until those senders open a new task.
void PurgeOldEntries(int64_t sender, uint32_t msgId, int64_t now) {
    std::erase_if(g_vecMsgReceivers, [&](const ReceiverListEntry& e) {
        return e.m_n64SenderID == sender && e.m_nMsgID != msgId && now - e.m_n64Made > 90;
    });
}

}  // namespace

// Five per piece matches the sender's largest budget, and 8 more leave slack. A total of 3000
// makes 3 pieces and a limit of 23; 11 pieces would give 63, cut to 60. A total of zero or less
// counts as one piece, giving 13.
int32_t MaxPacketsPerMessage(int32_t total) {
    int32_t pieces = PieceLength(total, 0) > 0 ? (total + 1199) / 1200 : 1;
    return std::min(5 * pieces + 8, kPacketLimitCap);
}

void OnMessagePiece(EngineRuntime& rt, const uint8_t* data, size_t len, const sockaddr_in& from) {
    auto piece = MsgDataPacket::Read(data, len);
    if (!piece) return;
    if (ReceiverListEntry* e = FindEntry(piece->userId, piece->msgId)) {
        TransferTask* task = LiveTaskOf(*e);
        if (task) {
            ++e->m_nCount;
            // Past the limit only a completed message is still answered, so
            // that a sender whose final acknowledgement was lost can stop.
            if (e->m_nCount > MaxPacketsPerMessage(piece->totalLen) && !task->m_bPosted.load()) return;
            DeliverMsgPacket(rt, *task, data, len, from);
            return;
        }
        // The task was freed or reused: the message (a resend from the
        // pending list) starts again in a new task; its id filter stops a
        // second post.
        std::erase_if(g_vecMsgReceivers, [&](const ReceiverListEntry& x) { return &x == e; });
    }
    // Only a piece the sender could have cut opens a task: stray datagrams
    // must not hold pool slots until they time out.
    if (!PieceFits(*piece, len)) return;
    uint16_t slot = 0;
    // With no free slot the piece goes unanswered, and a later pass of the sender can try again.
    if (!AllocTransferTask(slot, 0)) return;
    TransferTask* task = TaskAt(slot);
    int64_t now = model::Now();
    g_vecMsgReceivers.push_back({piece->userId, piece->msgId, static_cast<int16_t>(slot), 0, now});
    // The id and m_n64LoopLen must be set before the delivery below, which drops a piece whose id
    // or total differs from the task's.
    task->m_nCurID = piece->msgId;
    task->m_byType = piece->type;
    task->m_n64TotalBytes = static_cast<int64_t>(piece->totalLen);
    task->m_n64LoopLen = static_cast<int64_t>(piece->totalLen);
    task->m_nPeerSlot = static_cast<uint32_t>(piece->senderSlot);
    task->m_bShortTimeout = IsShortTimeoutType(piece->type) ? 1 : 0;
    DeliverMsgPacket(rt, *task, data, len, from);
    PurgeOldEntries(piece->userId, piece->msgId, now);
}

// The order of the checks matters: acknowledgements leave before any answer is built, so they are
// never answered themselves, and a posted task answers before the piece is examined, so repeats
// touch no stored data.
int DeliverMsgPacket(EngineRuntime& rt, TransferTask& task, const uint8_t* data, size_t len, const sockaddr_in& from) {
    if (!data || len < MsgDataPacket::kHeaderSize) return 0;
    if (task.m_bClosed.load() || platform::AppStop().IsRaised()) return 0;
    auto p = MsgDataPacket::Read(data, len);
    if (p->msgId != task.m_nCurID.load()) return 0;
    if (p->type == 127 || p->type == 255) return 1;
    if (p->type >= 128) {
        if (!task.m_bPosted.load()) DeliverMsgAck(task, data, len);
        return 1;
    }
    MsgDataPacket ack = MakeAck(task, *p);
    if (task.m_bPosted.load()) {
        // A repeat after completion: the sender missed the final word.
        ack.pieceLen = MsgDataPacket::kFinal;
        SendAck(rt, *p, ack, from);
        return 1;
    }
    // The index becomes a bit number below, so it has to stay within 0 to 65535.
    if (p->pieceIndex < 0 || p->pieceIndex > 65535) {
        ack.pieceLen = MsgDataPacket::kFinal;
        SendAck(rt, *p, ack, from);
        return 1;
    }
    // Dropped without an answer, though still reported as 1.
    if (!PieceFits(*p, len) || p->totalLen != static_cast<int32_t>(task.m_n64LoopLen.load())) return 1;
    size_t bit = static_cast<size_t>(p->pieceIndex);
    bool complete = false;
    // A set bit means still missing. A repeated piece skips the storing and counting but is
    // acknowledged again, as the first answer may have been lost.
    if (task.m_bsMissing.Test(bit)) {
        task.m_bsMissing.Clear(bit);
        // The place follows from the index alone, so pieces may arrive in any order.
        task.m_abyPayload.Write(bit * MsgDataPacket::kPieceSize, data + MsgDataPacket::kHeaderSize,
                                static_cast<size_t>(p->pieceLen));
        task.m_n64LoopDone += p->pieceLen;
        task.m_n64DoneBytes += p->pieceLen;
        // Sums up to the full length once every piece is in; PostMsg copies that many bytes.
        task.m_nPayloadLen += p->pieceLen;
        int64_t now = model::Now();
        task.m_n64LastActive = now;
        MeasureRate(task, task.m_n64DoneBytes.load());
        if (IsUnitComplete(task)) {
            ResetRecvBitset(task);
            ack.pieceLen = MsgDataPacket::kFinal;
            complete = true;
        }
    } else if (IsUnitComplete(task)) {
        ack.pieceLen = MsgDataPacket::kFinal;
    }
    // The sender hears the final word before the message is handed on: what
    // the posting finds does not change the answer, and the sender waits.
    SendAck(rt, *p, ack, from);
    if (complete) {
        PostMsg(rt, task, data, len);
        util::WriteLog("all finished");
    }
    return 1;
}

// The sender, crowd and images flag come from the header of the piece that completed the message,
// the text from the task's payload.
int PostMsg(EngineRuntime& rt, TransferTask& task, const uint8_t* data, size_t len) {
    auto p = MsgDataPacket::Read(data, len);
    if (!p) return 0;
    if (task.m_bPosted.load()) return 1;
    // Set before the filters, so a message dropped below still counts as finished and its repeats
    // get the final word.
    task.m_bPosted = 1;
    // Catches a message sent again after its first task was gone, which m_bPosted of a new task
    // cannot know.
    if (!model::RememberRecvMsgId(p->userId, static_cast<int32_t>(p->msgId))) {
        util::WriteLogF("msg id %d has already received", static_cast<int>(p->msgId));
        return 0;
    }
    task.m_bAttached = p->images ? 1 : 0;
    if (task.m_bAttached) {
        const ReceivedFileRegistrar& reg = rt.Wiring().fileRegistrar;
        // Without a registrar the message is posted all the same.
        if (reg && !reg(p->userId, p->msgId, static_cast<uint16_t>(task.m_nSlot.load()))) return 0;
    }
    task.m_nMsgID = p->msgId;
    task.m_n64PeerID = p->userId;
    std::unique_ptr<model::MessageRecord> rec = NewMessageRecord();
    rec->m_wSlot = static_cast<uint16_t>(task.m_nSlot.load());
    rec->m_wPeerSlot = static_cast<uint16_t>(task.m_nPeerSlot.load());
    rec->m_byType = task.m_byType;
    rec->m_n64SenderID = p->userId;
    rec->m_n64CrowdID = p->crowdId;
    rec->m_nMsgID = p->msgId;
    // Clamped at both ends, so the copy never exceeds the record's payload array.
    size_t n = std::min<size_t>(static_cast<size_t>(std::max(0, task.m_nPayloadLen.load())),
                                model::MessageRecord::kPayloadMax);
    std::memcpy(rec->m_abyPayload.data(), std::as_const(task.m_abyPayload).data(), n);
    // The record is moved away here; the log line after it must read the task instead.
    platform::PostMessage(platform::Windows().g_hMainWnd.load(), platform::WM_PEERMESSAGE, std::move(rec), 0, 0);
    util::WriteLogF("PostMsg, msg type=%d", task.m_byType);
    return 1;
}

// The handlers keep a reference to rt, which must outlive the wiring.
void WireMessages(EngineRuntime& rt, EngineWiring& wiring) {
    DispatchHooks& hooks = wiring.dispatch;
    hooks.onMessagePiece = [&rt](uint8_t* d, size_t len, const sockaddr_in& from) { OnMessagePiece(rt, d, len, from); };
    hooks.onMessageAck = [&rt](TransferTask& task, uint8_t* d, size_t len, const sockaddr_in& from) {
        // Outcomes are held in this thread until onMessageAckDone tells them, which has to run
        // after the receive loop releases g_csSwp; told sooner, a woken waiter would block on that
        // lock.
        HoldMsgOutcomes();
        DeliverMsgPacket(rt, task, d, len, from);
    };
    hooks.onMessageAckDone = [] { TellMsgOutcomes(); };
}

}  // namespace net
