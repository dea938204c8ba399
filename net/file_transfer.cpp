#include "net/file_transfer.h"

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
#include <thread>

#include "model/globals.h"
#include "model/portraits.h"
#include "model/record_lists.h"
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

struct FileRecvState {
    std::mutex m;
    int64_t size = 0;
    int32_t pieceSize = kPieceSize;
    uint32_t lan = 0;
    std::string partPath;   // written here, moved to the final name at the end
    std::string dir;        // folder of the final name
    std::string name;       // final bare name
    std::string storeFolder;
    bool replace = false;   // a portrait replaces the stored one
    int fd = -1;
    // Adjacent pieces gather here and go to the file in one write.
    std::vector<uint8_t> pending;
    int64_t pendingAt = 0;
    uint16_t ackPercent = 0;  // the last percent our acknowledgements told
    // A transfer that ends before its file is whole leaves nothing behind.
    ~FileRecvState() {
        if (fd >= 0) ::close(fd);
        if (!partPath.empty()) ::unlink(partPath.c_str());
    }
};

struct FileSendState {
    std::mutex m;
    std::map<int64_t, int32_t> filesDone;  // per receiver, across folder batches
    std::map<int64_t, bool> failed;
};

namespace {

FileTimings g_timings;
std::mutex g_timingsMutex;
// Guards the receiver copies of file tasks against UpdateTransferAddresses.
std::mutex g_csReceivers;

FileTimings Timings() {
    std::lock_guard l(g_timingsMutex);
    return g_timings;
}

void Post(uint32_t msg, std::unique_ptr<platform::Payload> p, int64_t lParam = 0) {
    platform::PostMessage(platform::Windows().g_hMainWnd.load(), msg, std::move(p), 0, lParam);
}
void PostId(uint32_t msg, int64_t id, int64_t lParam = 0) {
    platform::PostMessage(platform::Windows().g_hMainWnd.load(), msg, std::make_unique<int64_t>(id), 0, lParam);
}

void PostRecvFailure(int64_t peer, int err, const std::string& path) {
    auto f = std::make_unique<FileRecvFailure>();
    f->m_n64SenderID = peer;
    f->m_eError = err == ENOSPC || err == EDQUOT ? FileRecvError::DiskFull
                  : err == EACCES || err == EPERM || err == EROFS ? FileRecvError::NoPermission
                  : err == EINVAL ? FileRecvError::BadName
                                  : FileRecvError::WriteFailed;
    f->m_strPath = path;
    util::WriteLogF("file receive failed, error %d", err);
    platform::PostMessage(platform::Windows().g_hMainWnd.load(), platform::WM_FILERECVFAILED, std::move(f), 0, 0);
}

bool Stopping() { return platform::AppStop().IsRaised(); }

// While my address changes the engine socket goes away and the receivers'
// addresses are being rewritten: hold the pass back.
void PauseWhileAddrChanging() {
    if (Engine().g_bAddrChanging.load()) platform::PauseOrStop(Timings().addrChangePauseMs);
}

// Writes all of it at the offset; false with errno set.
bool PWriteAll(int fd, const uint8_t* d, size_t n, int64_t off) {
    while (n > 0) {
        ssize_t w = ::pwrite(fd, d, n, off);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (w == 0) {
            errno = ENOSPC;
            return false;
        }
        d += w;
        n -= static_cast<size_t>(w);
        off += w;
    }
    return true;
}

ssize_t PReadAll(int fd, uint8_t* d, size_t n, int64_t off) {
    size_t got = 0;
    while (got < n) {
        ssize_t r = ::pread(fd, d + got, n - got, off + static_cast<int64_t>(got));
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (r == 0) break;
        got += static_cast<size_t>(r);
    }
    return static_cast<ssize_t>(got);
}

void CloseFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

std::string WireName(const std::string& rel) {
    std::string s = rel;
    std::replace(s.begin(), s.end(), '/', '\\');
    return s;
}

// ---- Sending ----

struct Route {
    sockaddr_in direct{};
    sockaddr_in rs{};
    model::ContactRecord r;
};

Route RouteOf(const TransferTask& task, size_t i) {
    std::lock_guard l(g_csReceivers);
    Route rt;
    rt.r = task.m_vecReceivers[i];
    rt.direct = util::SockAddrFromText(rt.r.m_strIP, rt.r.m_nPort);
    rt.rs = util::SockAddrFromText(rt.r.m_strRSIP, rt.r.m_nRSPort);
    return rt;
}

// Sends a datagram directly, or wrapped for the receiver's RS server.
bool SendRouted(const uint8_t* inner, size_t len, bool relayed, const Route& rt, std::vector<uint8_t>& buf,
                size_t padTo = 0) {
    if (!relayed) return SendToPeer(inner, len, rt.direct);
    model::EngineAddresses me = model::Addresses();
    size_t total = std::max(RelayHeader::kSize + len, padTo);
    buf.assign(total, 0);
    ClearRelayHeader(buf.data());
    if (!BuildRelayHeader(buf.data(), model::UserIdText(), rt.r.m_n64ContactID, rt.r.m_strIPRS, rt.r.m_nPortRS,
                          me.g_strIPExternalRS, me.g_nPortExternalRS, 0))
        return false;
    std::memcpy(buf.data() + RelayHeader::kSize, inner, len);
    return SendToPeer(buf.data(), buf.size(), rt.rs);
}

// The receiver's user routers, copied under its own lock.
std::vector<model::ContactRouter> CopyUserRouters(TransferTask& task, size_t i) {
    std::lock_guard l(g_csReceivers);
    if (i >= task.m_vecReceivers.size()) return {};
    model::ContactRecord& r = task.m_vecReceivers[i];
    std::lock_guard rl(r.m_csRouters);
    return r.m_vecRouters;
}

// A relayed piece through each of the receiver's user routers (type 42, to
// the address at which the router sees the receiver). Returns the number of
// routers it went through; a send error ends the sends of this piece.
int SendThroughRouters(const uint8_t* inner, size_t len, const Route& rt,
                       const std::vector<model::ContactRouter>& routers, const model::EngineAddresses& me,
                       std::vector<uint8_t>& buf) {
    int sent = 0;
    for (const model::ContactRouter& router : routers) {
        buf.assign(RelayHeader::kSize + len, 0);
        ClearRelayHeader(buf.data());
        buf[0] = TYPE_RELAYUSER;
        const std::string target = GetText(reinterpret_cast<const uint8_t*>(router.m_szSubscriberIP), 0, 16);
        if (!BuildRelayHeader(buf.data(), model::UserIdText(), rt.r.m_n64ContactID, target, router.m_nSubscriberPort,
                              me.g_strIPExternalRS, me.g_nPortExternalRS, 0))
            break;
        std::memcpy(buf.data() + RelayHeader::kSize, inner, len);
        if (!SendToPeer(buf.data(), buf.size(), router.m_saRouter)) {
            util::WriteLogF("SendFiles socket error %d", errno);
            break;
        }
        ++sent;
    }
    return sent;
}

enum class Turn { Done, Closed, Failed, NextReceiver };

struct SendCtx {
    TransferTask& t;
    Route rt;
    bool lanAtStart = false;
    int32_t pieceSize = kPieceSize;
    uint32_t last = 0;
    std::vector<uint8_t> piece;   // header + piece
    std::vector<uint8_t> relayed;
    model::EngineAddresses me;
};

bool RefreshRoute(SendCtx& c, size_t ri) {
    if (!c.t.m_bAddrChanged.load()) return true;
    c.t.m_bAddrChanged = 0;
    c.rt = RouteOf(c.t, ri);
    c.me = model::Addresses();
    return (c.rt.r.m_bLan != 0) == c.lanAtStart;
}

// Reads piece `index` of the current loop and sends it. -1: read error.
// In the first pass each send through a user router adds a window permit.
int SendPiece(SendCtx& c, int32_t index, size_t ri, bool firstPass) {
    TransferTask& t = c.t;
    int64_t off = static_cast<int64_t>(t.m_nLoopBytes) * t.m_nLoopIndex.load() +
                  static_cast<int64_t>(index) * c.pieceSize;
    int64_t left = t.m_n64LoopLen.load() - off;
    if (left <= 0) return 0;
    size_t want = static_cast<size_t>(std::min<int64_t>(left, c.pieceSize));
    ssize_t got = PReadAll(t.m_hSrcFile, c.piece.data() + FileDataHeader::kSize, want, off);
    if (got < 0 || static_cast<size_t>(got) != want) return -1;
    FileDataHeader h;
    h.slotA = static_cast<uint16_t>(t.m_nSlot.load());
    h.slotB = static_cast<uint16_t>(t.m_nPeerSlot.load());
    h.fileId = t.m_nCurID.load();
    h.lan = c.pieceSize == kLanPieceSize ? 1 : 0;
    h.piece = static_cast<uint32_t>(index);
    h.length = static_cast<int32_t>(got);
    h.loop = static_cast<uint32_t>(t.m_nLoopIndex.load());
    h.last = c.last;
    bool relayed = c.rt.r.m_nLinkMode != 0 ||
                   (t.m_bLowRate.load() && c.pieceSize == kPieceSize && Timings().relayOnLowRate);
    if (c.rt.r.m_bLan) t.m_bLowRate = 0;
    std::vector<model::ContactRouter> routers;
    if (relayed) routers = CopyUserRouters(t, ri);
    h.userRouter = routers.empty() ? 0 : 1;
    // Every piece off the local network names our RS road, the direct ones
    // too: a peer may answer through it without looking at the relayed flag.
    if (relayed || !c.rt.r.m_bLan) {
        h.relayed = relayed ? 1 : 0;
        h.answerIp = c.me.g_strIPRS;
        h.answerPort = static_cast<uint32_t>(c.me.g_nPortRS);
        h.clientIp = c.me.g_strIPExternalRS;
        h.clientPort = static_cast<uint32_t>(c.me.g_nPortExternalRS);
    }
    if (!h.Write(c.piece.data())) return -1;
    size_t len = FileDataHeader::kSize + static_cast<size_t>(got);
    if (!routers.empty()) {
        int through = SendThroughRouters(c.piece.data(), len, c.rt, routers, c.me, c.relayed);
        if (firstPass && through > 0) ReleaseWindow(t, through);
    } else if (!SendRouted(c.piece.data(), len, relayed, c.rt, c.relayed)) {
        util::WriteLogF("SendFiles socket error %d", errno);
    }
    if (relayed) platform::PauseOrStop(Timings().relayGapMs);
    return static_cast<int>(got);
}

// Waits for a window permit. False when the task timed out.
bool TakePermit(SendCtx& c) {
    for (;;) {
        if (c.t.m_bClosed.load() || Stopping()) return true;
        auto w = c.t.m_pRun->m_hWindow;
        if (w && w->Wait(Timings().windowWaitMs)) return true;
        if (IsTaskTimedOut(c.t)) return false;
        ReleaseWindow(c.t, 1);
    }
}

Turn Retransfer(SendCtx& c, size_t ri) {
    TransferTask& t = c.t;
    int32_t n = t.m_nLoopIndex.load() == t.m_nLoops - 1 ? t.m_nPieces - t.m_nPiecesPerLoop * t.m_nLoopIndex.load()
                                                        : t.m_nPiecesPerLoop;
    ReleaseWindow(t, 8);
    for (;;) {
        if (t.m_pRun->m_bReceiverDone.load()) return Turn::Done;
        bool allAcked = true;
        for (int32_t i = 0; i < n; ++i) {
            if (Stopping() || t.m_bClosed.load()) return Turn::Closed;
            if (t.m_pRun->m_bReceiverDone.load()) return Turn::Done;
            PauseWhileAddrChanging();
            if (!t.m_pRun->m_bsUnacked.Test(static_cast<size_t>(i))) continue;
            if (!RefreshRoute(c, ri)) return Turn::Failed;
            allAcked = false;
            if (!TakePermit(c)) {
                util::WriteLog("###TIMEOUT FileRetransfer faild");
                return Turn::NextReceiver;
            }
            if (SendPiece(c, i, ri, false) < 0) return Turn::Failed;
        }
        if (allAcked) return Turn::Done;
        auto ev = t.m_pRun->m_hRetryEvent;
        if (ev) ev->Wait(c.rt.r.m_bLan ? Timings().retryLanMs : Timings().retryWanMs);
        if (t.m_pRun->m_bReceiverDone.load()) return Turn::Done;
    }
}

// Announces one file to receiver ri and waits for its answer.
Turn Announce(SendCtx& c, const FileEntry& e) {
    TransferTask& t = c.t;
    FileControlPacket p;
    p.senderSlot = static_cast<uint16_t>(t.m_nSlot.load());
    p.receiverSlot = static_cast<uint16_t>(t.m_nPeerSlot.load());
    p.senderId = model::Session().g_n64UserID;
    p.taskId = t.m_nMsgID;
    p.fileId = e.m_nID;
    p.size = e.m_n64Size;
    p.merged = e.m_bMerged;
    p.name = WireName(e.m_strRelName);
    p.folder = t.m_strFolder.empty() ? 0 : 1;
    p.portrait = t.m_bPortrait;
    p.lan = c.rt.r.m_bLan ? 1 : 0;
    bool relayed = c.rt.r.m_nLinkMode != 0;
    p.relayed = relayed ? 1 : 0;
    p.rsIp = c.me.g_strIPRS;
    p.rsPort = static_cast<uint32_t>(c.me.g_nPortRS);
    p.extIp = c.me.g_strIPExternalRS;
    p.extPort = static_cast<uint32_t>(c.me.g_nPortExternalRS);
    uint8_t buf[FileControlPacket::kSize];
    // A name that does not fit its field is never sent cut.
    if (!p.Write(buf)) {
        util::WriteLogF("file name too long: %s", e.m_strRelName.c_str());
        return Turn::Failed;
    }
    t.m_pRun->m_bCtrlAcked = 0;
    t.m_nCurID = e.m_nID;
    t.m_bTargetExists = 0;
    t.m_pRun->m_hCtrlAckEvent->Reset();
    const FileTimings tm = Timings();
    std::vector<uint8_t> wrap;
    for (int i = 0; i < tm.controlTries; ++i) {
        if (t.m_bClosed.load() || Stopping()) return Turn::Closed;
        if (!SendRouted(buf, sizeof(buf), relayed, c.rt, wrap, kFileRelayedControlSize))
            util::WriteLogF("SendFiles socket error %d", errno);
        if (t.m_pRun->m_hCtrlAckEvent->Wait(tm.controlWaitMs)) break;
    }
    if (t.m_bClosed.load() || Stopping()) return Turn::Closed;
    if (!t.m_pRun->m_bCtrlAcked.load()) {
        util::WriteLog("file ctrl msg send to contact failed, next receiver");
        return Turn::NextReceiver;
    }
    return Turn::Done;
}

// Sends one file to receiver ri: Done, or why not.
Turn SendOneFile(SendCtx& c, size_t ri, FileEntry& e, int32_t completing, int32_t done, bool& skipped) {
    TransferTask& t = c.t;
    skipped = false;
    PauseWhileAddrChanging();
    ResetSendLoop(t);
    if (e.m_bMerged) {
        t.m_hSrcFile = e.m_hFile;
    } else {
        t.m_hSrcFile = ::open(e.m_strFullPath.c_str(), O_RDONLY | O_CLOEXEC);
        if (t.m_hSrcFile < 0) {
            util::WriteLogF("m_hSrcFile failed to open %s", e.m_strFullPath.c_str());
            return Turn::Failed;
        }
    }
    auto closeSrc = [&] {
        if (!e.m_bMerged) CloseFd(t.m_hSrcFile);
        t.m_hSrcFile = -1;
    };
    Turn a = Announce(c, e);
    if (a != Turn::Done) {
        closeSrc();
        return a;
    }
    if (t.m_bTargetExists.load()) {
        t.m_bTargetExists = 0;
        util::WriteLog("target file has existed, no need to send");
        closeSrc();
        skipped = true;
        return Turn::Done;
    }
    ReleaseWindow(t, 8);
    if (!CalcLoopCnt(t, e.m_n64Size, 1, c.rt.r.m_bLan)) {
        closeSrc();
        return Turn::Failed;
    }
    c.pieceSize = c.rt.r.m_bLan ? kLanPieceSize : kPieceSize;
    c.piece.assign(FileDataHeader::kSize + static_cast<size_t>(c.pieceSize), 0);
    int32_t n = (e.m_bMerged && !t.m_strFolder.empty()) ? static_cast<int32_t>(e.m_nPackedCount) : 1;
    c.last = done + n == completing ? 1 : 0;
    for (t.m_nLoopIndex = 0; t.m_nLoopIndex.load() < t.m_nLoops; ++t.m_nLoopIndex) {
        if (t.m_bClosed.load() || Stopping()) {
            closeSrc();
            return Turn::Closed;
        }
        t.m_pRun->m_nNextPiece = 0;
        t.m_pRun->m_bReceiverDone = 0;
        t.m_pRun->m_bsUnacked.SetAll();
        int32_t inLoop = t.m_nLoopIndex.load() == t.m_nLoops - 1
                             ? t.m_nPieces - t.m_nPiecesPerLoop * t.m_nLoopIndex.load()
                             : t.m_nPiecesPerLoop;
        while (t.m_pRun->m_nNextPiece < inLoop) {
            if (t.m_bClosed.load() || Stopping()) {
                closeSrc();
                return Turn::Closed;
            }
            PauseWhileAddrChanging();
            if (!RefreshRoute(c, ri)) {
                util::WriteLog("sendfiles exit on ip changed");
                closeSrc();
                return Turn::Failed;
            }
            if (!TakePermit(c)) {
                util::WriteLog("###TIMEOUT, SendFiles task failed, next receiver");
                closeSrc();
                return Turn::NextReceiver;
            }
            int got = SendPiece(c, t.m_pRun->m_nNextPiece, ri, true);
            if (got < 0) {
                closeSrc();
                return Turn::Failed;
            }
            ++t.m_pRun->m_nNextPiece;
            if (got == 0 || t.m_pRun->m_bReceiverDone.load()) break;
        }
        Turn r = Retransfer(c, ri);
        if (r != Turn::Done) {
            if (r != Turn::Closed) util::WriteLog("SendFiles retransfer failed, next receiver");
            closeSrc();
            return r;
        }
    }
    closeSrc();
    return Turn::Done;
}

int32_t& DoneFor(TransferTask& t, int64_t id) {
    if (!t.m_pSendFile) t.m_pSendFile = std::make_shared<FileSendState>();
    return t.m_pSendFile->filesDone[id];
}

bool MakeMergedFile(TransferTask& task);

}  // namespace

