#include "media/av_peers.h"

#include "net/wire.h"
#include "platform/message_queue.h"

namespace media {

std::optional<model::ContactRouter> PeerLinkRecord::PickUserRouter(size_t n) const {
    std::lock_guard lock(m_csRouters);
    if (n >= m_vecRouters.size()) return std::nullopt;
    return m_vecRouters[n];
}

size_t PeerLinkRecord::GetRouterCount() const {
    std::lock_guard lock(m_csRouters);
    return m_vecRouters.size();
}

void PeerLinkRecord::SetRouters(std::vector<model::ContactRouter> routers) {
    std::lock_guard lock(m_csRouters);
    m_vecRouters = std::move(routers);
}

void PeerLinkRecord::EditRouters(const std::function<void(std::vector<model::ContactRouter>&)>& edit) {
    std::lock_guard lock(m_csRouters);
    edit(m_vecRouters);
}

namespace {

// A participant's record renewed in place keeps its frames in reassembly and
// its user routers.
void KeepFramesAndRouters(PeerLinkRecord& rec, const PeerLinkRecord& old) {
    rec.m_pVideoFrames = old.m_pVideoFrames;
    rec.m_pAudioFrames = old.m_pAudioFrames;
    std::vector<model::ContactRouter> routers;
    for (size_t i = 0, n = old.GetRouterCount(); i < n; ++i)
        if (auto r = old.PickUserRouter(i)) routers.push_back(*r);
    rec.SetRouters(std::move(routers));
}

}  // namespace

bool AvPeerTable::Join(const util::PeerLinkRecord& addresses) {
    platform::AssertOnUiThread();
    if (addresses.m_n64ID <= 0) return false;
    auto rec = std::make_shared<PeerLinkRecord>();
    rec->addr = addresses;
    rec->addr.m_nIdleScans = 0;
    util::SockAddrFromText(rec->addr);
    std::lock_guard lock(m_mutex);
    for (Entry& e : m_entries) {
        if (!e.live || e.live->Id() != addresses.m_n64ID) continue;
        // A participant already in the call keeps everything but its
        // addresses: its frames in reassembly and where its player stands,
        // what it reported, the road chosen for it and its user routers. A
        // fresh start here would make the player wait for frame 0 of a
        // sender long past it.
        PeerLinkRecord& old = *e.live;
        rec->m_bOnline.store(old.m_bOnline.load());
        rec->m_bLinked.store(old.m_bLinked.load());
        for (Medium m : {Medium::Video, Medium::Audio}) {
            PeerMediumState &to = rec->StateOf(m), &from = old.StateOf(m);
            to.m_nAckSeq.store(from.m_nAckSeq.load());
            to.m_bViaRelay.store(from.m_bViaRelay.load());
            to.m_nSwitchesLeft.store(from.m_nSwitchesLeft.load());
            to.m_bStopped.store(from.m_bStopped.load());
            to.m_nFirstSentSeq.store(from.m_nFirstSentSeq.load());
        }
        KeepFramesAndRouters(*rec, old);
        e.live = std::move(rec);
        return true;
    }
    Entry* target = nullptr;
    for (Entry& e : m_entries)
        if (!target && !e.live) target = &e;
    if (!target) return false;
    rec->m_pVideoFrames = std::make_shared<ReassemblyBuffer>();
    rec->m_pAudioFrames = std::make_shared<ReassemblyBuffer>();
    *target = Entry {};
    target->live = std::move(rec);
    return true;
}

void AvPeerTable::Leave(int64_t id) {
    platform::AssertOnUiThread();
    std::lock_guard lock(m_mutex);
    for (Entry& e : m_entries)
        if (e.live && e.live->Id() == id) {
            e.idleId = id;
            e.idle = std::move(e.live);
            e.m_nIdleScans = 0;
        }
}

void AvPeerTable::Clear() {
    platform::AssertOnUiThread();
    std::vector<PeerRef> dropped;  // released after the lock
    {
        std::lock_guard lock(m_mutex);
        // The call is over: every record goes with its buffers, freed ones
        // included (nothing would check them again before the next call).
        for (Entry& e : m_entries) {
            if (e.live) dropped.push_back(std::move(e.live));
            if (e.idle) dropped.push_back(std::move(e.idle));
            e = Entry {};
        }
    }
}

void AvPeerTable::ScanIdle() {
    platform::AssertOnUiThread();
    CheckFreeRecords();
}

void AvPeerTable::CheckFreeRecords() {
    std::vector<PeerRef> dropped;  // released after the lock
    {
        std::lock_guard lock(m_mutex);
        for (Entry& e : m_entries) {
            if (e.live || !e.idle) continue;
            if (e.m_nIdleScans++ > kIdleScanLimit) {
                dropped.push_back(std::move(e.idle));
                e.idleId = 0;
                e.m_nIdleScans = 0;
            }
        }
    }
}

std::vector<PeerRef> AvPeerTable::Snapshot() const {
    std::vector<PeerRef> out;
    std::lock_guard lock(m_mutex);
    for (const Entry& e : m_entries)
        if (e.live) out.push_back(e.live);
    return out;
}

PeerRef AvPeerTable::Find(int64_t id) const {
    if (id <= 0) return nullptr;
    std::lock_guard lock(m_mutex);
    for (const Entry& e : m_entries)
        if (e.live && e.live->Id() == id) return e.live;
    return nullptr;
}

void AvPeerTable::SetAckSeq(uint8_t reportType, int64_t id, int32_t seq) {
    PeerRef p = Find(id);
    if (!p) return;
    (reportType == net::TYPE_VIDEOREPORT ? p->video : p->audio).m_nAckSeq.store(seq);
}

bool AvPeerTable::HasBuffers(int64_t id) const {
    std::lock_guard lock(m_mutex);
    for (const Entry& e : m_entries) {
        if (e.live && e.live->Id() == id) return true;
        if (!e.live && e.idle && e.idleId == id) return true;
    }
    return false;
}

bool AvPeerTable::UpdateFromContact(const model::ContactRecord& c) {
    if (c.m_n64ContactID <= 0) return false;
    util::PeerLinkRecord addresses;
    util::SetPeerSockAddr(addresses, c.m_bLan, c.m_n64ContactID, c.m_nLinkMode, c.m_szRSIP, c.m_nRSPort, c.m_strIP,
                          c.m_nPort, c.m_strIPRS, c.m_nPortRS);
    auto rec = std::make_shared<PeerLinkRecord>();
    rec->addr = addresses;
    rec->m_bOnline.store(c.m_bOnline ? 1 : 0);
    rec->m_bLinked.store(c.m_bLinked ? 1 : 0);
    std::lock_guard lock(m_mutex);
    for (Entry& e : m_entries) {
        if (!e.live || e.live->Id() != c.m_n64ContactID) continue;
        PeerLinkRecord& old = *e.live;
        // The reported sequences stay; the low-rate rule starts afresh on
        // the new road (while the participant was unreachable it lagged,
        // which must not keep it cut off once it is back).
        for (Medium m : {Medium::Video, Medium::Audio}) {
            rec->StateOf(m).m_nAckSeq.store(old.StateOf(m).m_nAckSeq.load());
            rec->StateOf(m).m_nFirstSentSeq.store(old.StateOf(m).m_nFirstSentSeq.load());
        }
        KeepFramesAndRouters(*rec, old);
        e.live = std::move(rec);
        return true;
    }
    return false;
}

void AvPeerTable::ForgetLinks() {
    {
        std::lock_guard lock(m_mutex);
        for (Entry& e : m_entries) {
            if (!e.live) continue;
            e.live->SetRouters({});
            e.live->m_bLinked.store(0);
        }
    }
    ScanIdle();
}

bool AvPeerTable::EditRouters(int64_t id, const std::function<void(std::vector<model::ContactRouter>&)>& edit) {
    PeerRef p = Find(id);
    if (!p) return false;
    p->EditRouters(edit);
    return true;
}

AvPeerTable& AvPeers() {
    static AvPeerTable* table = new AvPeerTable();
    return *table;
}

}  // namespace media
