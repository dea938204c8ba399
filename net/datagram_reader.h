// The receive loop's reads of one socket: up to kBatch datagrams per call,
// blocking for the first only; joined reads split back into their
// datagrams; and after a read that carried a message's piece or answer, the
// next read looks at the socket for a short while before it sleeps.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "net/datagram_batch.h"

namespace net {

class DatagramReader {
public:
    static constexpr unsigned kBatch = 16;
    // A message's next piece or answer is often this close behind the last
    // (a queue of messages, a crowd's answers); a thread that slept takes
    // about as long to be woken here, and the wake-up was most of a round
    // trip. File and media traffic never start it.
    static constexpr int64_t kMessagePollNs = 50 * 1000;
    // The look pays only while it often finds the next datagram: of each
    // kPollWindow looks, fewer than kPollHits finding one (a machine whose
    // processors are all busy, answers a network round trip away) and the
    // next kPollSkip message reads sleep at once, twice as many after each
    // such window in a row (up to kPollSkipMost). On a busy machine a
    // looking thread took the processor the other end needed, and round
    // trips took three times as long.
    static constexpr int kPollWindow = 16;
    static constexpr int kPollHits = 8;
    static constexpr int kPollSkip = 256;
    static constexpr int kPollSkipMost = 8192;

    // room: the largest datagram (or joined read) one slot takes.
    DatagramReader(int sock, size_t room);

    // Waits for datagrams and reads what queued behind the first. Returns
    // how many reads it took (before splitting), or -1 with errno set
    // (EAGAIN: the socket's receive time-out passed).
    int Fill();

    // Calls each(data, len, from) for every datagram of the last Fill, the
    // joined ones split back, an empty one with len 0, until each returns
    // false. Counts the read for the benchmarks.
    template <class Each>
    void ForEach(Each&& each) {
        size_t datagrams = 0, joinedReads = 0, joined = 0;
        bool stopped = false;
        for (int i = 0; i < m_got && !stopped; ++i) {
            uint8_t* d = m_buf.get() + static_cast<size_t>(i) * m_room;
            const size_t segment = JoinedSegmentSize(m_msgs[i].msg_hdr);
            size_t len = m_msgs[i].msg_len;
            // A joined read cut by the buffer: its last datagram is not whole.
            if (segment > 0 && (m_msgs[i].msg_hdr.msg_flags & MSG_TRUNC)) len -= len % segment;
            if (len > 0) NoteType(d[0]);
            size_t parts = 0;
            ForEachDatagram(d, len, segment, [&](uint8_t* p, size_t n) {
                ++parts;
                if (!stopped) stopped = !each(p, n, m_from[i]);
            });
            datagrams += parts;
            if (parts > 1) {
                ++joinedReads;
                joined += parts;
            }
        }
        CountRead(datagrams, joinedReads, joined);
    }

private:
    void NoteType(uint8_t type);
    bool PollBriefly();

    int m_sock;
    size_t m_room;
    std::unique_ptr<uint8_t[]> m_buf;
    std::array<mmsghdr, kBatch> m_msgs{};
    std::array<iovec, kBatch> m_iov{};
    std::array<sockaddr_in, kBatch> m_from{};
    alignas(cmsghdr) std::array<std::array<char, kJoinControlSize>, kBatch> m_ctl{};
    int m_got = 0;
    bool m_message = false;  // the last read carried message traffic
    int m_looks = 0, m_hits = 0;  // of the current window of looks
    int m_skip = 0;               // message reads left that do not look
    int m_nextSkip = kPollSkip;   // after the next window that finds too little
};

}  // namespace net