void SetFileTimings(const FileTimings& t) {
    std::lock_guard l(g_timingsMutex);
    g_timings = t;
}

bool SendFiles(TransferTask& t) {
    t.m_bFile = 1;
    t.m_bAllFinished = 0;
    {
        // The acknowledgement threads read these handles under the pool lock.
        std::lock_guard swp(g_csSwp);
        // A run of its own: the inline images after their message, and
        // each batch of a folder, never count on the last run's window.
        NewSendRun(t);
        CreateWindow(t);
        t.m_pRun->m_hCtrlAckEvent = std::make_shared<platform::ManualResetEvent>();
    }
    if (!t.m_pSendFile) t.m_pSendFile = std::make_shared<FileSendState>();
    if (!t.m_bPortrait && t.m_nImages == 0 && !MakeMergedFile(t)) return false;
    const int32_t completing = t.m_strFolder.empty() ? static_cast<int32_t>(t.m_vecFiles.size()) : t.m_nFileCount.load();
    size_t receivers;
    {
        std::lock_guard l(g_csReceivers);
        receivers = t.m_vecReceivers.size();
    }
    bool anyServed = false;
    for (size_t ri = 0; ri < receivers; ++ri) {
        if (t.m_bClosed.load() || Stopping()) break;
        SendCtx c{t, RouteOf(t, ri)};
        c.me = model::Addresses();
        c.lanAtStart = c.rt.r.m_bLan != 0;
        const int64_t rid = c.rt.r.m_n64ContactID;
        if (t.m_pSendFile->failed[rid]) continue;
        // Images follow their message only to receivers that have it: one
        // that never got it would cost the whole control time-out.
        if (t.m_nImages > 0 && c.rt.r.m_bReceiverPending) continue;
        Turn outcome = Turn::Done;
        for (FileEntry& e : t.m_vecFiles) {
            bool skipped = false;
            int32_t& done = DoneFor(t, rid);
            outcome = SendOneFile(c, ri, e, completing, done, skipped);
            if (outcome != Turn::Done) break;
            if (!skipped) done += (e.m_bMerged && !t.m_strFolder.empty()) ? static_cast<int32_t>(e.m_nPackedCount) : 1;
        }
        if (outcome == Turn::Closed) break;
        if (outcome == Turn::Failed && receivers == 1) {
            CloseTaskFiles(t);
            return false;
        }
        if (outcome != Turn::Done) {
            // This receiver never got the whole transfer: it is told as a failure.
            t.m_pSendFile->failed[rid] = true;
            if (receivers == 1) {
                CloseTaskFiles(t);
                return false;
            }
            PostId(platform::WM_FILESENDFAILED, rid);
            continue;
        }
        anyServed = true;
        t.m_bAllFinished = c.last;
        if (t.m_byType == 5 && t.m_strFolder.empty() && t.m_nImages == 0 && !t.m_bClosed.load()) {
            util::WriteLog("send file 100 percent, NEXT_RECEIVER");
            PostId(platform::WM_FILESENDPROGRESS, rid, 100);
        }
    }
    (void)anyServed;
    CloseTaskFiles(t);
    t.m_vecFiles.clear();
    return true;
}

