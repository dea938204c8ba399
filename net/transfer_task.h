// TransferTask: one message or file transfer in either direction, and the
// fixed pool of 256 slots whose index names a task on the wire.
//
// Lock order: g_csSwp before model::g_csGlobal. A task is looked up by slot,
// and worked on by a thread other than its own, only under g_csSwp, because
// the sweep frees tasks under that lock.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "net/send_errors.h"
#include "net/task_receiver.h"
#include "model/contact_record.h"
#include "platform/sync.h"

namespace net {

// An atomic value that a task copy can copy (the pool holds copies of the
// senders' local tasks). Threads share these fields without a lock.
template <class T>
struct Atom : std::atomic<T> {
    Atom(T v = T{}) : std::atomic<T>(v) {}
    Atom(const Atom& o) : std::atomic<T>(o.load()) {}
    Atom& operator=(const Atom& o) { this->store(o.load()); return *this; }
    Atom& operator=(T v) { this->store(v); return *this; }
};

// 65,536 piece bits in atomic words: one thread clears a bit while another
// tests it. Positions of 65,536 or more are refused. The first 64 bits are
// kept in place; the other words (a file's pieces) are made the first time
// one of them must differ from the rest, so that a message's task does not
// carry 8 kB per bitset.
class PieceBitset {
public:
    static constexpr size_t kBits = 65536;
    PieceBitset() = default;
    PieceBitset(const PieceBitset& o) { *this = o; }
    PieceBitset& operator=(const PieceBitset& o);
    ~PieceBitset();

    bool Test(size_t i) const;
    bool Set(size_t i);    // false for a position out of range
    bool Clear(size_t i);  // false for a position out of range
    void SetAll();
    void ClearAll();
    bool Any() const;
    size_t Count() const;

private:
    using Rest = std::array<std::atomic<uint64_t>, kBits / 64 - 1>;
    // The word of bit i (64 or more), made on first need.
    std::atomic<uint64_t>& RestWord(size_t i);
    void Fill(uint64_t word);

    std::atomic<uint64_t> m_first{0};
    std::atomic<Rest*> m_rest{nullptr};
    // Every word past the first while m_rest is not made.
    std::atomic<uint64_t> m_restFill{0};
    // Taken to make m_rest or to change m_restFill. A leaf, taken under the
    // pool lock, a run's lock or none; it only allocates and fills words.
    std::mutex m_grow;
};

// A task's payload: kSize bytes as its users see them, of which only the
// first Used() can differ from zero. The bytes live on the heap from the
// first write and stay with the task when the pool reuses it; copying and
// clearing touch only the used bytes, so the task of a short message does
// not move ten kilobytes on each hop. Write() keeps the used extent exact;
// a pointer taken for writing counts every byte as used.
class PayloadBytes {
public:
    static constexpr size_t kSize = 9841;

    PayloadBytes() = default;
    PayloadBytes(const PayloadBytes& o) { *this = o; }
    PayloadBytes& operator=(const PayloadBytes& o);

    static constexpr size_t size() { return kSize; }
    size_t Used() const { return m_used; }
    // Reading: a payload never written reads as zeros.
    const uint8_t* data() const { return m_bytes ? m_bytes.get() : Zeros(); }
    const uint8_t* begin() const { return data(); }
    const uint8_t* end() const { return data() + kSize; }
    uint8_t operator[](size_t i) const { return data()[i]; }
    // Writing through a pointer: every byte may change.
    uint8_t* data() { return Touch(kSize); }
    uint8_t* begin() { return data(); }
    uint8_t* end() { return data() + kSize; }
    uint8_t& operator[](size_t i) { return data()[i]; }
    // The whole area as the fixed array it once was (a copy of all of it).
    operator std::array<uint8_t, kSize>() const {
        std::array<uint8_t, kSize> all;
        std::memcpy(all.data(), data(), kSize);
        return all;
    }
    // Copies `n` bytes in at `at`; false (nothing written) past the end.
    bool Write(size_t at, const uint8_t* from, size_t n);
    // Every byte zero again; the storage stays.
    void Clear();

private:
    static const uint8_t* Zeros();
    // The storage, made zeroed when missing, with `used` bytes counted as used.
    uint8_t* Touch(size_t used);

