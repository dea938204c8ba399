// files_bench [MiB]: one file (default 1,024 MiB) from engine A to engine B
// through the local test service on loopback, the same again with both
// engines started with PALVO_UDP_OFFLOAD=0 (no segmented sends, no joined
// reads), then the same file over a plain loopback TCP connection: five such
// rounds (PALVO_BENCH_ROUNDS), and each figure as the median, min and max of
// them, the ratio to TCP taken within each round. Each end reports its CPU
// seconds per GiB; the median run's counts say where the pieces' cost goes:
// send calls and how many datagrams each carried (the trains), read calls
// and how many datagrams each gave and came joined, and each thread's
// wake-ups (voluntary context switches) and CPU time per MiB.
// Then all of it again with four processes spinning beside it
// (PALVO_BENCH_BUSY=n for another number, 0 to leave it out).
//
// With PALVO_BENCH_PREFIX_SENDER / _RECEIVER / _SERVICE set to a command
// prefix (e.g. "ip netns exec pvA") the three run inside namespaces that the
// caller built (see bench/files/lossy_path.sh). The sender's count of pieces
// sent, of those that were repeats and of those that went through the relay,
// is printed beside the file's own.
//
// Figures of single runs (8 shared cores, load average 10-30 from other
// work; ratios are what count, and TCP's own figure moved from 170 to over
// 600 MiB/s between runs of the same minute):
//   before, one sendto and one wake-up per piece, no bound on the pieces on
//     their way: 194 MiB/s against TCP 330 = 0.59, CPU s/GiB sender 5.2
//     receiver 4.9; a loopback run sent 47% more pieces than the file holds;
//     lossy path 0.67; with the machine loaded 0.20-0.32.
//   after, segmented batches of 48 pieces, joined reads split back, at most
//     512 KiB on the road, a piece repeated only once it shows lost:
//     1 GiB loopback 341.7 MiB/s against TCP 227.7 = 1.50, CPU s/GiB sender
//     2.12 receiver 2.15, 0 repeats; beside four busy loops 196.7 against
//     129.0 = 1.53, CPU 2.33 and 2.33; 256 MiB runs at load 30 gave 0.43-1.68
//     (engine 160-284 MiB/s, CPU 1.9-4.2 per side, moving with TCP's).
//     Lossy path (256 MiB): 40.9 against 45.6 = 0.90, 2.0% repeats (1% lost
//     each way); beside four busy loops 0.89, 1.9%. Its CPU figures also hold
//     the router namespace's forwarding, which runs in the ends' time.
//   then, ip texts without the converter, a loop's missing pieces counted,
//     the engine's pieces handed over in one swapped buffer, up to 2 MiB on
//     the road while nothing is lost (load average 18-28): 1 GiB 167-200
//     MiB/s against TCP 313-414 = 0.48-0.54, CPU 1.7-2.3 sender and
//     receiver; 512 MiB runs 194-308 MiB/s, TCP 123-2638 MiB/s between runs.
//     No thread was busy more than 27% of the run: the pieces wait on the
//     hand-overs between threads, not on the processor. Lossy path (128
//     MiB): 0.87 quiet and beside four busy loops, 4% repeats.
//   then, the engine's loop waiting in its read, pieces handed to the file
//     receiver once per read, acknowledgements taken on the engine thread
//     (256 MiB, no busy loops): before, load 5, 264.3 MiB/s against TCP
//     338.5 = 0.78, CPU s/GiB sender 2.31 receiver 2.39; after, load 9-13,
//     202.7-353.9 MiB/s, CPU sender 1.20-2.24 receiver 1.87-3.05, TCP
//     127-1473 MiB/s in the same minutes: the CPU per GiB is the figure to
//     compare, the ratio moves with TCP's own swings.
//   the same change again, side by side with the code without it, 256 MiB,
//     no busy loops, load average 37-40 from other work (TCP 33-128 MiB/s):
//     without, 212.3 MiB/s, CPU s/GiB sender 1.68 receiver 1.36; with,
//     186.8 and 384.0 MiB/s, CPU sender 1.50 and 1.13, receiver 1.75 and
//     1.31; no repeats in any run. bench/net (its own read loop, not the
//     engine's) in the same minutes: without p50 1.79-2.06x an echo,
//     10,752-14,128 messages/s; with 1.77-1.94x, 7,826-16,367.
//   1 lossy-path run in 10 had its file moved to the relay (a lost control
//     packet's 11 s wait counted as a slow road) and failed when the relay
//     forgot the peers 180 s after their last probe. Now the peers probe
//     every 3 s as the window does, and the rate is judged from the control
//     acknowledgement on. Lossy path, 32 MiB, a build running beside: 32.7
//     MiB/s against TCP 31.4 = 1.04, 6.5% repeats, 0 relayed.
//   the counts (1 GiB, medians of 5, load average 38-51 from other work):
//     97% of the pieces already left in full trains of 48 (one segmented
//     send stays under 64 KiB), reads gave 60-77 datagrams each, all joined;
//     yet the sender waited for a window permit 8-9 times per MiB, once per
//     about 100 pieces, and no thread was busy more than 35% of a core. The
//     window (100 permits, two back per answer, refused past 100) bounds the
//     pieces in flight, and a refill takes four thread wake-ups (sender,
//     receiver's engine thread, file receiver, sender's engine thread).
//     A wait of 0 ms for a permit slept to the next millisecond tick with
//     the gathered pieces held, and the receiver answered a batch only
//     once all of it was written. With both mended, the same minutes, base
//     first: quiet 174.4 -> 383.6 MiB/s (min 63.9 -> 314.4, max 314.2 ->
//     498.8), CPU s/GiB sender 2.25 -> 1.33, receiver 4.02 -> 1.50; TCP
//     124 and 64 MiB/s (its receiver spent 6 s/GiB: the ratio says little
//     here). 256 MiB, five rounds each: 259.0 -> 363.6 MiB/s, ratio 0.59 ->
//     0.86, CPU 1.80/2.02 -> 1.22/1.40. Offloads forced off: 91-142 MiB/s,
//     CPU 3.7-5.5 s/GiB a side, 8-10 datagrams per read. Lossy path, 64
//     MiB, three rounds: 34.4 MiB/s against TCP 44.4 = 0.77 (min 0.11, max
//     0.88), 3.9% repeats, the road's bound binding 11 times per MiB; the
//     code before did not end its first lossy transfer within 6 minutes,
//     twice, so it has no lossy figure of the same minutes.
//   since (8 cores, load average 2-4, nothing else running), the code of
//     that round against the code from before it (2ce3fbf), three
//     alternating pairs of invocations, 1 GiB, medians of 5: engine 474,
//     429, 459 MiB/s before; 932, 1080, 887 after (2.0x). A quiet
//     invocation of the code now: 1009 MiB/s (min 774, max 1173), CPU s/GiB
//     sender 1.22, receiver 1.25; beside four busy loops 1023 MiB/s, 1.24
//     and 1.28. TCP on this machine's loopback is two-moded: 330-770 MiB/s
//     in some rounds, 2,200-3,300 in others, so the ratio of one
//     invocation is 1.87 or 0.66 as its rounds fall (0.27-2.96 round by
//     round); the engine's own figure moves by a quarter at most.
//     The counts: 86% of send calls carry 48-63 pieces (96% of the pieces),
//     reads give 50 datagrams each, all joined; per MiB the sender waits 0.4
//     times for room and 2.7 for a permit, and its threads wake 2 (sender)
//     and 10 (engine) times, the receiver's 1.3 (file receiver) and 13.
//     perf over 0.8 s of a 1 GiB run (every processor): the file receiver
//     thread was on a processor 88% of the time, the sender 65%, each
//     engine thread about 40%. The receiver's time: entering the kernel
//     (the hypervisor's interrupt enable) 16%, copying pieces into the
//     gathered block 15%, the page cache's copy of the block 14%; the
//     engine threads' a lock per answer (the window's permits) 24%. What
//     bounds the rate here is the receiving side's one thread that takes
//     every piece: each byte is copied four times on that side (socket to
//     the engine's read, the hand-over, the gathered block, the page
//     cache). Offloads forced off: 215-308 MiB/s, CPU 4.8-7.1 s/GiB a side,
//     2 datagrams per read and 44-130 engine wake-ups per MiB.
//     Lossy path (160 MiB, ten rounds, then ten beside four busy loops):
//     41.1 MiB/s against TCP 45.5 = 0.90 (min 0.89, max 0.91), beside the
//     loops 0.91 (0.90-0.96); 4% repeats, nothing relayed; offloads off
//     0.92. Two faults showed on this path and are mended: the receiver's
//     "whole loop" answer marked after the sender had begun its next loop
//     ended that loop after one piece (the sender told 100% of a file the
//     receiver never had; a run is now whole only when the receiver placed
//     the very bytes), and a train of pieces or answers lost while every
//     permit was on the road stalled the sender for the 3 s window wait,
//     which read as a slow road and sent the rest through the relay at 20 ms
//     a piece (the 256 MiB run would have taken hours).
//   a sender that hears nothing for the quiet time sends its oldest
//     unanswered pieces again instead of taking 8 new permits (which let
//     the pieces on their way pass the window on any road slower than the
//     quiet time). Lossy path, 128 MiB, five rounds, no busy loops: 41.8
//     MiB/s against TCP 45.6 = 0.92 (min 0.90, max 0.93), 4.2% repeats,
//     nothing relayed; offloads off 0.90 (0.84-0.92). The code before, the
//     same minutes: 0.92 (0.86-0.93), 4.1%, nothing relayed; offloads off
//     0.84 (0.81-0.92).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <dirent.h>