namespace {

// Packs the small files and empty folders of the list into merged files.
bool MakeMergedFile(TransferTask& t) {
    std::stable_sort(t.m_vecFiles.begin(), t.m_vecFiles.end(),
                     [](const FileEntry& a, const FileEntry& b) { return a.m_n64Size < b.m_n64Size; });
    std::vector<FileEntry> merged;
    auto failAll = [&] {
        for (FileEntry& m : merged) {
            CloseFd(m.m_hFile);
            ::unlink(m.m_strFullPath.c_str());
        }
        return false;
    };
    size_t front = 0;
    std::vector<uint8_t> copy(524288);
    while (front < t.m_vecFiles.size() && t.m_vecFiles[front].m_n64Size <= kMergedMaxFile) {
        std::vector<MergedFileEntry> table;
        int64_t offset = 0;
        size_t end = front;
        uint32_t packed = 0;
        while (end < t.m_vecFiles.size() && table.size() < kMergedMaxEntries) {
            const FileEntry& e = t.m_vecFiles[end];
            if (e.m_n64Size > kMergedMaxFile || offset + e.m_n64Size > kMergedMaxData) break;
            MergedFileEntry m;
            m.offset = static_cast<uint32_t>(offset);
            m.size = e.m_bFolder ? -1 : static_cast<int32_t>(e.m_n64Size);
            m.name = WireName(e.m_strRelName);
            if (!e.m_bFolder) ++packed;
            table.push_back(m);
            offset += e.m_bFolder ? 0 : e.m_n64Size;
            ++end;
        }
        std::string path = util::MakeTempFileName();
        if (path.empty()) return failAll();
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) {
            util::WriteLogF("send files create merged file %s failed", path.c_str());
            return failAll();
        }
        auto fail = [&] {
            ::close(fd);
            ::unlink(path.c_str());
            return failAll();
        };
        std::vector<uint8_t> head(4 + MergedFileEntry::kSize * table.size());
        PutU32(head.data(), 0, static_cast<uint32_t>(table.size()));
        for (size_t i = 0; i < table.size(); ++i)
            if (!table[i].Write(head.data() + 4 + i * MergedFileEntry::kSize)) return fail();
        if (!PWriteAll(fd, head.data(), head.size(), 0)) return fail();
        int64_t pos = static_cast<int64_t>(head.size());
        for (size_t i = front; i < end; ++i) {
            const FileEntry& e = t.m_vecFiles[i];
            if (e.m_bFolder) continue;
            int in = ::open(e.m_strFullPath.c_str(), O_RDONLY | O_CLOEXEC);
            if (in < 0) return fail();
            int64_t left = e.m_n64Size, at = 0;
            while (left > 0) {
                ssize_t r = PReadAll(in, copy.data(), static_cast<size_t>(std::min<int64_t>(left, 524288)), at);
                if (r <= 0 || !PWriteAll(fd, copy.data(), static_cast<size_t>(r), pos)) {
                    ::close(in);
                    return fail();
                }
                left -= r;
                at += r;
                pos += r;
            }
            ::close(in);
        }
        FileEntry m;
        m.m_n64Size = pos;
        m.m_strFullPath = path;
        m.m_strRelName = fs::path(path).filename().string();
        m.m_nPackedCount = packed;
        m.m_bMerged = 1;
        m.m_hFile = fd;
        merged.push_back(std::move(m));
        front = end;
    }
    t.m_vecFiles.erase(t.m_vecFiles.begin(), t.m_vecFiles.begin() + static_cast<long>(front));
    for (FileEntry& m : merged) t.m_vecFiles.push_back(std::move(m));
    return true;
}

}  // namespace

