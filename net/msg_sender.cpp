#include "net/msg_sender.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "model/globals.h"
#include "model/pending_messages.h"
#include "net/engine_runtime.h"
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

// ---- The sender ----
//
// A run is a set of steps, not a thread: the caller's thread sends the first
// pass, the thread that reads an acknowledgement takes the next step (the
// next piece, the next receiver, the end), and one timer thread serves every
// run's waits (a full window, the pause between passes, a text's start
// time). Waking a thread per message cost more than the message itself.

struct MsgSendState {
    enum class Step { Delay, Receiver, Piece, Window, Pause, AfterPause, Ended };

    // Held for every step (Drive). Taken under g_csSwp (an acknowledgement
    // comes in under the pool lock) or alone, never g_csSwp under it: an
    // ended run lets its task go after. Under it go model::g_csGlobal, the
    // timers' lock and a thread start. The pieces' datagrams and the
    // sendObserver calls go out after it (the observer still must not take
    // g_csSwp, which an acknowledgement's step holds). Nothing waits under
    // it: a folder offer waits for its size before the first step.
    std::mutex m;
    std::condition_variable endedCv;
    // The runtime the run was started on: its wiring, socket and settings.
    EngineRuntime* rt = nullptr;
    bool ended = false;  // set once the run's last outcome has been told
    // Held until the run ends, so that no sweep frees the task under it.
    std::shared_ptr<TransferTask> ref;
    TransferTask* t = nullptr;
    std::shared_ptr<const OutgoingMessage> out;
    PeerTimings tm;
    int32_t total = 0;
    int32_t budget = 0;
    uint32_t waitMs = 0;
    bool several = false;
    size_t ri = 0;  // the receiver being served
    int32_t sends = 0;
    bool budgetSpent = false;
    // The send window: free slots, at most kWindowMax.
    uint32_t window = kWindowInitial;
    Step step = Step::Receiver;
    uint64_t armed = 0;  // number of the wait now armed; older timers are stale
    int64_t armedDue = -1;  // when the armed wait ends; -1 when none is queued
    MsgDataPacket hdr;
    sockaddr_in direct{};
    sockaddr_in server{};
    // A crowd text's: counted under way from the run's start to its end.
    std::shared_ptr<CrowdTextReach> reach;
};

namespace {

// The receiver each sending slot serves now: an acknowledgement counts only
// when it comes from that user (several receivers share one message id).
std::array<std::atomic<int64_t>, kPoolSlots> g_curReceiver{};

using Step = MsgSendState::Step;

// What a run's steps leave for after its lock: the pieces to send and the
// outcomes to tell. A piece goes out only once the run is ready for its
// acknowledgement, so an acknowledgement that comes straight back finds the
// run's lock free (it used to find the sending thread still holding it,
// often preempted by the very receiver it had just woken, and had to sleep
// until it let go); and whoever waits for an outcome is woken with no lock
// of the run held.
struct Outbox {
    struct Datagram {
        size_t offset, len;
        sockaddr_in to;
    };
    struct Outcome {
        int64_t receiverId;
        bool delivered;
    };
    std::vector<uint8_t> bytes;
    std::vector<Datagram> datagrams;
    std::vector<Outcome> outcomes;