#include <algorithm>
#include <cinttypes>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

#include "bench/support/busy_loops.h"
#include "model/globals.h"
#include "net/datagram_batch.h"
#include "net/engine.h"
#include "net/engine_runtime.h"
#include "net/engine_wiring.h"
#include "net/file_transfer.h"
#include "net/msg_receiver.h"
#include "platform/clock.h"
#include "platform/thread.h"
#include "tests/net/two_process_fixture.h"
#include "util/session_globals.h"

using namespace two_process;

namespace {

constexpr int64_t kA = 9101, kB = 9102;

double CpuSeconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

int64_t RssKiB() {
    std::ifstream in("/proc/self/status");
    for (std::string l; std::getline(in, l);)
        if (l.rfind("VmRSS:", 0) == 0) return std::stoll(l.substr(6));
    return 0;
}

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void MakeFile(const fs::path& p, int64_t bytes) {
    std::ofstream out(p, std::ios::binary);
    std::vector<char> block(1 << 20);
    std::mt19937 rng(5);
    for (auto& c : block) c = static_cast<char>(rng());
    for (int64_t left = bytes; left > 0; left -= static_cast<int64_t>(block.size())) {
        block[0] = static_cast<char>(left);  // no two blocks alike
        out.write(block.data(), static_cast<std::streamsize>(std::min<int64_t>(left, static_cast<int64_t>(block.size()))));
    }
}

// Each thread's wake-ups (voluntary context switches) and processor time,
// by thread name, kept at the last look: a thread that ended keeps what it
// had then.
struct ThreadSample {
    std::string name;
    uint64_t wakeups = 0;
    double cpu = 0;
};

std::string ReadSmall(const std::string& path) {
    std::ifstream in(path);
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return s;
}

void SampleThreads(std::map<int, ThreadSample>& out) {
    DIR* d = opendir("/proc/self/task");
    if (!d) return;
    for (dirent* e; (e = readdir(d));) {
        if (e->d_name[0] == '.') continue;
        const std::string base = std::string("/proc/self/task/") + e->d_name;
        ThreadSample t;
        t.name = ReadSmall(base + "/comm");
        if (!t.name.empty() && t.name.back() == '\n') t.name.pop_back();
        std::istringstream status(ReadSmall(base + "/status"));
        for (std::string l; std::getline(status, l);)
            if (l.rfind("voluntary_ctxt_switches:", 0) == 0) t.wakeups = std::stoull(l.substr(24));
        uint64_t ns = 0;
        std::istringstream(ReadSmall(base + "/schedstat")) >> ns;
        t.cpu = static_cast<double>(ns) / 1e9;
        if (!t.name.empty()) out[std::atoi(e->d_name)] = t;
    }
    closedir(d);
}

// dir/role.counts: the batched road's counts and each thread's figures.
void WriteCounts(const fs::path& path, const std::map<int, ThreadSample>& threads,
                 const std::map<int, ThreadSample>& atStart) {
    const net::DatagramCounts c = net::GetDatagramCounts();
    std::ostringstream o;
    const net::FilePieceCounts p = net::GetFilePieceCounts();
    o << "roomWaits " << p.roomWaits << "\npermitWaits " << p.permitWaits << "\n";
    o << "sendCalls " << c.sendCalls << "\nsentDatagrams " << c.sentDatagrams << "\nsegmentedCalls "
      << c.segmentedCalls << "\nreadCalls " << c.readCalls << "\nreadDatagrams " << c.readDatagrams
      << "\njoinedReads " << c.joinedReads << "\njoinedDatagrams " << c.joinedDatagrams << "\n";
    for (size_t i = 0; i < net::DatagramCounts::kBuckets; ++i)
        o << "train" << i << " " << c.trains[i] << "\ntrainDatagrams" << i << " " << c.trainDatagrams[i] << "\n";
    std::map<std::string, ThreadSample> byName;
    for (const auto& [tid, t] : threads) {
        ThreadSample& s = byName[t.name];
        auto before = atStart.find(tid);
        const bool same = before != atStart.end() && before->second.name == t.name;
        s.wakeups += t.wakeups - (same ? before->second.wakeups : 0);
        s.cpu += t.cpu - (same ? before->second.cpu : 0);
    }
    for (const auto& [name, t] : byName) {
        std::string n = name;
        std::replace(n.begin(), n.end(), ' ', '_');
        o << "thread " << n << " " << t.wakeups << " " << t.cpu << "\n";
    }
    WriteFile(path, o.str());
}

// One engine peer; writes "<seconds> <cpu> <rss growth KiB>" to dir/role.result.
int RunPeer(const std::string& role, const fs::path& dir) {
    bool sender = role == "sender";
    model::Session().g_n64UserID = sender ? kA : kB;
    util::Process().g_strUserID = std::to_string(model::Session().g_n64UserID);
    {
        std::lock_guard lock(model::g_csGlobal);
        model::AddressesUnderLock().g_vecPS = ParseList(std::getenv("PALVO_PEER_PS"));
        model::AddressesUnderLock().g_vecHS = ParseList(std::getenv("PALVO_PEER_HS"));
        model::AddressesUnderLock().g_vecMS = ParseList(std::getenv("PALVO_PEER_MS"));
        model::AddressesUnderLock().g_vecRS = ParseList(std::getenv("PALVO_PEER_RS"));
    }
    std::string bind = std::getenv("PALVO_PEER_BIND") ? std::getenv("PALVO_PEER_BIND") : "127.0.0.1";
    // The engine measured: OnStartMsgEngine starts it on this runtime. Never
    // destroyed: the engine's threads are not joined before the process ends.
    net::EngineRuntime& rt = *new net::EngineRuntime;
    net::EngineSettings s;
    s.bindAddress = bind;
    s.upnpEnabled = false;
    s.localAddressOverride = bind;
    s.gateWaitMs = 60000;
    rt.Configure(s);
    rt.Rewire([&rt](net::EngineWiring& w) { net::WireMessages(rt, w); });
    rt.Rewire([&rt](net::EngineWiring& w) { net::WireFileTransfer(rt, w); });
    net::StartFileReceiver(rt);
    bool ready = false, done = false, failed = false;
    platform::HWND wnd = platform::RegisterWindow([&](platform::Message& m) {
        if (m.msg == platform::WM_READYFORLOGIN) ready = true;
        if (m.msg == platform::WM_FILESENDPROGRESS && m.lParam == 100) done = true;
        if (m.msg == platform::WM_FILERECEIVED) done = true;
        if (m.msg == platform::WM_FILESENDFAILED || m.msg == platform::WM_FILERECVFAILED) failed = true;
    });
    platform::Windows().g_hMainWnd = wnd;
    if (!net::BindLoopbackSockets(rt) || !net::OnStartMsgEngine(rt)) return 2;
    auto pump = [&](int ms) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            platform::RunPendingForTests();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    };
    for (int i = 0; i < 3000 && !ready; ++i) pump(5);
    if (!ready) return 3;
    {
        model::EngineAddresses a = model::Addresses();
        std::ostringstream o;
        o << a.g_strIPExternal << " " << a.g_nPortExternal << " " << a.g_strIPExternalRS << " " << a.g_nPortExternalRS
          << " " << a.g_strIPRS << " " << a.g_nPortRS << "\n";
        WriteFile(dir / (role + ".addr"), o.str());
    }
    rt.State().g_hMsgLoopEvent.Set();
    // Without it a file that falls to the relay dies once the relay has
    // forgotten an end (180 s after its last probe).
    KeepServerLinksAliveLikeTheWindow(rt);
    int64_t rss0 = RssKiB(), peak = rss0;
    double cpu0 = CpuSeconds(RUSAGE_SELF), t0 = 0;
    if (sender) {
        if (!WaitForFile(dir / "receiver.addr", std::chrono::seconds(60))) return 4;
        model::ContactRecord r;
        std::ifstream in(dir / "receiver.addr");
        in >> r.m_strIP >> r.m_nPort >> r.m_strIPRS >> r.m_nPortRS >> r.m_strRSIP >> r.m_nRSPort;
        r.m_n64ContactID = kB;
        r.m_bLinked = r.m_bOnline = 1;
        // PALVO_BENCH_LAN=1: the receiver counts as on the local network
        // (64,512-byte pieces), as a peer on the same host is.
        r.m_bLan = std::getenv("PALVO_BENCH_LAN") && std::atoi(std::getenv("PALVO_BENCH_LAN")) ? 1 : 0;
        r.m_n64LastLiveTime = model::Now();
        model::SyncAddressTexts(r);
        uint16_t slot = 0;
        if (!net::AllocTransferTask(slot, 1)) return 5;
        uint32_t taskId;
        int64_t total;
        {
            std::lock_guard lock(net::g_csSwp);
            net::TransferTask& t = *net::TaskAt(slot);
            t.m_byType = 5;
            if (!net::AddOfferFile(t, (dir / "big.bin").string())) return 6;
            t.m_vecReceivers.push_back(r);
            taskId = t.m_nMsgID;
            total = t.m_n64TotalBytes.load();
        }
        WriteFile(dir / "offer", std::to_string(taskId) + " " + std::to_string(total) + "\n");
        if (!WaitForFile(dir / "accepted", std::chrono::seconds(60))) return 7;
        t0 = Now();
        net::StartFilesSend(rt, slot);
    } else {
        if (!WaitForFile(dir / "offer", std::chrono::seconds(60))) return 4;
        uint32_t taskId;
        int64_t total;
        std::ifstream(dir / "offer") >> taskId >> total;
        fs::create_directories(dir / "dst");
        if (!net::RegisterReceivedFile(0xFFFF, kA, taskId, (dir / "dst").string(), total, 0)) return 5;
        WriteFile(dir / "accepted", "1\n");
        t0 = Now();
    }
    std::map<int, ThreadSample> threads, atStart;
    SampleThreads(atStart);
    double sampledAt = 0;
    while (!done && !failed && Now() - t0 < 1800) {
        pump(20);
        peak = std::max(peak, RssKiB());
        if (Now() - sampledAt > 0.2) {
            SampleThreads(threads);
            sampledAt = Now();
        }
    }
    double secs = Now() - t0;
    SampleThreads(threads);
    WriteCounts(dir / (role + ".counts"), threads, atStart);
    std::ostringstream o;
    const net::FilePieceCounts pieces = net::GetFilePieceCounts();
    o << (failed || !done ? -1.0 : secs) << " " << CpuSeconds(RUSAGE_SELF) - cpu0 << " " << peak - rss0 << " "
      << pieces.sent << " " << pieces.repeated << " " << pieces.relayed << "\n";
    WriteFile(dir / (role + ".result"), o.str());
    if (sender) pump(500);
    else WaitForFile(dir / "sender.result", std::chrono::seconds(30));
    return 0;
}

