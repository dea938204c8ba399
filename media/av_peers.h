// The participants of the running call or conference (eight records made at
// login) and the per-participant state the sender, the players and the
// engine share.
//
// Threads: the UI thread fills and frees records (Join, Leave, ScanIdle)
// under the table's mutex. Senders and players never hold the mutex while
// they work: they take a snapshot of shared pointers, so a record the UI
// thread frees stays alive until the last of them lets go, and its buffers
// are freed exactly once. Fields written by one thread and read by others
// are atomics; the router list has its own lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "media/frame_slot.h"
#include "model/contact_record.h"
#include "util/peer_addr.h"

namespace media {

enum class Medium { Video, Audio };

// Per medium and participant: what the sender and the engine share.
struct PeerMediumState {
    std::atomic<int32_t> m_nAckSeq {0};        // the participant's reported next frame (engine writes)
    // The first frame the sender sent this participant (-1: none yet): its
    // lag counts from there at the earliest, so one that joins a running
    // stream is not taken for a slow one before its first report is back.
    std::atomic<int32_t> m_nFirstSentSeq {-1};
    std::atomic<int32_t> m_bViaRelay {0};      // sent through the relay now (sender writes)
    std::atomic<int32_t> m_nSwitchesLeft {2};  // low-rate switches still allowed
    // Set once the participant lags with no switch left and is reached only
    // through a server: the sender leaves this participant out, not everyone.
    std::atomic<int32_t> m_bStopped {0};
};

struct PeerLinkRecord {
    // Addresses, set before the record is published; read-only after (new
    // addresses come in a new record, see AvPeerTable::UpdateFromContact).
    util::PeerLinkRecord addr;
    std::atomic<int32_t> m_bOnline {1};
    std::atomic<int32_t> m_bLinked {1};
    PeerMediumState video, audio;
    // The two reassembly buffers; each is written by its player thread only.
    // A record that replaces this one for new addresses shares them.
    std::shared_ptr<ReassemblyBuffer> m_pVideoFrames, m_pAudioFrames;

    int64_t Id() const { return addr.m_n64ID; }
    PeerMediumState& StateOf(Medium m) { return m == Medium::Video ? video : audio; }
    ReassemblyBuffer* FramesOf(Medium m) { return m == Medium::Video ? m_pVideoFrames.get() : m_pAudioFrames.get(); }

    // User routers that relay for the participant; copied under the lock.
    std::optional<model::ContactRouter> PickUserRouter(size_t n) const;
    size_t GetRouterCount() const;
    bool HasRouters() const { return GetRouterCount() > 0; }
    void SetRouters(std::vector<model::ContactRouter> routers);
    // Changes the router list in place under the lock (a pushed link).
    void EditRouters(const std::function<void(std::vector<model::ContactRouter>&)>& edit);

private:
    // A leaf, taken under the peer table's lock or alone; only EditRouters
    // runs a caller's edit under it, which must take no lock.
    mutable std::mutex m_csRouters;
    std::vector<model::ContactRouter> m_vecRouters;
};

using PeerRef = std::shared_ptr<PeerLinkRecord>;

class AvPeerTable {
public:
    static constexpr size_t kRecords = 8;
    // Checks of a free record after which its buffers go.
    static constexpr int32_t kIdleScanLimit = 100;

    // Fills a free record with the participant's addresses and fresh
    // buffers; a participant that has a record already only gets its
    // addresses refreshed. False when all records are taken or the id is
    // not positive. UI thread.
    bool Join(const util::PeerLinkRecord& addresses);
    // Frees the participant's record: it no longer gets or gives media. The
    // buffers stay until the idle scan drops them. UI thread.
    void Leave(int64_t id);
    // Empties the table (the call ended), every buffer returned. UI thread.
    void Clear();
    // One check of every free record (the periodic scan of the call state):
    // a free record checked more than kIdleScanLimit times loses its
    // buffers. UI thread.
    void ScanIdle();
    // The same check, from a sender for each fragment it sends, so a
    // participant that left a running conference does not keep its buffers
    // for long. Any thread; the buffers go when the last user lets go.
    void CheckFreeRecords();

    // The live participants, for one pass of a sender.
    std::vector<PeerRef> Snapshot() const;
    // The live participant of this id, or null.
    PeerRef Find(int64_t id) const;
    // Stores a reported sequence (types 151, 152); an unknown id is ignored.
    void SetAckSeq(uint8_t reportType, int64_t id, int32_t seq);
    // For tests: whether the record slot holding `id` (live or freed) still
    // has buffers.
    bool HasBuffers(int64_t id) const;

    // The participant's contact has new addresses (a heartbeat showed them,
    // or link detection re-linked it after my own address changed): its
    // record is replaced by one with the contact's addresses, link mode and
    // online and link flags, keeping the buffers, the reported sequences
    // and the user routers, so the running call follows; the low-rate rule
    // (relay choices, switches left, a stop) starts afresh on the new road.
    // False when the contact takes no part. UI or link-detection thread.
    bool UpdateFromContact(const model::ContactRecord& c);
    // My own address changed: every participant loses its user routers and
    // counts as unlinked until UpdateFromContact brings it back; free
    // records are counted as by ScanIdle. UI thread.
    void ForgetLinks();
    // A pushed router link for participant `id`: `edit` runs on its router
    // list under the list's lock. False when the id takes no part. Engine
    // thread.
    bool EditRouters(int64_t id, const std::function<void(std::vector<model::ContactRouter>&)>& edit);

private:
    struct Entry {
        PeerRef live;     // null when free
        PeerRef idle;     // a freed record keeps its buffers here until the scan drops them
        int64_t idleId = 0;
        int32_t m_nIdleScans = 0;
    };
    // Held to read or change the entries; a record's m_csRouters is the only
    // lock taken under it. Taken under a sender's lock (Snapshot) and a
    // call's route lock (Find). Freed records are let go after it.
    mutable std::mutex m_mutex;
    std::array<Entry, kRecords> m_entries;
};

// The program's one table (call state and engine hooks use it).
AvPeerTable& AvPeers();

}  // namespace media