    std::unique_ptr<uint8_t[]> m_bytes;
    size_t m_used = 0;
};

struct FileEntry {
    FileEntry();  // takes a fresh id
    uint32_t m_nID = 0;
    int64_t m_n64Size = 0;
    std::string m_strFullPath;
    std::string m_strRelName;
    uint32_t m_nPackedCount = 0;
    uint32_t m_bFolder = 0;
    uint32_t m_bMerged = 0;
    int m_hFile = -1;  // the open merged file, -1 for none
    std::string m_strExtraName;
};

struct ImageEntry {
    int32_t m_nID = 0;
    int32_t m_nSize = 0;
    std::string m_strPath;
};

// A message as it was built, once: what every run of it sends (the first
// send, each pending resend). Shared read-only by the runs, never written
// after it is made.
struct OutgoingMessage {
    uint8_t type = 2;
    uint32_t msgId = 0;
    int64_t crowdId = 0;
    int32_t images = 0;
    std::vector<uint8_t> payload;
};

// The message sender's own state of a run (net/msg_sender.cpp).
struct MsgSendState;

// One run of a send: its window, the pieces still unacknowledged and the
// events the acknowledgement threads set. Each run makes its own; whoever
// handles an acknowledgement takes a reference under g_csSwp, so a new run
// never shares a counter with an old one.
struct SendRun {
    std::shared_ptr<platform::Semaphore> m_hWindow;
    PieceBitset m_bsUnacked;
    int32_t m_nNextPiece = 0;
    Atom<int32_t> m_bReceiverDone{0};
    // Files: each loop (or file) being sent takes the next number, and the
    // receiver's answer that it has the whole loop is marked with the number
    // it was checked against, so an answer marked late never ends the next.
    Atom<int32_t> m_nLoopGen{0};
    Atom<int32_t> m_nLoopAnswered{0};
    Atom<int64_t> m_n64AckedBytes{0};
    std::shared_ptr<platform::AutoResetEvent> m_hRetryEvent;
    Atom<int32_t> m_bCtrlAcked{0};
    std::shared_ptr<platform::ManualResetEvent> m_hCtrlAckEvent;
    // A message run: the steps its acknowledgements and timers drive.
    std::shared_ptr<MsgSendState> m_pMsgSend;
};

// What the sends of one crowd text came to, shared by each of its runs (the
// first one and those to members reached later): the runs still under way,
// and whether a receiver took the whole message.
struct CrowdTextReach {
    std::atomic<int32_t> runsOut{0};
    std::atomic<bool> reached{false};
};

// The file states, apart from the message fields (net/file_transfer.cpp).
class FileReception;
struct FileSendState;

struct TransferTask {
    static constexpr size_t kPayloadSize = PayloadBytes::kSize;
    static constexpr size_t kPayloadMax = 9840;
    static constexpr int kMaxImages = 10;
    static constexpr uint32_t kNoSlot = 0xFFFFFFFFu;

    // Construction values; takes a fresh message id.
    TransferTask();

