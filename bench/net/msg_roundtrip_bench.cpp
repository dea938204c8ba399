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
// Usage: msg_roundtrip_bench [round trips] [messages for the rate] [runs]
//
// Each figure is the median of the runs (5 unless told) of one invocation,
// beside its minimum and maximum; the ratios are taken run by run against
// the echo of the same run. The runs are made twice: alone, and with four
// busy loops beside them. Wake-ups (voluntary context switches, from
// /proc) are counted per round trip and per message of the rate, for each
// thread of the sending process, the receiving process and the echo.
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
//
// Since: the benchmark prints medians of 5 runs (alone and beside four busy
// loops) and counts wake-ups; its receiving process reads as the engine's
// loop does (a blocking read, no poll before it). The counts showed two
// lock hand-offs per message on the sending side: the caller sent its piece
// under the run's lock and was often preempted right there by the receiver
// it had woken, so the acknowledgement found the run locked and its reader
// slept until the caller let go; and the outcome was told under the pool
// lock, so the waiter it woke slept again on that lock in its next send.
// Now a run's pieces leave after its lock, and the receive loop tells the
// outcomes after it let the pool lock go. Three pairs of invocations taken
// in turn, load average 41-46 (other users' test runs), medians of 5 runs,
// before / after:
//   alone: p50 1.92-2.01x / 1.45-1.52x the echo (19.0-29.5 us), p99
//   1.00-1.75x / 1.36-2.17x; 31,300-47,200 / 37,200-39,000 messages/s;
//   wake-ups per round trip: caller 1.24-1.25 / 0.82-0.84, sender's reader
//   1.07-1.09 / 0.84-0.85, receiver 0.73-0.76 / 0.62-0.64 (about 3.05 /
//   2.3 in all); the echo 0.5-0.6 on each side (about 1.1 in all).
//   four busy loops beside: p50 1.43-2.06x / 1.38-1.70x, p99 0.38-3.23x /
//   1.02-1.38x, 17,200-25,300 / 17,600-48,300 messages/s.
// The engine's own work, the three steps' medians, is 3.3-5.0 / 3.1-5.0 us
// a round trip (caller 1.5-2.6 us, receiver 1.0-1.5, sender 0.5-1.1). What
// bounds the p50 ratio now is the reading thread: a thread other than the
// one that sent, it has slept through the whole round trip and must be
// woken for every acknowledgement (0.85 a trip), where the echo's caller,
// hot from its send, misses its sleep for half its answers; a sender that
// waited on the socket itself would share it with the receive loop, and the
// kernel wakes the reader that waited longest, the loop. The caller woken by the outcome
// (the "with the caller woken" rows, 1.8-2.2x) is the benchmark's own third
// thread, which the program does not have.
//
// Since: the benchmark reads with the engine loop's own reader
// (net/datagram_reader), which after a read that carried a message's piece
// or answer looks at the socket for up to 50 us before it sleeps. On this
// machine a sleeping thread's wake-up costs more than the rest of a round
// trip: with both readers kept from sleeping at all (an experiment, not
// kept) the p50 fell from 35.3 to 19.7 us. Three pairs of invocations in
// turn, before / after, load average 1.7-2.4, medians of 5 runs:
//   p50 37.9, 37.3, 38.8 / 20.9, 18.5, 17.5 us; the echo 20.8-30.4 us, so
//   1.28-2.01x / 0.61-0.79x; p99 1.33-3.50x / 1.36-1.61x;
//   55,200-64,400 / 76,800-95,500 messages/s. Wake-ups per round trip:
//   the sender's reader 1.00 / 0.02-0.05, the receiver 1.00 / 0.03-0.06;
//   the echo's 0.67-0.96 a side.
// The price is processor time while messages keep coming: per round trip
// the sending process 49-62 us and the receiving one 33-40 us, against the
// echo's 17-22 and 14-15 (a wake-up costs a thread processor time too);
// after the last message a reader spends at most 50 us more. A single
// message over a real road still costs a wake-up at each end: its answer
// is a network round trip away, far past any look worth taking.
// With eight more spinning processes on the eight processors the look
// made it worse: p50 79-81 us against 26-34 us without it, the looking
// thread holding the processor the other end needed. The reader now stops
// looking while its looks seldom find anything (fewer than 8 in a window
// of 16; then 256 message reads without, doubling). Same conditions, the
// code before / with the rule: p50 34.0 / 36.2 us (1.50 / 1.53x), p99 82 /
// 134 us; quiet in the same minutes p50 45.1 / 20.3 us (1.68 / 0.68x), p99
// 1.77 / 1.42x, 54,300 / 88,900 messages/s. The p99 moves most from run
// to run: one trip in a hundred decides it, and each block of 100 trips
// starts cold, after the echoes and the freed pools (not measured apart).
#include <arpa/inet.h>
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/busy_loops.h"
#include "model/globals.h"
#include "net/datagram_reader.h"
#include "net/dispatch.h"
#include "net/engine_wiring.h"
#include "net/engine.h"
#include "net/engine_runtime.h"
#include "net/msg_receiver.h"
#include "net/msg_sender.h"
#include "net/peer_io.h"
#include "platform/thread.h"
#include "util/log.h"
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
std::atomic<pid_t> g_readerTid{0};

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

