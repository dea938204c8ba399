#include "net/file_road.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "model/globals.h"
#include "model/portraits.h"
#include "net/datagram_batch.h"
#include "net/engine_runtime.h"
#include "net/file_reception.h"
#include "net/peer_io.h"
#include "net/user_routers.h"
#include "net/wire.h"
#include "platform/clock.h"
#include "platform/message_queue.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "platform/window_handles.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/peer_addr.h"

namespace net {

namespace fs = std::filesystem;
using namespace fileroad;

namespace {

// ---- Reception ----

// Direct acknowledgements of one batch of pieces leave together once the
// batch is handled, or once they fill a train (ThreadFileReceiver's batch).
constexpr size_t kAckTrain = 48;

void SendAck(EngineRuntime& rt, DatagramBatch& acks, const FileDataHeader& piece, FileDataHeader& ack, int64_t peer,
             const sockaddr_in& from) {
    uint8_t buf[RelayHeader::kSize + FileDataHeader::kSize];
    if (piece.relayed) {
        ack.relayed = 1;
        ack.Write(buf + RelayHeader::kSize);
        model::EngineAddresses me = model::Addresses();
        ClearRelayHeader(buf);
        buf[0] = piece.userRouter ? TYPE_RELAYUSER : TYPE_RELAYSERVER;
        if (!BuildRelayHeader(buf, model::UserIdText(), peer, piece.clientIp, static_cast<int32_t>(piece.clientPort),
                              me.g_strIPExternalRS, me.g_nPortExternalRS, 0))
            return;
        if (!SendToPeer(rt, buf, sizeof(buf), piece.answerIp, static_cast<int32_t>(piece.answerPort)))
            util::WriteLogF("DeliverFilePacket socket error %d", errno);
        return;
    }
    ack.Write(acks.Add(FileDataHeader::kSize, from));
}

// The answer to a control packet and where it goes; none when the packet
// names no road an answer could take.
struct ControlAnswer {
    std::vector<uint8_t> bytes;
    sockaddr_in to{};
};

std::optional<ControlAnswer> ControlAckFor(const TransferTask& t, const FileControlPacket& p, uint32_t exists,
                                           const sockaddr_in& from) {
    FileControlAck a;
    a.receiverSlot = static_cast<uint16_t>(t.m_nSlot.load());
    a.senderSlot = p.senderSlot;
    a.fileId = p.fileId;
    a.exists = exists;
    ControlAnswer out;
    if (!p.relayed) {
        out.bytes.resize(FileControlAck::kSize);
        a.Write(out.bytes.data());
        out.to = from;
    } else {
        out.bytes.assign(kFileRelayedControlSize, 0);
        model::EngineAddresses me = model::Addresses();
        ClearRelayHeader(out.bytes.data());
        if (!BuildRelayHeader(out.bytes.data(), model::UserIdText(), p.senderId, p.extIp,
                              static_cast<int32_t>(p.extPort), me.g_strIPExternalRS, me.g_nPortExternalRS, 0))
            return std::nullopt;
        a.Write(out.bytes.data() + RelayHeader::kSize);
        out.to = util::SockAddrFromText(p.rsIp, static_cast<int32_t>(p.rsPort));
    }
    if (!util::IsValidSockAddr(out.to)) return std::nullopt;
    return out;
}

void SendControlAnswer(EngineRuntime& rt, const ControlAnswer& a, const char* who) {
    if (!SendToPeer(rt, a.bytes.data(), a.bytes.size(), a.to)) util::WriteLogF("%s socket error %d", who, errno);
}

void SendControlAck(EngineRuntime& rt, const TransferTask& t, const FileControlPacket& p, uint32_t exists,
                    const sockaddr_in& from) {
    if (auto a = ControlAckFor(t, p, exists, from))
        SendControlAnswer(rt, *a, exists ? "NotifySenderFileExisted" : "ProcessFileControlPacket");
}

// A portrait lands in the per-user portraits folder under the name it was
// offered with: the digest of the sender's id, or of its crowd's id when it
// tells an applicant of the acceptance.
std::string StoreFolderOf(const TransferTask& t, const FileControlPacket& p) {
    if (p.portrait) return fs::path(model::GetContactPortraitPath(t.m_n64PeerID)).parent_path().string();
    return GetReceivedFileStorePath(t.m_n64PeerID, p.taskId);
}

// Nothing but a portrait name may reach the portraits folder.
bool RefusedPortraitName(const FileControlPacket& p) {
    if (!p.portrait || model::IsPortraitFileName(p.name)) return false;
    util::WriteLogF("portrait offered as %s refused", p.name.c_str());
    return true;
}

bool ProcessFileControlPacket(EngineRuntime& rt, TransferTask& t, const FileControlPacket& p, const sockaddr_in& from) {
    if (!t.m_pRecvFile) t.m_pRecvFile = std::make_shared<FileReception>();
    // An offer that no answer can reach is refused before anything is
    // written for it: its sender would never send a piece.
    auto answer = ControlAckFor(t, p, 0, from);
    if (!answer) {
        util::WriteLog("file offer names no answer road, refused");
        return false;
    }
    if (RefusedPortraitName(p)) return false;
    const BeginResult r = t.m_pRecvFile->Begin(t, p, StoreFolderOf(t, p), p.portrait ? p.name : "");
    if (r.outcome == BeginOutcome::Refused) {
        if (r.error != FileRecvError::Ok) PostRecvFailure(t.m_n64PeerID, r.sysError, r.path);
        return false;
    }
    SendControlAnswer(rt, *answer, "ProcessFileControlPacket");
    return r.outcome == BeginOutcome::Opened;
}

// The folder the end notice names: where a set of files lies, or the
// folder that holds a received folder.
std::string ReceivedFolderText(const ReceivedFileRecord& rec) {
    std::string folder = rec.m_strStoreFolder;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (rec.m_bFolder) {
        const size_t slash = folder.rfind('/');
        if (slash != std::string::npos) folder = slash == 0 ? "/" : folder.substr(0, slash);
    }
    return folder;
}

void FinishTransfer(TransferTask& t) {
    util::WriteLog("task finished");
    if (!t.m_bAttached && !t.m_bPortrait) PostId(platform::WM_FILERECVPROGRESS, t.m_n64PeerID, 100);
    // The record stays until the task closes: a sender that flags the end
    // by its count of files still sends the empty folders after it.
    ReceivedFileRecord rec;
    if (!FindReceivedFile(t.m_n64PeerID, t.m_nMsgID, rec)) return;
    if (t.m_bAttached) {
        TakeReceivedFile(t.m_n64PeerID, t.m_nMsgID);
        return;
    }
    const std::string folder = ReceivedFolderText(rec);
    int32_t pending = t.m_nPendingWrites.load();
    if (pending == 0) {
        auto b = std::make_unique<util::IdText>();
        b->m_n64ID = t.m_n64PeerID;
        b->m_strText = folder;
        platform::PostMessage(platform::Windows().g_hMainWnd.load(), platform::WM_FILERECEIVED, std::move(b), 0, 0);
    } else {
        auto b = std::make_unique<FolderReceivedNotice>();
        b->m_n64SenderID = t.m_n64PeerID;
        b->m_strFolder = folder;
        b->m_nPendingWrites = pending;
        platform::PostMessage(platform::Windows().g_hMainWnd.load(), platform::WM_FOLDERRECEIVED, std::move(b), 0, 0);
    }
}

// A reception keeps up to three user routers subscribed, so that the
// sender can reach us through them; renewed at most every 5 s.
void LeaseRoutersFor(EngineRuntime& rt, TransferTask& t) {
    // Only this thread reads and writes the lease time.
    const int64_t now = model::Now();
    if (t.m_nStreamID != 0 && now - t.m_n64LastLeaseTime < 5) return;
    uint32_t stream;
    {
        // OnUserRouterLink reads the stream id under the pool lock.
        std::lock_guard swp(g_csSwp);
        if (t.m_nStreamID == 0) t.m_nStreamID = NewMsgId();
        stream = t.m_nStreamID;
    }
    if (now - t.m_n64LastLeaseTime < 5) return;
    t.m_n64LastLeaseTime = now;
    LeaseUserRouters(rt, stream);
}

// A unit's file is written: a merged unit goes to its writer, an inline
// image to its chat text, and the last unit ends the transfer.
void OnUnitDone(const std::shared_ptr<TransferTask>& tp, const PieceResult& r) {
    TransferTask& t = *tp;
    if (r.merged) {
        // The store folder is the one the transfer was accepted into; a
        // cancel closes the task, which the writer sees.
        ++t.m_nPendingWrites;
        platform::StartThread("MergeFileWriter", [tp, part = r.path, store = r.folder, peer = t.m_n64PeerID] {
            ThreadMergeFileWriter(tp, part, store, peer);
        });
    } else if (t.m_bAttached && !r.portrait) {
        auto n = std::make_unique<InlineImageNotice>();
        n->m_n64SenderID = t.m_n64PeerID;
        n->m_nImageID = t.m_nCurID.load();
        n->m_strPath = r.path;
        platform::PostMessage(platform::Windows().g_hMainWnd.load(), platform::WM_PORTRAITRECEIVED, std::move(n), 0, 0);
    }
    // Told once: a unit after the end (the empty folders of such a sender)
    // is written, and says nothing more.
    if (r.last && r.firstEnd) FinishTransfer(t);
}

// Receiver half: one piece, and what its outcome asks of the road. The task
// and its reception are held by the caller.
void DeliverFilePiece(EngineRuntime& rt, DatagramBatch& acks, const std::shared_ptr<TransferTask>& tp,
                      FileReception& rx, const FileDataHeader& h, const uint8_t* data, size_t len,
                      const sockaddr_in& from) {
    TransferTask& t = *tp;
    if (t.m_bClosed.load() || Stopping() || h.fileId != t.m_nCurID.load()) return;
    LeaseRoutersFor(rt, t);
    const PieceResult r = rx.Accept(t, h, data, len);
    if (r.outcome == PieceOutcome::Dropped) return;  // a piece that does not fit goes unanswered
    if (r.outcome == PieceOutcome::Failed) {
        SetCloseFlag(t);
        if (r.tell) PostRecvFailure(t.m_n64PeerID, r.sysError, r.path);
        return;
    }
    if (r.outcome == PieceOutcome::UnitDone) OnUnitDone(tp, r);
    FileDataHeader ack;
    ack.type = TYPE_FILEACK;
    ack.slotA = static_cast<uint16_t>(t.m_nSlot.load());
    ack.slotB = static_cast<uint16_t>(t.m_nPeerSlot.load());
    ack.fileId = h.fileId;
    ack.piece = h.piece;
    ack.length = r.ackLength;
    ack.loop = h.loop;
    ack.percent = r.ackPercent;
    SendAck(rt, acks, h, ack, t.m_n64PeerID, from);
}

// A peer's portrait offer. Caller holds g_csSwp. Strangers send theirs
// with an application, a gift or a crowd's acceptance, so anyone may offer.
void OnPortraitControl(EngineRuntime& rt, const FileControlPacket& p, const sockaddr_in& from) {
    if (p.senderId <= 0 || RefusedPortraitName(p)) return;
    if (model::GetContactPortraitPath(p.senderId).empty()) return;
    // The sender repeats its control packet until answered: a repeat goes to
    // the task the first copy made.
    for (auto& q : g_swpTasks) {
        if (q && q->m_bPortrait && q->m_nKind == 0 && q->m_n64PeerID == p.senderId && q->m_nMsgID == p.taskId &&
            !q->m_bClosed.load()) {
            ProcessFileControlPacket(rt, *q, p, from);
            return;
        }
    }
    uint16_t slot = 0;
    if (!AllocTransferTask(slot, 1)) return;
    TransferTask& t = *TaskAt(slot);
    t.m_n64PeerID = p.senderId;
    t.m_bPortrait = 1;
    // A picture already held under the offered name is kept: the offer
    // cannot replace a contact's or a crowd's picture on the sender's word.
    const std::string shown = model::GetPortraitFileNamed(p.name);
    if (!shown.empty() && util::GetFileSize64(shown) > 0) {
        SendControlAck(rt, t, p, 1, from);
        SetCloseFlag(t);
        return;
    }
    t.m_nMsgID = p.taskId;
    t.m_nKind = 0;
    if (!ProcessFileControlPacket(rt, t, p, from)) SetCloseFlag(t);
}

void OnFileControl(EngineRuntime& rt, uint8_t* d, size_t len, const sockaddr_in& from) {
    auto p = FileControlPacket::Read(d, len);
    if (!p) return;
    if (p->portrait && p->size > 0 && p->size <= kPortraitMaxSize) {
        // Peers may write the digest in upper case; the folder holds one case,
        // the one the lists look it up by.
        if (std::string own = model::OwnPortraitFileName(p->name); !own.empty()) p->name = std::move(own);
        OnPortraitControl(rt, *p, from);
        return;
    }
    ReceivedFileRecord rec;
    if (!FindReceivedFile(p->senderId, p->taskId, rec)) return;  // never an unregistered file
    TransferTask* t = TaskAt(rec.m_wSlot);
    if (!t) return;
    ProcessFileControlPacket(rt, *t, *p, from);
}

sockaddr_in ReadSource(const uint8_t* d) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    std::memcpy(&sa.sin_port, d + 2, 2);
    std::memcpy(&sa.sin_addr, d + 4, 4);
    return sa;
}

// Readable once the receiver is to stop; it waits on it beside its sockets.
int ReceiverStopFd() {
    static const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return fd;
}
platform::ManualResetEvent g_receiverEnded;

// Pieces and acknowledgements handed over by the engine thread in the
// process: no loopback crossing, and the receiver thread takes whatever came
// meanwhile in one go. The datagrams lie back to back in one buffer; the two
// sides swap buffers, so after the first few no copy allocates.
class PieceQueue {
public:
    // Past this many bytes waiting a datagram is dropped, as a full socket
    // buffer would: the sender's window is no bound on what is in flight.
    static constexpr size_t kMaxBytes = 4u << 20;
    struct Batch {
        std::vector<uint8_t> bytes;
        std::vector<std::pair<size_t, size_t>> items;  // offset, length
    };
    PieceQueue() : m_fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    int Fd() const { return m_fd; }
    void Push(const uint8_t* d, size_t n) {
        std::lock_guard l(m_m);
        if (m_in.bytes.size() + n > kMaxBytes || m_fd < 0) return;
        m_in.items.emplace_back(m_in.bytes.size(), n);
        m_in.bytes.insert(m_in.bytes.end(), d, d + n);
    }
    // Wakes the reader for what was pushed, once until it takes it all.
    void Wake() {
        std::lock_guard l(m_m);
        if (m_in.items.empty() || m_woken || m_fd < 0) return;
        const uint64_t one = 1;
        // A failed write leaves it unwoken, so the next hand-over tries again.
        m_woken = ::write(m_fd, &one, sizeof(one)) == static_cast<ssize_t>(sizeof(one));
    }
    void Take(Batch& out) {
        out.bytes.clear();
        out.items.clear();
        std::lock_guard l(m_m);
        m_woken = false;
        // Empties the counter; nothing to read is no fault (it was read before).
        uint64_t v;
        if (::read(m_fd, &v, sizeof(v)) < 0 && errno != EAGAIN) util::WriteLogF("file piece queue error %d", errno);
        std::swap(out, m_in);
    }

private:
    // A leaf, held to append, swap or wake; the eventfd is non-blocking, so
    // its read and write under it never wait.
    std::mutex m_m;
    int m_fd;
    bool m_woken = false;
    Batch m_in;
};

PieceQueue& Pieces() {
    static PieceQueue* q = new PieceQueue;  // the engine thread may outlive main
    return *q;
}

// One datagram of the file road. Acknowledgements of a batch share one hold
// of the pool lock (`swp`), pieces are written without it.
// The receiving task of a batch's pieces, taken from the pool once.
struct HeldTask {
    int16_t slot = -1;
    std::shared_ptr<TransferTask> task;
    std::shared_ptr<FileReception> state;
    // Let go under the pool lock, as every holder does.
    void Release() {
        std::lock_guard l(g_csSwp);
        task.reset();
        state.reset();
        slot = -1;
    }
};

void HandleFileDatagram(EngineRuntime& rt, DatagramBatch& acks, const uint8_t* d, size_t n,
                        std::unique_lock<platform::RecursiveLock>& swp, HeldTask& held) {
    auto h = FileDataHeader::Read(d, n);
    if (!h) return;
    int16_t slot = static_cast<int16_t>(h->slotB);
    if (h->type == TYPE_FILEACK) {
        if (!swp.owns_lock()) swp.lock();
        TransferTask* t = TaskAt(slot);
        if (t && t->m_nKind != 0) DeliverFileAck(*t, *h);
        return;
    }
    if (swp.owns_lock()) swp.unlock();
    if (held.slot != slot || !held.task || !held.state) {
        held.slot = slot;
        held.task = TaskRef(slot);
        // The engine thread makes the state on the file's control packet.
        std::lock_guard l(g_csSwp);
        held.state = held.task ? held.task->m_pRecvFile : nullptr;
    }
    std::shared_ptr<TransferTask>& t = held.task;
    if (!t || t->m_nKind != 0 || !held.state) return;
    sockaddr_in from = ReadSource(d + FileDataHeader::kSourceOffset);
    DeliverFilePiece(rt, acks, t, *held.state, *h, d, n, from);
}

void ThreadFileReceiver(EngineRuntime& rt) {
    util::WriteLog("enter ThreadFileReceiver");
    std::vector<uint8_t> buf(64608 + 16);
    PieceQueue::Batch batch;
    DatagramBatch acks(rt);
    while (!Stopping()) {
        int fd = rt.State().g_skFileReceiver.load();
        pollfd pf[4] = {{Pieces().Fd(), POLLIN, 0},
                        {platform::AppStop().WakeFd(), POLLIN, 0},
                        {ReceiverStopFd(), POLLIN, 0},
                        {fd, POLLIN, 0}};
        // Until the loopback socket is bound it is looked for again every 200 ms.
        if (::poll(pf, fd >= 0 ? 4 : 3, fd >= 0 ? -1 : 200) <= 0) continue;
        if (pf[2].revents & POLLIN) break;
        if (pf[0].revents & POLLIN) {
            Pieces().Take(batch);
            std::unique_lock swp(g_csSwp, std::defer_lock);
            HeldTask held;
            for (const auto& [off, len] : batch.items) {
                HandleFileDatagram(rt, acks, batch.bytes.data() + off, len, swp, held);
                // A full train of answers leaves at once: the sender's window
                // refills while the rest of the batch is written.
                if (acks.Size() >= kAckTrain) {
                    if (swp.owns_lock()) swp.unlock();
                    acks.Flush();
                }
            }
            if (swp.owns_lock()) swp.unlock();
            held.Release();
            acks.Flush();
        }
        if (fd < 0 || !(pf[3].revents & POLLIN)) continue;
        ssize_t n = ::recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
        if (n <= 0) continue;
        if (buf[0] == TYPE_CLOSETHREAD) break;
        std::unique_lock swp(g_csSwp, std::defer_lock);
        HeldTask held;
        HandleFileDatagram(rt, acks, buf.data(), static_cast<size_t>(n), swp, held);
        if (swp.owns_lock()) swp.unlock();
        held.Release();
        acks.Flush();
    }
    util::WriteLog("app will close, exit from ThreadFileReceiver");
    g_receiverEnded.Set();
}

std::once_flag g_installOnce;

}  // namespace

