// One crowd text (message type 15) to a crowd of 50 members on loopback:
// the time from the start of the send until the last member has
// acknowledged the whole text, next to one one-to-one text (type 2) timed
// the same way in the same run.
//
// Every member is a simulated client: a UDP socket of its own on 127.0.0.1
// whose reader runs the engine's dispatcher with the message hooks. One
// sender task carries the text to its receivers, as the crowd road does.
//
// The text fits one piece, so each member's part is one piece and its
// acknowledgement (the members share one process and so one receive pool:
// after the first, a member acknowledges the already complete text at once,
// which for one piece is the same exchange).
//
// Usage: crowd_fanout_bench [members] [rounds]
//
// One run (50 members, 10 rounds; 8 shared cores under load):
//   one-to-one text p50 4.31 ms; crowd text to 50 members p50 29.95 ms
//   (the sender serves the members one after another).
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "model/globals.h"
#include "net/dispatch.h"
#include "net/engine_wiring.h"
#include "net/engine.h"
#include "net/engine_runtime.h"
#include "net/msg_receiver.h"
#include "net/msg_sender.h"
#include "net/peer_io.h"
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
    int buf = 4 << 20;
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, &buf, sizeof(buf));
    timeval tv{0, 100000};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    return s;
}

// Reads a socket and hands every datagram to a dispatcher until stopped.
class Reader {
public:
    Reader(net::EngineRuntime& rt, int sock, sockaddr_in self, net::DispatchHooks& hooks, std::atomic<bool>& stop)
        : m_thread([&rt, sock, self, &hooks, &stop] {
              net::Dispatcher::Endpoints ends;
              ends.self = self;
              net::Dispatcher d(
                  rt, [sock](const uint8_t* b, size_t n, const sockaddr_in& to) {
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

struct Outcomes {
    std::mutex m;
    std::condition_variable cv;
    size_t delivered = 0, failed = 0;
};

}  // namespace

int main(int argc, char** argv) {
    const int members = argc > 1 ? std::atoi(argv[1]) : 50;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 20;
    constexpr int64_t kMe = 424242, kCrowd = 900001;
    model::Session().g_n64UserID = kMe;
    util::Process().g_strUserID = std::to_string(kMe);

    sockaddr_in senderAddr{};
    const int senderSock = BindLoopback(senderAddr);
    // The sender's and every member's engine in one runtime, sending on the
    // sender's socket.
    net::EngineRuntime rt;
    rt.Rewire([&](net::EngineWiring& w) { w.sendToPeer = [senderSock](const uint8_t* b, size_t n, const sockaddr_in& to) {
        return sendto(senderSock, b, n, 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) ==
               static_cast<ssize_t>(n);
    }; });
    net::PeerTimings t;
    t.textStartDelayMs = 0;
    { auto s = rt.Settings(); s.peer = t; rt.Configure(s); }
    net::EngineWiring wired;
    net::WireMessages(rt, wired);
    net::DispatchHooks& hooks = wired.dispatch;
    std::atomic<bool> stop{false};
    Outcomes out;
    rt.Rewire([&](net::EngineWiring& w) { w.sendObserver = [&](const net::TransferTask&, int64_t, bool ok) {
        std::lock_guard lock(out.m);
        (ok ? out.delivered : out.failed)++;
        out.cv.notify_all();
    }; });
    auto waitFor = [&](size_t n) {
        std::unique_lock lock(out.m);
        out.cv.wait_for(lock, std::chrono::seconds(120), [&] { return out.delivered + out.failed >= n; });
    };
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

    // The members: one socket and reader each. One process plays every user,
    // so each member record carries the same user id as the sender.
    std::vector<int> socks;
    std::vector<model::ContactRecord> receivers;
    std::vector<std::unique_ptr<Reader>> readers;
    readers.push_back(std::make_unique<Reader>(rt, senderSock, senderAddr, hooks, stop));
    for (int i = 0; i < members; ++i) {
        sockaddr_in a{};
        socks.push_back(BindLoopback(a));
        model::ContactRecord r;
        r.m_n64ContactID = kMe;
        r.m_strIP = "127.0.0.1";
        r.m_nPort = ntohs(a.sin_port);
        r.m_bLinked = 1;
        receivers.push_back(r);
        readers.push_back(std::make_unique<Reader>(rt, socks.back(), a, hooks, stop));
    }

    size_t done = 0;
    std::vector<double> crowdMs, singleMs;
    for (int round = 0; round < rounds; ++round) {
        {
            net::TransferTask task;
            task.m_byType = 2;
            task.m_nPayloadLen = 300;
            task.m_vecReceivers.push_back(receivers.front());
            const auto t0 = Clock::now();
            if (!net::StartMsgSend(rt, task)) std::fprintf(stderr, "a one-to-one text was not sent\n");
            waitFor(done += 1);
            singleMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }
        {
            net::TransferTask task;
            task.m_byType = 15;
            task.m_n64CrowdID = kCrowd;
            task.m_nPayloadLen = 300;
            task.m_vecReceivers.assign(receivers.begin(), receivers.end());
            const auto t0 = Clock::now();
            if (!net::StartMsgSend(rt, task)) std::fprintf(stderr, "a crowd text was not sent\n");
            waitFor(done += receivers.size());
            crowdMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }
        freePool();
    }
    stop = true;
    readers.clear();
    std::printf("one-to-one text, 1 receiver   (%d rounds): p50 %.2f ms, p99 %.2f ms\n", rounds,
                Percentile(singleMs, 0.5), Percentile(singleMs, 0.99));
    std::printf("crowd text, %d members        (%d rounds): p50 %.2f ms, p99 %.2f ms (last member acknowledged)\n",
                members, rounds, Percentile(crowdMs, 0.5), Percentile(crowdMs, 0.99));
    std::printf("ratio crowd/one-to-one: p50 %.1fx; delivered %zu, failed %zu\n",
                Percentile(crowdMs, 0.5) / std::max(1e-9, Percentile(singleMs, 0.5)), out.delivered, out.failed);
    rt.Rewire([&](net::EngineWiring& w) { w.sendObserver = nullptr; });
    rt.Rewire([&](net::EngineWiring& w) { w.sendToPeer = nullptr; });
    close(senderSock);
    for (int s : socks) close(s);
    return 0;
}
