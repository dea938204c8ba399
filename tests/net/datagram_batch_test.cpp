// Batched sends leave as the very datagrams that were added, in their order,
// whether the kernel segments them or sendmmsg carries them; a socket that
// gets runs joined splits them back into the same datagrams.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "net/datagram_batch.h"
#include "net/datagram_reader.h"
#include "net/engine_runtime.h"

namespace net {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr int kUdpGro = 104;  // UDP_GRO, older headers lack it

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

// Every datagram that arrives until `want` have, read by the receive loop's
// reader: batch after batch, each read split as JoinedSegmentSize says.
// `reads` counts the reads (a joined read counts once).
std::vector<Bytes> ReceiveAll(int s, size_t want, size_t& reads) {
    std::vector<Bytes> got;
    DatagramReader reader(s, 65536);
    reads = 0;
    while (got.size() < want) {
        pollfd p{s, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0) break;  // an event, bounded: nothing more came
        const int n = reader.Fill();
        if (n <= 0) break;
        reads += static_cast<size_t>(n);
        reader.ForEach([&](uint8_t* d, size_t len, const sockaddr_in&) {
            got.emplace_back(d, d + len);
            return true;
        });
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
        m_send = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        rt.State().g_skMsgEngine = m_send;
    }
    void TearDown() override {
        ::close(m_send);
        DisableSegmentOffload(false);
    }
    // Its own engine socket and no send hook: the batch goes to the kernel.
    EngineRuntime rt;
    int m_send = -1;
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
        DatagramBatch batch(rt);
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
    DatagramBatch batch(rt);
    for (int i = 0; i < 48; ++i) want.push_back(Pattern(1296, i));
    want.push_back(Pattern(333, 99));
    for (int i = 0; i < 10; ++i) want.push_back(Pattern(96, 100 + i));
    for (const Bytes& w : want) batch.Add(w.data(), w.size(), a);
    batch.Flush();
    size_t reads = 0;
    EXPECT_EQ(ReceiveAll(ra, want.size(), reads), want);
    if (!SegmentOffloadDisabled()) { EXPECT_LT(reads, want.size()) << "the runs were not joined"; }
    ::close(ra);
}

// What a file road sends: runs of pieces with the file's short last one,
// answers to another address between them, pieces of the local network
// too large to join. Sent as trains or one by one, read joined or one by
// one, each address gets exactly the datagrams added for it, in order.
TEST_F(DatagramBatchTest, TrainsAndJoinedReadsGiveTheSameDatagramsAsSingleSends) {
    struct Run {
        size_t count, len;
        int to;  // 0: a, 1: b
    };
    struct Case {
        const char* name;
        std::vector<Run> runs;
    } cases[] = {
        {"one piece", {{1, 1296, 0}}},
        {"a train with the short last piece", {{47, 1296, 0}, {1, 700, 0}}},
        {"a last piece of one byte", {{10, 1296, 0}, {1, 97, 0}}},
        {"longer than three trains", {{150, 1296, 0}}},
        {"a longer datagram after a shorter one", {{1, 700, 0}, {3, 1296, 0}}},
        {"answers between pieces", {{5, 1296, 0}, {3, 96, 1}, {5, 1296, 0}, {1, 96, 1}, {2, 1296, 0}}},
        {"a run of answers", {{70, 96, 1}}},
        {"local-network pieces", {{3, 64608, 0}, {1, 5000, 0}}},
    };
    bool joinable = true;
    for (const Case& c : cases) {
        for (bool offload : {true, false}) {
            for (bool joined : {true, false}) {
                SCOPED_TRACE(std::string(c.name) + (offload ? ", trains" : ", single sends") +
                             (joined ? ", joined reads" : ", single reads"));
                DisableSegmentOffload(!offload);
                sockaddr_in to[2];
                int rs[2] = {BoundSocket(to[0]), BoundSocket(to[1])};
                if (joined) {
                    for (int r : rs) joinable = EnableReceiveJoining(r) && joinable;
                }
                std::vector<Bytes> want[2];
                DatagramBatch batch(rt);
                int seed = 0;
                for (const Run& run : c.runs)
                    for (size_t i = 0; i < run.count; ++i) {
                        want[run.to].push_back(Pattern(run.len, ++seed));
                        batch.Add(want[run.to].back().data(), run.len, to[run.to]);
                    }
                EXPECT_EQ(batch.Flush(), want[0].size() + want[1].size());
                for (int k = 0; k < 2; ++k) {
                    size_t reads = 0;
                    EXPECT_EQ(ReceiveAll(rs[k], want[k].size(), reads), want[k]) << "address " << k;
                    ::close(rs[k]);
                }
            }
        }
    }
    if (!joinable) GTEST_SKIP() << "no UDP_GRO on this kernel: joined reads were single reads";
}

// After a message's piece the reader looks at the socket a short while
// before it sleeps; a datagram that comes only after that is still waited
// for and read, and an empty datagram is handed on with length 0.
TEST(DatagramReader, AfterMessageTrafficStillWaitsForWhatComesLater) {
    sockaddr_in addr{};
    const int s = BoundSocket(addr);
    const int out = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    auto send = [&](const Bytes& b) {
        ASSERT_EQ(::sendto(out, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)),
                  static_cast<ssize_t>(b.size()));
    };
    DatagramReader reader(s, 2048);
    auto next = [&] {
        std::vector<Bytes> got;
        EXPECT_GT(reader.Fill(), 0);
        reader.ForEach([&](uint8_t* d, size_t len, const sockaddr_in&) {
            got.emplace_back(d, d + len);
            return true;
        });
        return got;
    };
    Bytes piece = Pattern(300, 1);
    piece[0] = 2;  // a text message's piece
    send(piece);
    EXPECT_EQ(next(), std::vector<Bytes>{piece});
    // Sent once the reader is past its look at the socket and asleep in
    // its read (the system call its thread waits in says so).
    Bytes late = Pattern(40, 2);
    late[0] = 9;
    const pid_t readerTid = static_cast<pid_t>(::syscall(SYS_gettid));
    std::thread later([&] {
        const std::string path = "/proc/self/task/" + std::to_string(readerTid) + "/syscall";
        const std::string waiting = std::to_string(SYS_recvmmsg) + " ";
        for (int i = 0; i < 10000; ++i) {
            std::ifstream in(path);
            std::string line;
            std::getline(in, line);
            if (line.rfind(waiting, 0) == 0) break;
            std::this_thread::yield();
        }
        send(late);
        send({});
    });
    std::vector<Bytes> got = next();
    if (got.size() < 2) {
        std::vector<Bytes> more = next();
        got.insert(got.end(), more.begin(), more.end());
    }
    later.join();
    EXPECT_EQ(got, (std::vector<Bytes>{late, Bytes{}}));
    ::close(out);
    ::close(s);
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

// Run with PALVO_UDP_OFFLOAD=0 (the forced-off run of the file tests): no
// train leaves and no read is joined, even towards a socket that asks.
TEST(DatagramBatchOffloads, ForcedOffByTheEnvironment) {
    if (!OffloadForcedOff()) GTEST_SKIP() << "only with PALVO_UDP_OFFLOAD=0";
    EngineRuntime rt;
    int send = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    rt.State().g_skMsgEngine = send;
    DisableSegmentOffload(false);  // what a test may reset stays forced off
    EXPECT_TRUE(SegmentOffloadDisabled());
    sockaddr_in a;
    int ra = BoundSocket(a);
    EXPECT_FALSE(EnableReceiveJoining(ra));
    int one = 1;
    ::setsockopt(ra, SOL_UDP, kUdpGro, &one, sizeof(one));  // joined reads, asked for directly
    const DatagramCounts before = GetDatagramCounts();
    std::vector<Bytes> want;
    DatagramBatch batch(rt);
    for (int i = 0; i < 20; ++i) {
        want.push_back(Pattern(1296, i));
        batch.Add(want.back().data(), want.back().size(), a);
    }
    batch.Flush();
    size_t reads = 0;
    EXPECT_EQ(ReceiveAll(ra, want.size(), reads), want);
    EXPECT_EQ(reads, want.size()) << "single datagrams read as one";
    EXPECT_EQ(GetDatagramCounts().segmentedCalls, before.segmentedCalls);
    ::close(send);
    ::close(ra);
}

}  // namespace
}  // namespace net