    // Room for a datagram of len zero bytes.
    uint8_t* Add(size_t len, const sockaddr_in& to) {
        const size_t offset = bytes.size();
        bytes.resize(offset + len);
        datagrams.push_back({offset, len, to});
        return bytes.data() + offset;
    }
    void Send(EngineRuntime& rt) {
        for (const Datagram& d : datagrams)
            if (!SendToPeer(rt, bytes.data() + d.offset, d.len, d.to))
                util::WriteLogF("SendMsg socket error %d", errno);
    }
    void Tell(EngineRuntime& rt, const TransferTask& task) {
        if (outcomes.empty()) return;
        const EngineWiring& wiring = rt.Wiring();
        if (wiring.sendObserver)
            for (const Outcome& o : outcomes) wiring.sendObserver(task, o.receiverId, o.delivered);
    }
};

// An outbox kept per thread and reused, so that a message allocates none;
// an observer that starts a send of its own gets another.
class OutboxLease {
public:
    OutboxLease() {
        if (Spare().empty()) {
            m_box = std::make_unique<Outbox>();
        } else {
            m_box = std::move(Spare().back());
            Spare().pop_back();
        }
    }
    OutboxLease(OutboxLease&&) = default;
    ~OutboxLease() {
        if (!m_box) return;
        m_box->bytes.clear();
        m_box->datagrams.clear();
        m_box->outcomes.clear();
        Spare().push_back(std::move(m_box));
    }
    OutboxLease(const OutboxLease&) = delete;
    OutboxLease& operator=(const OutboxLease&) = delete;
    Outbox& operator*() { return *m_box; }

private:
    static std::vector<std::unique_ptr<Outbox>>& Spare() {
        thread_local std::vector<std::unique_ptr<Outbox>> spare;
        return spare;
    }
    std::unique_ptr<Outbox> m_box;
};

// The run is over: its crowd text no longer waits for it.
void LetReachGo(MsgSendState& s) {
    if (std::shared_ptr<CrowdTextReach> reach = std::exchange(s.reach, nullptr)) --reach->runsOut;
}

void ReportUndelivered(const TransferTask& task, size_t from, Outbox& box) {
    for (size_t i = from; i < task.m_vecReceivers.size(); ++i)
        if (task.m_vecReceivers[i].m_bMsgPending) box.outcomes.push_back({task.m_vecReceivers[i].m_n64ContactID, false});
}

bool IsSendOnce(uint8_t type) { return type == TYPE_TYPINGNOTIFY || type == TYPE_PUSHUSERROUTER; }

// The folder offer becomes a 280-byte type-5 payload with the file count and
// total size, once the size is known.
bool RewriteFolderOffer(TransferTask& task) {
    auto ev = task.m_hSizeEvent;
    if (!ev || !ev->Wait(90000)) return false;
    std::array<uint8_t, kPayloadBufferSize> buf{};
    std::memcpy(buf.data(), std::as_const(task.m_abyPayload).data(), 280);
    CipherMsgBlock(buf.data(), buf.size(), -16);
    std::fill(buf.begin() + 280, buf.end(), 0);
    PutI32(buf.data(), 4, task.m_nFileCount.load());
    PutI64(buf.data(), 8, task.m_n64TotalBytes.load());
    CipherMsgBlock(buf.data(), buf.size(), 16);
    task.m_abyPayload.Write(0, buf.data(), 280);
    task.m_nPayloadLen = 280;
    task.m_byType = 5;
    // The offer is only now whole: this is the message every run sends.
    task.m_pOut.reset();
    FreezeOutgoingMessage(task);
    return true;
}

void SendPiece(const OutgoingMessage& out, const TaskReceiver& r, MsgDataPacket& hdr,
               const sockaddr_in& direct, const sockaddr_in& server, int32_t index, int32_t len, Outbox& box) {
    hdr.pieceIndex = index;
    hdr.pieceLen = len;
    const uint8_t* piece = out.payload.data() + static_cast<size_t>(index) * MsgDataPacket::kPieceSize;
    if (r.m_nLinkMode == 0) {
        uint8_t* packet = box.Add(MsgDataPacket::kHeaderSize + static_cast<size_t>(len), direct);
        hdr.Write(packet);
        std::memcpy(packet + MsgDataPacket::kHeaderSize, piece, static_cast<size_t>(len));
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
        // Starts zeroed: the rest of the piece area and the 56 bytes behind
        // the packet stay zero.
        uint8_t* relayed = box.Add(MsgDataPacket::kRelayedPieceSize, server);
        uint8_t* packet = relayed + RelayHeader::kSize;
        hdr.Write(packet);
        std::memcpy(packet + MsgDataPacket::kHeaderSize, piece, static_cast<size_t>(len));
        relayed[0] = TYPE_RELAYSERVER_MS;
        BuildRelayHeader(relayed, model::UserIdText(), r.m_n64ContactID, r.m_strIPMS, r.m_nPortMS, myMsIp,
                         myMsPort, 0);
    }
}

// The next piece of this pass, or -1 once every piece went out. A pass
// sends the whole message again: a receiver that lost what it had (its
// task timed out) needs the pieces it once acknowledged.
int32_t NextPassPiece(TransferTask& task) {
    if (task.m_pRun->m_nNextPiece >= task.m_nPieces) return -1;
    return task.m_pRun->m_nNextPiece++;
}

util::Status<MsgSendError> Prepare(MsgSendState& s, Outbox& box);

// Takes the steps of a run until it waits or ends. Caller holds s.m.
class Steps {
public:
    Steps(MsgSendState& s, Outbox& box) : s(s), t(*s.t), box(box) {}

