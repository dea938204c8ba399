/*
 * Reads one socket in batches into fixed slots of a single buffer. Fill optionally peeks for a
 * short while and then blocks in recvmmsg; ForEach notes through NoteType whether message traffic
 * came, and that decides whether the next Fill peeks.
 */
#include "net/datagram_reader.h"

#include <errno.h>
#include <sys/uio.h>

#include <algorithm>
#include <chrono>

#include "net/wire.h"

namespace net {

DatagramReader::DatagramReader(int sock, size_t room)
    : m_sock(sock), m_room(room), m_buf(std::make_unique<uint8_t[]>(room * kBatch)) {}

void DatagramReader::NoteType(uint8_t type) {
    if (IsMessageDataType(type) || IsMessageAckType(type)) m_message = true;
}

// Looks at the socket without sleeping until a datagram is there or the
// poll's time is over. True when one is there.
bool DatagramReader::PollBriefly() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::nanoseconds(kMessagePollNs);
    char probe;
    do {
        // MSG_PEEK leaves the datagram queued for recvmmsg, and an empty datagram, which gives 0,
        // counts as found too.
        if (::recv(m_sock, &probe, 1, MSG_PEEK | MSG_DONTWAIT | MSG_TRUNC) >= 0) return true;
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

int DatagramReader::Fill() {
    if (m_message) {
        m_message = false;
        if (m_skip > 0) {
            --m_skip;
        } else {
            if (PollBriefly()) ++m_hits;
            if (++m_looks == kPollWindow) {
                // With 7 hits in 16 looks the next 256 message reads do not look, then 512 after
                // another poor window; 8 hits set the pause back to 256.
                if (m_hits < kPollHits) {
                    m_skip = m_nextSkip;
                    m_nextSkip = std::min(2 * m_nextSkip, kPollSkipMost);
                } else {
                    m_nextSkip = kPollSkip;
                }
                m_looks = m_hits = 0;
            }
        }
    }
    // The kernel overwrites the name and control lengths on each read, so all headers are built
    // anew.
    for (unsigned i = 0; i < kBatch; ++i) {
        m_iov[i] = {m_buf.get() + i * m_room, m_room};
        m_msgs[i] = {};
        m_msgs[i].msg_hdr.msg_iov = &m_iov[i];
        m_msgs[i].msg_hdr.msg_iovlen = 1;
        m_from[i] = {};
        m_msgs[i].msg_hdr.msg_name = &m_from[i];
        m_msgs[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
        m_msgs[i].msg_hdr.msg_control = m_ctl[i].data();
        m_msgs[i].msg_hdr.msg_controllen = m_ctl[i].size();
    }
    // Blocks for the first datagram only, then takes what queued behind it.
    m_got = ::recvmmsg(m_sock, m_msgs.data(), kBatch, MSG_WAITFORONE, nullptr);
    if (m_got < 0) {
        const int err = errno;
        m_got = 0;
        errno = err;
        return -1;
    }
    return m_got;
}

}  // namespace net