    Atom<uint32_t> m_nSlot{kNoSlot};
    Atom<uint32_t> m_nPeerSlot{kNoSlot};
    uint32_t m_nMsgID = 0;
    int64_t m_n64CrowdID = 0;
    uint32_t m_nKind = 1;
    Atom<uint32_t> m_bFile{0};
    Atom<uint32_t> m_bShortTimeout{0};
    uint8_t m_byType = 2;
    Atom<uint32_t> m_bClosed{0};
    uint32_t m_bPortrait = 0;
    Atom<uint32_t> m_bAddrChanged{0};
    uint32_t m_nStreamID = 0;
    int64_t m_n64LastLeaseTime = 0;
    PayloadBytes m_abyPayload;
    Atom<int32_t> m_nPayloadLen{0};
    Atom<int64_t> m_n64TotalBytes{0};
    Atom<int64_t> m_n64DoneBytes{0};
    Atom<int32_t> m_nPercent{0};
    int32_t m_nPieces = 0;
    int32_t m_nPiecesPerLoop = 0;
    int32_t m_nLoops = 0;
    Atom<int32_t> m_nLoopIndex{0};
    uint32_t m_nLoopBytes = 0;
    Atom<int64_t> m_n64LoopLen{0};
    Atom<int64_t> m_n64LoopDone{0};
    Atom<int64_t> m_n64LastActive{0};
    Atom<int64_t> m_n64CloseTime{0};
    // Monotonic milliseconds: a rate taken over whole wall seconds counted a
    // few milliseconds across a second's edge as a full second.
    Atom<int64_t> m_n64StartTime{0};
    Atom<int32_t> m_nRateKBps{0};
    Atom<uint32_t> m_nCurID{0};
    Atom<uint32_t> m_bTargetExists{0};
    int32_t m_nFilesDone = 0;
    Atom<int32_t> m_nFileCount{0};
    std::shared_ptr<platform::ManualResetEvent> m_hSizeEvent;
    std::string m_strFolder;
    std::vector<FileEntry> m_vecFiles;
    std::vector<TaskReceiver> m_vecReceivers;
    int32_t m_nImages = 0;
    std::array<ImageEntry, kMaxImages> m_aImages{};
    Atom<int32_t> m_bAllFinished{0};
    Atom<int32_t> m_bLowRate{0};
    PieceBitset m_bsMissing;
    Atom<int32_t> m_bPosted{0};
    int64_t m_n64PeerID = 0;
    std::string m_strDstPath;
    std::string m_strDstLongPath;
    uint32_t m_bMergedIn = 0;
    int32_t m_bAttached = 0;
    Atom<int32_t> m_bFileDone{0};
    std::set<uint32_t> m_setFileIDs;
    Atom<int32_t> m_nPendingWrites{0};
    // Sending: the message every run sends, and the state of the run now under way.
    std::shared_ptr<const OutgoingMessage> m_pOut;
    std::shared_ptr<SendRun> m_pRun = std::make_shared<SendRun>();
    // Receiving: the current file as its accepted control packet defined it.
    std::shared_ptr<FileReception> m_pRecvFile;
    // Sending: the per-receiver counts of a file transfer.
    std::shared_ptr<FileSendState> m_pSendFile;
    // A crowd text's: what its runs came to (none for any other task).
    std::shared_ptr<CrowdTextReach> m_pCrowdReach;
    // The plain text and receiver of a text message, kept for the pending list.
    std::string m_strText;
    int64_t m_n64ReceiverID = 0;
};

// Member-wise copy; handles are shared with the source.
void AssignTransferTask(TransferTask& dst, const TransferTask& src);
// The task's message as built now; the task keeps it, so that every later
// copy and run of the task shares the same bytes.
std::shared_ptr<const OutgoingMessage> FreezeOutgoingMessage(TransferTask& task);
// A fresh run for the task. Caller holds g_csSwp when other threads may see the task.
SendRun& NewSendRun(TransferTask& task);

// ---- The pool ----

inline constexpr size_t kPoolSlots = 256;
// The pool lock. Order: g_csSwp before model::g_csGlobal, never the other
// way; the file road's g_csReceivers and a reception's own mutex are taken
// under g_csSwp or alone, never g_csSwp under them. The count of released
// references (TaskRef) has a leaf lock: taken under any, it takes none.
extern platform::RecursiveLock g_csSwp;
// A thread that works on a task holds a reference for its run (TaskRef); the
// sweep frees only tasks that nobody but the pool holds. Never destroyed:
// the file receiver may still read a task while the process ends.
using TaskPool = std::array<std::shared_ptr<TransferTask>, kPoolSlots>;
extern TaskPool& g_swpTasks;

// The task in a slot, or null (slots above 255 name none). Caller holds g_csSwp.
TransferTask* TaskAt(int64_t slot);
// Whether a message (not a file) of a type `of` picks is still on its way
// to a receiver that has not acknowledged it. Takes g_csSwp.
bool MessagesInFlight(const std::function<bool(uint8_t type)>& of);
// A reference to the task in a slot for a run on another thread; takes g_csSwp.
// Letting go of the last copy of it wakes WaitUntilNoTaskInUse.
std::shared_ptr<TransferTask> TaskRef(int64_t slot);
// True while a thread other than the pool holds the task. Caller holds g_csSwp.
bool IsTaskInUse(int64_t slot);
// Waits on the clock in force until no thread but the pool holds any task,
// woken by each reference let go (no polling); false after `ms`. Takes
// g_csSwp for each look: the caller holds no lock.
bool WaitUntilNoTaskInUse(int64_t ms);

// Sweeps, then takes the lowest free slot for a new task of the kind.
// False (slot untouched) when all 256 are taken. The sweep runs once per
// second of the clock, and again whenever no slot is free: its time-outs
// count whole seconds, and a pass over every task per message cost more
// than the message.
bool AllocTransferTask(uint16_t& slot, uint32_t kind);
// A copy of `from` for the pool, in the bytes of a task let go before when
// there is one.
std::shared_ptr<TransferTask> MakeTransferTask(const TransferTask& from);
// The same for a task the caller made (and filled) outside the pool lock.
bool PlaceTransferTask(uint16_t& slot, std::shared_ptr<TransferTask> task, uint32_t kind);
void SetCloseFlag(TransferTask& task);
// Deletes the half-written file of a receiving task (a task that times out
// keeps its slot for a while, its partial file does not stay that long).
void DropReceivedPart(TransferTask& task);
bool IsTaskTimedOut(const TransferTask& task);
bool IsTaskFinished(const TransferTask& task);
bool TryReleaseTask(TransferTask& task);
// The timer's sweep: frees released tasks, then ages the LAN users.
void SweepTransferTasks();
// Frees every task at the final exit, without waiting.
void FreeAllTransferTasks();
void CloseTaskFiles(TransferTask& task);
void ReleaseTaskResources(TransferTask& task);
// 2: no file task in the slot; 1: a file reception; 0: a file send.
int GetTaskSlotState(uint16_t slot);

bool AddReceiver(TransferTask& task, const model::ContactRecord& contact);
bool AddFile(TransferTask& task, int32_t id, int32_t size, const std::string& path);
void ResetSendLoop(TransferTask& task);
void ResetRecvBitset(TransferTask& task);
void ResetRecvLoop(TransferTask& task);

// The file and folder senders come in the engine's wiring.
using TaskRunner = std::function<bool(TransferTask&)>;
using FileSendRunner = std::function<util::Status<FileSendError>(TransferTask&)>;
class EngineRuntime;
// Starts ThreadFilesSender on a slot of at most 255, with the runners of
// `rt`'s wiring.
void StartFilesSend(EngineRuntime& rt, uint16_t slot);
int ThreadFilesSender(EngineRuntime& rt, uint16_t slot);

}  // namespace net