namespace fileroad {

void StopFileReceiver() {
    const uint64_t one = 1;
    if (::write(ReceiverStopFd(), &one, sizeof(one)) != static_cast<ssize_t>(sizeof(one)))
        util::WriteLogF("ThreadFileReceiver stop not signalled, error %d", errno);
    if (!g_receiverEnded.Wait(2000)) util::WriteLog("ThreadFileReceiver did not end in 2 s at the stop");
}

}  // namespace fileroad

void fileroad::WireFilePackets(EngineRuntime& rt, DispatchHooks& hooks) {
    hooks.onFileControl = [&rt](uint8_t* d, size_t len, const sockaddr_in& from) { OnFileControl(rt, d, len, from); };
    hooks.onFileControlAck = OnFileControlAck;
    hooks.onFileData = [](const uint8_t* d, size_t n) {
        // An acknowledgement is taken here, on the engine thread: through the
        // file receiver it cost the sender one more thread hand-over.
        if (n > 0 && d[0] == TYPE_FILEACK) {
            if (auto h = FileDataHeader::Read(d, n)) {
                std::lock_guard l(g_csSwp);
                TransferTask* t = TaskAt(static_cast<int16_t>(h->slotB));
                if (t && t->m_nKind != 0) DeliverFileAck(*t, *h);
            }
            return;
        }
        Pieces().Push(d, n);
    };
    hooks.onFileDataEnd = [] { Pieces().Wake(); };
}

void StartFileReceiver(EngineRuntime& rt) {
    // Once per run: the runtime must outlive the thread, as the program's does.
    std::call_once(g_installOnce, [&rt] { platform::StartThread("FileReceiver", [&rt] { ThreadFileReceiver(rt); }); });
}

void DropReceivedPart(TransferTask& t) {
    if (t.m_pRecvFile) t.m_pRecvFile->Drop();
}

void DropPartialFiles() {
    std::lock_guard lock(g_csSwp);
    for (uint16_t slot = 0; slot < kPoolSlots; ++slot)
        if (TransferTask* t = TaskAt(slot)) DropReceivedPart(*t);
}

}  // namespace net
