#include "media/av_peers.h"

#include "net/wire.h"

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

bool AvPeerTable::Join(const util::PeerLinkRecord& addresses) {
    if (addresses.m_n64ID <= 0) return false;
    auto rec = std::make_shared<PeerLinkRecord>();
    rec->addr = addresses;
    rec->addr.m_nIdleScans = 0;
    util::SockAddrFromText(rec->addr);
    rec->m_pVideoFrames = std::make_unique<ReassemblyBuffer>();
    rec->m_pAudioFrames = std::make_unique<ReassemblyBuffer>();
    std::lock_guard lock(m_mutex);
    Entry* target = nullptr;
    for (Entry& e : m_entries)
        if (e.live && e.live->Id() == addresses.m_n64ID) target = &e;
    for (Entry& e : m_entries)
        if (!target && !e.live) target = &e;
    if (!target) return false;
    *target = Entry {};
    target->live = std::move(rec);
    return true;
}

void AvPeerTable::Leave(int64_t id) {
    std::lock_guard lock(m_mutex);
    for (Entry& e : m_entries)
        if (e.live && e.live->Id() == id) {
            e.idleId = id;
            e.idle = std::move(e.live);
            e.m_nIdleScans = 0;
        }
}

void AvPeerTable::Clear() {
    std::lock_guard lock(m_mutex);
    for (Entry& e : m_entries) {
        if (!e.live) continue;
        e.idleId = e.live->Id();
        e.idle = std::move(e.live);
        e.m_nIdleScans = 0;
    }
}

void AvPeerTable::ScanIdle() {
    std::vector<PeerRef> dropped;  // released after the lock
    {
        std::lock_guard lock(m_mutex);
        for (Entry& e : m_entries) {
            if (e.live) continue;
            if (e.m_nIdleScans++ > kIdleScanLimit && e.idle) {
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

AvPeerTable& AvPeers() {
    static AvPeerTable* table = new AvPeerTable();
    return *table;
}

}  // namespace media