bool SendFolder(TransferTask& t) {
    t.m_bFile = 1;
    const fs::path root = t.m_strFolder;
    std::deque<fs::path> queue{root};
    auto relOf = [&](const fs::path& p) { return fs::relative(p, root.parent_path()).generic_string(); };
    auto flush = [&]() -> bool {
        if (t.m_vecFiles.empty()) return true;
        if (!SendFiles(t)) {
            util::WriteLog("SendFolder failed");
            return false;
        }
        return true;
    };
    // Relative names start with the root folder's own name: the receiver
    // makes that folder inside the one the user chose.
    (void)relOf;
    auto relToRoot = [&](const fs::path& p) { return fs::relative(p, root).generic_string(); };
    while (!queue.empty()) {
        fs::path f = queue.front();
        queue.pop_front();
        bool any = false;
        std::error_code ec;
        fs::directory_iterator it(f, ec);
        if (!ec) {
            for (; it != fs::directory_iterator(); it.increment(ec)) {
                if (ec) break;
                const fs::directory_entry& d = *it;
                any = true;
                // Links are not followed: they could lead out of the folder.
                if (d.is_symlink(ec)) continue;
                if (d.is_directory(ec)) {
                    queue.push_back(d.path());
                    continue;
                }
                if (!d.is_regular_file(ec)) continue;
                FileEntry e;
                e.m_n64Size = static_cast<int64_t>(d.file_size(ec));
                e.m_strFullPath = d.path().string();
                e.m_strRelName = relToRoot(d.path());
                t.m_vecFiles.push_back(std::move(e));
                if (t.m_vecFiles.size() >= kMergedMaxEntries && !flush()) return false;
            }
        }
        if ((!any || ec) && f != root) {
            FileEntry e;
            e.m_bFolder = 1;
            e.m_strFullPath = f.string();
            e.m_strRelName = relToRoot(f);
            t.m_vecFiles.push_back(std::move(e));
            if (t.m_vecFiles.size() >= kMergedMaxEntries && !flush()) return false;
        }
    }
    if (!flush()) return false;
    if (!t.m_bClosed.load()) {
        std::lock_guard l(g_csReceivers);
        for (const model::ContactRecord& r : t.m_vecReceivers)
            if (!t.m_pSendFile || !t.m_pSendFile->failed[r.m_n64ContactID])
                PostId(platform::WM_FILESENDPROGRESS, r.m_n64ContactID, 100);
    }
    return true;
}