    void Run();
    // A wait armed as number `armed` is over.
    void OnTimer(uint64_t armed);
    // An acknowledgement of the receiver being served was taken in.
    void OnAck();
    // The receiver `id` has new addresses in the task.
    void OnAddrChanged(int64_t id);
    void End();
    void Arm(Step step, uint32_t ms);
    // The armed wait ended before its time: it leaves the timers' queue.
    void Disarm();

private:
    void BeginReceiver();
    void PieceStep();
    void AfterSlot();
    void Checks();
    void PassEnd();
    void AfterPause();
    void ReceiverEnd(bool delivered);
    void OnWindowTimeout();
    void Finish();
    void ReturnSlots(uint32_t n) {
        if (n <= kWindowMax - s.window) s.window += n;
    }
    bool Done() const { return t.m_pRun->m_bReceiverDone.load() != 0; }

    MsgSendState& s;
    TransferTask& t;
    Outbox& box;
};

// One thread for the waits of every run. It sleeps until the earliest wait
// ends and is woken only for an earlier one; a wait that became stale is
// dropped when it comes due. Idle, it ends after kLingerMs on the clock.
class MsgTimers {
public:
    static constexpr int64_t kLingerMs = 1000;

    void Add(int64_t due, const std::shared_ptr<MsgSendState>& st, uint64_t armed) {
        std::lock_guard lock(m_mutex);
        m_queue.emplace(due, Entry{st, st.get(), armed});
        if (!m_running) {
            m_running = platform::StartThread("MsgSender", [this] { Loop(); }) != platform::kNoThread;
            if (!m_running) util::WriteLog("message timer thread could not start");
        } else if (due < m_sleepUntil) {
            m_cv.notify_one();
        }
    }

    size_t Pending() {
        std::lock_guard lock(m_mutex);
        return m_queue.size();
    }

    // Takes back a wait that ended early (an acknowledgement came, the run
    // ended): left in the queue, each would wake this thread for nothing
    // when it came due, once per message sent.
    void Cancel(int64_t due, const MsgSendState* st, uint64_t armed) {
        std::lock_guard lock(m_mutex);
        auto [from, to] = m_queue.equal_range(due);
        for (auto it = from; it != to; ++it)
            if (it->second.owner == st && it->second.armed == armed) {
                m_queue.erase(it);
                return;
            }
    }

private:
    struct Entry {
        std::weak_ptr<MsgSendState> st;
        const MsgSendState* owner;  // only compared, never followed
        uint64_t armed;
    };

    void Loop();