// Reads a socket with the engine's receive loop's own reader (a blocking
// read that takes what queued behind the first datagram, and a short look
// at the socket after message traffic) and hands every datagram to `each`
// until `stop`; an empty datagram calls `onEmpty`.
template <class Each, class Empty>
void ReadLikeTheEngine(int sock, Each each, Empty onEmpty, const std::atomic<bool>* stop) {
    net::DatagramReader reader(sock, 2048);
    while (!stop || !stop->load()) {
        if (reader.Fill() < 0) continue;
        reader.ForEach([&](uint8_t* d, size_t n, const sockaddr_in& from) {
            if (n == 0)
                onEmpty();
            else
                each(d, n, from);
            return true;
        });
    }
}

// Reads a socket and hands every datagram to a dispatcher until stopped.
class Reader {
public:
    Reader(net::EngineRuntime& rt, int sock, sockaddr_in self, net::DispatchHooks& hooks, std::atomic<bool>& stop)
        : m_thread([&rt, sock, self, &hooks, &stop] {
              g_readerTid = static_cast<pid_t>(syscall(SYS_gettid));
              net::Dispatcher::Endpoints ends;
              ends.self = self;
              net::Dispatcher d(
                  rt, [sock](const uint8_t* b, size_t n, const sockaddr_in& to) {
                      return sendto(sock, b, n, 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) ==
                             static_cast<ssize_t>(n);
                  },
                  ends, hooks);
              ReadLikeTheEngine(
                  sock,
                  [&](uint8_t* b, size_t n, const sockaddr_in& from) {
                      g_ackReadAt = NowNs();
                      d.Dispatch(b, n, from);
                  },
                  [] {}, &stop);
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

// A figure that `read` takes from /proc/<pid>/task/<tid>/<file> of one
// thread, or its sum over every thread of a process when tid is 0.
uint64_t PerThread(pid_t pid, pid_t tid, const char* file, uint64_t (*read)(FILE*)) {
    auto one = [&](const std::string& path) -> uint64_t {
        FILE* f = std::fopen(path.c_str(), "r");
        if (!f) return 0;
        const uint64_t n = read(f);
        std::fclose(f);
        return n;
    };
    const std::string base = "/proc/" + std::to_string(pid) + "/task/";
    if (tid) return one(base + std::to_string(tid) + "/" + file);
    uint64_t sum = 0;
    if (DIR* d = opendir(base.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') sum += one(base + e->d_name + "/" + file);
        closedir(d);
    }
    return sum;
}

// The voluntary context switches (the thread slept and was woken).
uint64_t Wakeups(pid_t pid, pid_t tid) {
    return PerThread(pid, tid, "status", [](FILE* f) -> uint64_t {
        char line[256];
        uint64_t n = 0;
        while (std::fgets(line, sizeof(line), f))
            if (std::sscanf(line, "voluntary_ctxt_switches: %lu", &n) == 1) break;
        return n;
    });
}

// Nanoseconds on a processor (the first figure of schedstat).
uint64_t CpuNs(pid_t pid, pid_t tid) {
    return PerThread(pid, tid, "schedstat", [](FILE* f) -> uint64_t {
        unsigned long long ns = 0;
        return std::fscanf(f, "%llu", &ns) == 1 ? ns : 0;
    });
}

// Wake-ups of each side at one moment, and the processor time of the two
// sides that read (the sending user's process, the receiving one or the echo).
struct WakeCount {
    uint64_t caller = 0, reader = 0, sender = 0, receiver = 0, echo = 0;
    uint64_t senderNs = 0, receiverNs = 0, echoNs = 0;
    static WakeCount Now(pid_t receiverPid, pid_t echoPid) {
        WakeCount w;
        w.caller = Wakeups(getpid(), getpid());
        w.reader = Wakeups(getpid(), g_readerTid.load());
        w.sender = Wakeups(getpid(), 0);
        w.receiver = Wakeups(receiverPid, 0);
        w.echo = Wakeups(echoPid, 0);
        w.senderNs = CpuNs(getpid(), 0);
        w.receiverNs = CpuNs(receiverPid, 0);
        w.echoNs = CpuNs(echoPid, 0);
        return w;
    }
    WakeCount operator-(const WakeCount& o) const {
        return {caller - o.caller,     reader - o.reader,         sender - o.sender,
                receiver - o.receiver, echo - o.echo,             senderNs - o.senderNs,
                receiverNs - o.receiverNs, echoNs - o.echoNs};
    }
    WakeCount& operator+=(const WakeCount& o) {
        caller += o.caller, reader += o.reader, sender += o.sender, receiver += o.receiver, echo += o.echo;
        senderNs += o.senderNs, receiverNs += o.receiverNs, echoNs += o.echoNs;
        return *this;
    }
};

// The receiving user: a process of its own, as a peer is, so that the two
// users share no pool and no lock. It reads its socket as the engine does;
// an empty datagram sends it to the benchmark's control pipe: 'f' frees its
// pool (its finished tasks would idle there until their time-out) and
// answers 'k'; 's' answers the median and the 99th percentile of its
// read-to-acknowledgement times since the last 's' (two doubles, in
// microseconds); end of file ends it.
[[noreturn]] void RunReceiver(int sock, sockaddr_in self, int control, int reply) {
    static int64_t readAt = 0;
    static std::vector<double> ackUs;
    // The receiving user's own runtime, answering on its socket; it lives
    // until the process exits.
    static net::EngineRuntime rt;
    rt.Rewire([sock](net::EngineWiring& w) { w.sendToPeer = [sock](const uint8_t* b, size_t n, const sockaddr_in& to) {
        if (readAt) ackUs.push_back(static_cast<double>(NowNs() - std::exchange(readAt, 0)) / 1000.0);
        return sendto(sock, b, n, 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) == static_cast<ssize_t>(n);
    }; });
    net::EngineWiring wired;
    net::WireMessages(rt, wired);
    net::DispatchHooks& hooks = wired.dispatch;
    net::Dispatcher::Endpoints ends;
    ends.self = self;
    net::Dispatcher d(
        rt, [sock](const uint8_t* b, size_t n, const sockaddr_in& to) {
            return sendto(sock, b, n, 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) == static_cast<ssize_t>(n);
        },
        ends, hooks);
    ReadLikeTheEngine(
        sock,
        [&](uint8_t* b, size_t n, const sockaddr_in& from) {
            readAt = NowNs();
            d.Dispatch(b, n, from);
            readAt = 0;
        },
        [&] {
            char c = 0;
            if (read(control, &c, 1) != 1) _exit(0);
            if (c == 's') {
                const double figures[2] = {Percentile(ackUs, 0.5), Percentile(ackUs, 0.99)};
                ackUs.clear();
                if (write(reply, figures, sizeof(figures)) != sizeof(figures)) _exit(1);
                return;
            }
            net::FreeAllTransferTasks();
            {
                std::lock_guard lock(net::g_csSwp);
                net::g_vecMsgReceivers.clear();
            }
            c = 'k';
            if (write(reply, &c, 1) != 1) _exit(1);
        },
        nullptr);
    _exit(0);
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
    std::vector<double> ackToOutcomeUs;
};

using bench::BusyLoops;

// One run's figures.
struct Run {
    double mp50, mp99, wp50, wp99, ep50, ep99, rate, caller50, receiver50, ack50;
    // Wake-ups per round trip (the echo's per echo) and per message of the rate.
    double tripCaller, tripReader, tripTimers, tripReceiver, echoCaller, echoPeer;
    double rateSender, rateReceiver;
    // Processor time per round trip (us): the whole sending process, the
    // receiving one; per echo: the caller's process (this one, the caller
    // alone), the echo.
    double cpuTripSender, cpuTripReceiver, cpuEchoCaller, cpuEchoPeer;
    size_t failed;
};

struct Bench {
    int senderSock, echoSock;
    sockaddr_in senderAddr, receiverAddr, echoAddr;
    int toChild, fromChild;
    pid_t receiverPid, echoPid;
    net::DispatchHooks* hooks;
    net::EngineRuntime* rt;
    Outcomes out;

    void Start(const net::TransferTask& task) {
        if (auto started = net::StartMsgSend(*rt, task); !started)
            util::WriteLogF("message type %d not sent: %s", task.m_byType, net::to_string(started.error()));
    }

    void WaitFor(size_t n) {
        std::unique_lock lock(out.m);
        out.awaited = n;
        out.cv.wait_for(lock, std::chrono::seconds(120), [&] { return out.delivered + out.failed >= n; });
    }
    // Tells the receiver to read its control pipe.
    void Nudge() {
        sendto(senderSock, "", 0, 0, reinterpret_cast<const sockaddr*>(&receiverAddr), sizeof(receiverAddr));
    }
    // Finished tasks idle in the pool until their time-out; between rounds
    // the benchmark frees them once no sender works on any of them.
    void FreePool() {
        if (!net::WaitUntilNoTaskInUse(120000)) std::abort();
        net::FreeAllTransferTasks();
        char c = 'f';
        if (write(toChild, &c, 1) != 1) std::abort();
        Nudge();
        if (read(fromChild, &c, 1) != 1) std::abort();
    }
    net::TransferTask Task() {
        net::TransferTask task;
        task.m_byType = 7;
        task.m_nPayloadLen = 200;
        model::ContactRecord receiver;
        receiver.m_n64ContactID = model::Session().g_n64UserID;  // both users have one id
        receiver.m_strIP = "127.0.0.1";
        receiver.m_nPort = ntohs(receiverAddr.sin_port);
        receiver.m_bLinked = 1;
        task.m_vecReceivers.push_back(receiver);
        return task;
    }

    Run Measure(int trips, int rateMessages) {
        // The round trip ends where the sender takes in the final
        // acknowledgement (the echo's ends where its caller reads the
        // answer); the benchmark's own wake-up of its waiting thread is
        // shown apart. Echoes and messages take turns in blocks of 100, so
        // that both meet the same load of the machine's other users.
        std::vector<double> msgUs, wokenUs, udpUs, callerUs;
        double receiverUs[2] = {0, 0};
        WakeCount tripWakes, echoWakes;
        {
            std::lock_guard lock(out.m);
            out.ackToOutcomeUs.clear();
        }
        size_t done;
        {
            std::lock_guard lock(out.m);
            done = out.delivered + out.failed;
        }
        const size_t failedBefore = out.failed;
        for (int i = 0; i < trips; i += 100) {
            const int block = std::min(100, trips - i);
            WakeCount w0 = WakeCount::Now(receiverPid, echoPid);
            UdpEchoRoundTrips(echoSock, echoAddr, block, udpUs);
            WakeCount w1 = WakeCount::Now(receiverPid, echoPid);
            for (int k = 0; k < block; ++k) {
                net::TransferTask task = Task();
                g_firstSendAt = 0;
                auto t0 = Clock::now();
                Start(task);
                callerUs.push_back(static_cast<double>(g_firstSendAt.load() - NowNs() +
                                                       std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                           Clock::now() - t0)
                                                           .count()) /
                                   1000.0);
                WaitFor(++done);
                auto woken = Clock::now();
                Clock::time_point acked;
                {
                    std::lock_guard lock(out.m);
                    acked = out.last;
                }
                msgUs.push_back(std::chrono::duration<double, std::micro>(acked - t0).count());
                wokenUs.push_back(std::chrono::duration<double, std::micro>(woken - t0).count());
            }
            WakeCount w2 = WakeCount::Now(receiverPid, echoPid);
            echoWakes += w1 - w0;
            tripWakes += w2 - w1;
            FreePool();
        }
        {
            char c = 's';
            if (write(toChild, &c, 1) != 1) std::abort();
            Nudge();
            if (read(fromChild, receiverUs, sizeof(receiverUs)) != sizeof(receiverUs)) std::abort();
        }
        std::vector<double> ackUs;
        {
            std::lock_guard lock(out.m);
            ackUs = out.ackToOutcomeUs;
        }

        // Rate: messages of one piece, 100 in flight at a time.
        WakeCount r0 = WakeCount::Now(receiverPid, echoPid);
        auto t0 = Clock::now();
        for (int i = 0; i < rateMessages; i += 100) {
            int n = std::min(100, rateMessages - i);
            for (int k = 0; k < n; ++k) Start(Task());
            done += static_cast<size_t>(n);
            WaitFor(done);
            FreePool();
        }
        const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
        WakeCount rw = WakeCount::Now(receiverPid, echoPid) - r0;

        Run r{};
        r.mp50 = Percentile(msgUs, 0.5), r.mp99 = Percentile(msgUs, 0.99);
        r.wp50 = Percentile(wokenUs, 0.5), r.wp99 = Percentile(wokenUs, 0.99);
        r.ep50 = Percentile(udpUs, 0.5), r.ep99 = Percentile(udpUs, 0.99);
        r.rate = rateMessages / secs;
        r.caller50 = Percentile(callerUs, 0.5), r.receiver50 = receiverUs[0], r.ack50 = Percentile(ackUs, 0.5);
        const double t = trips, m = rateMessages;
        r.tripCaller = tripWakes.caller / t, r.tripReader = tripWakes.reader / t;
        r.tripTimers = static_cast<double>(tripWakes.sender - tripWakes.caller - tripWakes.reader) / t;
        r.tripReceiver = tripWakes.receiver / t;
        r.echoCaller = echoWakes.caller / t, r.echoPeer = echoWakes.echo / t;
        r.rateSender = rw.sender / m, r.rateReceiver = rw.receiver / m;
        r.cpuTripSender = static_cast<double>(tripWakes.senderNs) / 1000.0 / t;
        r.cpuTripReceiver = static_cast<double>(tripWakes.receiverNs) / 1000.0 / t;
        r.cpuEchoCaller = static_cast<double>(echoWakes.senderNs) / 1000.0 / t;
        r.cpuEchoPeer = static_cast<double>(echoWakes.echoNs) / 1000.0 / t;
        r.failed = out.failed - failedBefore;
        return r;
    }
};

struct Spread {
    double median, min, max;
};
Spread Of(const std::vector<Run>& runs, double (*f)(const Run&)) {
    std::vector<double> v;
    for (const Run& r : runs) v.push_back(f(r));
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v.front(), v.back()};
}

void Print(const char* label, const std::vector<Run>& runs, int trips, int rateMessages) {
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) < 0) load[0] = -1;
    std::printf("%s: %zu runs, each %d round trips and %d messages; load average at the end %.1f (1 min)\n", label,
                runs.size(), trips, rateMessages, load[0]);
    std::printf("  figure                              median      min      max\n");
    auto row = [&](const char* name, double (*f)(const Run&), const char* unit) {
        Spread s = Of(runs, f);
        std::printf("  %-34s %8.2f %8.2f %8.2f %s\n", name, s.median, s.min, s.max, unit);
    };
    row("message round trip p50", [](const Run& r) { return r.mp50; }, "us");
    row("message round trip p99", [](const Run& r) { return r.mp99; }, "us");
    row("  with the caller woken p50", [](const Run& r) { return r.wp50; }, "us");
    row("  with the caller woken p99", [](const Run& r) { return r.wp99; }, "us");
    row("bare UDP echo p50", [](const Run& r) { return r.ep50; }, "us");
    row("bare UDP echo p99", [](const Run& r) { return r.ep99; }, "us");
    row("ratio p50 message/echo", [](const Run& r) { return r.mp50 / r.ep50; }, "x");
    row("ratio p99 message/echo", [](const Run& r) { return r.mp99 / r.ep99; }, "x");
    row("ratio p50 caller woken/echo", [](const Run& r) { return r.wp50 / r.ep50; }, "x");
    row("ratio p99 caller woken/echo", [](const Run& r) { return r.wp99 / r.ep99; }, "x");
    row("messages per second", [](const Run& r) { return r.rate; }, "(100 in flight)");
    row("engine: caller to its send p50", [](const Run& r) { return r.caller50; }, "us");
    row("engine: receiver read to ack p50", [](const Run& r) { return r.receiver50; }, "us");
    row("engine: sender ack to outcome p50", [](const Run& r) { return r.ack50; }, "us");
    row("wake-ups/trip: caller", [](const Run& r) { return r.tripCaller; }, "");
    row("wake-ups/trip: sender's reader", [](const Run& r) { return r.tripReader; }, "");
    row("wake-ups/trip: sender's others", [](const Run& r) { return r.tripTimers; }, "(timers)");
    row("wake-ups/trip: receiver", [](const Run& r) { return r.tripReceiver; }, "");
    row("wake-ups/echo: caller", [](const Run& r) { return r.echoCaller; }, "");
    row("wake-ups/echo: echo", [](const Run& r) { return r.echoPeer; }, "");
    row("wake-ups/message of the rate: sender", [](const Run& r) { return r.rateSender; }, "");
    row("wake-ups/message of the rate: receiver", [](const Run& r) { return r.rateReceiver; }, "");
    row("cpu/trip: sending process", [](const Run& r) { return r.cpuTripSender; }, "us");
    row("cpu/trip: receiving process", [](const Run& r) { return r.cpuTripReceiver; }, "us");
    row("cpu/echo: caller's process", [](const Run& r) { return r.cpuEchoCaller; }, "us");
    row("cpu/echo: echo", [](const Run& r) { return r.cpuEchoPeer; }, "us");
    const Spread p50 = Of(runs, [](const Run& r) { return r.mp50 / r.ep50; });
    const Spread p99 = Of(runs, [](const Run& r) { return r.mp99 / r.ep99; });
    const Spread rate = Of(runs, [](const Run& r) { return r.rate; });
    size_t failed = 0;
    for (const Run& r : runs) failed += r.failed;
    std::printf("  goals (medians): p50 %.2fx <= 1.3x %s, p99 %.2fx <= 1.6x %s, %.0f messages/s >= 30000 %s; "
                "undelivered %zu\n",
                p50.median, p50.median <= 1.3 ? "met" : "NOT met", p99.median, p99.median <= 1.6 ? "met" : "NOT met",
                rate.median, rate.median >= 30000 ? "met" : "NOT met", failed);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const int trips = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int rateMessages = argc > 2 ? std::atoi(argv[2]) : 20000;
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    constexpr int64_t kMe = 424242;
    model::Session().g_n64UserID = kMe;
    util::Process().g_strUserID = std::to_string(kMe);