pid_t Spawn(const std::string& role, const fs::path& dir, Service* svc, const char* prefixEnv) {
    pid_t pid = fork();
    if (pid == 0) {
        fs::create_directories(dir / (role + "-data"));
        setenv("XDG_DATA_HOME", (dir / (role + "-data")).c_str(), 1);
        setenv("PALVO_BENCH_ROLE", role.c_str(), 1);
        const char* bindVar = role == "sender" ? "PALVO_BENCH_BIND_SENDER" : "PALVO_BENCH_BIND_RECEIVER";
        if (const char* b = std::getenv(bindVar)) setenv("PALVO_PEER_BIND", b, 1);
        setenv("PALVO_BENCH_DIR", dir.c_str(), 1);
        if (svc)
            for (const char* k : {"PS", "HS", "MS", "RS"})
                setenv((std::string("PALVO_PEER_") + k).c_str(), svc->Servers(k).c_str(), 1);
        std::vector<std::string> args;
        if (const char* p = std::getenv(prefixEnv)) {
            std::istringstream in(p);
            for (std::string w; in >> w;) args.push_back(w);
        }
        args.push_back(fs::read_symlink("/proc/self/exe").string());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// The same file over one loopback TCP connection: sender thread reads the
// file and writes the socket, the receiver writes what it reads to a file.
struct TcpFigures {
    double secs = 0, cpuSend = 0, cpuRecv = 0;
};

TcpFigures TcpCopy(const fs::path& src, const fs::path& dst, const std::string& host) {
    TcpFigures f;
    int ls = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, host.c_str(), &a.sin_addr);
    bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t al = sizeof(a);
    getsockname(ls, reinterpret_cast<sockaddr*>(&a), &al);
    listen(ls, 1);
    double t0 = Now();
    std::thread recv([&] {
        double c0 = CpuSeconds(RUSAGE_THREAD);
        int c = accept(ls, nullptr, nullptr);
        std::ofstream out(dst, std::ios::binary);
        std::vector<char> buf(1 << 20);
        for (ssize_t n; (n = read(c, buf.data(), buf.size())) > 0;) out.write(buf.data(), n);
        close(c);
        f.cpuRecv = CpuSeconds(RUSAGE_THREAD) - c0;
    });
    double c0 = CpuSeconds(RUSAGE_THREAD);
    int s = socket(AF_INET, SOCK_STREAM, 0);
    connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    std::ifstream in(src, std::ios::binary);
    std::vector<char> buf(1 << 20);
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        for (ssize_t off = 0, n = in.gcount(); off < n;) {
            ssize_t w = write(s, buf.data() + off, static_cast<size_t>(n - off));
            if (w <= 0) break;
            off += w;
        }
    }
    close(s);
    f.cpuSend = CpuSeconds(RUSAGE_THREAD) - c0;
    recv.join();
    f.secs = Now() - t0;
    close(ls);
    return f;
}

}  // namespace