    // The queue. Taken under a run's lock (Arm, Disarm) or alone; only the
    // thread registry's lock is taken inside (starting the thread). The
    // loop lets it go before it drives a run.
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::multimap<int64_t, Entry> m_queue;
    bool m_running = false;
    int64_t m_sleepUntil = 0;
};

MsgTimers& Timers() {
    static MsgTimers* timers = new MsgTimers;  // its thread may outlive main
    return *timers;
}

// Runs `fn` on the run's steps under its lock and sends their pieces; false
// when the run had already ended (nothing was done), else `ended` says
// whether it ended now.
template <class Fn>
bool TakeSteps(MsgSendState& s, Outbox& box, bool& ended, Fn fn) {
    {
        std::lock_guard lock(s.m);
        if (s.step == Step::Ended) return false;
        Steps steps(s, box);
        fn(steps);
        ended = s.step == Step::Ended;
    }
    box.Send(*s.rt);
    return true;
}

// Tells a step's outcomes. A run that ended is marked so (SendMsg's caller
// may let its task go) only after its last outcome was told, and its task
// reference is let go after that, under the pool lock, so that whoever then
// sees the task unused also sees everything the run did.
void Tell(MsgSendState& s, Outbox& box, bool ended) {
    box.Tell(*s.rt, *s.t);
    if (!ended) return;
    std::shared_ptr<TransferTask> done;
    {
        std::lock_guard lock(s.m);
        done = std::move(s.ref);
        LetReachGo(s);
        s.ended = true;
        s.endedCv.notify_all();
    }
    if (done) {
        std::lock_guard lock(g_csSwp);
        done.reset();
    }
}

template <class Fn>
void Drive(MsgSendState& s, Fn fn) {
    OutboxLease box;
    bool ended = false;
    if (TakeSteps(s, *box, ended, fn)) Tell(s, *box, ended);
}

// Outcomes of acknowledgements taken in under the pool lock by a receive
// loop, held in its thread until the loop has let the lock go
// (TellMsgOutcomes): the waiter an outcome wakes would otherwise go straight
// back to sleep on the pool lock, and wake once more when the loop let it go.
struct HeldOutcomes {
    bool holding = false;
    struct Held {
        std::shared_ptr<MsgSendState> st;
        OutboxLease box;
        bool ended;
    };
    std::vector<Held> held;
};
HeldOutcomes& Held() {
    thread_local HeldOutcomes h;
    return h;
}

void MsgTimers::Loop() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        platform::Clock& clock = platform::GetClock();
        const int64_t now = clock.NowMs();
        if (!m_queue.empty() && m_queue.begin()->first <= now) {
            Entry e = std::move(m_queue.begin()->second);
            m_queue.erase(m_queue.begin());
            lock.unlock();
            if (auto st = e.st.lock()) Drive(*st, [&](Steps& steps) { steps.OnTimer(e.armed); });
            lock.lock();
            continue;
        }
        if (m_queue.empty()) {
            m_sleepUntil = clock.DeadlineAfter(kLingerMs);
            if (!clock.WaitUntil(lock, m_cv, m_sleepUntil, [this] { return !m_queue.empty(); })) {
                m_running = false;
                return;
            }
        } else {
            // A wait taken back meanwhile may leave the queue empty.
            m_sleepUntil = m_queue.begin()->first;
            clock.WaitUntil(lock, m_cv, m_sleepUntil,
                            [this] { return !m_queue.empty() && m_queue.begin()->first < m_sleepUntil; });
        }
    }
}

void Steps::Run() {
    for (;;) {
        switch (s.step) {
            case Step::Receiver: BeginReceiver(); break;
            case Step::Piece: PieceStep(); break;
            case Step::AfterPause: AfterPause(); break;
            case Step::Delay:
            case Step::Window:
            case Step::Pause:
            case Step::Ended: return;
        }
    }
}

void Steps::Arm(Step step, uint32_t ms) {
    Disarm();
    s.step = step;
    ++s.armed;
    s.armedDue = platform::GetClock().DeadlineAfter(ms);
    // The run holds the state; the timer only a weak reference.
    Timers().Add(s.armedDue, t.m_pRun->m_pMsgSend, s.armed);
}

void Steps::Disarm() {
    if (s.armedDue < 0) return;
    Timers().Cancel(s.armedDue, &s, s.armed);
    s.armedDue = -1;
}