void SendInlineImages(TransferTask& t) {
    if (t.m_nImages <= 0) return;
    t.m_n64TotalBytes = 0;
    t.m_vecFiles.clear();
    for (int i = 0; i < t.m_nImages && i < TransferTask::kMaxImages; ++i) {
        const ImageEntry& im = t.m_aImages[static_cast<size_t>(i)];
        FileEntry e;
        e.m_nID = static_cast<uint32_t>(im.m_nID);
        e.m_n64Size = im.m_nSize;
        e.m_strFullPath = im.m_strPath;
        e.m_strRelName = fs::path(im.m_strPath).filename().string();
        t.m_vecFiles.push_back(std::move(e));
        t.m_n64TotalBytes += im.m_nSize;
    }
    SendFiles(t);
}

bool AddOfferFile(TransferTask& task, const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    FileEntry e;
    e.m_n64Size = static_cast<int64_t>(st.st_size);
    e.m_strFullPath = path;
    e.m_strRelName = fs::path(path).filename().string();
    uint8_t probe[FileControlPacket::kNameSize];
    if (PutText(probe, 0, sizeof(probe), WireName(e.m_strRelName)) < 0) return false;
    task.m_n64TotalBytes += e.m_n64Size;
    task.m_vecFiles.push_back(std::move(e));
    task.m_nFileCount = static_cast<int32_t>(task.m_vecFiles.size());
    return true;
}