    Bench b{};
    sockaddr_in echoFrom{};
    b.senderSock = BindLoopback(b.senderAddr);
    sockaddr_in receiverAddr{};
    int receiverSock = BindLoopback(receiverAddr);
    b.receiverAddr = receiverAddr;
    b.echoSock = BindLoopback(echoFrom);
    int echoPeerSock = BindLoopback(b.echoAddr);
    const int senderSock = b.senderSock;
    // The sending user's runtime, sending on its socket.
    net::EngineRuntime rt;
    b.rt = &rt;
    rt.Rewire([&](net::EngineWiring& w) { w.sendToPeer = [senderSock](const uint8_t* d, size_t n, const sockaddr_in& to) {
        int64_t none = 0;
        g_firstSendAt.compare_exchange_strong(none, NowNs());
        return sendto(senderSock, d, n, 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) ==
               static_cast<ssize_t>(n);
    }; });
    net::PeerTimings t;
    t.textStartDelayMs = 0;
    { auto s = rt.Settings(); s.peer = t; rt.Configure(s); }
    // Forked before any thread starts.
    int toChild[2], fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0) return 1;
    b.receiverPid = fork();
    if (b.receiverPid < 0) return 1;
    if (b.receiverPid == 0) {
        close(toChild[1]);
        close(fromChild[0]);
        close(b.senderSock);
        close(b.echoSock);
        close(echoPeerSock);
        RunReceiver(receiverSock, receiverAddr, toChild[0], fromChild[1]);
    }
    close(toChild[0]);
    close(fromChild[1]);
    close(receiverSock);
    b.toChild = toChild[1];
    b.fromChild = fromChild[0];
    b.echoPid = fork();
    if (b.echoPid < 0) return 1;
    if (b.echoPid == 0) {
        close(b.senderSock);
        close(b.echoSock);
        close(toChild[1]);
        close(fromChild[0]);
        RunEcho(echoPeerSock);
    }
    close(echoPeerSock);
    net::EngineWiring wired;
    net::WireMessages(rt, wired);
    std::atomic<bool> stop{false};
    rt.Rewire([&](net::EngineWiring& w) { w.sendObserver = [&](const net::TransferTask&, int64_t, bool ok) {
        auto now = Clock::now();
        const int64_t readAt = g_ackReadAt.load();
        bool wake;
        {
            std::lock_guard lock(b.out.m);
            b.out.ackToOutcomeUs.push_back(static_cast<double>(NowNs() - readAt) / 1000.0);
            (ok ? b.out.delivered : b.out.failed)++;
            b.out.last = now;
            wake = b.out.delivered + b.out.failed >= b.out.awaited;
        }
        // Outside the lock: the woken waiter would only sleep again on it.
        if (wake) b.out.cv.notify_all();
    }; });
    {
        Reader reader(rt, b.senderSock, b.senderAddr, wired.dispatch, stop);
        while (!g_readerTid.load()) std::this_thread::yield();
        (void)b.Measure(std::min(trips, 200), std::min(rateMessages, 2000));  // warm-up, not counted
        std::vector<Run> quiet, busy;
        for (int i = 0; i < runs; ++i) quiet.push_back(b.Measure(trips, rateMessages));
        Print("alone", quiet, trips, rateMessages);
        {
            BusyLoops loops(4);
            for (int i = 0; i < runs; ++i) busy.push_back(b.Measure(trips, rateMessages));
        }
        Print("four busy loops beside", busy, trips, rateMessages);
        stop = true;
    }
    rt.Rewire([&](net::EngineWiring& w) { w.sendObserver = nullptr; });
    rt.Rewire([&](net::EngineWiring& w) { w.sendToPeer = nullptr; });
    close(b.toChild);
    b.Nudge();
    close(b.senderSock);
    sendto(b.echoSock, "", 0, 0, reinterpret_cast<const sockaddr*>(&b.echoAddr), sizeof(b.echoAddr));
    waitpid(b.echoPid, nullptr, 0);
    close(b.echoSock);
    waitpid(b.receiverPid, nullptr, 0);
    return 0;
}