void Steps::BeginReceiver() {
    if (s.ri >= t.m_vecReceivers.size()) return Finish();
    const TaskReceiver& r = t.m_vecReceivers[s.ri];
    if (t.m_bClosed.load()) {
        ReportUndelivered(t, s.ri, box);
        return End();
    }
    SendRun& run = *t.m_pRun;
    run.m_nNextPiece = 0;
    run.m_bReceiverDone = 0;
    run.m_bsUnacked.SetAll();
    s.sends = 0;
    s.budgetSpent = false;
    s.direct = util::SockAddrFromText(r.m_strIP, r.m_nPort);
    s.server = util::SockAddrFromText(r.m_strMSIP, r.m_nMSPort);
    const uint32_t slot = t.m_nSlot.load();
    MsgDataPacket& hdr = s.hdr;
    hdr = InitMsgDataPacket();
    hdr.type = s.out->type;
    hdr.receiverSlot = static_cast<int32_t>(t.m_nPeerSlot.load());
    hdr.senderSlot = static_cast<int32_t>(slot);
    hdr.msgId = s.out->msgId;
    hdr.userId = model::Session().g_n64UserID;
    hdr.crowdId = s.out->crowdId;
    hdr.images = s.out->images > 0 ? 1 : 0;
    hdr.pieceCount = t.m_nPieces;
    hdr.totalLen = s.total;
    if (slot < kPoolSlots) g_curReceiver[slot] = r.m_n64ContactID;
    t.m_nCurID = t.m_nMsgID;
    // A pass: every piece goes out once.
    t.m_n64LoopDone = 0;
    run.m_nNextPiece = 0;
    s.step = Step::Piece;
}

void Steps::PieceStep() {
    if (platform::AppStop().IsRaised()) {
        util::WriteLog("app will close, exit from SendMsg");
        ReportUndelivered(t, s.ri, box);
        return End();
    }
    if (t.m_bClosed.load()) {
        ReportUndelivered(t, s.ri, box);
        return End();
    }
    if (s.window == 0) return Arm(Step::Window, s.waitMs);
    --s.window;
    AfterSlot();
}

void Steps::AfterSlot() {
    int32_t index = NextPassPiece(t);
    if (index < 0) {
        ReturnSlots(1);  // the slot was not used
        return PassEnd();
    }
    int32_t len = PieceLength(s.total, index);
    t.m_n64LoopDone += len;
    SendPiece(*s.out, t.m_vecReceivers[s.ri], s.hdr, s.direct, s.server, index, len, box);
    if (IsSendOnce(t.m_byType)) {
        SetCloseFlag(t);
        return End();
    }
    // The budget is spent: the pass ends here, and the pause gives the last
    // pieces their chance to be acknowledged.
    if (++s.sends >= s.budget) {
        s.budgetSpent = true;
        return PassEnd();
    }
    Checks();
}

void Steps::Checks() {
    if (Done() || (!s.several && IsTaskTimedOut(t)) || t.m_bClosed.load()) return PassEnd();
    s.step = Step::Piece;
}

void Steps::PassEnd() {
    // The pause ends at once when the receiver has the whole message or the
    // task is closed. With several receivers the pass also waits: without a
    // pause the whole budget would go out before the first acknowledgement
    // could come back.
    if (Done() || t.m_bClosed.load()) {
        s.step = Step::AfterPause;
        return;
    }
    const TaskReceiver& r = t.m_vecReceivers[s.ri];
    Arm(Step::Pause, s.several ? s.waitMs : (r.m_nLinkMode == 0 ? s.tm.passPauseDirectMs : s.tm.passPauseRelayMs));
}

void Steps::AfterPause() {
    // The last acknowledgement may have come during the pause.
    if (t.m_bClosed.load() || Done()) return ReceiverEnd(Done());
    if (s.budgetSpent) return ReceiverEnd(false);
    t.m_n64LoopDone = 0;
    t.m_pRun->m_nNextPiece = 0;
    s.step = Step::Piece;
}

void Steps::ReceiverEnd(bool delivered) {
    TaskReceiver& r = t.m_vecReceivers[s.ri];
    if (delivered) {
        if (s.reach) s.reach->reached = true;
        r.m_bMsgPending = 0;
        model::RemovePendingMessage(static_cast<int32_t>(t.m_nMsgID), r.m_n64ContactID);
    }
    box.outcomes.push_back({r.m_n64ContactID, delivered});
    if (t.m_bClosed.load()) {
        ReportUndelivered(t, s.ri + 1, box);
        return Finish();
    }
    ReturnSlots(1);
    ++s.ri;
    s.step = Step::Receiver;
}

void Steps::OnWindowTimeout() {
    if (IsSendOnce(t.m_byType)) return End();
    if (IsTaskTimedOut(t)) {
        util::WriteLogF("msg type=%d timeout, SendMsg send faild, next receiver", t.m_byType);
        return ReceiverEnd(false);
    }
    ReturnSlots(1);
    util::WriteLog("SendMsg timeout, generate signal");
    Checks();
}

