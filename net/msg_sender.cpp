#include "net/msg_sender.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>

#include "model/globals.h"
#include "model/pending_messages.h"
#include "net/engine.h"
#include "net/engine_wiring.h"
#include "net/message_payload.h"
#include "net/peer_io.h"
#include "net/piece_geometry.h"
#include "net/session_key.h"
#include "net/wire.h"
#include "platform/clock.h"
#include "platform/thread.h"
#include "util/log.h"
#include "util/peer_addr.h"
#include "util/session_globals.h"
#include "util/xxtea.h"

namespace net {

// ---- MsgDataPacket ----

bool MsgDataPacket::Write(uint8_t* out) const {
    std::memset(out, 0, kHeaderSize);
    PutU8(out, kTypeOffset, type);
    PutI32(out, kReceiverSlotOffset, receiverSlot);
    PutI32(out, kSenderSlotOffset, senderSlot);
    PutU32(out, kMsgIdOffset, msgId);
    PutI64(out, kUserIdOffset, userId);
    PutI64(out, kCrowdIdOffset, crowdId);
    PutI32(out, kImagesOffset, images);
    PutI32(out, kPieceIndexOffset, pieceIndex);
    PutI32(out, kPieceCountOffset, pieceCount);
    PutI32(out, kTotalOffset, totalLen);
    PutI32(out, kPieceLenOffset, pieceLen);
    PutI32(out, kRelayedOffset, relayed);
    bool ok = serverIp.empty() || PutText(out, kServerIpOffset, kIpSize, serverIp) >= 0;
    PutI32(out, kServerPortOffset, serverPort);
    ok &= ownIp.empty() || PutText(out, kOwnIpOffset, kIpSize, ownIp) >= 0;
    PutI32(out, kOwnPortOffset, ownPort);
    return ok;
}

std::optional<MsgDataPacket> MsgDataPacket::Read(const uint8_t* in, size_t len) {
    if (len < kHeaderSize) return std::nullopt;
    MsgDataPacket p;
    p.type = GetU8(in, kTypeOffset);
    p.receiverSlot = GetI32(in, kReceiverSlotOffset);
    p.senderSlot = GetI32(in, kSenderSlotOffset);
    p.msgId = GetU32(in, kMsgIdOffset);
    p.userId = GetI64(in, kUserIdOffset);
    p.crowdId = GetI64(in, kCrowdIdOffset);
    p.images = GetI32(in, kImagesOffset);
    p.pieceIndex = GetI32(in, kPieceIndexOffset);
    p.pieceCount = GetI32(in, kPieceCountOffset);
    p.totalLen = GetI32(in, kTotalOffset);
    p.pieceLen = GetI32(in, kPieceLenOffset);
    p.relayed = GetI32(in, kRelayedOffset);
    p.serverIp = GetText(in, kServerIpOffset, kIpSize);
    p.serverPort = GetI32(in, kServerPortOffset);
    p.ownIp = GetText(in, kOwnIpOffset, kIpSize);
    p.ownPort = GetI32(in, kOwnPortOffset);
    return p;
}

MsgDataPacket InitMsgDataPacket() { return MsgDataPacket{}; }

int32_t PieceLength(int32_t total, int32_t index) {
    if (total <= 0 || index < 0) return 0;
    int64_t start = int64_t{index} * MsgDataPacket::kPieceSize;
    if (start >= total) return 0;
    return static_cast<int32_t>(std::min<int64_t>(MsgDataPacket::kPieceSize, total - start));
}

namespace {

// The receiver each sending slot serves now: an acknowledgement counts only
// when it comes from that user (several receivers share one message id).
std::array<std::atomic<int64_t>, kPoolSlots> g_curReceiver{};

void Report(const TransferTask& task, int64_t receiverId, bool delivered) {
    const auto wiring = Wiring();
    if (wiring->sendObserver) wiring->sendObserver(task, receiverId, delivered);
}

void ReportUndelivered(const TransferTask& task, size_t from) {
    for (size_t i = from; i < task.m_vecReceivers.size(); ++i)
        if (task.m_vecReceivers[i].m_bReceiverPending) Report(task, task.m_vecReceivers[i].m_n64ContactID, false);
}

bool IsSendOnce(uint8_t type) { return type == TYPE_TYPINGNOTIFY || type == TYPE_PUSHUSERROUTER; }

// The folder offer becomes a 280-byte type-5 payload with the file count and
// total size, once the size is known.
bool RewriteFolderOffer(TransferTask& task) {
    auto ev = task.m_hSizeEvent;
    if (!ev || !ev->Wait(90000)) return false;
    std::array<uint8_t, kPayloadBufferSize> buf{};
    std::memcpy(buf.data(), task.m_abyPayload.data(), 280);
    CipherMsgBlock(buf.data(), buf.size(), -16);
    std::fill(buf.begin() + 280, buf.end(), 0);
    PutI32(buf.data(), 4, task.m_nFileCount.load());
    PutI64(buf.data(), 8, task.m_n64TotalBytes.load());
    CipherMsgBlock(buf.data(), buf.size(), 16);
    std::memcpy(task.m_abyPayload.data(), buf.data(), 280);
    task.m_nPayloadLen = 280;
    task.m_byType = 5;
    // The offer is only now whole: this is the message every run sends.
    task.m_pOut.reset();
    FreezeOutgoingMessage(task);
    return true;
}

struct SendContext {
    std::array<uint8_t, MsgDataPacket::kRelayedPieceSize> relayed{};
    uint8_t* packet = relayed.data() + RelayHeader::kSize;  // header, then piece
    sockaddr_in direct{};
    sockaddr_in server{};
    bool viaServer = false;
};

void SendPiece(const OutgoingMessage& out, const model::ContactRecord& r, MsgDataPacket& hdr, SendContext& ctx,
               int32_t index, int32_t len) {
    hdr.pieceIndex = index;
    hdr.pieceLen = len;
    std::memcpy(ctx.packet + MsgDataPacket::kHeaderSize,
                out.payload.data() + static_cast<size_t>(index) * MsgDataPacket::kPieceSize,
                static_cast<size_t>(len));
    std::memset(ctx.packet + MsgDataPacket::kHeaderSize + len, 0, MsgDataPacket::kPieceSize - static_cast<size_t>(len));
    bool ok;
    if (r.m_nLinkMode == 0) {
        hdr.Write(ctx.packet);
        ok = SendToPeer(ctx.packet, MsgDataPacket::kHeaderSize + static_cast<size_t>(len), ctx.direct);
    } else {
        std::string myMsIp;
        int32_t myMsPort;
        {
            std::lock_guard lock(model::g_csGlobal);
            hdr.relayed = 1;
            hdr.serverIp = model::AddressesUnderLock().g_strIPMS;
            hdr.serverPort = model::AddressesUnderLock().g_nPortMS;
            hdr.ownIp = model::AddressesUnderLock().g_strIPExternalMS;
            hdr.ownPort = model::AddressesUnderLock().g_nPortExternalMS;
            myMsIp = model::AddressesUnderLock().g_strIPExternalMS;
            myMsPort = model::AddressesUnderLock().g_nPortExternalMS;
        }
        hdr.Write(ctx.packet);
        ctx.relayed[0] = TYPE_RELAYSERVER_MS;
        BuildRelayHeader(ctx.relayed.data(), model::UserIdText(), r.m_n64ContactID, r.m_strIPMS, r.m_nPortMS,
                         myMsIp, myMsPort, 0);
        std::memset(ctx.relayed.data() + RelayHeader::kSize + MsgDataPacket::kSize, 0, 56);
        ok = SendToPeer(ctx.relayed.data(), ctx.relayed.size(), ctx.server);
    }
    if (!ok) util::WriteLogF("SendMsg socket error %d", errno);
}

// The next piece of this pass that still waits for its acknowledgement, or -1.
int32_t NextUnackedPiece(TransferTask& task) {
    while (task.m_pRun->m_nNextPiece < task.m_nPieces) {
        int32_t i = task.m_pRun->m_nNextPiece++;
        if (task.m_pRun->m_bsUnacked.Test(static_cast<size_t>(i))) return i;
    }
    return -1;
}

// Pauses up to ms, ending early once the receiver has the whole message or
// the task is closed (both set the retry event) or the stop signal is raised.
void PauseUntilDone(const TransferTask& task, uint32_t ms) {
    auto ev = task.m_pRun->m_hRetryEvent;
    platform::Clock& clock = platform::GetClock();
    int64_t end = clock.DeadlineAfter(ms);
    while (!task.m_pRun->m_bReceiverDone.load() && !task.m_bClosed.load()) {
        int64_t left = end - clock.NowMs();
        if (left <= 0) break;
        // A set left over from an earlier acknowledgement only costs one
        // more turn of the loop.
        if (ev ? !ev->Wait(static_cast<uint32_t>(left)) : platform::PauseOrStop(left)) break;
        if (platform::AppStop().IsRaised()) break;
    }
}

// Sender threads are kept a moment after their message for the next one:
// starting a thread per message cost more than the message itself. An idle
// thread ends after kSenderLingerMs on the clock, or at once on the stop
// signal.
constexpr int64_t kSenderLingerMs = 1000;

class SenderPool {
public:
    // Runs `job` on an idle sender thread, or on a new one. False when no
    // thread could be started (the job does not run).
    bool Run(std::function<void()> job) {
        {
            std::lock_guard lock(m_mutex);
            if (m_idle > 0) {
                --m_idle;
                m_jobs.push_back(std::move(job));
                m_cv.notify_one();
                return true;
            }
        }
        return platform::StartThread("MsgSender", [this, job = std::move(job)] {
                   job();
                   Worker();
               }) != platform::kNoThread;
    }

private:
    void Worker() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            ++m_idle;
            if (!platform::GetClock().WaitFor(lock, m_cv, kSenderLingerMs, [this] { return !m_jobs.empty(); })) {
                --m_idle;  // nobody counted on this thread
                return;
            }
            std::function<void()> job = std::move(m_jobs.front());
            m_jobs.pop_front();
            lock.unlock();
            job();
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::function<void()>> m_jobs;
    size_t m_idle = 0;  // idle threads that no queued job has claimed yet
};

SenderPool& Senders() {
    static SenderPool* pool = new SenderPool;  // idle threads may outlive main
    return *pool;
}

}  // namespace

util::Result<int16_t, MsgSendError> StartMsgSend(const TransferTask& task) {
    uint16_t slot = 0;
    if (!AllocTransferTask(slot, 1)) return util::Fail(MsgSendError::NoSlot);
    {
        std::lock_guard lock(g_csSwp);
        TransferTask* t = TaskAt(slot);
        AssignTransferTask(*t, task);
        t->m_nKind = 1;
        t->m_nSlot = slot;
        t->m_bClosed = 0;
        // Every send gets a window and counters of its own, also when the
        // task is a copy of one sent before; the message itself is shared.
        // Made here, under the pool lock that the acknowledgement branch also
        // holds, so that the two never touch the pointer at once.
        NewSendRun(*t);
        FreezeOutgoingMessage(*t);
        g_curReceiver[slot] = 0;
        t->m_bAllFinished = 0;
    }
    // Taken before the thread exists, so no sweep can free the task first.
    std::shared_ptr<TransferTask> ref = TaskRef(slot);
    int64_t deadline = platform::GetClock().DeadlineAfter(GetPeerTimings().textStartDelayMs);
    if (!Senders().Run([ref, deadline]() mutable { ThreadMsgSender(std::move(ref), deadline); })) {
        // Nothing will be sent: the caller must not count it as under way.
        std::lock_guard lock(g_csSwp);
        SetCloseFlag(*TaskAt(slot));
        return util::Fail(MsgSendError::NoThread);
    }
    return static_cast<int16_t>(slot);
}

int ThreadMsgSender(uint16_t slot, int64_t deadlineTickMs) {
    return ThreadMsgSender(TaskRef(slot), deadlineTickMs);
}

int ThreadMsgSender(std::shared_ptr<TransferTask> task, int64_t deadlineTickMs) {
    // The reference keeps the task for this run, whatever the sweep does.
    if (!task) return 1;
    if (task->m_byType == TYPE_TEXT) {
        int64_t left = deadlineTickMs - platform::GetClock().NowMs();
        if (left > 0) platform::PauseOrStop(left);
    }
    if (auto st = SendMsg(*task); !st) util::WriteLogF("SendMsg failed: %s", to_string(st.error()));
    return 0;
}

util::Status<MsgSendError> SendMsg(TransferTask& task) {
    util::WriteLogF("enter SendMsg, msg type=%d", task.m_byType);
    const PeerTimings tm = GetPeerTimings();
    task.m_bFile = 0;
    task.m_bShortTimeout = IsShortTimeoutType(task.m_byType) ? 1 : 0;
    if (!task.m_pRun->m_hWindow) CreateWindow(task);
    if (!task.m_pRun->m_hRetryEvent) task.m_pRun->m_hRetryEvent = std::make_shared<platform::AutoResetEvent>();
    if (!task.m_strFolder.empty() && !RewriteFolderOffer(task)) {
        ReportUndelivered(task, 0);
        return util::Fail(MsgSendError::FolderSizeLate);
    }
    const std::shared_ptr<const OutgoingMessage> out = FreezeOutgoingMessage(task);
    const int32_t total = static_cast<int32_t>(out->payload.size());
    if (total <= 0 || total > kMaxMsgPayload || !CalcLoopCnt(task, total, 0, 0)) {
        util::WriteLog("CalcLoopCnt failed");
        ReportUndelivered(task, 0);
        return util::Fail(MsgSendError::BadLength);
    }
    const size_t n = task.m_vecReceivers.size();
    const bool several = n > 1;
    const uint32_t slot = task.m_nSlot.load();
    const uint32_t waitMs = several ? std::max<uint32_t>(10, tm.windowWaitMs / static_cast<uint32_t>(n))
                                    : tm.windowWaitMs;
    const int32_t budget = (several ? 3 : 5) * task.m_nPieces;
    auto& window = *task.m_pRun->m_hWindow;
    SendContext ctx;

    for (size_t ri = 0; ri < n; ++ri) {
        model::ContactRecord& r = task.m_vecReceivers[ri];
        if (task.m_bClosed.load()) {
            ReportUndelivered(task, ri);
            return {};
        }
        task.m_pRun->m_nNextPiece = 0;
        task.m_pRun->m_bReceiverDone = 0;
        task.m_pRun->m_bsUnacked.SetAll();
        int32_t sends = 0;
        ctx.direct = util::SockAddrFromText(r.m_strIP, r.m_nPort);
        ctx.server = util::SockAddrFromText(r.m_strMSIP, r.m_nMSPort);
        MsgDataPacket hdr = InitMsgDataPacket();
        hdr.type = out->type;
        hdr.receiverSlot = static_cast<int32_t>(task.m_nPeerSlot.load());
        hdr.senderSlot = static_cast<int32_t>(slot);
        hdr.msgId = out->msgId;
        hdr.userId = model::Session().g_n64UserID;
        hdr.crowdId = out->crowdId;
        hdr.images = out->images > 0 ? 1 : 0;
        hdr.pieceCount = task.m_nPieces;
        hdr.totalLen = total;
        if (slot < kPoolSlots) g_curReceiver[slot] = r.m_n64ContactID;
        task.m_nCurID = task.m_nMsgID;

        bool delivered = false;
        bool giveUp = false;
        bool budgetSpent = false;
        while (!giveUp) {
            // A pass: every piece that is still unacknowledged goes out once.
            task.m_n64LoopDone = 0;
            task.m_pRun->m_nNextPiece = 0;
            bool passEnd = false;
            bool sentInPass = false;
            while (!passEnd && !giveUp) {
                if (platform::AppStop().IsRaised()) {
                    util::WriteLog("app will close, exit from SendMsg");
                    ReportUndelivered(task, ri);
                    return {};
                }
                if (task.m_bClosed.load()) {
                    ReportUndelivered(task, ri);
                    return {};
                }
                if (!window.Wait(waitMs)) {
                    if (IsSendOnce(task.m_byType)) return {};
                    if (IsTaskTimedOut(task)) {
                        util::WriteLogF("msg type=%d timeout, SendMsg send faild, next receiver", task.m_byType);
                        giveUp = true;
                        break;
                    }
                    window.Release(1);
                    util::WriteLog("SendMsg timeout, generate signal");
                } else {
                    int32_t index = NextUnackedPiece(task);
                    if (index < 0) {
                        window.Release(1);  // the slot was not used
                        // Every piece is acknowledged but the final word is
                        // missing: the next pass sends them all again.
                        if (!sentInPass && !task.m_pRun->m_bReceiverDone.load()) task.m_pRun->m_bsUnacked.SetAll();
                        passEnd = true;
                        break;
                    }
                    sentInPass = true;
                    int32_t len = PieceLength(total, index);
                    task.m_n64LoopDone += len;
                    SendPiece(*out, r, hdr, ctx, index, len);
                    if (IsSendOnce(task.m_byType)) {
                        SetCloseFlag(task);
                        return {};
                    }
                    // The budget is spent: the pass ends here, and the pause
                    // gives the last pieces their chance to be acknowledged.
                    if (++sends >= budget) {
                        budgetSpent = true;
                        passEnd = true;
                        break;
                    }
                }
                if (task.m_pRun->m_bReceiverDone.load()) {
                    passEnd = true;
                } else if (!several && IsTaskTimedOut(task)) {
                    passEnd = true;
                } else if (task.m_bClosed.load()) {
                    passEnd = true;
                }
            }
            if (giveUp) break;
            // With several receivers the pass also waits: without a pause the
            // whole budget would go out before the first acknowledgement
            // could come back.
            PauseUntilDone(task, several ? waitMs
                                         : (r.m_nLinkMode == 0 ? tm.passPauseDirectMs : tm.passPauseRelayMs));
            if (task.m_bClosed.load()) {
                // The last acknowledgement may have come during the pause.
                if (task.m_pRun->m_bReceiverDone.load()) delivered = true;
                break;
            }
            if (task.m_pRun->m_bReceiverDone.load()) {
                delivered = true;
                break;
            }
            if (budgetSpent) break;
        }
        if (delivered) {
            r.m_bReceiverPending = 0;
            model::RemovePendingMessage(static_cast<int32_t>(task.m_nMsgID), r.m_n64ContactID);
            Report(task, r.m_n64ContactID, true);
        } else {
            Report(task, r.m_n64ContactID, false);
        }
        if (task.m_bClosed.load()) {
            ReportUndelivered(task, ri + 1);
            break;
        }
        window.Release(1);
    }

    const auto wiring = Wiring();
    if (task.m_nImages > 0 && wiring->inlineImageSender) wiring->inlineImageSender(task);
    task.m_bAllFinished = 1;
    util::WriteLog("SendMsg finished");
    return {};
}

void DeliverMsgAck(TransferTask& task, const uint8_t* data, size_t len) {
    auto ack = MsgDataPacket::Read(data, len);
    if (!ack) return;
    if (task.m_bClosed.load() || platform::AppStop().IsRaised()) return;
    if (ack->msgId != task.m_nCurID.load() || task.m_bPosted.load()) return;
    uint32_t slot = task.m_nSlot.load();
    // An acknowledgement of another receiver of the same task must not count
    // for the one being served.
    if (slot >= kPoolSlots) return;
    int64_t current = g_curReceiver[slot].load();
    if (current == 0 || ack->userId != current) return;
    ReleaseWindow(task, 2);
    if (task.m_pRun->m_bReceiverDone.load() || ack->pieceIndex < 0 || ack->pieceIndex > 65535) return;
    size_t bit = static_cast<size_t>(ack->pieceIndex);
    if (!task.m_pRun->m_bsUnacked.Test(bit)) return;
    task.m_pRun->m_bsUnacked.Clear(bit);
    if (ack->pieceLen == MsgDataPacket::kFinal) {
        task.m_pRun->m_bReceiverDone = 1;
        if (auto ev = task.m_pRun->m_hRetryEvent) ev->Set();
        return;
    }
    if (ack->pieceLen > 0) task.m_pRun->m_n64AckedBytes += ack->pieceLen;
    int64_t now = model::Now();
    task.m_n64LastActive = now;
    if (MeasureRate(task, task.m_pRun->m_n64AckedBytes.load()) && !task.m_bLowRate.load()) CheckLowRate(task);
}

}  // namespace net
