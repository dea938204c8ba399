#include "net/file_road.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "model/globals.h"
#include "model/portraits.h"
#include "model/record_lists.h"
#include "net/datagram_batch.h"
#include "net/dispatch.h"
#include "net/engine.h"
#include "net/file_names.h"
#include "net/file_packets.h"
#include "net/user_routers.h"
#include "net/link_detect.h"
#include "net/msg_receiver.h"
#include "net/engine_wiring.h"
#include "net/msg_sender.h"
#include "net/peer_io.h"
#include "net/piece_geometry.h"
#include "platform/clock.h"
#include "platform/message_queue.h"
#include "platform/thread.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/peer_addr.h"
#include "util/session_globals.h"


namespace net {

namespace fs = std::filesystem;
using namespace fileroad;

namespace {

// ---- Reception ----

// Direct acknowledgements of one batch of pieces leave together once the
// batch is handled, or once they fill a train (ThreadFileReceiver only).
constexpr size_t kAckTrain = 48;
DatagramBatch& Acks() {
    static DatagramBatch* b = new DatagramBatch;
    return *b;
}

void SendAck(const FileDataHeader& piece, FileDataHeader& ack, int64_t peer, const sockaddr_in& from) {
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
        if (!SendToPeer(buf, sizeof(buf), piece.answerIp, static_cast<int32_t>(piece.answerPort)))
            util::WriteLogF("DeliverFilePacket socket error %d", errno);
        return;
    }
    ack.Write(Acks().Add(FileDataHeader::kSize, from));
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

void SendControlAnswer(const ControlAnswer& a) {
    if (!SendToPeer(a.bytes.data(), a.bytes.size(), a.to))
        util::WriteLogF("ProcessFileControlPacket socket error %d", errno);
}

void SendControlAck(const TransferTask& t, const FileControlPacket& p, uint32_t exists, const sockaddr_in& from) {
    if (auto a = ControlAckFor(t, p, exists, from)) SendControlAnswer(*a);
}

}  // namespace

namespace fileroad {

// A part file next to the final name, created anew (never an existing one).
int CreatePart(const std::string& dir, const std::string& name, std::string& partPath) {
    for (int n = 0; n < 1000; ++n) {
        partPath = dir + "/." + name + (n ? "." + std::to_string(n) : "") + ".part";
        int fd = ::open(partPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

}  // namespace fileroad

namespace {

constexpr size_t kGatherBytes = 256 * 1024;

// Writes the gathered pieces; false with errno set.
bool FlushPending(FileRecvState& s) {
    if (s.pending.empty()) return true;
    bool ok = s.fd >= 0 && PWriteAll(s.fd, s.pending.data(), s.pending.size(), s.pendingAt);
    s.pending.clear();
    return ok;
}

// Gathers one piece, writing out first what it does not continue.
bool WritePiece(FileRecvState& s, const uint8_t* d, size_t n, int64_t off) {
    if (!s.pending.empty() && (off != s.pendingAt + static_cast<int64_t>(s.pending.size()) ||
                               s.pending.size() + n > kGatherBytes))
        if (!FlushPending(s)) return false;
    if (n >= kGatherBytes) return PWriteAll(s.fd, d, n, off);
    if (s.pending.empty()) {
        s.pending.reserve(kGatherBytes);
        s.pendingAt = off;
    }
    s.pending.insert(s.pending.end(), d, d + n);
    return true;
}

void DropPart(FileRecvState& s) {
    s.pending.clear();
    CloseFd(s.fd);
    if (!s.partPath.empty()) ::unlink(s.partPath.c_str());
    s.partPath.clear();
}

// A portrait lands in the per-user portraits folder under the sender's
// digest name, whatever name the packet carries.
std::string PortraitPathOf(int64_t peer) { return model::GetContactPortraitPath(peer); }

std::string StoreFolderOf(const TransferTask& t, const FileControlPacket& p) {
    if (p.portrait) return fs::path(PortraitPathOf(t.m_n64PeerID)).parent_path().string();
    return GetReceivedFileStorePath(t.m_n64PeerID, p.taskId);
}

bool ProcessFileControlPacket(TransferTask& t, const FileControlPacket& p, const sockaddr_in& from) {
    if (!t.m_pRecvFile) t.m_pRecvFile = std::make_shared<FileRecvState>();
    FileRecvState& s = *t.m_pRecvFile;
    std::lock_guard l(s.m);
    if (!t.m_setFileIDs.insert(p.fileId).second) {
        // The answer to the first copy was lost: answer again for the file
        // being written, so the sender does not give up on it.
        if (p.fileId == t.m_nCurID.load() && s.fd >= 0) SendControlAck(t, p, 0, from);
        else util::WriteLog("file already received, failed");
        return false;
    }
    if (s.fd >= 0) {
        t.m_setFileIDs.erase(p.fileId);
        util::WriteLog("file writer not null, failed");
        return false;
    }
    // An offer that no answer can reach is refused before anything is
    // written for it: its sender would never send a piece.
    auto answer = ControlAckFor(t, p, 0, from);
    if (!answer) {
        t.m_setFileIDs.erase(p.fileId);
        util::WriteLog("file offer names no answer road, refused");
        return false;
    }
    std::string store = StoreFolderOf(t, p);
    if (store.empty()) {
        t.m_setFileIDs.erase(p.fileId);
        util::WriteLog("store path empty, failed");
        return false;
    }
    if (t.m_nKind != 0) t.m_nKind = 0;  // registered tasks are receivers already
    t.m_bFile = 1;
    t.m_nPeerSlot = p.senderSlot;
    t.m_nMsgID = p.taskId;
    t.m_nCurID = p.fileId;
    t.m_bMergedIn = p.merged;
    if (!CalcLoopCnt(t, p.size, 1, p.lan)) return false;
    ResetRecvLoop(t);
    s.missing = t.m_nPiecesPerLoop;
    s.size = p.size;
    s.lan = p.lan ? 1 : 0;
    s.pieceSize = p.lan ? kLanPieceSize : kPieceSize;
    s.storeFolder = store;
    while (s.storeFolder.size() > 1 && s.storeFolder.back() == '/') s.storeFolder.pop_back();
    if (p.portrait) {
        s.dir = s.storeFolder;
        s.name = fs::path(PortraitPathOf(t.m_n64PeerID)).filename().string();
        s.replace = true;
    } else if (p.merged) {
        s.dir = s.storeFolder;
        s.name = "merged-" + std::to_string(p.taskId) + "-" + std::to_string(p.fileId);
        util::WriteLog("receiving merged files");
    } else {
        auto parts = SplitReceivedName(p.name);
        if (!parts || (!p.folder && parts->size() != 1)) {
            util::WriteLogF("refused received name %s", p.name.c_str());
            PostRecvFailure(t.m_n64PeerID, EINVAL, p.name);
            return false;
        }
        std::vector<std::string> folders(parts->begin(), parts->end() - 1);
        auto dir = MakeFoldersUnder(s.storeFolder, folders);
        if (!dir) {
            util::WriteLog("create folder or file writer failed");
            PostRecvFailure(t.m_n64PeerID, errno ? errno : EINVAL, p.name);
            return false;
        }
        s.dir = *dir;
        s.name = parts->back();
    }
    s.fd = CreatePart(s.dir, s.name, s.partPath);
    if (s.fd < 0) {
        util::WriteLog("create file writer failed");
        PostRecvFailure(t.m_n64PeerID, errno, s.dir + "/" + s.name);
        return false;
    }
    t.m_hDstFile = -1;  // the state owns the descriptor
    SendControlAnswer(*answer);
    return true;
}


void FinishTransfer(TransferTask& t) {
    util::WriteLog("task finished");
    if (!t.m_bAttached && !t.m_bPortrait) PostId(platform::WM_FILERECVPROGRESS, t.m_n64PeerID, 100);
    ReceivedFileRecord rec;
    if (!FindReceivedFile(t.m_n64PeerID, t.m_nMsgID, rec)) return;
    std::string folder = TakeReceivedFile(t.m_n64PeerID, t.m_nMsgID);
    if (t.m_bAttached) return;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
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
void LeaseRoutersFor(TransferTask& t) {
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
    LeaseUserRouters(stream);
}

// Receiver half: one piece. The task and its reception state are held by
// the caller.
void DeliverFilePiece(const std::shared_ptr<TransferTask>& tp, const std::shared_ptr<FileRecvState>& state,
                      const FileDataHeader& h, const uint8_t* data, size_t len, const sockaddr_in& from) {
    TransferTask& t = *tp;
    if (t.m_bClosed.load() || Stopping() || h.fileId != t.m_nCurID.load() || !state) return;
    FileRecvState& s = *state;
    LeaseRoutersFor(t);
    FileDataHeader ack;
    ack.type = TYPE_FILEACK;
    ack.slotA = static_cast<uint16_t>(t.m_nSlot.load());
    ack.slotB = static_cast<uint16_t>(t.m_nPeerSlot.load());
    ack.fileId = h.fileId;
    ack.piece = h.piece;
    ack.length = h.length;
    ack.loop = h.loop;
    bool finished = false;
    {
        std::lock_guard l(s.m);
        if (s.fd < 0 || h.loop != static_cast<uint32_t>(t.m_nLoopIndex.load()) || h.piece > 65535) {
            ack.length = -1;
            ack.percent = s.ackPercent;
        } else if (!t.m_bsMissing.Test(h.piece)) {
            // A repeat: the percent already told, never a smaller one.
            ack.percent = s.ackPercent;
            if (IsLoopComplete(t) || IsUnitComplete(t)) ack.length = -1;
        } else {
            // The geometry is the accepted control packet's, not the piece's.
            int64_t off = static_cast<int64_t>(h.piece) * s.pieceSize +
                          static_cast<int64_t>(t.m_nLoopBytes) * t.m_nLoopIndex.load();
            int64_t expect = std::min<int64_t>(s.pieceSize, s.size - off);
            if ((h.lan != 0) != (s.lan != 0) || expect <= 0 || h.length != expect ||
                len < FileDataHeader::kSize + static_cast<size_t>(expect))
                return;  // a piece that does not fit is dropped unanswered
            if (!WritePiece(s, data + FileDataHeader::kSize, static_cast<size_t>(expect), off)) {
                int err = errno;
                DropPart(s);
                SetCloseFlag(t);
                PostRecvFailure(t.m_n64PeerID, err, s.dir + "/" + s.name);
                return;
            }
            t.m_bsMissing.Clear(h.piece);
            --s.missing;
            // Merged-file tables make the written bytes pass the announced
            // total early; the sender's 100 comes from the end of its run only.
            ack.percent = static_cast<uint16_t>(std::min(OnReceiveProgress(t, expect), 99));
            s.ackPercent = ack.percent;
            // The count stands for a look at all 65,536 bits per piece.
            if (s.missing <= 0 || IsUnitComplete(t)) {
                ResetRecvBitset(t);
                s.missing = t.m_nPiecesPerLoop;
                ++t.m_nLoopIndex;
                ack.length = -1;
                if (IsUnitComplete(t)) {
                    t.m_bsMissing.SetAll();
                    if (!FlushPending(s)) {
                        int err = errno;
                        DropPart(s);
                        SetCloseFlag(t);
                        PostRecvFailure(t.m_n64PeerID, err, s.dir + "/" + s.name);
                        return;
                    }
                    CloseFd(s.fd);
                    std::string part = s.partPath;
                    s.partPath.clear();
                    if (t.m_bMergedIn) {
                        // The store folder is the one the transfer was accepted
                        // into; a cancel closes the task, seen above.
                        ++t.m_nPendingWrites;
                        std::string store = s.storeFolder;
                        int64_t peer = t.m_n64PeerID;
                        platform::StartThread("MergeFileWriter", [tp, part, store, peer] {
                            MergeWriter(tp, part, store, peer);
                        });
                    } else if (s.replace) {
                        if (::rename(part.c_str(), (s.dir + "/" + s.name).c_str()) != 0) {
                            util::WriteLogF("portrait store failed, error %d", errno);
                            ::unlink(part.c_str());
                            SetCloseFlag(t);
                            return;
                        }
                    } else {
                        auto final = MoveToFreeName(part, s.dir, s.name);
                        if (!final) {
                            int err = errno;
                            ::unlink(part.c_str());
                            SetCloseFlag(t);
                            PostRecvFailure(t.m_n64PeerID, err, s.dir + "/" + s.name);
                            return;
                        }
                        if (t.m_bAttached) {
                            auto n = std::make_unique<InlineImageNotice>();
                            n->m_n64SenderID = t.m_n64PeerID;
                            n->m_nImageID = t.m_nCurID.load();
                            n->m_strPath = *final;
                            platform::PostMessage(platform::Windows().g_hMainWnd.load(),
                                                  platform::WM_PORTRAITRECEIVED, std::move(n), 0, 0);
                        }
                    }
                    util::WriteLog("unit finished");
                    t.m_bFileDone = h.last ? 1 : 0;
                    finished = h.last != 0;
                    // The whole transfer is written: the peer may wait for its 100.
                    if (finished) ack.percent = s.ackPercent = 100;
                }
            }
        }
    }
    if (finished) FinishTransfer(t);
    SendAck(h, ack, t.m_n64PeerID, from);
}

bool IsKnownPeer(int64_t id) { return id > 0 && (model::IsContact(id) || model::FindCrowdOfMember(id)); }

// A peer's portrait offer. Caller holds g_csSwp. Only contacts and crowd
// members may put a file into our portraits folder.
void OnPortraitControl(const FileControlPacket& p, const sockaddr_in& from) {
    if (!IsKnownPeer(p.senderId)) {
        util::WriteLogF("portrait from unknown peer %lld dropped", static_cast<long long>(p.senderId));
        return;
    }
    if (PortraitPathOf(p.senderId).empty()) return;
    // The sender repeats its control packet until answered: a repeat goes to
    // the task the first copy made.
    for (auto& q : g_swpTasks) {
        if (q && q->m_bPortrait && q->m_nKind == 0 && q->m_n64PeerID == p.senderId && q->m_nMsgID == p.taskId &&
            !q->m_bClosed.load()) {
            ProcessFileControlPacket(*q, p, from);
            return;
        }
    }
    uint16_t slot = 0;
    if (!AllocTransferTask(slot, 1)) return;
    TransferTask& t = *TaskAt(slot);
    t.m_n64PeerID = p.senderId;
    t.m_bPortrait = 1;
    const std::string shown = model::GetPortraitFileToShow(p.senderId);
    if (!shown.empty() && util::GetFileSize64(shown) > 0) {
        SendControlAck(t, p, 1, from);
        SetCloseFlag(t);
        return;
    }
    t.m_nMsgID = p.taskId;
    t.m_nKind = 0;
    if (!ProcessFileControlPacket(t, p, from)) SetCloseFlag(t);
}

void OnFileControl(uint8_t* d, size_t len, const sockaddr_in& from) {
    auto p = FileControlPacket::Read(d, len);
    if (!p) return;
    if (p->portrait && p->size > 0 && p->size <= kPortraitMaxSize) {
        OnPortraitControl(*p, from);
        return;
    }
    ReceivedFileRecord rec;
    if (!FindReceivedFile(p->senderId, p->taskId, rec)) return;  // never an unregistered file
    TransferTask* t = TaskAt(rec.m_wSlot);
    if (!t) return;
    ProcessFileControlPacket(*t, *p, from);
}

sockaddr_in ReadSource(const uint8_t* d) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    std::memcpy(&sa.sin_port, d + 2, 2);
    std::memcpy(&sa.sin_addr, d + 4, 4);
    return sa;
}

std::atomic<bool> g_receiverStop{false};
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
        uint64_t one = 1;
        (void)!::write(m_fd, &one, sizeof(one));
        m_woken = true;
    }
    void Take(Batch& out) {
        out.bytes.clear();
        out.items.clear();
        std::lock_guard l(m_m);
        m_woken = false;
        uint64_t v;
        (void)!::read(m_fd, &v, sizeof(v));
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
    std::shared_ptr<FileRecvState> state;
    // Let go under the pool lock, as every holder does.
    void Release() {
        std::lock_guard l(g_csSwp);
        task.reset();
        state.reset();
        slot = -1;
    }
};

void HandleFileDatagram(const uint8_t* d, size_t n, std::unique_lock<platform::RecursiveLock>& swp, HeldTask& held) {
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
    if (!t || t->m_nKind != 0) return;
    sockaddr_in from = ReadSource(d + FileDataHeader::kSourceOffset);
    DeliverFilePiece(t, held.state, *h, d, n, from);
}

void ThreadFileReceiver() {
    util::WriteLog("enter ThreadFileReceiver");
    std::vector<uint8_t> buf(64608 + 16);
    PieceQueue::Batch batch;
    while (!Stopping() && !g_receiverStop.load()) {
        int fd = Engine().g_skFileReceiver.load();
        pollfd pf[3] = {{Pieces().Fd(), POLLIN, 0}, {platform::AppStop().WakeFd(), POLLIN, 0}, {fd, POLLIN, 0}};
        if (::poll(pf, fd >= 0 ? 3 : 2, 200) <= 0) continue;
        if (pf[0].revents & POLLIN) {
            Pieces().Take(batch);
            std::unique_lock swp(g_csSwp, std::defer_lock);
            HeldTask held;
            for (const auto& [off, len] : batch.items) {
                HandleFileDatagram(batch.bytes.data() + off, len, swp, held);
                // A full train of answers leaves at once: the sender's window
                // refills while the rest of the batch is written.
                if (Acks().Size() >= kAckTrain) {
                    if (swp.owns_lock()) swp.unlock();
                    Acks().Flush();
                }
            }
            if (swp.owns_lock()) swp.unlock();
            held.Release();
            Acks().Flush();
        }
        if (fd < 0 || !(pf[2].revents & POLLIN)) continue;
        ssize_t n = ::recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
        if (n <= 0) continue;
        if (buf[0] == TYPE_CLOSETHREAD) break;
        std::unique_lock swp(g_csSwp, std::defer_lock);
        HeldTask held;
        HandleFileDatagram(buf.data(), static_cast<size_t>(n), swp, held);
        if (swp.owns_lock()) swp.unlock();
        held.Release();
        Acks().Flush();
    }
    util::WriteLog("app will close, exit from ThreadFileReceiver");
    g_receiverEnded.Set();
}

std::once_flag g_installOnce;

}  // namespace

namespace fileroad {

void StopFileReceiver() {
    g_receiverStop = true;
    if (!g_receiverEnded.Wait(2000)) util::WriteLog("ThreadFileReceiver did not end in 2 s at the stop");
}

}  // namespace fileroad

void fileroad::WireFilePackets(DispatchHooks& hooks) {
    hooks.onFileControl = OnFileControl;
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

void StartFileReceiver() {
    std::call_once(g_installOnce, [] { platform::StartThread("FileReceiver", ThreadFileReceiver); });
}

void DropReceivedPart(TransferTask& t) {
    if (!t.m_pRecvFile) return;
    std::lock_guard l(t.m_pRecvFile->m);
    DropPart(*t.m_pRecvFile);
}

void DropPartialFiles() {
    std::lock_guard lock(g_csSwp);
    for (uint16_t slot = 0; slot < kPoolSlots; ++slot)
        if (TransferTask* t = TaskAt(slot)) DropReceivedPart(*t);
}

}  // namespace net