void Steps::OnTimer(uint64_t armed) {
    if (armed != s.armed) return;
    s.armedDue = -1;  // the timers took it out
    switch (s.step) {
        case Step::Delay:
            // A text's start time has come: only now is it prepared.
            if (!Prepare(s, box)) return End();
            s.step = Step::Receiver;
            break;
        case Step::Window: OnWindowTimeout(); break;
        case Step::Pause: s.step = Step::AfterPause; break;
        default: return;
    }
    Run();
}

void Steps::OnAck() {
    if (s.step == Step::Window && s.window > 0) {
        Disarm();
        s.step = Step::Piece;
        Run();
    } else if (s.step == Step::Pause && Done()) {
        Disarm();
        s.step = Step::AfterPause;
        Run();
    }
}

void Steps::OnAddrChanged(int64_t id) {
    // Before its first piece a receiver reads its addresses itself.
    const bool served = s.ri < t.m_vecReceivers.size() && t.m_vecReceivers[s.ri].m_n64ContactID == id &&
                        s.step != Step::Delay && s.step != Step::Receiver;
    if (served) {
        const TaskReceiver& r = t.m_vecReceivers[s.ri];
        s.direct = util::SockAddrFromText(r.m_strIP, r.m_nPort);
        s.server = util::SockAddrFromText(r.m_strMSIP, r.m_nMSPort);
    }
    ReturnSlots(8);
    if (s.step == Step::Window && s.window > 0) {
        Disarm();
        s.step = Step::Piece;
        Run();
    }
}

void Steps::Finish() {
    const EngineWiring* wiring = &s.rt->Wiring();
    if (t.m_nImages > 0 && wiring->inlineImageSender) {
        // The images go as files, a transfer of their own: not on the thread
        // of an acknowledgement or of the timers.
        std::shared_ptr<TransferTask> ref = s.ref;
        if (platform::StartThread("MsgImages", [ref, wiring]() mutable {
                wiring->inlineImageSender(*ref);
                ref->m_bAllFinished = 1;
                util::WriteLog("SendMsg finished");
                std::lock_guard lock(g_csSwp);
                ref.reset();
            }) != platform::kNoThread)
            return End();
    }
    t.m_bAllFinished = 1;
    util::WriteLog("SendMsg finished");
    End();
}

void Steps::End() {
    Disarm();
    s.step = Step::Ended;
}

// Steps 1 to 4 of a send: the task's flags, the folder offer's size (the one
// wait of a run that is not a timer), the message and its pieces. False when
// nothing can be sent; every receiver is then reported undelivered.
util::Status<MsgSendError> Prepare(MsgSendState& s, Outbox& box) {
    TransferTask& task = *s.t;
    util::WriteLogF("enter SendMsg, msg type=%d", task.m_byType);
    s.tm = s.rt->Settings().peer;
    task.m_bFile = 0;
    task.m_bShortTimeout = IsShortTimeoutType(task.m_byType) ? 1 : 0;
    if (!task.m_strFolder.empty() && !RewriteFolderOffer(task)) {
        ReportUndelivered(task, 0, box);
        return util::Fail(MsgSendError::FolderSizeLate);
    }
    s.out = FreezeOutgoingMessage(task);
    s.total = static_cast<int32_t>(s.out->payload.size());
    if (s.total <= 0 || s.total > kMaxMsgPayload || !CalcLoopCnt(task, s.total, 0, 0)) {
        util::WriteLog("CalcLoopCnt failed");
        ReportUndelivered(task, 0, box);
        return util::Fail(MsgSendError::BadLength);
    }
    const size_t n = task.m_vecReceivers.size();
    s.several = n > 1;
    s.waitMs = s.several ? std::max<uint32_t>(10, s.tm.windowWaitMs / static_cast<uint32_t>(n)) : s.tm.windowWaitMs;
    s.budget = (s.several ? 3 : 5) * task.m_nPieces;
    return {};
}