// The TCP copy with its two ends in the peers' places (namespaces): the
// receiver listens on PALVO_BENCH_TCP_HOST and writes "<secs> <cpu>" when done.
int RunTcpEnd(const std::string& role, const fs::path& dir) {
    std::vector<char> buf(1 << 20);
    double c0 = CpuSeconds(RUSAGE_SELF);
    if (role == "tcp-recv") {
        int ls = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(47011);
        inet_pton(AF_INET, std::getenv("PALVO_BENCH_TCP_HOST"), &a.sin_addr);
        int one = 1;
        setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        if (bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || listen(ls, 1) != 0) return 2;
        WriteFile(dir / "tcp.ready", "1\n");
        int c = accept(ls, nullptr, nullptr);
        double t0 = Now();
        std::ofstream out(dir / "tcp.bin", std::ios::binary);
        for (ssize_t n; (n = read(c, buf.data(), buf.size())) > 0;) out.write(buf.data(), n);
        out.close();
        std::ostringstream o;
        o << Now() - t0 << " " << CpuSeconds(RUSAGE_SELF) - c0 << "\n";
        WriteFile(dir / "tcp-recv.result", o.str());
        return 0;
    }
    if (!WaitForFile(dir / "tcp.ready", std::chrono::seconds(30))) return 3;
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(47011);
    inet_pton(AF_INET, std::getenv("PALVO_BENCH_TCP_HOST"), &a.sin_addr);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) return 4;
    std::ifstream in(dir / "big.bin", std::ios::binary);
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        for (ssize_t off = 0, n = in.gcount(); off < n;) {
            ssize_t w = write(s, buf.data() + off, static_cast<size_t>(n - off));
            if (w <= 0) return 5;
            off += w;
        }
    }
    close(s);
    std::ostringstream o;
    o << CpuSeconds(RUSAGE_SELF) - c0 << "\n";
    WriteFile(dir / "tcp-send.result", o.str());
    return 0;
}

