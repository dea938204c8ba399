// Reliable-message round trips on loopback (from StartMsgSend to the final
// acknowledgement at the sender), next to a bare UDP echo measured in the
// same run, and messages per second with 100 messages in flight.
//
// Two real UDP sockets on 127.0.0.1: the sending user's socket carries the
// pieces out and the acknowledgements in; the receiving user, a process of
// its own, runs the engine's dispatcher with the message hooks on its
// socket. The round trip is taken where the sender handles the final
// acknowledgement; the figure with the waiting caller woken is printed too.
//
// Usage: msg_roundtrip_bench [round trips] [messages for the rate]
//
// Waits: the protocol's defaults, except the text start delay set to 0 (the
// messages are type 7, which has none anyway). Single runs on 8 shared cores
// vary by a factor of 2 to 4 with the load of the other users.
//
// Earlier figures (both users in one process, timed at the caller's wake):
//   a thread started per message: p50 3688 us, 631 messages/s;
//   idle sender threads reused: p50 77-129 us = 1.7x a UDP echo, p99 2.1x,
//   4,800-16,000 messages/s. perf then: ~30% thread wake-ups (futex), 17%
//   sendto/recvfrom, 15% building and freeing the tasks (8 kB bitsets
//   made and filled three times per task), 5% thread starts; a message
//   woke five threads where an echo wakes two.
//
// Now: the first window goes out from the caller's thread, the thread that
// reads an acknowledgement takes the run's next step (and reports the final
// word), one timer thread serves every run's waits and is woken only for an
// earlier deadline, tasks are copied outside the pool lock and reused, the
// pool is swept once a second, and a message's bitsets are 64 bits. A round
// trip wakes the two threads an echo wakes. This benchmark's runs, 1000
// round trips and 20,000 messages, the code before and after side by side:
//   load average 7-8: before p50 77-81 us, 9,600-10,800 messages/s;
//   after p50 37-39 us against an echo of 12-16 us (2.4-3.1x), p99 0.7-2.2
//   ms (13-29x: the receiving process waits for a core), 21,400-24,800
//   messages/s.
//   load average 35-40: before p50 120-210 us, 2,950-4,770 messages/s;
//   after p50 36-56 us (2.4-4.7x), 13,100-18,700 messages/s.
// perf (perf record -g, 1000 round trips and 10,000 messages): futex calls
// fell from 23% of the samples to 3%, sendto and recvfrom rose from 17% to
// 42%; for the round trips alone (--call-graph dwarf): copying the
// caller's task into the pool 16% (malloc of the 10.8 kB task and of its
// 11 kB receiver copies; the heap, not the copy),
// making the receiving task and the posted record about 10%. What bounds
// the ratio is that a message moves two such records per side (the
// caller's task into the pool, the receiver's task and its posted record)
// where an echo moves 160 bytes, and the receiving process's wait for a
// core under load; the rate is bound by the pool lock the receive loop
// holds for a whole datagram, and by the 256 slots (a finished task idles
// in its slot until its time-out, so a real peer takes at most 256
// messages per time-out; the benchmark frees both pools every 100).
//
// Since: a task's payload moves only the bytes it used (a short message's
// task no longer copies 9.8 kB into the pool, a reused receiving task no
// longer clears them), the received message's record is made in place, and
// a run takes its waits back when it ends (the timer thread was woken once
// per message sent, half a second later, for a pause no longer needed). The
// echo runs in a process of its own, as the receiving user does, and takes
// turns with the messages in blocks of 100. Load average 20-22 (other
// users' test runs), 1000 round trips and 20,000 messages, before / after:
//   p50 27.9-55.3 / 34.8-37.0 us = 1.67-2.35x / 2.00-2.12x the echo
//   (16.8-23.5 us); p99 2.6-3.6x / 3.6-7.0x (1-2 ms: waits for a core);
//   18,500-30,600 / 29,300-33,600 messages/s.
//   four busy loops beside it: p50 1.97-2.17x / 1.81-1.97x, 21,200-23,100 /
//   16,700-19,200 messages/s.
// perf (perf record -g, 5000 round trips), before / after: sendto and
// recvfrom 44% / 50% of the samples, malloc 6.5% / 3.3%, memmove 5.8% /
// under 1.2%, poll 8% / 7%, futex 4% / 4%; the kernel 64% in both.
// Where the time goes now (the "engine's own work" line): at p50 the caller
// takes 2.4-2.8 us before its piece leaves (a third of it copying the
// receiver's contact record into the task: it carries the contact's last
// message, a whole 9.9 kB record), the receiver 1.7-2.1 us from its read to the
// acknowledgement, the sender 0.5-2.0 us from the acknowledgement to the
// outcome: 4.6-6.8 us in all. The system calls and wake-ups of a round trip
// take 10-20 us more than the echo's: the receive loop waits in poll and
// reads after it (the echo waiting that way was 2-8 us slower), and the
// acknowledgement wakes the engine's reading thread, not the thread that
// sent. 1.3x at p50 leaves about 5 us over the echo for both: the engine's
// work and a receive loop that waits in poll. p99 is set by the machine's other
// users, for the echo and the message alike.
//
// Since: a task keeps of each receiver only what the send roads read (id,
// pending flag, addresses, user routers: 408 bytes where the contact record
// with its last message was 11,080), so the caller no longer copies ten
// kilobytes per receiver into its task and again into the pool. 1000 round
// trips and 20,000 messages, load average beside each run:
//   load average 27-33: caller to its send 1.2-2.1 us at p50 (2.4-2.8
//   before), the engine's own work 3.1-5.1 us in all; p50 29.0-46.2 us
//   against an echo of 17.7-23.2 us = 1.64-1.99x; p99 4-14x (0.6-4.4 ms,
//   the echo's 0.1-1.1 ms: waits for a core); 29,600-37,700 messages/s.
//   four busy loops beside it (load average 33): p50 43.0 us against 24.8
//   = 1.73x, p99 3.87x, 12,100 messages/s.
// perf (--call-graph dwarf, 3000 round trips, load average 27): the kernel
// 69% of the samples (the hypervisor's interrupt enabling alone 46%), libc 18%,
// the program's own code 8%; by call: sendto 28%, recvfrom 14%, poll 6%; the
// caller's work outside its sendto about 3% (the task into the pool, the
// run's state); the receiver's record of the message 3.3% (a zeroed 9.9 kB
// record per message, page faults of the heap's top included: made after the
// acknowledgement, off the round trip); malloc in all 4%. The engine's own
// work is now 3.1-5.1 us of a round trip; what bounds the ratio is the 8-17
// us of system calls and wake-ups a round trip has over an echo (the receive
// loop's poll before each read, the acknowledgement waking the engine's
// reading thread, not the sender: the receive loop, not net/msg_*), and at
// p99 the machine's other users.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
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