// A fresh state for the task's run, attached to it.
std::shared_ptr<MsgSendState> NewState(EngineRuntime& rt, TransferTask& task, std::shared_ptr<TransferTask> ref) {
    auto st = std::make_shared<MsgSendState>();
    st->rt = &rt;
    st->ref = std::move(ref);
    st->t = &task;
    st->reach = task.m_pCrowdReach;
    if (st->reach) ++st->reach->runsOut;
    task.m_pRun->m_pMsgSend = st;
    return st;
}

// Prepares the run and takes its first steps on the calling thread.
util::Status<MsgSendError> Begin(const std::shared_ptr<MsgSendState>& st) {
    // Nobody else takes a step before the first one: an acknowledgement
    // cannot match before the receiver's message id is set.
    util::Status<MsgSendError> ok;
    {
        OutboxLease box;
        ok = Prepare(*st, *box);
        (*box).Tell(*st->rt, *st->t);  // a failed preparation's outcomes
    }
    const bool good = static_cast<bool>(ok);
    Drive(*st, [good](Steps& steps) { good ? steps.Run() : steps.End(); });
    return ok;
}

}  // namespace

size_t PendingMsgWaits() { return Timers().Pending(); }

util::Result<int16_t, MsgSendError> StartMsgSend(EngineRuntime& rt, const TransferTask& task) {
    // The copy is made and readied before it enters the pool: nobody else
    // sees it until then, and the pool lock is not held for the copying.
    // Every send gets a window and counters of its own, also when the task
    // is a copy of one sent before; the message itself is shared.
    std::shared_ptr<TransferTask> made = MakeTransferTask(task);
    made->m_bClosed = 0;
    made->m_bAllFinished = 0;
    NewSendRun(*made);
    FreezeOutgoingMessage(*made);
    uint16_t slot = 0;
    if (!PlaceTransferTask(slot, std::move(made), 1)) return util::Fail(MsgSendError::NoSlot);
    std::shared_ptr<TransferTask> ref;
    std::shared_ptr<MsgSendState> st;
    {
        std::lock_guard lock(g_csSwp);
        g_curReceiver[slot] = 0;
        // Taken now, so no sweep can free the task before the run ends.
        ref = TaskRef(slot);
        st = NewState(rt, *ref, ref);
    }
    if (!ref->m_strFolder.empty()) {
        // The folder offer waits for the folder's size: on a thread of its own.
        int64_t deadline = platform::GetClock().NowMs();
        if (platform::StartThread("MsgSender", [&rt, ref, deadline]() mutable {
                ThreadMsgSender(rt, std::move(ref), deadline);
            }) == platform::kNoThread) {
            // Nothing will be sent: the caller must not count it as under way.
            std::lock_guard lock(g_csSwp);
            SetCloseFlag(*TaskAt(slot));
            st->ref.reset();
            LetReachGo(*st);
            return util::Fail(MsgSendError::NoThread);
        }
        return static_cast<int16_t>(slot);
    }
    const uint32_t delay = rt.Settings().peer.textStartDelayMs;
    if (ref->m_byType == TYPE_TEXT && delay > 0) {
        ref.reset();
        Drive(*st, [delay](Steps& steps) { steps.Arm(Step::Delay, delay); });
        return static_cast<int16_t>(slot);
    }
    ref.reset();
    // A failed preparation has already reported every receiver undelivered and
    // ended the run, which gives its slot back, as for a text whose start was
    // delayed: the caller sees the send taken either way, so the failure
    // reaches the user once, through that report, and is not retried.
    (void)Begin(st);
    return static_cast<int16_t>(slot);
}

int ThreadMsgSender(EngineRuntime& rt, uint16_t slot, int64_t deadlineTickMs) {
    return ThreadMsgSender(rt, TaskRef(slot), deadlineTickMs);
}

int ThreadMsgSender(EngineRuntime& rt, std::shared_ptr<TransferTask> task, int64_t deadlineTickMs) {
    // The reference keeps the task for this run, whatever the sweep does.
    if (!task) return 1;
    if (task->m_byType == TYPE_TEXT) {
        int64_t left = deadlineTickMs - platform::GetClock().NowMs();
        if (left > 0) platform::PauseOrStop(left);
    }
    if (auto st = SendMsg(rt, *task); !st) util::WriteLogF("SendMsg failed: %s", to_string(st.error()));
    std::lock_guard lock(g_csSwp);
    task.reset();
    return 0;
}