using bench::BusyLoops;

std::map<std::string, double> ReadCounts(const fs::path& p) {
    std::map<std::string, double> m;
    std::ifstream in(p);
    for (std::string k; in >> k;) {
        if (k == "thread") {
            std::string name;
            double w = 0, cpu = 0;
            in >> name >> w >> cpu;
            m["wake " + name] += w;
            m["cpu " + name] += cpu;
        } else {
            in >> m[k];
        }
    }
    return m;
}

struct EngineRun {
    double secs = -1, cpuA = 0, cpuB = 0;
    int64_t rssA = 0, rssB = 0, sent = 0, repeated = 0, relayed = 0;
    std::map<std::string, double> countsA, countsB;
};

// The received copy holds the file's very bytes.
bool SameBytes(const fs::path& a, const fs::path& b) {
    std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
    if (!x || !y) return false;
    std::vector<char> bx(1 << 20), by(1 << 20);
    for (;;) {
        x.read(bx.data(), static_cast<std::streamsize>(bx.size()));
        y.read(by.data(), static_cast<std::streamsize>(by.size()));
        if (x.gcount() != y.gcount() || std::memcmp(bx.data(), by.data(), static_cast<size_t>(x.gcount())) != 0)
            return false;
        if (x.gcount() == 0) return true;
    }
}