// Where a round trip's time goes: the engine's own work at each of its three
// steps (the caller until its piece leaves, the receiver from its read to
// the acknowledgement's send, the sender from the acknowledgement's read to
// the outcome), between the system calls and wake-ups an echo has too.
int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}
std::atomic<int64_t> g_firstSendAt{0};  // the caller's first send of a round trip
std::atomic<int64_t> g_ackReadAt{0};    // when the sender's reader got the acknowledgement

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
                  g_ackReadAt = NowNs();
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

// The receiving user: a process of its own, as a peer is, so that the two
// users share no pool and no lock. It reads its socket and the benchmark's
// control pipe: 'f' frees its pool (its finished tasks would idle there
// until their time-out) and answers 'k'; 's' answers the median and the 99th
// percentile of its read-to-acknowledgement times so far (two doubles, in
// microseconds); end of file ends it.
[[noreturn]] void RunReceiver(int sock, sockaddr_in self, int control, int reply) {
    static int64_t readAt = 0;
    static std::vector<double> ackUs;
    net::Rewire([sock](net::EngineWiring& w) { w.sendToPeer = [sock](const uint8_t* b, size_t n, const sockaddr_in& to) {
        if (readAt) ackUs.push_back(static_cast<double>(NowNs() - std::exchange(readAt, 0)) / 1000.0);
        return sendto(sock, b, n, 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) == static_cast<ssize_t>(n);
    }; });
    net::EngineWiring wired;
    net::WireMessages(wired);
    net::DispatchHooks& hooks = wired.dispatch;
    net::Dispatcher::Endpoints ends;
    ends.self = self;
    net::Dispatcher d(
        [sock](const uint8_t* b, size_t n, const sockaddr_in& to) {
            return sendto(sock, b, n, 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) == static_cast<ssize_t>(n);
        },
        ends, hooks);
    std::vector<uint8_t> buf(65536);
    pollfd fds[2] = {{sock, POLLIN, 0}, {control, POLLIN, 0}};
    for (;;) {
        if (poll(fds, 2, -1) < 0) continue;
        if (fds[0].revents & POLLIN) {
            sockaddr_in from{};
            socklen_t len = sizeof(from);
            ssize_t n = recvfrom(sock, buf.data(), buf.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
            readAt = NowNs();
            if (n > 0) d.Dispatch(buf.data(), static_cast<size_t>(n), from);
            readAt = 0;
        }
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            char c = 0;
            if (read(control, &c, 1) != 1) _exit(0);
            if (c == 's') {
                const double figures[2] = {Percentile(ackUs, 0.5), Percentile(ackUs, 0.99)};
                if (write(reply, figures, sizeof(figures)) != sizeof(figures)) _exit(1);
                continue;
            }
            net::FreeAllTransferTasks();
            {
                std::lock_guard lock(net::g_csSwp);
                net::g_vecMsgReceivers.clear();
            }
            c = 'k';
            if (write(reply, &c, 1) != 1) _exit(1);
        }
    }
}

