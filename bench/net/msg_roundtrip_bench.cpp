// Reliable-message round trips on loopback (from StartMsgSend to the final
// acknowledgement at the sender), next to a bare UDP echo measured in the
// same run, and messages per second with many messages in flight.
//
// Two real UDP sockets on 127.0.0.1: the sending side's socket carries the
// pieces out and the acknowledgements in; the receiving side runs the
// engine's dispatcher with the message hooks on its own socket.
//
// Usage: msg_roundtrip_bench [round trips] [messages for the rate]
//
// Waits: the protocol's defaults, except the text start delay set to 0 (the
// messages are type 7, which has none anyway). Figures of one run each
// (1000 round trips, 2000 messages; 8 shared cores under a load average of
// about 16, so single runs vary by a factor of 4):
//   before, a thread started per message (and the rate rounds joined
//   every sender thread):
//     round trip p50 3688 us, p99 17824 us; UDP echo p50 16.7 us;
//     631 messages/s
//   after, idle sender threads reused, every pause ended by its event:
//     round trip p50 77 us, p99 2916 us; UDP echo p50 17.6 us;
//     4791 messages/s
//
// Where the time goes (perf record -g over a run, load average near 60):
// about 30% of the samples are the kernel waking threads (futex wakes from
// condition variables and contended mutexes, finish_task_switch), sendto and
// recvfrom 17%, thread starts (clone3, pthread_create: one sender thread per
// message in flight) 5%, and building and freeing the 9.8 kB tasks (memset,
// malloc, the TransferTask and SendRun destructors) about 15%. The engine's
// own protocol code is under 5%. A bare echo wakes two threads per round
// trip (the echo, then the caller); a message wakes five: the sender
// thread, the receiver's reader, the sender's reader, the sender thread once
// more for the final acknowledgement, then the caller. Under that load each
// wake-up costs 10-40 us, so the three extra ones, not copies or system
// calls, bound the ratio (two runs at load near 60: p50 6.2x, p99 1.2x and
// 8.3x, 2,800-3,000 messages/s). 1.3x at p50 and 30,000 messages/s need another shape of
// the sender: the first pass sent from the caller's thread, acknowledgements
// handled where they are read, and one thread (or none) for all messages in
// flight instead of a thread each.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "model/globals.h"
#include "net/dispatch.h"
#include "net/engine_wiring.h"
#include "net/engine.h"
#include "net/msg_receiver.h"
#include "net/msg_sender.h"
#include "net/peer_io.h"
#include "platform/thread.h"
#include "util/session_globals.h"

namespace {

using Clock = std::chrono::steady_clock;

int BindLoopback(sockaddr_in& addr) {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    socklen_t len = sizeof(addr);
    getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    int buf = 8 << 20;
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, &buf, sizeof(buf));
    timeval tv{0, 100000};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    return s;
}

