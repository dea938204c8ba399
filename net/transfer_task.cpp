/*
 * Keeps the transfers of the program in a fixed pool of slots, with the piece sets and payload
 * buffers they are made of. A task is made or taken from a stock of spares, placed in the lowest
 * free slot, and used by threads through TaskRef, whose references keep a sweep from freeing it.
 * Finished or silent tasks are closed first and released by a later sweep, mostly after a waiting
 * time, and then return to the spares. The pool is guarded by g_csSwp; sweeps run from
 * SweepTransferTasks and from placing a task. The file sender thread at the end runs one such
 * task.
 */
#include "net/transfer_task.h"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "model/globals.h"
#include "net/engine_runtime.h"
#include "net/wire.h"
#include "platform/clock.h"
#include "platform/message_queue.h"
#include "platform/thread.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/text.h"

namespace net {

// ---- PieceBitset ----

// The whole-set operations on a made block touch 1,023 words: release
// stores and acquire loads keep them ordered without a full fence per word
// (a sequentially consistent store costs a locked exchange each).
PieceBitset::~PieceBitset() { delete m_rest.load(); }

// Copies word by word, so a source that changes meanwhile may give a mix of old and new words. A
// source without a block hands over just its fill word, and a block this set already has is kept
// and filled.
PieceBitset& PieceBitset::operator=(const PieceBitset& o) {
    if (this == &o) return *this;
    m_first.store(o.m_first.load(std::memory_order_acquire), std::memory_order_release);
    if (const Rest* from = o.m_rest.load(std::memory_order_acquire)) {
        RestWord(64);  // makes the block
        Rest& to = *m_rest.load(std::memory_order_acquire);
        for (size_t i = 0; i < to.size(); ++i)
            to[i].store((*from)[i].load(std::memory_order_acquire), std::memory_order_release);
    } else {
        uint64_t fill = o.m_restFill.load(std::memory_order_acquire);
        // Under m_grow no other thread can build the block between the look at m_rest and the
        // store; otherwise the new block could start from the old fill.
        std::lock_guard lock(m_grow);
        if (Rest* to = m_rest.load(std::memory_order_acquire))
            for (auto& w : *to) w.store(fill, std::memory_order_release);
        else
            m_restFill.store(fill, std::memory_order_release);
    }
    return *this;
}

// Returns the word holding bit i, for i from 64 up, and makes the block on first need. The second
// look under the lock keeps two threads from both making one.
std::atomic<uint64_t>& PieceBitset::RestWord(size_t i) {
    Rest* rest = m_rest.load(std::memory_order_acquire);
    if (!rest) {
        std::lock_guard lock(m_grow);
        rest = m_rest.load(std::memory_order_acquire);
        if (!rest) {
            rest = new Rest;
            uint64_t fill = m_restFill.load(std::memory_order_acquire);
            // Relaxed stores are enough, as no other thread can see the block before the release
            // store that publishes it.
            for (auto& w : *rest) w.store(fill, std::memory_order_relaxed);
            m_rest.store(rest, std::memory_order_release);
        }
    }
    // Word 0 lives in m_first, hence the -1: bit 64 is in block word 0, and bit 200 (200 / 64 = 3)
    // in block word 2.
    return (*rest)[i / 64 - 1];
}

bool PieceBitset::Test(size_t i) const {
    if (i >= kBits) return false;
    uint64_t word;
    if (i < 64) {
        word = m_first.load(std::memory_order_acquire);
    } else if (const Rest* rest = m_rest.load(std::memory_order_acquire)) {
        word = (*rest)[i / 64 - 1].load(std::memory_order_acquire);
    } else {
        // Without a block, each word past the first equals the fill word.
        word = m_restFill.load(std::memory_order_acquire);
    }
    return (word >> (i % 64)) & 1u;
}

bool PieceBitset::Set(size_t i) {
    if (i >= kBits) return false;
    const uint64_t bit = uint64_t{1} << (i % 64);
    // Past bit 63, with no block and a fill of all ones, the bit is set already, so the call
    // leaves the set as it is and saves the allocation.
    if (i < 64)
        m_first.fetch_or(bit);
    else if (m_rest.load(std::memory_order_acquire) || m_restFill.load(std::memory_order_acquire) != ~uint64_t{0})
        RestWord(i).fetch_or(bit);
    return true;
}

bool PieceBitset::Clear(size_t i) {
    if (i >= kBits) return false;
    const uint64_t bit = uint64_t{1} << (i % 64);
    // The mirror of Set: with no block and a fill of 0 there is nothing to clear and no block is
    // made.
    if (i < 64)
        m_first.fetch_and(~bit);
    else if (m_rest.load(std::memory_order_acquire) || m_restFill.load(std::memory_order_acquire) != 0)
        RestWord(i).fetch_and(~bit);
    return true;
}

void PieceBitset::Fill(uint64_t word) {
    m_first.store(word, std::memory_order_release);
    // The lock keeps RestWord from making a block out of the old fill while the new one is being
    // stored.
    std::lock_guard lock(m_grow);
    if (Rest* rest = m_rest.load(std::memory_order_acquire))
        for (auto& w : *rest) w.store(word, std::memory_order_release);
    else
        m_restFill.store(word, std::memory_order_release);
}

void PieceBitset::SetAll() { Fill(~uint64_t{0}); }
void PieceBitset::ClearAll() { Fill(0); }

bool PieceBitset::Any() const {
    if (m_first.load(std::memory_order_acquire)) return true;
    const Rest* rest = m_rest.load(std::memory_order_acquire);
    if (!rest) return m_restFill.load(std::memory_order_acquire) != 0;
    for (auto& w : *rest)
        if (w.load(std::memory_order_acquire)) return true;
    return false;
}

size_t PieceBitset::Count() const {
    size_t n = static_cast<size_t>(std::popcount(m_first.load(std::memory_order_acquire)));
    const Rest* rest = m_rest.load(std::memory_order_acquire);
    // Any fill but 0 counts as all ones. This holds because SetAll and ClearAll pass Fill nothing
    // else; a mixed word would be counted wrongly here.
    if (!rest) return n + (m_restFill.load(std::memory_order_acquire) ? kBits - 64 : 0);
    for (auto& w : *rest) n += static_cast<size_t>(std::popcount(w.load(std::memory_order_acquire)));
    return n;
}

// ---- PayloadBytes ----

const uint8_t* PayloadBytes::Zeros() {
    static const std::array<uint8_t, kSize> zeros{};
    return zeros.data();
}

uint8_t* PayloadBytes::Touch(size_t used) {
    // The buffer is made on first use and starts as zeros. Bytes from m_used on stay zero, a rule
    // that Clear and the assignment rely on when they wipe only the used part.
    if (!m_bytes) m_bytes.reset(new uint8_t[kSize]());
    m_used = std::max(m_used, used);
    return m_bytes.get();
}

PayloadBytes& PayloadBytes::operator=(const PayloadBytes& o) {
    if (this == &o) return *this;
    if (!o.m_bytes || o.m_used == 0) {
        Clear();
        return *this;
    }
    // Touch(0) leaves m_used at its old value, which the next step needs: when 200 bytes replace
    // 500, bytes 200 to 499 are cleared.
    uint8_t* to = Touch(0);
    std::memcpy(to, o.m_bytes.get(), o.m_used);
    // What this payload held past the source's bytes must read as zeros.
    if (m_used > o.m_used) std::memset(to + o.m_used, 0, m_used - o.m_used);
    m_used = o.m_used;
    return *this;
}

bool PayloadBytes::Write(size_t at, const uint8_t* from, size_t n) {
    // Comparing n with the room left, rather than at + n with kSize, cannot overflow for a huge n.
    if (at > kSize || n > kSize - at) return false;
    if (n == 0) return true;
    std::memcpy(Touch(at + n) + at, from, n);
    return true;
}

void PayloadBytes::Clear() {
    // The buffer stays allocated for the next use, and only the bytes ever written are wiped.
    if (m_bytes && m_used > 0) std::memset(m_bytes.get(), 0, m_used);
    m_used = 0;
}

// ---- Records ----

FileEntry::FileEntry() : m_nID(NewMsgId()) {}

// ResetSendLoop writes through m_pRun, so that member must already hold a run when this body
// starts.
TransferTask::TransferTask() : m_nMsgID(NewMsgId()) {
    ResetSendLoop(*this);
    ResetRecvBitset(*this);
    m_n64LastActive = model::Now();
}

void AssignTransferTask(TransferTask& dst, const TransferTask& src) {
    if (&dst != &src) dst = src;
}

// The first call takes the snapshot, and later calls return the same one: changes to the task's
// type, images or payload after that do not reach it.
std::shared_ptr<const OutgoingMessage> FreezeOutgoingMessage(TransferTask& task) {
    if (task.m_pOut) return task.m_pOut;
    auto m = std::make_shared<OutgoingMessage>();
    m->type = task.m_byType;
    m->msgId = task.m_nMsgID;
    m->crowdId = task.m_n64CrowdID;
    m->images = task.m_nImages;
    // The length is a plain field of the task, so it is held to 0 up to the payload size before it
    // serves as a range.
    const int32_t len = std::clamp<int32_t>(task.m_nPayloadLen.load(), 0, static_cast<int32_t>(TransferTask::kPayloadSize));
    const PayloadBytes& bytes = task.m_abyPayload;
    m->payload.assign(bytes.begin(), bytes.begin() + len);
    task.m_pOut = m;
    return task.m_pOut;
}

// The old run is replaced, not reset, so a thread that still holds it keeps its own state. The new
// event is what SetCloseFlag signals to end a pause.
SendRun& NewSendRun(TransferTask& task) {
    task.m_pRun = std::make_shared<SendRun>();
    task.m_pRun->m_hRetryEvent = std::make_shared<platform::AutoResetEvent>();
    return *task.m_pRun;
}

// ---- Pool ----

platform::RecursiveLock g_csSwp;
// Made on the heap and never deleted, so threads that still run while the program exits find the
// pool intact.
TaskPool& g_swpTasks = *new TaskPool;

// The bare pointer keeps nothing alive: it holds good only under g_csSwp or beside a reference
// from TaskRef. Bad and empty slots both give null.
TransferTask* TaskAt(int64_t slot) {
    if (slot < 0 || slot >= static_cast<int64_t>(kPoolSlots)) return nullptr;
    return g_swpTasks[static_cast<size_t>(slot)].get();
}

namespace {

// Counts the references TaskRef handed out that were let go. A leaf lock:
// taken under g_csSwp or nothing, and nothing is taken under it.
struct ReleaseCount {
    std::mutex m;
    std::condition_variable cv;
    uint64_t n = 0;
};

ReleaseCount& Released() {
    static ReleaseCount* r = new ReleaseCount;  // workers may let go after main
    return *r;
}

uint64_t Releases() {
    std::lock_guard l(Released().m);
    return Released().n;
}

}  // namespace

std::shared_ptr<TransferTask> TaskRef(int64_t slot) {
    if (slot < 0 || slot >= static_cast<int64_t>(kPoolSlots)) return nullptr;
    std::lock_guard lock(g_csSwp);
    std::shared_ptr<TransferTask> held = g_swpTasks[static_cast<size_t>(slot)];
    if (!held) return nullptr;
    // The pool's count stays raised while any copy of the reference lives
    // (IsTaskInUse reads it); the last copy lets go and tells the waiters.
    TransferTask* task = held.get();
    // The returned pointer has a count of its own, so each TaskRef call adds one to the pool's
    // count however often its result is copied.
    return std::shared_ptr<TransferTask>(task, [held = std::move(held)](TransferTask*) mutable {
        // The pool's reference goes before the counter rises; otherwise a woken waiter could still
        // see the task in use and sleep again.
        held.reset();
        ReleaseCount& r = Released();
        {
            std::lock_guard l(r.m);
            ++r.n;
        }
        r.cv.notify_all();
    });
}

// Looks for messages of kind 1 that are neither closed nor finished. `of` is called with the pool
// lock held.
bool MessagesInFlight(const std::function<bool(uint8_t type)>& of) {
    std::lock_guard lock(g_csSwp);
    for (size_t i = 0; i < kPoolSlots; ++i) {
        const TransferTask* t = TaskAt(static_cast<int64_t>(i));
        if (t && !t->m_bFile && t->m_nKind == 1 && of(t->m_byType) && !t->m_bClosed.load() && !t->m_bAllFinished.load())
            return true;
    }
    return false;
}

bool WaitUntilNoTaskInUse(int64_t ms) {
    platform::Clock& clock = platform::GetClock();
    // The deadline is fixed once, so repeated wakeups do not lengthen the wait.
    const int64_t deadline = clock.DeadlineAfter(ms);
    for (;;) {
        // Read before the look: a release after it makes the wait return at once.
        const uint64_t seen = Releases();
        {
            // The pool lock covers only the look and is free during the wait, because
            // ThreadFilesSender needs it to let its task go.
            std::lock_guard lock(g_csSwp);
            bool busy = false;
            for (size_t slot = 0; slot < kPoolSlots; ++slot) busy |= IsTaskInUse(static_cast<int64_t>(slot));
            if (!busy) return true;
        }
        ReleaseCount& r = Released();
        std::unique_lock l(r.m);
        if (!clock.WaitUntil(l, r.cv, deadline, [&] { return r.n != seen; })) return false;
    }
}

bool IsTaskInUse(int64_t slot) {
    // A bad slot counts as unused, and so does an empty one, whose use count is 0.
    if (slot < 0 || slot >= static_cast<int64_t>(kPoolSlots)) return false;
    // References are only taken under g_csSwp, so a count of 1 cannot grow
    // while the caller holds it.
    return g_swpTasks[static_cast<size_t>(slot)].use_count() > 1;
}

namespace {

// A task with writes pending does not time out. Otherwise the limit is 3 seconds of silence for
// types 29 and 45, 15 for messages marked short, and 90 for the rest. The limit itself is still in
// time: 90 idle seconds pass, 91 do not.
bool TimedOutAt(const TransferTask& task, int64_t now) {
    if (task.m_nPendingWrites.load() > 0) return false;
    int64_t idle = now - task.m_n64LastActive.load();
    bool out;
    if (task.m_byType == 29 || task.m_byType == 45)
        out = idle > 3;
    else if (!task.m_bFile && task.m_bShortTimeout)
        out = idle > 15;
    else
        out = idle > 90;
    if (out) util::WriteLogF("msg type=%d, task timeout after %d seconds", task.m_byType, static_cast<int>(idle));
    return out;
}

// Caller holds g_csSwp.
void SweepPoolLocked() {
    const int64_t now = model::Now();
    // Closing and freeing are mostly two sweeps: a short message last active at second 0 is closed
    // at 16 at the earliest and released from 108 on. Types 29 and 45 can go in the same pass.
    for (auto& p : g_swpTasks) {
        if (!p) continue;
        if (TimedOutAt(*p, now)) {
            SetCloseFlag(*p);
            DropReceivedPart(*p);
        }
        if (p.use_count() > 1) continue;  // a thread still runs on it
        // Dropping the pool's pointer, the last one here, runs the deleter it was made with, which
        // puts the task among the spares.
        if (TryReleaseTask(*p)) p.reset();
    }
}

void CloseFd(int& fd) {
    if (fd >= 0) ::close(fd);
    // The -1 makes a second call harmless; without it, a number the system has since given to
    // another file could be closed.
    fd = -1;
}

// The second of the last sweep an allocation made (under g_csSwp).
int64_t g_n64LastAllocSweep = -1;

// Caller holds g_csSwp. kPoolSlots when all are taken.
size_t LowestFreeSlot() {
    for (size_t i = 0; i < kPoolSlots; ++i)
        if (!g_swpTasks[i]) return i;
    return kPoolSlots;
}

// Tasks the pool let go are kept for the next ones: a task and its
// receivers' copies are some kilobytes each, and taking them from the heap
// and giving them back for every message cost more than filling them.
struct SpareTasks {
    static constexpr size_t kMax = 64;
    std::mutex m;  // a leaf lock
    std::vector<TransferTask*> tasks;
};

SpareTasks& Spares() {
    static SpareTasks* s = new SpareTasks;  // tasks may be let go after main
    return *s;
}

// A spare is left without a run, so it cannot be used until a whole task has been assigned over
// it.
void KeepSpare(TransferTask* t) {
    // What a task holds beyond its own bytes goes now, as it went when the
    // task was deleted.
    t->m_pRun.reset();
    t->m_pOut.reset();
    t->m_pRecvFile.reset();
    t->m_pSendFile.reset();
    t->m_hSizeEvent.reset();
    t->m_pCrowdReach.reset();
    t->m_vecFiles.clear();
    t->m_vecReceivers.clear();
    t->m_setFileIDs.clear();
    {
        SpareTasks& s = Spares();
        std::lock_guard lock(s.m);
        // Beyond the limit the task is deleted, which bounds the memory kept after a burst of
        // messages.
        if (s.tasks.size() < SpareTasks::kMax) {
            s.tasks.push_back(t);
            return;
        }
    }
    delete t;
}

// The task handed out still has the plain fields of its last use; both callers overwrite it
// completely. Null means that the stock is empty.
TransferTask* TakeSpare() {
    SpareTasks& s = Spares();
    std::lock_guard lock(s.m);
    if (s.tasks.empty()) return nullptr;
    TransferTask* t = s.tasks.back();
    s.tasks.pop_back();
    return t;
}

}  // namespace

std::shared_ptr<TransferTask> MakeTransferTask(const TransferTask& from) {
    TransferTask* t = TakeSpare();
    if (t)
        *t = from;
    else
        t = new TransferTask(from);
    // KeepSpare as the deleter closes the circle: the last reference returns the task to the stock
    // instead of freeing it.
    return std::shared_ptr<TransferTask>(t, KeepSpare);
}

bool AllocTransferTask(uint16_t& slot, uint32_t kind) {
    // Made outside the pool lock: a new task is some kilobytes to clear.
    TransferTask* t = TakeSpare();
    if (t)
        *t = TransferTask();
    else
        t = new TransferTask();
    return PlaceTransferTask(slot, std::shared_ptr<TransferTask>(t, KeepSpare), kind);
}

bool PlaceTransferTask(uint16_t& slot, std::shared_ptr<TransferTask> task, uint32_t kind) {
    std::lock_guard lock(g_csSwp);
    const int64_t now = model::Now();
    bool swept = false;
    // Sweeping visits every slot, so placing a task does it at most once per second unless the
    // pool is full.
    if (now != g_n64LastAllocSweep) {
        SweepPoolLocked();
        g_n64LastAllocSweep = now;
        swept = true;
    }
    size_t i = LowestFreeSlot();
    // A full pool gets one more sweep within the same second, since tasks may have been let go
    // after the last one.
    if (i == kPoolSlots && !swept) {
        SweepPoolLocked();
        i = LowestFreeSlot();
    }
    // On failure `slot` keeps its old value.
    if (i == kPoolSlots) return false;
    task->m_nKind = kind;
    task->m_nSlot = static_cast<uint32_t>(i);
    g_swpTasks[i] = std::move(task);
    slot = static_cast<uint16_t>(i);
    return true;
}

void SetCloseFlag(TransferTask& task) {
    // A second call changes nothing, so the waiting time before release counts from the first
    // close.
    if (task.m_bClosed.load()) return;
    int64_t now = model::Now();
    task.m_n64CloseTime = now;
    task.m_n64LastActive = now;
    util::WriteLogF("swp %d close flag setted, msg type=%d", static_cast<int>(task.m_nSlot.load()),
                    task.m_byType);
    // The flag follows the close time, so whoever sees the task closed also finds a valid time,
    // and it comes before the event, so the woken sender sees it.
    task.m_bClosed = 1;
    // The sender's pause ends at once instead of running out.
    if (auto ev = task.m_pRun->m_hRetryEvent) ev->Set();
}

bool IsTaskTimedOut(const TransferTask& task) { return TimedOutAt(task, model::Now()); }

// Kind 1 is finished when its flag says so; other kinds are judged by the file flag or, for
// messages, by the bytes done against the total.
bool IsTaskFinished(const TransferTask& task) {
    if (task.m_nKind == 1) return task.m_bAllFinished.load() != 0;
    if (task.m_bFile) return task.m_bFileDone.load() != 0;
    return task.m_n64DoneBytes.load() >= task.m_n64TotalBytes.load();
}

bool TryReleaseTask(TransferTask& task) {
    if (!task.m_bClosed.load()) return false;
    // These two types are released as soon as they are closed, without the waiting time and
    // without a look at pending writes.
    if (task.m_byType == 29 || task.m_byType == 45) {
        CloseTaskFiles(task);
        ReleaseTaskResources(task);
        return true;
    }
    if (task.m_nPendingWrites.load() > 0) return false;
    // A task closed at second 100 is kept through 191 and released from 192 on.
    if (model::Now() - task.m_n64CloseTime.load() > 91) {
        CloseTaskFiles(task);
        ReleaseTaskResources(task);
        util::WriteLogF("swp %d free resources", static_cast<int>(task.m_nSlot.load()));
        return true;
    }
    return false;
}

// The pool lock is let go before the global one is taken, so the two are not nested here.
void SweepTransferTasks() {
    {
        std::lock_guard lock(g_csSwp);
        SweepPoolLocked();
    }
    std::lock_guard lock(model::g_csGlobal);
    auto& users = model::Lists().g_vecLanUsers;
    int64_t now = model::Now();
    bool alive = model::Session().g_bNetworkAlive.load() != 0;
    // Users with a live time of 0 go at once, even while the network is down.
    std::erase_if(users, [](const model::ContactRecord& r) { return r.m_n64LastLiveTime == 0; });
    // While the network is down nobody can be heard, so the live times move along; after it
    // returns, each user has the full 180 seconds again.
    for (auto& r : users)
        if (!alive) r.m_n64LastLiveTime = now;
    if (alive)
        std::erase_if(users, [now](const model::ContactRecord& r) { return now - r.m_n64LastLiveTime > 180; });
}

// Empties the pool without asking whether a slot is in use. It clears the file and receiver lists
// that a running thread may be reading, so the threads have to let go first, which
// WaitUntilNoTaskInUse can await.
void FreeAllTransferTasks() {
    std::lock_guard lock(g_csSwp);
    for (auto& p : g_swpTasks) {
        if (!p) continue;
        CloseTaskFiles(*p);
        ReleaseTaskResources(*p);
        p.reset();
    }
}

void CloseTaskFiles(TransferTask& task) {
    for (FileEntry& f : task.m_vecFiles) {
        // Only merged files are closed and deleted from disk; the other entries name files that
        // must stay.
        if (!f.m_bMerged) continue;
        CloseFd(f.m_hFile);
        if (!f.m_strFullPath.empty()) ::unlink(f.m_strFullPath.c_str());
    }
}

// The run object stays and only its handles go, so SetCloseFlag can still look through m_pRun and
// finds no event to set.
void ReleaseTaskResources(TransferTask& task) {
    task.m_pRun->m_hWindow.reset();
    task.m_hSizeEvent.reset();
    task.m_pRun->m_hCtrlAckEvent.reset();
    task.m_pRun->m_hRetryEvent.reset();
    task.m_vecFiles.clear();
    task.m_vecReceivers.clear();
    task.m_setFileIDs.clear();
}

// Gives 2 for a bad or empty slot or a message, 1 for a file task of kind 0, and 0 for file tasks
// of other kinds.
int GetTaskSlotState(uint16_t slot) {
    TransferTask* t = TaskAt(slot);
    if (!t || !t->m_bFile) return 2;
    return t->m_nKind == 0 ? 1 : 0;
}

bool AddReceiver(TransferTask& task, const model::ContactRecord& contact) {
    if (!contact.m_bLinked || !model::HasCompleteAddresses(contact)) return false;
    // LAN contacts skip the heartbeat and staleness checks.
    if (!contact.m_bLan) {
        if (contact.m_bAwaitingHeartbeat) return false;
        model::ContactRecord probe = contact;  // IsAddressStale may stamp its argument
        if (model::IsAddressStale(probe)) return false;
    }
    // Adding a contact again replaces its copy and moves it to the end, so a task holds one entry
    // per contact.
    std::erase_if(task.m_vecReceivers,
                  [&](const TaskReceiver& r) { return r.m_n64ContactID == contact.m_n64ContactID; });
    task.m_vecReceivers.push_back(contact);
    return true;
}

// Fills the fixed image table, not m_vecFiles; a full table refuses the entry and stays unchanged.
bool AddFile(TransferTask& task, int32_t id, int32_t size, const std::string& path) {
    if (task.m_nImages >= TransferTask::kMaxImages) return false;
    task.m_aImages[static_cast<size_t>(task.m_nImages)] = {id, size, path};
    ++task.m_nImages;
    return true;
}

void ResetSendLoop(TransferTask& t) {
    t.m_pRun->m_nNextPiece = 0;
    // A set bit is a piece not yet acknowledged. All are set because the number of pieces is still
    // 0 here.
    t.m_pRun->m_bsUnacked.SetAll();
    t.m_n64LoopDone = 0;
    t.m_pRun->m_n64AckedBytes = 0;
    t.m_n64LoopLen = 0;
    t.m_nLoops = 0;
    t.m_nLoopIndex = 0;
    t.m_nPieces = 0;
    t.m_nRateKBps = 0;
    t.m_pRun->m_bReceiverDone = 0;
    t.m_pRun->m_bCtrlAcked = 0;
    t.m_bLowRate = 0;
    t.m_n64StartTime = platform::GetClock().NowMs();
}

void ResetRecvBitset(TransferTask& t) {
    // A message marks every bit as missing.
    if (!t.m_bFile) {
        t.m_bsMissing.SetAll();
        return;
    }
    t.m_bsMissing.ClearAll();
    // A file marks just the pieces of one loop: with 100 per loop, bits 0 to 99 are set. A count
    // of 0 leaves nothing missing.
    int32_t n = std::clamp<int32_t>(t.m_nPiecesPerLoop, 0, static_cast<int32_t>(PieceBitset::kBits));
    for (int32_t i = 0; i < n; ++i) t.m_bsMissing.Set(static_cast<size_t>(i));
}

void ResetRecvLoop(TransferTask& t) {
    ResetRecvBitset(t);
    t.m_n64LoopDone = 0;
    t.m_nRateKBps = 0;
    t.m_nLoopIndex = 0;
    t.m_n64StartTime = platform::GetClock().NowMs();
}

// ---- File sender thread ----

void StartFilesSend(EngineRuntime& rt, uint16_t slot) {
    if (slot >= kPoolSlots) return;
    platform::StartThread("FilesSender", [&rt, slot] { ThreadFilesSender(rt, slot); });
}

int ThreadFilesSender(EngineRuntime& rt, uint16_t slot) {
    util::WriteLog("enter ThreadFilesSender");
    // The reference keeps the sweep from releasing the task during the run. An empty slot ends the
    // thread with 1.
    std::shared_ptr<TransferTask> task = TaskRef(slot);
    if (!task) return 1;
    const EngineWiring& wiring = rt.Wiring();
    // A folder name selects the folder runner; without a runner the send fails as having no
    // receiver.
    const FileSendRunner& run = task->m_strFolder.empty() ? wiring.sendFiles : wiring.sendFolder;
    const util::Status<FileSendError> st = run ? run(*task) : util::Fail(FileSendError::NoReceiver);
    if (!st) util::WriteLogF("ThreadFilesSender failed: %s", to_string(st.error()));
    // A task closed by someone else during the run is not reported as failed; otherwise the main
    // window gets one message per receiver.
    if (!st && !task->m_bClosed.load()) {
        SetCloseFlag(*task);
        for (const TaskReceiver& r : task->m_vecReceivers)
            platform::PostMessage(platform::Windows().g_hMainWnd.load(), platform::WM_FILESENDFAILED,
                                  std::make_unique<int64_t>(r.m_n64ContactID), 0, 0);
    }
    // Let go under the pool lock: whoever then sees the task unused (the
    // sweep, the exit road) also sees everything this run did.
    std::lock_guard lock(g_csSwp);
    // The explicit reset is needed: locals are destroyed in reverse order, so the lock would
    // otherwise be released before the task.
    task.reset();
    return 0;
}

}  // namespace net