std::vector<std::string> Words(const char* env) {
    std::vector<std::string> w;
    if (const char* p = std::getenv(env)) {
        std::istringstream in(p);
        for (std::string x; in >> x;) w.push_back(x);
    }
    return w;
}

// One engine transfer of dir/big.bin; offloadsOff starts both peers with
// PALVO_UDP_OFFLOAD=0.
EngineRun RunEngine(const fs::path& dir, bool offloadsOff) {
    EngineRun e;
    std::string host = std::getenv("PALVO_BENCH_SERVICE_HOST") ? std::getenv("PALVO_BENCH_SERVICE_HOST") : "127.0.0.1";
    for (const char* f : {"sender.result", "receiver.result", "sender.counts", "receiver.counts", "sender.addr",
                          "receiver.addr", "offer", "accepted"})
        fs::remove(dir / f);
    fs::remove_all(dir / "dst");
    {
        Service svc(Words("PALVO_BENCH_PREFIX_SERVICE"), host);
        if (!svc.ready()) {
            std::fprintf(stderr, "test service did not start\n");
            return e;
        }
        if (offloadsOff) setenv("PALVO_UDP_OFFLOAD", "0", 1);
        pid_t b = Spawn("receiver", dir, &svc, "PALVO_BENCH_PREFIX_RECEIVER");
        pid_t a = Spawn("sender", dir, &svc, "PALVO_BENCH_PREFIX_SENDER");
        unsetenv("PALVO_UDP_OFFLOAD");
        WaitExit(a, std::chrono::seconds(1900));
        WaitExit(b, std::chrono::seconds(60));
        double sb = -1;
        std::ifstream(dir / "sender.result") >> e.secs >> e.cpuA >> e.rssA >> e.sent >> e.repeated >> e.relayed;
        std::ifstream(dir / "receiver.result") >> sb >> e.cpuB >> e.rssB;
        e.countsA = ReadCounts(dir / "sender.counts");
        e.countsB = ReadCounts(dir / "receiver.counts");
        // A run is whole only when the receiver placed the file and it holds
        // the sent bytes: the sender's 100 alone once hid a lost loop.
        if (e.secs > 0 && (sb <= 0 || !SameBytes(dir / "big.bin", dir / "dst" / "big.bin"))) {
            std::fprintf(stderr, "the sender finished but the receiver %s\n",
                         sb <= 0 ? "never had the whole file" : "placed other bytes");
            e.secs = -1;
        }
    }
    fs::remove_all(dir / "dst");
    return e;
}

TcpFigures RunTcp(const fs::path& dir) {
    TcpFigures t;
    if (std::getenv("PALVO_BENCH_TCP_HOST")) {
        // Both ends where the engines ran (the caller's namespaces).
        for (const char* f : {"tcp.ready", "tcp-recv.result", "tcp-send.result"}) fs::remove(dir / f);
        pid_t r = Spawn("tcp-recv", dir, nullptr, "PALVO_BENCH_PREFIX_RECEIVER");
        pid_t snd = Spawn("tcp-send", dir, nullptr, "PALVO_BENCH_PREFIX_SENDER");
        WaitExit(snd, std::chrono::seconds(1900));
        WaitExit(r, std::chrono::seconds(60));
        std::ifstream(dir / "tcp-recv.result") >> t.secs >> t.cpuRecv;
        std::ifstream(dir / "tcp-send.result") >> t.cpuSend;
    } else {
        t = TcpCopy(dir / "big.bin", dir / "tcp.bin", "127.0.0.1");
    }
    fs::remove(dir / "tcp.bin");
    return t;
}