// Reads a socket and hands every datagram to a dispatcher until stopped.
class Reader {
public:
    Reader(int sock, sockaddr_in self, net::DispatchHooks& hooks, std::atomic<bool>& stop)
        : m_thread([sock, self, &hooks, &stop] {
              net::Dispatcher::Endpoints ends;
              ends.self = self;
              net::Dispatcher d(
                  [sock](const uint8_t* b, size_t n, const sockaddr_in& to) {
                      return sendto(sock, b, n, 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) ==
                             static_cast<ssize_t>(n);
                  },
                  ends, hooks);
              std::vector<uint8_t> buf(65536);
              while (!stop.load()) {
                  sockaddr_in from{};
                  socklen_t len = sizeof(from);
                  ssize_t n = recvfrom(sock, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
                  if (n > 0) d.Dispatch(buf.data(), static_cast<size_t>(n), from);
              }
          }) {}
    ~Reader() { m_thread.join(); }

private:
    std::thread m_thread;
};

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

std::vector<double> UdpEchoRoundTrips(int n) {
    sockaddr_in a{}, b{};
    int sa = BindLoopback(a), sb = BindLoopback(b);
    std::atomic<bool> stop{false};
    std::thread echo([&] {
        uint8_t buf[2048];
        while (!stop.load()) {
            sockaddr_in from{};
            socklen_t len = sizeof(from);
            ssize_t k = recvfrom(sb, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (k > 0) sendto(sb, buf, static_cast<size_t>(k), 0, reinterpret_cast<sockaddr*>(&from), len);
        }
    });
    std::vector<double> us;
    uint8_t msg[160] = {1}, back[2048];
    for (int i = 0; i < n; ++i) {
        auto t0 = Clock::now();
        sendto(sa, msg, sizeof(msg), 0, reinterpret_cast<sockaddr*>(&b), sizeof(b));
        if (recv(sa, back, sizeof(back), 0) > 0)
            us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    stop = true;
    echo.join();
    close(sa);
    close(sb);
    return us;
}

struct Outcomes {
    std::mutex m;
    std::condition_variable cv;
    size_t delivered = 0, failed = 0;
};

}  // namespace

int main(int argc, char** argv) {
    const int trips = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int rateMessages = argc > 2 ? std::atoi(argv[2]) : 2000;
    constexpr int64_t kMe = 424242;
    model::Session().g_n64UserID = kMe;
    util::Process().g_strUserID = std::to_string(kMe);

    sockaddr_in senderAddr{}, receiverAddr{};
    int senderSock = BindLoopback(senderAddr), receiverSock = BindLoopback(receiverAddr);
    net::Rewire([&](net::EngineWiring& w) { w.sendToPeer = [senderSock](const uint8_t* b, size_t n, const sockaddr_in& to) {
        return sendto(senderSock, b, n, 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) ==
               static_cast<ssize_t>(n);
    }; });
    net::PeerTimings t;
    t.textStartDelayMs = 0;
    net::SetPeerTimings(t);
    net::DispatchHooks hooks;
    net::InstallMessageHooks(hooks);
    std::atomic<bool> stop{false};
    Outcomes out;
    net::Rewire([&](net::EngineWiring& w) { w.sendObserver = [&](const net::TransferTask&, int64_t, bool ok) {
        std::lock_guard lock(out.m);
        (ok ? out.delivered : out.failed)++;
        out.cv.notify_all();
    }; });
    auto waitFor = [&](size_t n) {
        std::unique_lock lock(out.m);
        out.cv.wait_for(lock, std::chrono::seconds(120), [&] { return out.delivered + out.failed >= n; });
    };
    // Finished tasks idle in the pool until their time-out; between rounds
    // the benchmark frees them once no sender works on any of them (idle
    // sender threads stay for the next round).
    auto freePool = [&] {
        for (;;) {
            bool busy = false;
            {
                std::lock_guard lock(net::g_csSwp);
                for (size_t i = 0; i < net::g_swpTasks.size(); ++i) busy |= net::IsTaskInUse(static_cast<int64_t>(i));
            }
            if (!busy) break;
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        net::FreeAllTransferTasks();
        std::lock_guard lock(net::g_csSwp);
        net::g_vecMsgReceivers.clear();
    };

    model::ContactRecord receiver;
    receiver.m_n64ContactID = kMe;  // one process plays both users
    receiver.m_strIP = "127.0.0.1";
    receiver.m_nPort = ntohs(receiverAddr.sin_port);
    receiver.m_bLinked = 1;

    std::vector<double> msgUs;
    {
        Reader r1(senderSock, senderAddr, hooks, stop), r2(receiverSock, receiverAddr, hooks, stop);
        size_t done = 0;
        for (int i = 0; i < trips; ++i) {
            net::TransferTask task;
            task.m_byType = 7;
            task.m_nPayloadLen = 200;
            task.m_vecReceivers.push_back(receiver);
            auto t0 = Clock::now();
            net::StartMsgSendNoWait(task);
            waitFor(++done);
            msgUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
            if (done % 100 == 0) freePool();
        }
        freePool();

        // Rate: messages of one piece, 100 in flight at a time.
        size_t base;
        {
            std::lock_guard lock(out.m);
            base = out.delivered + out.failed;
        }
        auto t0 = Clock::now();
        for (int i = 0; i < rateMessages; i += 100) {
            int n = std::min(100, rateMessages - i);
            for (int k = 0; k < n; ++k) {
                net::TransferTask task;
                task.m_byType = 7;
                task.m_nPayloadLen = 200;
                task.m_vecReceivers.push_back(receiver);
                net::StartMsgSendNoWait(task);
            }
            waitFor(base + static_cast<size_t>(i + n));
            freePool();
        }
        double secs = std::chrono::duration<double>(Clock::now() - t0).count();
        stop = true;
        std::vector<double> udpUs = UdpEchoRoundTrips(trips);
        double mp50 = Percentile(msgUs, 0.5), mp99 = Percentile(msgUs, 0.99);
        double up50 = Percentile(udpUs, 0.5), up99 = Percentile(udpUs, 0.99);
        std::printf("message round trip (%d): p50 %.1f us, p99 %.1f us\n", trips, mp50, mp99);
        std::printf("bare UDP echo      (%d): p50 %.1f us, p99 %.1f us\n", trips, up50, up99);
        std::printf("ratio message/UDP: p50 %.1fx, p99 %.1fx\n", mp50 / up50, mp99 / up99);
        std::printf("messages per second (%d, 100 in flight): %.0f (delivered %zu, failed %zu)\n", rateMessages,
                    rateMessages / secs, out.delivered, out.failed);
    }
    net::Rewire([&](net::EngineWiring& w) { w.sendObserver = nullptr; });
    net::Rewire([&](net::EngineWiring& w) { w.sendToPeer = nullptr; });
    close(senderSock);
    close(receiverSock);
    return 0;
}