// ---- Acknowledgements reaching the sender ----

namespace {

void OnFileControlAck(TransferTask& t, uint8_t* d, size_t len) {
    auto a = FileControlAck::Read(d, len);
    if (!a || !t.m_bFile || t.m_nKind == 0 || a->fileId != t.m_nCurID.load() || !t.m_pRun->m_hCtrlAckEvent) return;
    t.m_bTargetExists = a->exists ? 1 : 0;
    t.m_nPeerSlot = static_cast<uint32_t>(a->receiverSlot);
    t.m_pRun->m_bCtrlAcked = 1;
    t.m_pRun->m_hCtrlAckEvent->Set();
}

void DeliverFileAck(TransferTask& t, const FileDataHeader& h) {
    if (t.m_bClosed.load() || Stopping() || h.fileId != t.m_nCurID.load()) return;
    ReleaseWindow(t, 2);
    if (t.m_pRun->m_bReceiverDone.load() || h.loop != static_cast<uint32_t>(t.m_nLoopIndex.load()) || h.piece > 65535 ||
        !t.m_pRun->m_bsUnacked.Test(h.piece))
        return;
    t.m_pRun->m_bsUnacked.Clear(h.piece);
    if (h.length == -1) {
        t.m_pRun->m_bReceiverDone = 1;
        if (auto ev = t.m_pRun->m_hRetryEvent) ev->Set();
    } else {
        OnSendProgress(t, h.length, std::min<int32_t>(h.percent, 100));
    }
}

// ---- Reception ----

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
    ack.Write(buf);
    if (!SendToPeer(buf, FileDataHeader::kSize, from)) util::WriteLogF("DeliverFilePacket socket error %d", errno);
}

void SendControlAck(const TransferTask& t, const FileControlPacket& p, uint32_t exists, const sockaddr_in& from) {
    FileControlAck a;
    a.receiverSlot = static_cast<uint16_t>(t.m_nSlot.load());
    a.senderSlot = p.senderSlot;
    a.fileId = p.fileId;
    a.exists = exists;
    uint8_t inner[FileControlAck::kSize];
    a.Write(inner);
    if (p.relayed) {
        std::vector<uint8_t> buf(kFileRelayedControlSize, 0);
        model::EngineAddresses me = model::Addresses();
        ClearRelayHeader(buf.data());
        if (!BuildRelayHeader(buf.data(), model::UserIdText(), p.senderId, p.extIp, static_cast<int32_t>(p.extPort),
                              me.g_strIPExternalRS, me.g_nPortExternalRS, 0))
            return;
        std::memcpy(buf.data() + RelayHeader::kSize, inner, sizeof(inner));
        if (!SendToPeer(buf.data(), buf.size(), p.rsIp, static_cast<int32_t>(p.rsPort)))
            util::WriteLogF("ProcessFileControlPacket socket error %d", errno);
        return;
    }
    if (!SendToPeer(inner, sizeof(inner), from)) util::WriteLogF("ProcessFileControlPacket socket error %d", errno);
}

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
    SendControlAck(t, p, 0, from);
    return true;
}

void MergeWriter(std::shared_ptr<TransferTask> task, std::string part, std::string store, int64_t peer);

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
    uint32_t stream;
    {
        // OnUserRouterLink reads the stream id under the pool lock.
        std::lock_guard swp(g_csSwp);
        if (t.m_nStreamID == 0) t.m_nStreamID = NewMsgId();
        stream = t.m_nStreamID;
    }
    const int64_t now = model::Now();
    if (now - t.m_n64LastLeaseTime < 5) return;
    t.m_n64LastLeaseTime = now;
    LeaseUserRouters(stream);
}