struct Spread {
    double median = 0, min = 0, max = 0;
};

Spread SpreadOf(std::vector<double> v) {
    if (v.empty()) return {};
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v.front(), v.back()};
}

void PrintSpread(const char* what, const Spread& s, const char* fmt = "%.2f") {
    std::printf("  %-34s ", what);
    std::printf(fmt, s.median);
    std::printf("  (min ");
    std::printf(fmt, s.min);
    std::printf(", max ");
    std::printf(fmt, s.max);
    std::printf(")\n");
}

// The batched road's counts of one run, per MiB of the file where a rate.
void PrintCounts(const EngineRun& e, int64_t mib) {
    const double m = static_cast<double>(mib);
    const auto& a = e.countsA;
    const auto& b = e.countsB;
    auto get = [](const std::map<std::string, double>& c, const std::string& k) {
        auto it = c.find(k);
        return it == c.end() ? 0.0 : it->second;
    };
    const double calls = get(a, "sendCalls");
    std::printf("  sender: %.0f send calls (%.1f per MiB), %.1f datagrams per call, %.0f%% of calls segmented\n",
                calls, calls / m, calls > 0 ? get(a, "sentDatagrams") / calls : 0.0,
                calls > 0 ? 100.0 * get(a, "segmentedCalls") / calls : 0.0);
    std::printf("  sender waits per MiB: for room on the road %.1f, for a window permit %.1f\n",
                get(a, "roomWaits") / m, get(a, "permitWaits") / m);
    std::printf("  trains (datagrams per call: share of calls / of datagrams):");
    const double dgs = get(a, "sentDatagrams");
    for (size_t i = 0; i < net::DatagramCounts::kBuckets; ++i) {
        const double n = get(a, "train" + std::to_string(i));
        if (n == 0) continue;
        const size_t lo = net::DatagramCounts::kBucketLow[i];
        const size_t hi = i + 1 < net::DatagramCounts::kBuckets ? net::DatagramCounts::kBucketLow[i + 1] - 1 : 0;
        std::string range = std::to_string(lo) + (hi == 0 ? "+" : hi > lo ? "-" + std::to_string(hi) : "");
        std::printf(" %s: %.0f%%/%.0f%%", range.c_str(), 100.0 * n / calls,
                    dgs > 0 ? 100.0 * get(a, "trainDatagrams" + std::to_string(i)) / dgs : 0.0);
    }
    std::printf("\n");
    for (const auto* side : {&a, &b}) {
        const double reads = get(*side, "readCalls");
        std::printf("  %s reads: %.0f calls (%.1f per MiB), %.1f datagrams per call, %.0f%% of datagrams joined "
                    "(%.1f per joined read)\n",
                    side == &a ? "sender" : "receiver", reads, reads / m,
                    reads > 0 ? get(*side, "readDatagrams") / reads : 0.0,
                    get(*side, "readDatagrams") > 0
                        ? 100.0 * get(*side, "joinedDatagrams") / get(*side, "readDatagrams")
                        : 0.0,
                    get(*side, "joinedReads") > 0 ? get(*side, "joinedDatagrams") / get(*side, "joinedReads") : 0.0);
        std::printf("  %s threads (wake-ups per MiB, CPU ms per MiB):", side == &a ? "sender" : "receiver");
        for (const auto& [k, v] : *side) {
            if (k.rfind("wake ", 0) != 0) continue;
            const std::string name = k.substr(5);
            const double cpu = get(*side, "cpu " + name);
            if (v / m < 0.5 && cpu * 1000 / m < 0.05) continue;  // idle threads
            std::printf(" %s %.1f/%.2f", name.c_str(), v / m, cpu * 1000 / m);
        }
        std::printf("\n");
    }
}