util::Status<MsgSendError> SendMsg(EngineRuntime& rt, TransferTask& task) {
    std::shared_ptr<MsgSendState> st;
    {
        std::lock_guard lock(g_csSwp);
        st = task.m_pRun->m_pMsgSend;
        // A task sent without StartMsgSend: this call waits for the end, so
        // the task outlives the run without a reference of the pool's.
        if (!st || st->ended)
            st = NewState(rt, task, std::shared_ptr<TransferTask>(std::shared_ptr<TransferTask>(), &task));
    }
    if (auto ok = Begin(st); !ok) return ok;
    std::unique_lock lock(st->m);
    st->endedCv.wait(lock, [&] { return st->ended; });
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
    std::shared_ptr<SendRun> run = task.m_pRun;
    std::shared_ptr<MsgSendState> st = run->m_pMsgSend;
    if (!st) return;
    OutboxLease box;
    bool ended = false;
    const bool stepped = TakeSteps(*st, *box, ended, [&](Steps& steps) {
        // Two slots come back (a full window refuses them).
        if (2 <= kWindowMax - st->window) st->window += 2;
        // Again under the run's lock: the timer thread may have moved the run
        // to its next receiver since the check above, whose pieces this
        // answer must not mark.
        if (g_curReceiver[slot].load() != ack->userId) return steps.OnAck();
        if (run->m_bReceiverDone.load() || ack->pieceIndex < 0 || ack->pieceIndex > 65535) return steps.OnAck();
        size_t bit = static_cast<size_t>(ack->pieceIndex);
        if (!run->m_bsUnacked.Test(bit)) return steps.OnAck();
        run->m_bsUnacked.Clear(bit);
        if (ack->pieceLen == MsgDataPacket::kFinal) {
            run->m_bReceiverDone = 1;
            return steps.OnAck();
        }
        if (ack->pieceLen > 0) run->m_n64AckedBytes += ack->pieceLen;
        task.m_n64LastActive = model::Now();
        if (MeasureRate(task, run->m_n64AckedBytes.load()) && !task.m_bLowRate.load()) CheckLowRate(task);
        steps.OnAck();
    });
    if (!stepped) return;
    // Held only while a receive loop's pool lock is: a run that holds none
    // (a test's direct call) tells at once.
    if (Held().holding && g_csSwp.HeldByCurrentThread())
        Held().held.push_back({std::move(st), std::move(box), ended});
    else
        Tell(*st, *box, ended);
}

void UpdateMsgReceiverAddresses(TransferTask& task, const model::ContactRecord& c) {
    auto take = [&] {
        for (TaskReceiver& r : task.m_vecReceivers)
            if (r.m_n64ContactID == c.m_n64ContactID) {
                CopyContactAddresses(r, c);
                task.m_bAddrChanged = 1;
                util::WriteLog("msg and file transfer ips updated");
                return true;
            }
        return false;
    };
    std::shared_ptr<MsgSendState> st = task.m_pRun ? task.m_pRun->m_pMsgSend : nullptr;
    if (!st) {
        take();
        return;
    }
    // Under the run's lock: its steps read the receivers.
    OutboxLease box;
    bool ended = false;
    if (TakeSteps(*st, *box, ended, [&](Steps& steps) {
            if (take()) steps.OnAddrChanged(c.m_n64ContactID);
        }))
        Tell(*st, *box, ended);
}

void HoldMsgOutcomes() { Held().holding = true; }

void TellMsgOutcomes() {
    HeldOutcomes& h = Held();
    h.holding = false;
    // Taken out first: an observer may start a send, and its steps another
    // hold in this thread.
    std::vector<HeldOutcomes::Held> now;
    now.swap(h.held);
    for (HeldOutcomes::Held& x : now) Tell(*x.st, *x.box, x.ended);
    now.clear();
    if (h.held.empty()) h.held.swap(now);  // its room is kept for the next read
}

}  // namespace net
