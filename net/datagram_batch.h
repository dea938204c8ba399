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

class DatagramBatch {
public:
    // Room for one more datagram of len bytes to `to`, filled by the caller
    // before the next Add or Flush.
    uint8_t* Add(size_t len, const sockaddr_in& to);
    void Add(const uint8_t* d, size_t len, const sockaddr_in& to);
    size_t Size() const { return m_items.size(); }
    // Takes back the datagram added last (one that could not be filled).
    void DropLast();
    void Clear();
    // Sends everything added on the engine socket (or through the wiring's
    // send hook when one is set) and empties the batch. Returns how many
    // datagrams the socket took.
    size_t Flush();

private:
    struct Item {
        size_t off, len;
        sockaddr_in to;
    };
    size_t SendRun(int sock, size_t first, size_t count);
    std::vector<uint8_t> m_buf;
    size_t m_used = 0;  // bytes of m_buf the items take
    std::vector<Item> m_items;
};

// Sends through sock without segmentation offload from now on (tests of
// the fallback; also set by itself when the kernel refuses it).
void DisableSegmentOffload(bool off = true);
bool SegmentOffloadDisabled();

// Asks the kernel to join runs of equal datagrams on this socket (UDP_GRO).
bool EnableReceiveJoining(int sock);
// The segment size of a joined read (its UDP_GRO control message), 0 when
// the read holds one datagram.
size_t JoinedSegmentSize(const msghdr& h);
// Room for the control message that JoinedSegmentSize reads.
inline constexpr size_t kJoinControlSize = CMSG_SPACE(sizeof(int));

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
