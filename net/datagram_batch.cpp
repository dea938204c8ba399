/*
 * Packs datagrams back to back into one growing buffer and sends them with few system calls. Flush
 * walks the added items, cuts them into runs of one address and one size, and hands each run to
 * SendRun, which tries a single segmented sendmsg first and falls back to sendmmsg. The offload
 * flags and the counters are atomic and shared by all batches of the process, while a batch itself
 * has no lock and belongs to one thread at a time. For the receiving side, the code turns on
 * joined reads for a socket and finds the segment size in a read's control data.
 */
#include "net/datagram_batch.h"

#include <errno.h>
#include <netinet/udp.h>
#include <sys/uio.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "net/engine_runtime.h"
#include "net/peer_io.h"
#include "util/log.h"
#include "util/peer_addr.h"

#ifndef UDP_SEGMENT
// The Linux values of the two options, for C library headers that do not define them.
#define UDP_SEGMENT 103
#endif
#ifndef UDP_GRO
#define UDP_GRO 104
#endif

namespace net {

namespace {

// Read once, before any engine starts.
const bool g_forcedOff = [] {
    // Just the exact text "0" forces the offloads off; an unset variable or any other value leaves
    // them on.
    const char* v = std::getenv("PALVO_UDP_OFFLOAD");
    return v && std::strcmp(v, "0") == 0;
}();
// Stops segmented sends only, joined reads do not look at it; DisableSegmentOffload(false) clears
// it again, which g_forcedOff does not allow.
std::atomic<bool> g_noOffload{false};
std::atomic<bool> g_refusalLogged{false};

struct Counters {
    std::atomic<uint64_t> sendCalls{0}, sentDatagrams{0}, segmentedCalls{0};
    std::atomic<uint64_t> trains[DatagramCounts::kBuckets] = {}, trainDatagrams[DatagramCounts::kBuckets] = {};
    std::atomic<uint64_t> readCalls{0}, readDatagrams{0}, joinedReads{0}, joinedDatagrams{0};
};
Counters& Count() {
    static Counters c;
    return c;
}

void CountSend(size_t datagrams, bool segmented) {
    Counters& c = Count();
    c.sendCalls.fetch_add(1, std::memory_order_relaxed);
    c.sentDatagrams.fetch_add(datagrams, std::memory_order_relaxed);
    if (segmented) c.segmentedCalls.fetch_add(1, std::memory_order_relaxed);
    // Walks down to the highest bucket whose lower bound fits: 20 datagrams pass over 64, 48 and
    // 32 and stop at index 4, which starts at 16.
    size_t b = DatagramCounts::kBuckets - 1;
    while (b > 0 && datagrams < DatagramCounts::kBucketLow[b]) --b;
    c.trains[b].fetch_add(1, std::memory_order_relaxed);
    c.trainDatagrams[b].fetch_add(datagrams, std::memory_order_relaxed);
}

// The kernel cuts at most this many segments from one send, and the whole
// must fit one IPv4 datagram.
constexpr size_t kMaxSegments = 64;
// 65535 bytes less 20 for the IPv4 header and 8 for the UDP header.
constexpr size_t kMaxOffloadBytes = 65507;
constexpr unsigned kMmsgMax = 64;

bool SameAddr(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
}

}  // namespace

void DisableSegmentOffload(bool off) { g_noOffload = off; }
bool SegmentOffloadDisabled() { return g_forcedOff || g_noOffload.load(); }
bool OffloadForcedOff() { return g_forcedOff; }

// Each counter is loaded by itself, so a copy taken while other threads send or read may mix
// slightly different moments.
DatagramCounts GetDatagramCounts() {
    Counters& c = Count();
    DatagramCounts d;
    d.sendCalls = c.sendCalls.load();
    d.sentDatagrams = c.sentDatagrams.load();
    d.segmentedCalls = c.segmentedCalls.load();
    for (size_t i = 0; i < DatagramCounts::kBuckets; ++i) {
        d.trains[i] = c.trains[i].load();
        d.trainDatagrams[i] = c.trainDatagrams[i].load();
    }
    d.readCalls = c.readCalls.load();
    d.readDatagrams = c.readDatagrams.load();
    d.joinedReads = c.joinedReads.load();
    d.joinedDatagrams = c.joinedDatagrams.load();
    return d;
}

void CountRead(size_t datagrams, size_t joinedReads, size_t joined) {
    Counters& c = Count();
    c.readCalls.fetch_add(1, std::memory_order_relaxed);
    c.readDatagrams.fetch_add(datagrams, std::memory_order_relaxed);
    if (joinedReads == 0) return;
    c.joinedReads.fetch_add(joinedReads, std::memory_order_relaxed);
    c.joinedDatagrams.fetch_add(joined, std::memory_order_relaxed);
}

// The pointer holds until the next Add, which may move the buffer; items therefore store offsets
// instead of pointers. With 1000 bytes allocated and 900 used, adding 200 grows the buffer to
// 2000, not to 1100.
uint8_t* DatagramBatch::Add(size_t len, const sockaddr_in& to) {
    const size_t off = m_used;
    // The buffer only grows: filling it anew for every datagram cost as
    // much as the copy of the piece itself.
    if (m_buf.size() < off + len) m_buf.resize(std::max(off + len, 2 * m_buf.size()));
    m_used = off + len;
    m_items.push_back({off, len, to});
    return m_buf.data() + off;
}

void DatagramBatch::Add(const uint8_t* d, size_t len, const sockaddr_in& to) {
    std::memcpy(Add(len, to), d, len);
}

void DatagramBatch::DropLast() {
    if (m_items.empty()) return;
    m_used = m_items.back().off;
    m_items.pop_back();
}

// Keeps the buffer's size, so the next round of Adds writes into memory that is already there.
void DatagramBatch::Clear() {
    m_items.clear();
    m_used = 0;
}

// One run of equal datagrams to one address (the last may be shorter).
size_t DatagramBatch::SendRun(int sock, size_t first, size_t count) {
    const Item& a = m_items[first];
    if (count > 1 && !SegmentOffloadDisabled()) {
        // Works because items lie without gaps: datagrams of 1000, 1000 and 400 bytes starting at
        // offset 0 give 2000 + 400 - 0 = 2400.
        const size_t bytes = m_items[first + count - 1].off + m_items[first + count - 1].len - a.off;
        iovec iov{m_buf.data() + a.off, bytes};
        alignas(cmsghdr) char ctl[CMSG_SPACE(sizeof(uint16_t))] = {};
        msghdr h{};
        h.msg_name = const_cast<sockaddr_in*>(&a.to);
        h.msg_namelen = sizeof(sockaddr_in);
        h.msg_iov = &iov;
        h.msg_iovlen = 1;
        h.msg_control = ctl;
        h.msg_controllen = sizeof(ctl);
        cmsghdr* c = CMSG_FIRSTHDR(&h);
        c->cmsg_level = SOL_UDP;
        c->cmsg_type = UDP_SEGMENT;
        c->cmsg_len = CMSG_LEN(sizeof(uint16_t));
        // The first datagram's length is the cutting size, so those 2400 bytes leave as 1000, 1000
        // and 400 again; only the last may be shorter.
        const uint16_t seg = static_cast<uint16_t>(a.len);
        std::memcpy(CMSG_DATA(c), &seg, sizeof(seg));
        if (::sendmsg(sock, &h, 0) == static_cast<ssize_t>(bytes)) {
            CountSend(count, true);
            return count;
        }
        // No offload on this kernel or socket: never ask again. Anything
        // else (a full buffer, a route that cannot carry it) is retried below
        // one datagram at a time.
        if (errno == ENOPROTOOPT || errno == EOPNOTSUPP || errno == EIO) {
            const int err = errno;
            g_noOffload = true;
            if (!g_refusalLogged.exchange(true))
                util::WriteLogF("segmented sends refused (error %d): pieces go by sendmmsg", err);
        }
    }
    // sent is the position in the run and also moves past dropped datagrams; ok counts just those
    // the socket took.
    size_t sent = 0, ok = 0;
    while (sent < count) {
        mmsghdr msgs[kMmsgMax];
        iovec iov[kMmsgMax];
        unsigned n = 0;
        for (; n < kMmsgMax && sent + n < count; ++n) {
            Item& it = m_items[first + sent + n];
            iov[n] = {m_buf.data() + it.off, it.len};
            msgs[n] = {};
            msgs[n].msg_hdr.msg_name = &it.to;
            msgs[n].msg_hdr.msg_namelen = sizeof(sockaddr_in);
            msgs[n].msg_hdr.msg_iov = &iov[n];
            msgs[n].msg_hdr.msg_iovlen = 1;
        }
        // An error is returned only when the first datagram of the call fails. If a later one
        // fails, the call returns the count before it, and the next round begins with the failing
        // one.
        int got = ::sendmmsg(sock, msgs, n, 0);
        if (got <= 0) {
            // The one that failed is dropped, as a lost datagram would be.
            ++sent;
            continue;
        }
        CountSend(static_cast<size_t>(got), false);
        sent += static_cast<size_t>(got);
        ok += static_cast<size_t>(got);
    }
    return ok;
}

size_t DatagramBatch::Flush() {
    size_t taken = 0;
    const EngineWiring& wiring = m_rt.Wiring();
    const int sock = m_rt.State().g_skMsgEngine.load();
    size_t i = 0;
    while (i < m_items.size()) {
        const Item& a = m_items[i];
        // A send hook, a missing socket or an unusable address takes the single road through
        // SendToPeer, which is counted as a train of one even when the send fails.
        if (wiring.sendToPeer || sock < 0 || !util::IsValidSockAddr(a.to)) {
            if (SendToPeer(m_rt, m_buf.data() + a.off, a.len, a.to)) ++taken;
            CountSend(1, false);
            ++i;
            continue;
        }
        // The longest run from i: one address, one size, the last may be
        // shorter and ends the run.
        size_t n = 1, bytes = a.len;
        // Sizes 1000, 1000, 400, 1000 give a run of three: the datagram after the 400 is refused
        // because its predecessor is already shorter than the first.
        while (i + n < m_items.size() && n < kMaxSegments) {
            const Item& b = m_items[i + n];
            if (!SameAddr(b.to, a.to) || b.len > a.len || bytes + b.len > kMaxOffloadBytes ||
                m_items[i + n - 1].len != a.len)
                break;
            bytes += b.len;
            ++n;
        }
        taken += SendRun(sock, i, n);
        // Advances by the run's length, not by what was taken, so a failed datagram is not sent
        // twice.
        i += n;
    }
    Clear();
    return taken;
}

bool EnableReceiveJoining(int sock) {
    if (g_forcedOff) {
        util::WriteLog("UDP offloads forced off (PALVO_UDP_OFFLOAD=0): single datagrams each way");
        return false;
    }
    int one = 1;
    if (::setsockopt(sock, SOL_UDP, UDP_GRO, &one, sizeof(one)) == 0) return true;
    util::WriteLogF("joined reads refused (error %d): datagrams are read one by one", errno);
    return false;
}

size_t JoinedSegmentSize(const msghdr& h) {
    if (h.msg_controllen == 0) return 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(const_cast<msghdr*>(&h)); c; c = CMSG_NXTHDR(const_cast<msghdr*>(&h), c)) {
        if (c->cmsg_level == SOL_UDP && c->cmsg_type == UDP_GRO) {
            // The kernel hands this size over as an int, although the sending side passes a 16-bit
            // value.
            int seg = 0;
            std::memcpy(&seg, CMSG_DATA(c), sizeof(seg));
            return seg > 0 ? static_cast<size_t>(seg) : 0;
        }
    }
    return 0;
}

}  // namespace net
