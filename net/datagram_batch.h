// Many datagrams in few system calls. Equal-sized datagrams to one address
// leave as one UDP_SEGMENT send, which the kernel cuts into the very same
// datagrams; where it offers no segmentation they go by sendmmsg. On the
// receiving side a socket with UDP_GRO gets such runs joined again; the
// segment size comes with them and the reader splits them back.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace net {

class EngineRuntime;

class DatagramBatch {
public:
    // Flush sends through this runtime's wiring or socket.
    explicit DatagramBatch(EngineRuntime& rt) : m_rt(rt) {}
    // Room for one more datagram of len bytes to `to`, filled by the caller
    // before the next Add or Flush.
    uint8_t* Add(size_t len, const sockaddr_in& to);
    void Add(const uint8_t* d, size_t len, const sockaddr_in& to);
    size_t Size() const { return m_items.size(); }
    // Takes back the datagram added last (one that could not be filled).
    void DropLast();
    void Clear();
    // Sends everything added on the runtime's engine socket (or through its
    // wiring's send hook when one is set) and empties the batch. Returns how many
    // datagrams the socket took.
    size_t Flush();

private:
    struct Item {
        size_t off, len;
        sockaddr_in to;
    };
    size_t SendRun(int sock, size_t first, size_t count);
    EngineRuntime& m_rt;
    std::vector<uint8_t> m_buf;
    size_t m_used = 0;  // bytes of m_buf the items take
    std::vector<Item> m_items;
};

// Sends through sock without segmentation offload from now on (tests of
// the fallback; also set by itself when the kernel refuses it).
void DisableSegmentOffload(bool off = true);
bool SegmentOffloadDisabled();
// PALVO_UDP_OFFLOAD=0 in the environment at start: no segmented sends and
// no joined reads for the whole run (a peer or kernel without them).
bool OffloadForcedOff();

// Asks the kernel to join runs of equal datagrams on this socket (UDP_GRO).
// False, and nothing asked, when the offloads are forced off.
bool EnableReceiveJoining(int sock);
// The segment size of a joined read (its UDP_GRO control message), 0 when
// the read holds one datagram.
size_t JoinedSegmentSize(const msghdr& h);
// Room for the control message that JoinedSegmentSize reads.
inline constexpr size_t kJoinControlSize = CMSG_SPACE(sizeof(int));

// What the batched road did so far, for the benchmarks: send calls by how
// many datagrams each carried (a train), and reads with how many datagrams
// each gave and how many came joined.
struct DatagramCounts {
    // Upper bounds of the train buckets: 1, 2-3, 4-7, 8-15, 16-31, 32-47, 48-63, 64 and more.
    static constexpr size_t kBuckets = 8;
    static constexpr size_t kBucketLow[kBuckets] = {1, 2, 4, 8, 16, 32, 48, 64};
    uint64_t sendCalls = 0, sentDatagrams = 0, segmentedCalls = 0;
    uint64_t trains[kBuckets] = {}, trainDatagrams[kBuckets] = {};
    uint64_t readCalls = 0, readDatagrams = 0, joinedReads = 0, joinedDatagrams = 0;
};
DatagramCounts GetDatagramCounts();
// One read call of the engine's loop: `datagrams` after splitting, of them
// `joined` from `joinedReads` joined reads.
void CountRead(size_t datagrams, size_t joinedReads, size_t joined);

// Calls fn(data, len) for each datagram of a read: the whole read, or the
// segments of `segment` bytes it was joined from (the last may be shorter).
template <class Fn>
void ForEachDatagram(uint8_t* d, size_t len, size_t segment, Fn&& fn) {
    if (segment == 0 || segment >= len) {
        fn(d, len);
        return;
    }
    for (size_t off = 0; off < len; off += segment) fn(d + off, len - off < segment ? len - off : segment);
}

}  // namespace net