// The bare echo: a process of its own, as the receiving user is, that
// sends every datagram back from a blocking read; an empty one ends it.
[[noreturn]] void RunEcho(int sock) {
    uint8_t buf[2048];
    for (;;) {
        sockaddr_in from{};
        socklen_t len = sizeof(from);
        ssize_t k = recvfrom(sock, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (k == 0) _exit(0);
        if (k > 0) sendto(sock, buf, static_cast<size_t>(k), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
}

// Round trips of a 160-byte datagram through the echo, appended to `us`.
void UdpEchoRoundTrips(int sock, const sockaddr_in& echo, int n, std::vector<double>& us) {
    uint8_t msg[160] = {1}, back[2048];
    for (int i = 0; i < n; ++i) {
        auto t0 = Clock::now();
        sendto(sock, msg, sizeof(msg), 0, reinterpret_cast<const sockaddr*>(&echo), sizeof(echo));
        if (recv(sock, back, sizeof(back), 0) > 0)
            us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
}

struct Outcomes {
    std::mutex m;
    std::condition_variable cv;
    size_t delivered = 0, failed = 0;
    size_t awaited = 0;  // the waiter is woken only when this many are in
    Clock::time_point last;  // when the sender took in the last final acknowledgement
};

}  // namespace

int main(int argc, char** argv) {
    const int trips = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int rateMessages = argc > 2 ? std::atoi(argv[2]) : 20000;
    constexpr int64_t kMe = 424242;
    model::Session().g_n64UserID = kMe;
    util::Process().g_strUserID = std::to_string(kMe);

    sockaddr_in senderAddr{}, receiverAddr{}, echoFrom{}, echoAddr{};
    int senderSock = BindLoopback(senderAddr), receiverSock = BindLoopback(receiverAddr);
    int echoSock = BindLoopback(echoFrom), echoPeerSock = BindLoopback(echoAddr);
    net::Rewire([&](net::EngineWiring& w) { w.sendToPeer = [senderSock](const uint8_t* b, size_t n, const sockaddr_in& to) {
        int64_t none = 0;
        g_firstSendAt.compare_exchange_strong(none, NowNs());
        return sendto(senderSock, b, n, 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) ==
               static_cast<ssize_t>(n);
    }; });
    net::PeerTimings t;
    t.textStartDelayMs = 0;
    { auto s = net::GetEngineSettings(); s.peer = t; net::SetEngineSettings(s); }
    // Forked before any thread starts.
    int toChild[2], fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0) return 1;
    const pid_t child = fork();
    if (child < 0) return 1;
    if (child == 0) {
        close(toChild[1]);
        close(fromChild[0]);
        close(senderSock);
        close(echoSock);
        close(echoPeerSock);
        RunReceiver(receiverSock, receiverAddr, toChild[0], fromChild[1]);
    }
    close(toChild[0]);
    close(fromChild[1]);
    close(receiverSock);
    const pid_t echoChild = fork();
    if (echoChild < 0) return 1;
    if (echoChild == 0) {
        close(senderSock);
        close(echoSock);
        close(toChild[1]);
        close(fromChild[0]);
        RunEcho(echoPeerSock);
    }
    close(echoPeerSock);
    net::EngineWiring wired;
    net::WireMessages(wired);
    net::DispatchHooks& hooks = wired.dispatch;
    std::atomic<bool> stop{false};
    Outcomes out;
    std::vector<double> ackToOutcomeUs;  // under out.m
    net::Rewire([&](net::EngineWiring& w) { w.sendObserver = [&](const net::TransferTask&, int64_t, bool ok) {
        auto now = Clock::now();
        const int64_t readAt = g_ackReadAt.load();
        std::lock_guard lock(out.m);
        ackToOutcomeUs.push_back(static_cast<double>(NowNs() - readAt) / 1000.0);
        (ok ? out.delivered : out.failed)++;
        out.last = now;
        if (out.delivered + out.failed >= out.awaited) out.cv.notify_all();
    }; });
    auto waitFor = [&](size_t n) {
        std::unique_lock lock(out.m);
        out.awaited = n;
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
        char c = 'f';
        if (write(toChild[1], &c, 1) != 1 || read(fromChild[0], &c, 1) != 1) std::abort();
    };

    model::ContactRecord receiver;
    receiver.m_n64ContactID = kMe;  // both users have one id
    receiver.m_strIP = "127.0.0.1";
    receiver.m_nPort = ntohs(receiverAddr.sin_port);
    receiver.m_bLinked = 1;

    // The round trip ends where the sender takes in the final
    // acknowledgement (the echo's ends where its caller reads the answer);
    // the benchmark's own wake-up of its waiting thread is shown apart.
    // Echoes and messages take turns in blocks of 100, so that both meet
    // the same load of the machine's other users.
    std::vector<double> msgUs, wokenUs, udpUs, callerUs;
    double receiverUs[2] = {0, 0};
    {
        Reader r1(senderSock, senderAddr, hooks, stop);
        size_t done = 0;
        for (int i = 0; i < trips; ++i) {
            if (i % 100 == 0) UdpEchoRoundTrips(echoSock, echoAddr, std::min(100, trips - i), udpUs);
            net::TransferTask task;
            task.m_byType = 7;
            task.m_nPayloadLen = 200;
            task.m_vecReceivers.push_back(receiver);
            g_firstSendAt = 0;
            auto t0 = Clock::now();
            net::StartMsgSendNoWait(task);
            callerUs.push_back(static_cast<double>(g_firstSendAt.load() - NowNs() +
                                                   std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count()) /
                               1000.0);
            waitFor(++done);
            auto woken = Clock::now();
            Clock::time_point acked;
            {
                std::lock_guard lock(out.m);
                acked = out.last;
            }
            msgUs.push_back(std::chrono::duration<double, std::micro>(acked - t0).count());
            wokenUs.push_back(std::chrono::duration<double, std::micro>(woken - t0).count());
            if (done % 100 == 0) freePool();
        }
        freePool();
        {
            char c = 's';
            if (write(toChild[1], &c, 1) != 1 || read(fromChild[0], receiverUs, sizeof(receiverUs)) != sizeof(receiverUs))
                std::abort();
        }
        std::vector<double> ackUs;
        {
            std::lock_guard lock(out.m);
            ackUs = ackToOutcomeUs;
        }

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
        double mp50 = Percentile(msgUs, 0.5), mp99 = Percentile(msgUs, 0.99);
        double up50 = Percentile(udpUs, 0.5), up99 = Percentile(udpUs, 0.99);
        const double rate = rateMessages / secs;
        double load[3] = {0, 0, 0};
        if (getloadavg(load, 3) < 0) load[0] = -1;
        std::printf("load average at the end: %.1f (1 min), %.1f (5 min)\n", load[0], load[1]);
        std::printf("message round trip (%d): p50 %.1f us, p99 %.1f us\n", trips, mp50, mp99);
        std::printf("  with the caller woken: p50 %.1f us, p99 %.1f us\n", Percentile(wokenUs, 0.5),
                    Percentile(wokenUs, 0.99));
        std::printf("bare UDP echo      (%d): p50 %.1f us, p99 %.1f us\n", trips, up50, up99);
        const double c50 = Percentile(callerUs, 0.5), a50 = Percentile(ackUs, 0.5);
        std::printf("the engine's own work, p50 (p99): caller to its send %.1f (%.1f) us, receiver from its read to "
                    "the acknowledgement %.1f (%.1f) us, sender from the acknowledgement to the outcome %.1f (%.1f) "
                    "us; %.1f us in all, the rest %.1f us against the echo's %.1f\n",
                    c50, Percentile(callerUs, 0.99), receiverUs[0], receiverUs[1], a50, Percentile(ackUs, 0.99),
                    c50 + receiverUs[0] + a50, mp50 - c50 - receiverUs[0] - a50, up50);
        std::printf("ratio message/UDP: p50 %.2fx (goal <= 1.3x: %s), p99 %.2fx (goal <= 1.6x: %s)\n", mp50 / up50,
                    mp50 / up50 <= 1.3 ? "met" : "NOT met", mp99 / up99, mp99 / up99 <= 1.6 ? "met" : "NOT met");
        std::printf("messages per second (%d, 100 in flight): %.0f (goal >= 30000: %s; delivered %zu, failed %zu)\n",
                    rateMessages, rate, rate >= 30000 ? "met" : "NOT met", out.delivered, out.failed);
    }
    net::Rewire([&](net::EngineWiring& w) { w.sendObserver = nullptr; });
    net::Rewire([&](net::EngineWiring& w) { w.sendToPeer = nullptr; });
    close(senderSock);
    sendto(echoSock, "", 0, 0, reinterpret_cast<const sockaddr*>(&echoAddr), sizeof(echoAddr));
    waitpid(echoChild, nullptr, 0);
    close(echoSock);
    close(toChild[1]);
    waitpid(child, nullptr, 0);
    return 0;
}
