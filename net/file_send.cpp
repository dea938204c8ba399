#include "net/file_road.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "model/contact_record.h"
#include "model/globals.h"
#include "net/datagram_batch.h"
#include "net/engine_runtime.h"
#include "net/file_names.h"
#include "net/peer_io.h"
#include "net/piece_geometry.h"
#include "net/wire.h"
#include "platform/clock.h"
#include "platform/sync.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/peer_addr.h"

namespace net {

namespace fs = std::filesystem;
using namespace fileroad;

namespace {

// ---- Sending ----

struct Route {
    sockaddr_in direct{};
    sockaddr_in rs{};
    TaskReceiver r;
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
bool SendRouted(EngineRuntime& engine, const uint8_t* inner, size_t len, bool relayed, const Route& rt,
                std::vector<uint8_t>& buf, size_t padTo = 0) {
    if (!relayed) return SendToPeer(engine, inner, len, rt.direct);
    model::EngineAddresses me = model::Addresses();
    size_t total = std::max(RelayHeader::kSize + len, padTo);
    buf.assign(total, 0);
    ClearRelayHeader(buf.data());
    if (!BuildRelayHeader(buf.data(), model::UserIdText(), rt.r.m_n64ContactID, rt.r.m_strIPRS, rt.r.m_nPortRS,
                          me.g_strIPExternalRS, me.g_nPortExternalRS, 0))
        return false;
    std::memcpy(buf.data() + RelayHeader::kSize, inner, len);
    return SendToPeer(engine, buf.data(), buf.size(), rt.rs);
}

// The receiver's user routers, copied under its own lock.
std::vector<model::ContactRouter> CopyUserRouters(TransferTask& task, size_t i) {
    std::lock_guard l(g_csReceivers);
    if (i >= task.m_vecReceivers.size()) return {};
    TaskReceiver& r = task.m_vecReceivers[i];
    std::lock_guard rl(r.m_csRouters);
    return r.m_vecRouters;
}

// A relayed piece through each of the receiver's user routers (type 42, to
// the address at which the router sees the receiver). Returns the number of
// routers it went through; a send error ends the sends of this piece.
int SendThroughRouters(EngineRuntime& engine, const uint8_t* inner, size_t len, const Route& rt,
                       const std::vector<model::ContactRouter>& routers, const model::EngineAddresses& me,
                       std::vector<uint8_t>& buf, const char* who) {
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
        if (!SendToPeer(engine, buf.data(), buf.size(), router.m_saRouter)) {
            util::WriteLogF("%s socket error %d", who, errno);
            break;
        }
        ++sent;
    }
    return sent;
}

enum class Turn { Done, Closed, Failed, NextReceiver };

// Direct pieces leave in batches of this many (one segmented send of
// under 64 KiB for 1,200-byte pieces).
constexpr size_t kBatchPieces = 48;
// Bytes of pieces on their way past the latest answered one: this many at
// first and after a loss, up to the most while nothing is lost. More only
// fills the queues on a slow road until they drop pieces; on a fast one the
// least is less than the hand-overs between the threads of both ends hold.
constexpr int64_t kInFlightBytes = 512 << 10;
constexpr int64_t kInFlightMostBytes = 2 << 20;
// An answer this many sends later than an unanswered piece's send shows it
// lost; fewer may be a reordering on the road.
constexpr uint32_t kReorder = 3;
// The first pass reads the file ahead in blocks of this size.
constexpr size_t kReadAhead = 256 * 1024;

std::atomic<int64_t> g_piecesSent{0}, g_piecesRepeated{0}, g_piecesRelayed{0};
std::atomic<int64_t> g_roomWaits{0}, g_permitWaits{0};

// The file one send reads its pieces from, closed however the send ends. A
// merged file is the task's own (CloseTaskFiles deletes it): only lent here.
class SourceFile {
public:
    explicit SourceFile(const FileEntry& e)
        : fd_(e.m_bMerged ? e.m_hFile : ::open(e.m_strFullPath.c_str(), O_RDONLY | O_CLOEXEC)), owned_(!e.m_bMerged) {}
    ~SourceFile() {
        if (owned_ && fd_ >= 0) ::close(fd_);
    }
    SourceFile(const SourceFile&) = delete;
    SourceFile& operator=(const SourceFile&) = delete;
    int Fd() const { return fd_; }

private:
    const int fd_;
    const bool owned_;
};

struct SendCtx {
    SendCtx(EngineRuntime& engine, TransferTask& task, Route route)
        : engine(engine), t(task), rt(std::move(route)), batch(engine) {}
    // The runtime the send was started on: its socket, wiring and waits.
    EngineRuntime& engine;
    TransferTask& t;
    Route rt;
    int src = -1;  // the current file's SourceFile, open for its SendOneFile
    bool lanAtStart = false;
    int32_t pieceSize = kPieceSize;
    uint32_t last = 0;
    std::vector<uint8_t> piece;   // header + piece
    std::vector<uint8_t> relayed;
    model::EngineAddresses me;
    FileSendState* st = nullptr;
    DatagramBatch batch;
    // Sends up to here count as answered or lost (after a silence).
    uint32_t lostUpTo = 0;
    // The pieces allowed on their way; the answers at its last change, and
    // the holes among the answers seen then.
    uint32_t cap = 0;
    uint32_t capSetAt = 0;
    int64_t holesSeen = 0;
    // The silence after which the oldest pieces go again (0: the quiet
    // time), doubled while the copies bring no new answer; the answers at
    // the last copies.
    uint32_t silenceMs = 0;
    uint32_t answeredAtCopies = 0;
    std::vector<uint8_t> ahead;
    int64_t aheadAt = -1;
};

bool RefreshRoute(SendCtx& c, size_t ri) {
    if (!c.t.m_bAddrChanged.load()) return true;
    c.t.m_bAddrChanged = 0;
    c.rt = RouteOf(c.t, ri);
    c.me = model::Addresses();
    return (c.rt.r.m_bLan != 0) == c.lanAtStart;
}

uint32_t Answered(const SendCtx& c) { return std::max(c.st->answered.load(), c.lostUpTo); }

// A send is lost once a send kReorder later was answered, or once the road
// fell silent after it. The silence alone must do for the last sends of a
// pass: nothing later may ever be answered to show them lost.
bool ShowsLost(const SendCtx& c, uint32_t at) {
    return at == 0 || at <= c.lostUpTo || at + kReorder <= c.st->answered.load();
}

void StartLoop(SendCtx& c, int32_t inLoop) {
    for (int32_t i = 0; i < inLoop; ++i) c.st->sentAt[static_cast<size_t>(i)] = 0;
    c.st->sends = 0;
    c.st->answered = 0;
    c.st->wakeAt = UINT32_MAX;
    c.st->holes = 0;
    c.lostUpTo = 0;
    c.capSetAt = 0;
    c.holesSeen = 0;
    c.silenceMs = 0;
    c.aheadAt = -1;
    c.batch.Clear();  // pieces of a loop the receiver already has
}

// Reads n bytes at off: the first pass from blocks read ahead, repeats
// straight from the file.
bool ReadPiece(SendCtx& c, uint8_t* out, size_t n, int64_t off, bool firstPass) {
    if (!firstPass || n > kReadAhead / 4) return PReadAll(c.src, out, n, off) == static_cast<ssize_t>(n);
    if (c.aheadAt < 0 || off < c.aheadAt || off + static_cast<int64_t>(n) > c.aheadAt + static_cast<int64_t>(c.ahead.size())) {
        c.ahead.resize(kReadAhead);
        ssize_t got = PReadAll(c.src, c.ahead.data(), kReadAhead, off);
        if (got < static_cast<ssize_t>(n)) {
            c.aheadAt = -1;
            return false;
        }
        c.ahead.resize(static_cast<size_t>(got));
        c.aheadAt = off;
    }
    std::memcpy(out, c.ahead.data() + (off - c.aheadAt), n);
    return true;
}

// Sends the direct pieces gathered so far.
void FlushPieces(SendCtx& c) {
    if (c.batch.Size() > 0) c.batch.Flush();
}

// Reads piece `index` of the current loop and sends it: a direct piece
// joins the batch, a relayed one leaves at once. Returns its length, 0 past
// the end, -1 on a read error. In the first pass each send through a user
// router adds a window permit.
int SendPiece(SendCtx& c, int32_t index, size_t ri, bool firstPass) {
    TransferTask& t = c.t;
    int64_t off = static_cast<int64_t>(t.m_nLoopBytes) * t.m_nLoopIndex.load() +
                  static_cast<int64_t>(index) * c.pieceSize;
    int64_t left = t.m_n64LoopLen.load() - off;
    if (left <= 0) return 0;
    size_t want = static_cast<size_t>(std::min<int64_t>(left, c.pieceSize));
    FileDataHeader h;
    h.slotA = static_cast<uint16_t>(t.m_nSlot.load());
    h.slotB = static_cast<uint16_t>(t.m_nPeerSlot.load());
    h.fileId = t.m_nCurID.load();
    h.lan = c.pieceSize == kLanPieceSize ? 1 : 0;
    h.piece = static_cast<uint32_t>(index);
    h.length = static_cast<int32_t>(want);
    h.loop = static_cast<uint32_t>(t.m_nLoopIndex.load());
    h.last = c.last;
    bool relayed = c.rt.r.m_nLinkMode != 0 ||
                   (t.m_bLowRate.load() && c.pieceSize == kPieceSize && Timings(c.engine).relayOnLowRate);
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
    size_t len = FileDataHeader::kSize + want;
    uint8_t* out = relayed ? c.piece.data() : c.batch.Add(len, c.rt.direct);
    if (!ReadPiece(c, out + FileDataHeader::kSize, want, off, firstPass) || !h.Write(out)) {
        if (!relayed) c.batch.DropLast();
        return -1;
    }
    std::atomic<uint32_t>& at = c.st->sentAt[static_cast<size_t>(index)];
    if (at.load() != 0) ++g_piecesRepeated;
    ++g_piecesSent;
    if (relayed) ++g_piecesRelayed;
    at = ++c.st->sends;
    if (!relayed) {
        if (c.batch.Size() >= kBatchPieces) FlushPieces(c);
        return static_cast<int>(want);
    }
    FlushPieces(c);
    // A piece sent again is the retransfer's, in the first pass too.
    const char* who = firstPass ? "SendFiles" : "FileRetransfer";
    if (!routers.empty()) {
        int through = SendThroughRouters(c.engine, out, len, c.rt, routers, c.me, c.relayed, who);
        if (firstPass && through > 0) ReleaseWindow(t, through);
    } else if (!SendRouted(c.engine, out, len, relayed, c.rt, c.relayed)) {
        util::WriteLogF("%s socket error %d", who, errno);
    }
    platform::PauseOrStop(Timings(c.engine).relayGapMs);
    return static_cast<int>(want);
}

uint32_t QuietMs(const SendCtx& c) {
    return c.rt.r.m_bLan ? Timings(c.engine).retryLanMs : Timings(c.engine).retryWanMs;
}

// Sleeps until the answers reach `until`, the receiver has the loop, or
// nothing was answered for the quiet time: then every send so far counts as
// lost. The gathered pieces leave first.
void WaitForAnswers(SendCtx& c, uint32_t until) {
    FlushPieces(c);
    c.st->wakeAt = until;
    const uint32_t before = c.st->answered.load();
    if (before >= until || ReceiverHasLoop(c.t)) return;
    auto ev = c.t.m_pRun->m_hRetryEvent;
    bool woke = ev && ev->Wait(QuietMs(c));
    if (!woke && c.st->answered.load() == before) {
        c.lostUpTo = c.st->sends.load();
        c.cap = 0;  // the road fell silent: start small again
    }
}

// Halves the pieces allowed on their way (not below the least) once new
// holes among the answers show losses; adds a quarter once a whole cap
// was answered without any.
void AdjustCap(SendCtx& c) {
    const uint32_t least = static_cast<uint32_t>(std::max<int64_t>(kWindowInitial, kInFlightBytes / c.pieceSize));
    const uint32_t most = static_cast<uint32_t>(std::max<int64_t>(least, kInFlightMostBytes / c.pieceSize));
    const uint32_t answered = c.st->answered.load();
    const int64_t holes = c.st->holes.load();
    if (c.cap < least) {
        c.cap = least;
        c.capSetAt = answered;
        c.holesSeen = holes;
    } else if (holes > c.holesSeen + static_cast<int64_t>(kReorder)) {
        c.cap = std::max(least, c.cap / 2);
        c.capSetAt = answered;
        c.holesSeen = holes;
    } else if (answered - c.capSetAt >= c.cap) {
        c.cap = std::min(most, c.cap + c.cap / 4);
        c.capSetAt = answered;
        c.holesSeen = std::min(c.holesSeen, holes);
    }
}

// Waits while the pieces on their way fill the road. False when the task
// timed out.
bool WaitForRoom(SendCtx& c) {
    for (;;) {
        if (c.t.m_bClosed.load() || Stopping() || ReceiverHasLoop(c.t)) return true;
        AdjustCap(c);
        const uint32_t cap = c.cap;
        const uint32_t sends = c.st->sends.load();
        if (sends - Answered(c) < cap) return true;
        // Woken once a batch's worth has come back, not for every answer.
        g_roomWaits.fetch_add(1, std::memory_order_relaxed);
        WaitForAnswers(c, sends - cap + std::min<uint32_t>(cap, kBatchPieces));
        if (IsTaskTimedOut(c.t)) return false;
    }
}

// Sends again the oldest n pieces of the loop that went and were not
// answered. They take no permit: each still holds the one it took.
void ResendOldest(SendCtx& c, size_t ri, size_t n) {
    TransferTask& t = c.t;
    std::vector<std::pair<uint32_t, int32_t>> oldest;  // (send, piece), the n smallest sends
    oldest.reserve(n + 1);
    const int32_t sent = std::min<int32_t>(t.m_pRun->m_nNextPiece, kPiecesPerLoopMax);
    for (int32_t i = 0; i < sent; ++i) {
        if (!t.m_pRun->m_bsUnacked.Test(static_cast<size_t>(i))) continue;
        const uint32_t at = c.st->sentAt[static_cast<size_t>(i)].load();
        if (at == 0 || (oldest.size() == n && at >= oldest.back().first)) continue;
        oldest.insert(std::upper_bound(oldest.begin(), oldest.end(), std::make_pair(at, i)), {at, i});
        if (oldest.size() > n) oldest.pop_back();
    }
    for (const auto& [at, i] : oldest) {
        if (t.m_bClosed.load() || Stopping() || ReceiverHasLoop(t)) break;
        if (SendPiece(c, i, ri, false) < 0) break;
    }
    FlushPieces(c);
}

// Waits for a window permit. False when the task timed out.
bool TakePermit(SendCtx& c, size_t ri) {
    auto w = c.t.m_pRun->m_hWindow;
    if (!w) return true;
    // Only this thread takes permits, so one counted is one taken at once:
    // a wait of 0 ms may sleep to the next millisecond tick, and the pieces
    // gathered so far would wait with it.
    if (w->Count() > 0 && w->Wait(0)) return true;
    g_permitWaits.fetch_add(1, std::memory_order_relaxed);
    FlushPieces(c);
    // Every answer brings permits back, so a wait that runs out heard
    // nothing. A road silent for the quiet time lost what is on it: the
    // oldest of it goes again, and its answers bring the permits back.
    // Waiting out the whole window wait instead stalled a file for seconds
    // after one lost train, and the stall read as a slow road that sent the
    // rest through the relay. New permits instead would let the pieces on
    // their way grow past the window on any road slower than the quiet time.
    // Until a new answer comes each further silence is waited for twice as
    // long (up to the window wait), so a slow road gets few copies.
    const uint32_t windowWait = std::max<uint32_t>(1, Timings(c.engine).windowWaitMs);
    if (c.silenceMs == 0 || c.st->answered.load() != c.answeredAtCopies) c.silenceMs = std::max<uint32_t>(1, QuietMs(c));
    uint32_t& quiet = c.silenceMs;
    uint32_t silent = 0, sinceRelease = 0;
    for (;;) {
        if (c.t.m_bClosed.load() || Stopping()) return true;
        const uint32_t slice = std::min(quiet - silent, windowWait - sinceRelease);
        if (w->Wait(slice)) return true;
        if (IsTaskTimedOut(c.t)) return false;
        silent += slice;
        sinceRelease += slice;
        if (silent >= quiet) {
            c.lostUpTo = c.st->sends.load();
            c.cap = 0;
            ResendOldest(c, ri, kWindowInitial);
            c.answeredAtCopies = c.st->answered.load();
            silent = 0;
            quiet = std::max(quiet, std::min(2 * quiet, windowWait));
        }
        if (sinceRelease >= windowWait) {
            ReleaseWindow(c.t, 1);
            sinceRelease = 0;
        }
    }
}

// Room on the road and a permit for the next piece. The road is looked at
// again after the wait: an address change releases permits so that the
// waiting sender takes its new road at once.
enum class Ready { Go, TimedOut, RoadChanged };
Ready ReadyToSend(SendCtx& c, size_t ri) {
    if (!WaitForRoom(c) || !TakePermit(c, ri)) return Ready::TimedOut;
    return RefreshRoute(c, ri) ? Ready::Go : Ready::RoadChanged;
}

// Resends what is still unanswered until the receiver has the whole loop.
// A piece is sent again only once it shows lost: a later send was
// answered, or no answer came for the quiet time.
Turn FileRetransfer(SendCtx& c, size_t ri) {
    TransferTask& t = c.t;
    int32_t n = t.m_nLoopIndex.load() == t.m_nLoops - 1 ? t.m_nPieces - t.m_nPiecesPerLoop * t.m_nLoopIndex.load()
                                                        : t.m_nPiecesPerLoop;
    ReleaseWindow(t, 8);
    for (;;) {
        FlushPieces(c);
        if (ReceiverHasLoop(t)) return Turn::Done;
        bool allAcked = true;
        uint32_t oldest = UINT32_MAX;
        for (int32_t i = 0; i < n; ++i) {
            if (Stopping()) {
                util::WriteLog("app will close, exit from FileRetransfer");
                return Turn::Closed;
            }
            if (t.m_bClosed.load()) return Turn::Closed;
            if (ReceiverHasLoop(t)) return Turn::Done;
            PauseWhileAddrChanging(c.engine);
            if (!t.m_pRun->m_bsUnacked.Test(static_cast<size_t>(i))) continue;
            allAcked = false;
            const uint32_t at = c.st->sentAt[static_cast<size_t>(i)].load();
            if (!ShowsLost(c, at)) {
                oldest = std::min(oldest, at);
                continue;
            }
            const Ready ready = RefreshRoute(c, ri) ? ReadyToSend(c, ri) : Ready::RoadChanged;
            if (ready == Ready::RoadChanged) {
                util::WriteLog("sendfiles exit on ip changed(FileRetransfer)");
                return Turn::Failed;
            }
            if (ready == Ready::TimedOut) {
                util::WriteLog("###TIMEOUT FileRetransfer faild");
                return Turn::NextReceiver;
            }
            if (SendPiece(c, i, ri, false) < 0) return Turn::Failed;
            oldest = std::min(oldest, c.st->sentAt[static_cast<size_t>(i)].load());
        }
        if (allAcked) return Turn::Done;
        // Everything unanswered may still be on its way: sleep until an
        // answer passes the oldest of it, or the road falls silent.
        WaitForAnswers(c, oldest + kReorder);
        if (IsTaskTimedOut(t)) {
            util::WriteLog("###TIMEOUT FileRetransfer faild");
            return Turn::NextReceiver;
        }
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
    const FileTimings tm = Timings(c.engine);
    std::vector<uint8_t> wrap;
    for (int i = 0; i < tm.controlTries; ++i) {
        if (t.m_bClosed.load() || Stopping()) return Turn::Closed;
        if (!SendRouted(c.engine, buf, sizeof(buf), relayed, c.rt, wrap, kFileRelayedControlSize))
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

// Sends one file to receiver ri: Done, or why not. `lastUnit`: nothing of
// the transfer follows it, so its pieces tell the receiver the end.
Turn SendOneFile(SendCtx& c, size_t ri, FileEntry& e, bool lastUnit, bool& skipped) {
    TransferTask& t = c.t;
    skipped = false;
    PauseWhileAddrChanging(c.engine);
    ResetSendLoop(t);
    const SourceFile src(e);
    if (src.Fd() < 0) {
        util::WriteLogF("m_hSrcFile failed to open %s", e.m_strFullPath.c_str());
        return Turn::Failed;
    }
    c.src = src.Fd();
    Turn a = Announce(c, e);
    if (a != Turn::Done) return a;
    if (t.m_bTargetExists.load()) {
        t.m_bTargetExists = 0;
        util::WriteLog("target file has existed, no need to send");
        skipped = true;
        return Turn::Done;
    }
    // The rate that sends a slow road's pieces through the relay judges the
    // road from here on: a control packet lost and sent again would count
    // its answer's wait (11 s) as a slow road, and one lost datagram would
    // send the whole file through the relay at 20 ms a piece.
    t.m_n64StartTime = platform::GetClock().NowMs();
    ReleaseWindow(t, 8);
    if (!CalcLoopCnt(t, e.m_n64Size, 1, c.rt.r.m_bLan)) return Turn::Failed;
    c.pieceSize = c.rt.r.m_bLan ? kLanPieceSize : kPieceSize;
    c.cap = 0;  // counted in pieces of the size before
    c.piece.assign(FileDataHeader::kSize + static_cast<size_t>(c.pieceSize), 0);
    c.last = lastUnit ? 1 : 0;
    for (t.m_nLoopIndex = 0; t.m_nLoopIndex.load() < t.m_nLoops; ++t.m_nLoopIndex) {
        if (t.m_bClosed.load() || Stopping()) return Turn::Closed;
        t.m_pRun->m_nNextPiece = 0;
        t.m_pRun->m_bsUnacked.SetAll();
        BeginLoopAnswers(t);
        int32_t inLoop = t.m_nLoopIndex.load() == t.m_nLoops - 1
                             ? t.m_nPieces - t.m_nPiecesPerLoop * t.m_nLoopIndex.load()
                             : t.m_nPiecesPerLoop;
        StartLoop(c, inLoop);
        while (t.m_pRun->m_nNextPiece < inLoop) {
            if (Stopping()) {
                util::WriteLog("app will close, exit from SendFiles");
                return Turn::Closed;
            }
            if (t.m_bClosed.load()) return Turn::Closed;
            PauseWhileAddrChanging(c.engine);
            const Ready ready = RefreshRoute(c, ri) ? ReadyToSend(c, ri) : Ready::RoadChanged;
            if (ready == Ready::RoadChanged) {
                util::WriteLog("sendfiles exit on ip changed");
                return Turn::Failed;
            }
            if (ready == Ready::TimedOut) {
                util::WriteLog("###TIMEOUT, SendFiles task failed, next receiver");
                return Turn::NextReceiver;
            }
            int got = SendPiece(c, t.m_pRun->m_nNextPiece, ri, true);
            if (got < 0) return Turn::Failed;
            ++t.m_pRun->m_nNextPiece;
            if (got == 0 || ReceiverHasLoop(t)) break;
        }
        Turn r = FileRetransfer(c, ri);
        if (r != Turn::Done) {
            if (r != Turn::Closed) util::WriteLog("SendFiles retransfer failed, next receiver");
            return r;
        }
    }
    return Turn::Done;
}

// A file or folder the user offered (the offer's message type), as opposed
// to a portrait or a message's inline images sent with the same road.
bool IsUsersOwnTransfer(const TransferTask& t) {
    return t.m_byType == TYPE_FILETRANSFERREQUEST && !t.m_bPortrait && t.m_nImages == 0;
}

// The files of the task (a folder's batch), `finalBatch` when no batch
// follows it.
util::Status<FileSendError> SendBatch(EngineRuntime& rt, TransferTask& t, bool finalBatch) {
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
        if (!t.m_pSendFile) t.m_pSendFile = std::make_shared<FileSendState>();
    }
    if (!t.m_bPortrait && t.m_nImages == 0 && !MakeMergedFile(t)) return util::Fail(FileSendError::BadFile);
    // The last unit sent ends the transfer at the receiver. Counting files
    // to find it failed a folder whose empty folders follow its last file:
    // they travel merged after the files over 4 MiB, yet count as no file.
    size_t receivers;
    {
        std::lock_guard l(g_csReceivers);
        receivers = t.m_vecReceivers.size();
    }
    for (size_t ri = 0; ri < receivers; ++ri) {
        if (t.m_bClosed.load() || Stopping()) break;
        SendCtx c{rt, t, RouteOf(t, ri)};
        c.me = model::Addresses();
        c.st = t.m_pSendFile.get();
        c.lanAtStart = c.rt.r.m_bLan != 0;
        const int64_t rid = c.rt.r.m_n64ContactID;
        if (t.m_pSendFile->failed[rid]) continue;
        // Images follow their message only to receivers that have it: one
        // that never got it would cost the whole control time-out.
        if (t.m_nImages > 0 && c.rt.r.m_bMsgPending) continue;
        Turn outcome = Turn::Done;
        for (size_t i = 0; i < t.m_vecFiles.size(); ++i) {
            bool skipped = false;
            outcome = SendOneFile(c, ri, t.m_vecFiles[i], finalBatch && i + 1 == t.m_vecFiles.size(), skipped);
            if (outcome != Turn::Done) break;
        }
        if (outcome == Turn::Closed) break;
        if (outcome == Turn::Failed && receivers == 1) {
            CloseTaskFiles(t);
            return util::Fail(FileSendError::ReceiverFailed);
        }
        if (outcome != Turn::Done) {
            t.m_pSendFile->failed[rid] = true;
            if (receivers == 1) {
                CloseTaskFiles(t);
                return util::Fail(FileSendError::ReceiverFailed);
            }
            // The window ends whatever file transfer runs with this person on
            // this notice: only the user's own offer may send it, never a
            // portrait or the images of a crowd text.
            if (IsUsersOwnTransfer(t)) PostId(platform::WM_FILESENDFAILED, rid);
            continue;
        }
        t.m_bAllFinished = c.last;
        if (IsUsersOwnTransfer(t) && t.m_strFolder.empty() && !t.m_bClosed.load()) {
            util::WriteLog("send file 100 percent, NEXT_RECEIVER");
            PostId(platform::WM_FILESENDPROGRESS, rid, 100);
        }
    }
    CloseTaskFiles(t);
    t.m_vecFiles.clear();
    return {};
}

}  // namespace

util::Status<FileSendError> SendFiles(EngineRuntime& rt, TransferTask& t) { return SendBatch(rt, t, true); }

util::Status<FileSendError> SendFolder(EngineRuntime& rt, TransferTask& t) {
    t.m_bFile = 1;
    const fs::path root = t.m_strFolder;
    std::deque<fs::path> queue{root};
    auto flush = [&](bool finalBatch) -> util::Status<FileSendError> {
        if (t.m_vecFiles.empty()) return {};
        auto st = SendBatch(rt, t, finalBatch);
        if (!st) util::WriteLog("SendFolder failed");
        return st;
    };
    // A full batch goes once the walk finds one more entry: the last batch
    // is then known as such, and its last unit carries the end.
    auto add = [&](FileEntry e) -> util::Status<FileSendError> {
        if (t.m_vecFiles.size() >= kMergedMaxEntries)
            if (auto st = flush(false); !st) return st;
        t.m_vecFiles.push_back(std::move(e));
        return {};
    };
    // The root itself is named by nothing: its entry has an empty name.
    auto relToRoot = [&](const fs::path& p) { return p == root ? std::string() : fs::relative(p, root).generic_string(); };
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
                if (auto st = add(std::move(e)); !st) return st;
            }
        }
        // An empty root is sent too: without a batch the receiver would
        // never hear that the folder arrived.
        if (!any || ec) {
            FileEntry e;
            e.m_bFolder = 1;
            e.m_strFullPath = f.string();
            e.m_strRelName = relToRoot(f);
            if (auto st = add(std::move(e)); !st) return st;
        }
    }
    if (auto st = flush(true); !st) return st;
    if (!t.m_bClosed.load()) {
        std::lock_guard l(g_csReceivers);
        for (const TaskReceiver& r : t.m_vecReceivers)
            if (!t.m_pSendFile || !t.m_pSendFile->failed[r.m_n64ContactID])
                PostId(platform::WM_FILESENDPROGRESS, r.m_n64ContactID, 100);
    }
    return {};
}