// Receiver half: one piece. The task reference is held by the caller.
void DeliverFilePiece(const std::shared_ptr<TransferTask>& tp, const FileDataHeader& h, const uint8_t* data,
                      size_t len, const sockaddr_in& from) {
    TransferTask& t = *tp;
    std::shared_ptr<FileRecvState> state;
    {
        std::lock_guard swp(g_csSwp);
        state = t.m_pRecvFile;
    }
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
            // Merged-file tables make the written bytes pass the announced
            // total early; the sender's 100 comes from the end of its run only.
            ack.percent = static_cast<uint16_t>(std::min(OnReceiveProgress(t, expect), 99));
            s.ackPercent = ack.percent;
            if (IsLoopComplete(t)) {
                ResetRecvBitset(t);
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

void MergeWriter(std::shared_ptr<TransferTask> task, std::string part, std::string store, int64_t peer) {
    util::WriteLog("enter ThreadMergeFileWriter");
    bool failed = false;
    int err = 0;
    int fd = ::open(part.c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<uint8_t> head(4);
    std::vector<uint8_t> buf(524288);
    if (fd < 0 || PReadAll(fd, head.data(), 4, 0) != 4) failed = true;
    uint32_t count = failed ? 0 : GetU32(head.data(), 0);
    if (count > kMergedMaxEntries) failed = true;
    std::vector<uint8_t> table(static_cast<size_t>(count) * MergedFileEntry::kSize);
    if (!failed && PReadAll(fd, table.data(), table.size(), 4) != static_cast<ssize_t>(table.size())) failed = true;
    const int64_t dataStart = 4 + static_cast<int64_t>(table.size());
    for (uint32_t i = 0; i < count && !failed; ++i) {
        if (Stopping()) break;
        MergedFileEntry e = MergedFileEntry::Read(table.data() + static_cast<size_t>(i) * MergedFileEntry::kSize);
        auto parts = SplitReceivedName(e.name);
        if (!parts || e.size < -1) {
            failed = true;
            err = EINVAL;
            break;
        }
        if (e.size == -1) {
            if (!MakeFoldersUnder(store, *parts)) failed = true, err = errno;
            continue;
        }
        std::vector<std::string> folders(parts->begin(), parts->end() - 1);
        auto dir = MakeFoldersUnder(store, folders);
        if (!dir) {
            failed = true, err = errno;
            break;
        }
        std::string out;
        int ofd = CreatePart(*dir, parts->back(), out);
        if (ofd < 0) {
            failed = true, err = errno;
            break;
        }
        int64_t left = e.size, at = dataStart + e.offset, wat = 0;
        while (left > 0 && !failed) {
            ssize_t r = PReadAll(fd, buf.data(), static_cast<size_t>(std::min<int64_t>(left, 524288)), at);
            if (r <= 0) {
                failed = true, err = EIO;
                break;
            }
            if (!PWriteAll(ofd, buf.data(), static_cast<size_t>(r), wat)) {
                failed = true, err = errno;
                break;
            }
            left -= r, at += r, wat += r;
        }
        ::close(ofd);
        if (failed || !MoveToFreeName(out, *dir, parts->back())) {
            if (!failed) failed = true, err = errno;
            ::unlink(out.c_str());
        }
    }
    if (fd >= 0) ::close(fd);
    ::unlink(part.c_str());
    if (failed) {
        util::WriteLogF("merged file split failed, error %d", err);
        PostId(platform::WM_MERGEDFILEFAILED, peer);
    }
    --task->m_nPendingWrites;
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
// meanwhile in one go. Buffers are reused.
class PieceQueue {
public:
    // Past this many bytes waiting a datagram is dropped, as a full socket
    // buffer would: the sender's window is no bound on what is in flight.
    static constexpr size_t kMaxBytes = 4u << 20;
    static constexpr size_t kKeepFree = 64;
    PieceQueue() : m_fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    int Fd() const { return m_fd; }
    void Push(const uint8_t* d, size_t n) {
        std::lock_guard l(m_m);
        if (m_bytes + n > kMaxBytes || m_fd < 0) return;
        std::vector<uint8_t> b;
        if (!m_free.empty()) {
            b = std::move(m_free.back());
            m_free.pop_back();
        }
        b.assign(d, d + n);
        m_bytes += n;
        m_q.push_back(std::move(b));
        if (m_q.size() == 1) {
            uint64_t one = 1;
            (void)!::write(m_fd, &one, sizeof(one));
        }
    }
    void Take(std::vector<std::vector<uint8_t>>& out) {
        std::lock_guard l(m_m);
        uint64_t v;
        (void)!::read(m_fd, &v, sizeof(v));
        for (auto& b : out)
            if (m_free.size() < kKeepFree && b.capacity() <= 2048) m_free.push_back(std::move(b));
        out.clear();
        out.swap(m_q);
        m_bytes = 0;
    }

private:
    std::mutex m_m;
    int m_fd;
    std::vector<std::vector<uint8_t>> m_q, m_free;
    size_t m_bytes = 0;
};

PieceQueue& Pieces() {
    static PieceQueue* q = new PieceQueue;  // the engine thread may outlive main
    return *q;
}

// One datagram of the file road. Acknowledgements of a batch share one hold
// of the pool lock (`swp`), pieces are written without it.
void HandleFileDatagram(const uint8_t* d, size_t n, std::unique_lock<platform::RecursiveLock>& swp) {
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
    std::shared_ptr<TransferTask> t = TaskRef(slot);
    if (!t || t->m_nKind != 0) return;
    sockaddr_in from = ReadSource(d + FileDataHeader::kSourceOffset);
    DeliverFilePiece(t, *h, d, n, from);
}

void ThreadFileReceiver() {
    util::WriteLog("enter ThreadFileReceiver");
    std::vector<uint8_t> buf(64608 + 16);
    std::vector<std::vector<uint8_t>> batch;
    while (!Stopping() && !g_receiverStop.load()) {
        int fd = Engine().g_skFileReceiver.load();
        pollfd pf[3] = {{Pieces().Fd(), POLLIN, 0}, {platform::AppStop().WakeFd(), POLLIN, 0}, {fd, POLLIN, 0}};
        if (::poll(pf, fd >= 0 ? 3 : 2, 200) <= 0) continue;
        if (pf[0].revents & POLLIN) {
            Pieces().Take(batch);
            std::unique_lock swp(g_csSwp, std::defer_lock);
            for (const auto& b : batch) HandleFileDatagram(b.data(), b.size(), swp);
        }
        if (fd < 0 || !(pf[2].revents & POLLIN)) continue;
        ssize_t n = ::recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
        if (n <= 0) continue;
        if (buf[0] == TYPE_CLOSETHREAD) break;
        std::unique_lock swp(g_csSwp, std::defer_lock);
        HandleFileDatagram(buf.data(), static_cast<size_t>(n), swp);
    }
    util::WriteLog("app will close, exit from ThreadFileReceiver");
    g_receiverEnded.Set();
}

std::once_flag g_installOnce;

}  // namespace

void WireFileTransfer(EngineWiring& wiring) {
    wiring.sendFiles = SendFiles;
    wiring.sendFolder = SendFolder;
    wiring.inlineImageSender = [](TransferTask& t) {
        SendInlineImages(t);
        return true;
    };
    // A received text that announces inline images registers its own task
    // as their receiver, into the user's "received" folder.
    wiring.fileRegistrar = [](int64_t sender, uint32_t msgId, uint16_t slot) {
        return RegisterReceivedFile(slot, sender, msgId, std::string(), 0, 0);
    };
    // The end of a link-detection run during an address change points the
    // running sends at the contacts' new addresses.
    wiring.linkDetect.updateTransferAddresses = UpdateTransferAddresses;
}

void InstallFileTransfer() {
    DispatchHooks& hooks = EngineHooks();
    hooks.onFileControl = OnFileControl;
    hooks.onFileControlAck = OnFileControlAck;
    hooks.onFileData = [](const uint8_t* d, size_t n) { Pieces().Push(d, n); };
    std::call_once(g_installOnce, [] { platform::StartThread("FileReceiver", ThreadFileReceiver); });
}

void StopFileTransfer() {
    // Every send first: the engine's socket must outlive its users.
    for (uint16_t slot = 0; slot < kPoolSlots; ++slot) {
        std::lock_guard lock(g_csSwp);
        if (TaskAt(slot) && TaskAt(slot)->m_bFile) SetCloseFlag(*TaskAt(slot));
    }
    for (int i = 0; i < 500; ++i) {
        bool busy = false;
        {
            std::lock_guard lock(g_csSwp);
            for (uint16_t slot = 0; slot < kPoolSlots; ++slot) busy |= IsTaskInUse(slot);
        }
        if (!busy) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    g_receiverStop = true;
    g_receiverEnded.Wait(2000);
}

void UpdateTransferAddresses(const model::ContactRecord& c) {
    // The call first: its media follow the contact's new road.
    const auto wiring = Wiring();
    if (wiring->callAddresses) wiring->callAddresses(c);
    std::lock_guard swp(g_csSwp);
    std::lock_guard l(g_csReceivers);
    for (auto& p : g_swpTasks) {
        if (!p || !p->m_bFile || p->m_nKind == 0 || p->m_bClosed.load()) continue;
        for (model::ContactRecord& r : p->m_vecReceivers) {
            if (r.m_n64ContactID != c.m_n64ContactID) continue;
            CopyContactAddresses(r, c);
            p->m_bAddrChanged = 1;
        }
    }
}

void CopyContactAddresses(model::ContactRecord& d, const model::ContactRecord& s) {
    d.m_strIP = s.m_strIP;
    d.m_nPort = s.m_nPort;
    d.m_bLan = s.m_bLan;
    d.m_nLinkMode = s.m_nLinkMode;
    d.m_strIPHS = s.m_strIPHS;
    d.m_nPortHS = s.m_nPortHS;
    d.m_strIPMS = s.m_strIPMS;
    d.m_nPortMS = s.m_nPortMS;
    d.m_strIPRS = s.m_strIPRS;
    d.m_nPortRS = s.m_nPortRS;
    d.m_strPSIP = s.m_strPSIP;
    d.m_nPSPort = s.m_nPSPort;
    d.m_strHSIP = s.m_strHSIP;
    d.m_nHSPort = s.m_nHSPort;
    d.m_strMSIP = s.m_strMSIP;
    d.m_nMSPort = s.m_nMSPort;
    d.m_strRSIP = s.m_strRSIP;
    d.m_nRSPort = s.m_nRSPort;
    model::SyncAddressTexts(d);
}

bool SendPortraitFile(const model::ContactRecord& peer, const std::string& portraitPath) {
    return SendPortraitFile(std::vector<model::ContactRecord>{peer}, portraitPath) > 0;
}

size_t SendPortraitFile(const std::vector<model::ContactRecord>& peers, const std::string& portraitPath) {
    const int64_t size = static_cast<int64_t>(util::GetFileSize64(portraitPath));
    if (size <= 0 || size > kPortraitMaxSize) return 0;
    uint16_t slot = 0;
    if (!AllocTransferTask(slot, 1)) return 0;
    std::shared_ptr<TransferTask> task = TaskRef(slot);
    if (!task) return 0;
    size_t accepted = 0;
    {
        std::lock_guard lock(g_csSwp);
        FileEntry f;
        f.m_strFullPath = portraitPath;
        f.m_n64Size = size;
        f.m_strRelName = fs::path(portraitPath).filename().string();
        task->m_vecFiles.push_back(std::move(f));
        task->m_n64TotalBytes = size;
        task->m_nFileCount = 1;
        task->m_bPortrait = 1;
        for (const model::ContactRecord& peer : peers) {
            if (Stopping()) break;
            if (AddReceiver(*task, peer)) ++accepted;
        }
        if (accepted == 0) {
            SetCloseFlag(*task);
            return 0;
        }
    }
    const bool ok = SendFiles(*task);
    SetCloseFlag(*task);
    std::lock_guard lock(g_csSwp);
    task.reset();
    return ok ? accepted : 0;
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

bool CancelTransferSlot(uint16_t slot) {
    std::lock_guard lock(g_csSwp);
    TransferTask* t = TaskAt(slot);
    if (!t) return false;
    SetCloseFlag(*t);
    if (t->m_pRecvFile) {
        // Nothing half-written stays behind under any name.
        std::lock_guard l(t->m_pRecvFile->m);
        DropPart(*t->m_pRecvFile);
    }
    return true;
}

bool IsSlotFinished(uint16_t slot) {
    std::lock_guard lock(g_csSwp);
    TransferTask* t = TaskAt(slot);
    return t && IsTaskFinished(*t);
}

bool IsSlotTimedOut(uint16_t slot) {
    std::lock_guard lock(g_csSwp);
    TransferTask* t = TaskAt(slot);
    return t && IsTaskTimedOut(*t);
}

int32_t GetSlotPendingWrites(uint16_t slot) {
    std::lock_guard lock(g_csSwp);
    TransferTask* t = TaskAt(slot);
    return t ? t->m_nPendingWrites.load() : 0;
}

}  // namespace net