// Five rounds of one engine transfer with the offloads on, one with them
// forced off and one TCP copy; each figure's median, min and max, the
// ratios taken within a round. False when an engine transfer failed.
bool Measure(const fs::path& dir, int64_t mib, const std::string& label, int rounds) {
    const double gib = static_cast<double>(mib) / 1024.0;
    const bool lan = std::getenv("PALVO_BENCH_LAN") && std::atoi(std::getenv("PALVO_BENCH_LAN"));
    const int64_t piece = lan ? 64512 : 1200;
    const int64_t inFile = ((mib << 20) + piece - 1) / piece;
    std::vector<EngineRun> runs[2];
    std::vector<TcpFigures> tcp;
    bool ok = true;
    for (int r = 0; r < rounds; ++r) {
        for (int off = 0; off < 2; ++off) {
            EngineRun e = RunEngine(dir, off == 1);
            if (e.secs <= 0) {
                std::printf("%s, offloads %s, round %d: transfer failed after %" PRId64 " pieces, %" PRId64
                            " relayed\n",
                            label.c_str(), off ? "off" : "on", r + 1, e.sent, e.relayed);
                ok = false;
            }
            runs[off].push_back(e);
        }
        tcp.push_back(RunTcp(dir));
        std::fprintf(stderr, "%s round %d: engine %.1f / %.1f (offloads off) MiB/s, tcp %.1f MiB/s\n",
                     label.c_str(), r + 1, runs[0].back().secs > 0 ? static_cast<double>(mib) / runs[0].back().secs : 0,
                     runs[1].back().secs > 0 ? static_cast<double>(mib) / runs[1].back().secs : 0,
                     static_cast<double>(mib) / tcp.back().secs);
    }
    std::vector<double> tcpRate, tcpCpuA, tcpCpuB;
    for (const TcpFigures& t : tcp) {
        tcpRate.push_back(static_cast<double>(mib) / t.secs);
        tcpCpuA.push_back(t.cpuSend / gib);
        tcpCpuB.push_back(t.cpuRecv / gib);
    }
    std::printf("%s, file: %" PRId64 " MiB, pieces of %s bytes, %d rounds\n", label.c_str(), mib,
                lan ? "64,512" : "1,200", rounds);
    PrintSpread("tcp MiB/s", SpreadOf(tcpRate), "%.1f");
    PrintSpread("tcp CPU s/GiB sender", SpreadOf(tcpCpuA));
    PrintSpread("tcp CPU s/GiB receiver", SpreadOf(tcpCpuB));
    for (int off = 0; off < 2; ++off) {
        std::vector<double> rate, ratio, cpuA, cpuB, repeats, relayed;
        std::vector<std::pair<double, size_t>> byRate;
        for (size_t i = 0; i < runs[off].size(); ++i) {
            const EngineRun& e = runs[off][i];
            if (e.secs <= 0) continue;
            rate.push_back(static_cast<double>(mib) / e.secs);
            ratio.push_back(rate.back() / tcpRate[i]);
            cpuA.push_back(e.cpuA / gib);
            cpuB.push_back(e.cpuB / gib);
            repeats.push_back(100.0 * static_cast<double>(e.repeated) / static_cast<double>(inFile));
            relayed.push_back(static_cast<double>(e.relayed));
            byRate.emplace_back(rate.back(), i);
        }
        std::printf(" offloads %s (%zu of %d runs whole):\n", off ? "forced off" : "on", rate.size(), rounds);
        if (rate.empty()) continue;
        PrintSpread("engine MiB/s", SpreadOf(rate), "%.1f");
        PrintSpread("ratio engine/tcp (same round)", SpreadOf(ratio));
        PrintSpread("engine CPU s/GiB sender", SpreadOf(cpuA));
        PrintSpread("engine CPU s/GiB receiver", SpreadOf(cpuB));
        PrintSpread("repeated pieces %", SpreadOf(repeats), "%.1f");
        PrintSpread("relayed pieces", SpreadOf(relayed), "%.0f");
        std::sort(byRate.begin(), byRate.end());
        const EngineRun& median = runs[off][byRate[byRate.size() / 2].second];
        std::printf("  counts of the median run (%.1f MiB/s):\n", byRate[byRate.size() / 2].first);
        PrintCounts(median, mib);
    }
    std::fflush(stdout);
    return ok;
}

int main(int argc, char** argv) {
    if (const char* role = std::getenv("PALVO_BENCH_ROLE"); role && std::string(role).rfind("tcp-", 0) == 0)
        return RunTcpEnd(role, std::getenv("PALVO_BENCH_DIR"));
    if (const char* role = std::getenv("PALVO_BENCH_ROLE")) {
        int rc = RunPeer(role, std::getenv("PALVO_BENCH_DIR"));
        net::StopFileTransfer();
        platform::AppStop().Raise();
        platform::JoinAllThreads(std::chrono::seconds(10));
        std::fflush(nullptr);
        _exit(rc);
    }
    int64_t mib = argc > 1 ? std::atoll(argv[1]) : 1024;
    // PALVO_BENCH_BUSY=0 leaves out the second measurement; PALVO_BENCH_ROUNDS
    // sets the rounds of each (5).
    const int busy = std::getenv("PALVO_BENCH_BUSY") ? std::atoi(std::getenv("PALVO_BENCH_BUSY")) : 4;
    const int rounds = std::max(1, std::getenv("PALVO_BENCH_ROUNDS") ? std::atoi(std::getenv("PALVO_BENCH_ROUNDS")) : 5);
    fs::path dir = fs::temp_directory_path() / ("palvo-files-bench-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    MakeFile(dir / "big.bin", mib << 20);
    bool ok = Measure(dir, mib, "quiet", rounds);
    if (busy > 0) {
        BusyLoops loops(busy);
        ok = Measure(dir, mib, std::to_string(busy) + " busy loops beside", rounds) && ok;
    }
    fs::remove_all(dir);
    return ok ? 0 : 1;
}
