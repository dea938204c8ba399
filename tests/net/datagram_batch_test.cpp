// Batched sends leave as the very datagrams that were added, in their order,
// whether the kernel segments them or sendmmsg carries them; a socket that
// gets runs joined splits them back into the same datagrams.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "net/datagram_batch.h"
#include "net/engine.h"
#include "net/engine_wiring.h"

namespace net {
namespace {

using Bytes = std::vector<uint8_t>;

int BoundSocket(sockaddr_in& addr) {
    int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    socklen_t l = sizeof(addr);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &l);
    int big = 4 << 20;
    ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &big, sizeof(big));
    return s;
}

// Every datagram that arrives until `want` have: read after read, each read
// split as JoinedSegmentSize says. `reads` counts the reads.
std::vector<Bytes> ReceiveAll(int s, size_t want, size_t& reads) {
    std::vector<Bytes> got;
    std::vector<uint8_t> buf(65536);
    reads = 0;
    while (got.size() < want) {
        pollfd p{s, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0) break;  // an event, bounded: nothing more came
        iovec iov{buf.data(), buf.size()};
        alignas(cmsghdr) char ctl[kJoinControlSize];
        msghdr h{};
        h.msg_iov = &iov;
        h.msg_iovlen = 1;
        h.msg_control = ctl;
        h.msg_controllen = sizeof(ctl);
        ssize_t n = ::recvmsg(s, &h, 0);
        if (n <= 0) break;
        ++reads;
        ForEachDatagram(buf.data(), static_cast<size_t>(n), JoinedSegmentSize(h),
                        [&](uint8_t* d, size_t len) { got.emplace_back(d, d + len); });
    }
    return got;
}

Bytes Pattern(size_t len, int seed) {
    Bytes b(len);
    for (size_t i = 0; i < len; ++i) b[i] = static_cast<uint8_t>(i * 31 + static_cast<size_t>(seed) * 7);
    return b;
}

class DatagramBatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        Rewire([](EngineWiring& w) { w.sendToPeer = nullptr; });
        m_send = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        m_saved = Engine().g_skMsgEngine.exchange(m_send);
    }
    void TearDown() override {
        Engine().g_skMsgEngine = m_saved;
        ::close(m_send);
        DisableSegmentOffload(false);
    }
    int m_send = -1, m_saved = -1;
};

// Runs of full pieces with a shorter last one, small answers to a second
// address between them, and a run longer than one segmented send: each
// receiver gets exactly its datagrams in order, with offload and without.
TEST_F(DatagramBatchTest, ArriveAsAddedWithAndWithoutOffload) {
    for (bool offload : {true, false}) {
        SCOPED_TRACE(offload ? "segmented" : "sendmmsg");
        DisableSegmentOffload(!offload);
        sockaddr_in a, b;
        int ra = BoundSocket(a), rb = BoundSocket(b);
        std::vector<Bytes> wantA, wantB;
        DatagramBatch batch;
        int seed = 0;
        auto add = [&](size_t len, const sockaddr_in& to, std::vector<Bytes>& want) {
            want.push_back(Pattern(len, ++seed));
            batch.Add(want.back().data(), len, to);
        };
        for (int i = 0; i < 50; ++i) add(1296, a, wantA);
        add(700, a, wantA);  // the short last piece of a file
        for (int i = 0; i < 3; ++i) add(96, b, wantB);
        for (int i = 0; i < 130; ++i) add(1296, a, wantA);  // three segmented sends
        add(96, b, wantB);
        EXPECT_EQ(batch.Flush(), wantA.size() + wantB.size());
        EXPECT_EQ(batch.Size(), 0u);
        size_t reads = 0;
        EXPECT_EQ(ReceiveAll(ra, wantA.size(), reads), wantA);
        EXPECT_EQ(ReceiveAll(rb, wantB.size(), reads), wantB);
        ::close(ra);
        ::close(rb);
    }
}

// A receiver that asks for joined reads gets a run of pieces in few reads
// and, split, the same datagrams; an odd one between them stays apart.
TEST_F(DatagramBatchTest, JoinedReadsSplitBackIntoTheSentDatagrams) {
    sockaddr_in a;
    int ra = BoundSocket(a);
    if (!EnableReceiveJoining(ra)) {
        ::close(ra);
        GTEST_SKIP() << "no UDP_GRO on this kernel";
    }
    std::vector<Bytes> want;
    DatagramBatch batch;
    for (int i = 0; i < 48; ++i) want.push_back(Pattern(1296, i));
    want.push_back(Pattern(333, 99));
    for (int i = 0; i < 10; ++i) want.push_back(Pattern(96, 100 + i));
    for (const Bytes& w : want) batch.Add(w.data(), w.size(), a);
    batch.Flush();
    size_t reads = 0;
    EXPECT_EQ(ReceiveAll(ra, want.size(), reads), want);
    if (!SegmentOffloadDisabled()) EXPECT_LT(reads, want.size()) << "the runs were not joined";
    ::close(ra);
}

TEST(ForEachDatagram, SplitsAtTheSegmentSize) {
    struct Case {
        size_t len, segment;
        std::vector<size_t> parts;
    } cases[] = {
        {100, 0, {100}},           // not joined
        {100, 100, {100}},         // one segment
        {300, 100, {100, 100, 100}},
        {250, 100, {100, 100, 50}},  // the last one shorter
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> d(c.len);
        for (size_t i = 0; i < c.len; ++i) d[i] = static_cast<uint8_t>(i);
        std::vector<size_t> parts;
        size_t next = 0;
        ForEachDatagram(d.data(), d.size(), c.segment, [&](uint8_t* p, size_t n) {
            EXPECT_EQ(p, d.data() + next);
            next += n;
            parts.push_back(n);
        });
        EXPECT_EQ(parts, c.parts) << c.len << "/" << c.segment;
    }
}

}  // namespace
}  // namespace net