void SendInlineImages(EngineRuntime& rt, TransferTask& t) {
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
    if (auto st = SendFiles(rt, t); !st) util::WriteLogF("inline images not sent: %s", to_string(st.error()));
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

namespace fileroad {

// ---- Acknowledgements reaching the sender ----

bool ReceiverHasLoop(const TransferTask& t) {
    const int32_t answered = t.m_pRun->m_nLoopAnswered.load();
    return answered != 0 && answered == t.m_pRun->m_nLoopGen.load();
}

void BeginLoopAnswers(TransferTask& t) { t.m_pRun->m_nLoopGen.fetch_add(1); }


void OnFileControlAck(TransferTask& t, uint8_t* d, size_t len) {
    auto a = FileControlAck::Read(d, len);
    if (!a || !t.m_bFile || t.m_nKind == 0 || a->fileId != t.m_nCurID.load() || !t.m_pRun->m_hCtrlAckEvent) return;
    t.m_bTargetExists = a->exists ? 1 : 0;
    t.m_nPeerSlot = static_cast<uint32_t>(a->receiverSlot);
    t.m_pRun->m_bCtrlAcked = 1;
    t.m_pRun->m_hCtrlAckEvent->Set();
}

void DeliverFileAck(TransferTask& t, const FileDataHeader& h) {
    // Taken before the checks: the sender may begin its next loop between
    // them and the mark below, which then stays the last loop's.
    const int32_t gen = t.m_pRun->m_nLoopGen.load();
    if (t.m_bClosed.load() || Stopping() || h.fileId != t.m_nCurID.load()) return;
    ReleaseWindow(t, 2);
    if (ReceiverHasLoop(t) || h.loop != static_cast<uint32_t>(t.m_nLoopIndex.load()) || h.piece > 65535 ||
        !t.m_pRun->m_bsUnacked.Test(h.piece))
        return;
    t.m_pRun->m_bsUnacked.Clear(h.piece);
    if (FileSendState* s = t.m_pSendFile.get()) {
        const uint32_t at = s->sentAt[h.piece].load();
        uint32_t seen = s->answered.load();
        while (at > seen && !s->answered.compare_exchange_weak(seen, at)) {
        }
        // Sends skipped by this answer are holes, until a late answer fills one.
        if (at > seen) s->holes += static_cast<int64_t>(at - seen - 1);
        else s->holes -= 1;
        if (at >= s->wakeAt.load()) {
            s->wakeAt = UINT32_MAX;
            if (auto ev = t.m_pRun->m_hRetryEvent) ev->Set();
        }
    }
    if (h.length == -1) {
        t.m_pRun->m_nLoopAnswered = gen;
        if (auto ev = t.m_pRun->m_hRetryEvent) ev->Set();
    } else {
        OnSendProgress(t, h.length, std::min<int32_t>(h.percent, 100));
    }
}

}  // namespace fileroad

FilePieceCounts GetFilePieceCounts() {
    return {g_piecesSent.load(), g_piecesRepeated.load(), g_piecesRelayed.load(), g_roomWaits.load(),
            g_permitWaits.load()};
}

util::Status<FileSendError> SendPortraitFile(EngineRuntime& rt, const model::ContactRecord& peer,
                                             const std::string& portraitPath) {
    auto sent = SendPortraitFile(rt, std::vector<model::ContactRecord>{peer}, portraitPath);
    if (!sent) return util::Fail(sent.error());
    return {};
}

util::Result<size_t, FileSendError> SendPortraitFile(EngineRuntime& rt, const std::vector<model::ContactRecord>& peers,
                                                     const std::string& portraitPath) {
    const int64_t size = static_cast<int64_t>(util::GetFileSize64(portraitPath));
    if (size <= 0 || size > kPortraitMaxSize) return util::Fail(FileSendError::BadFile);
    uint16_t slot = 0;
    if (!AllocTransferTask(slot, 1)) return util::Fail(FileSendError::NoSlot);
    std::shared_ptr<TransferTask> task = TaskRef(slot);
    if (!task) return util::Fail(FileSendError::NoSlot);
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
            return util::Fail(FileSendError::NoReceiver);
        }
    }
    const util::Status<FileSendError> st = SendFiles(rt, *task);
    SetCloseFlag(*task);
    std::lock_guard lock(g_csSwp);
    task.reset();
    if (!st) return util::Fail(st.error());
    return accepted;
}

}  // namespace net
