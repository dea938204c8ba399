// files_bench [MiB]: one file (default 1,024 MiB) from engine A to engine B
// through the local test service on loopback, then the same file over a
// plain loopback TCP connection, and the ratio of the two goodputs. Each end
// reports its CPU seconds per GiB and how much its resident memory grew.
// Then the same pair again with four processes spinning beside it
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
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <cinttypes>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>

#include "model/globals.h"
#include "net/engine.h"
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
    net::EngineSettings s;
    s.bindAddress = bind;
    s.upnpEnabled = false;
    s.localAddressOverride = bind;
    s.gateWaitMs = 60000;
    net::SetEngineSettings(s);
    net::Rewire(net::WireMessages);
    net::Rewire(net::WireFileTransfer);
    net::StartFileReceiver();
    bool ready = false, done = false, failed = false;
    platform::HWND wnd = platform::RegisterWindow([&](platform::Message& m) {
        if (m.msg == platform::WM_READYFORLOGIN) ready = true;
        if (m.msg == platform::WM_FILESENDPROGRESS && m.lParam == 100) done = true;
        if (m.msg == platform::WM_FILERECEIVED) done = true;
        if (m.msg == platform::WM_FILESENDFAILED || m.msg == platform::WM_FILERECVFAILED) failed = true;
    });
    platform::Windows().g_hMainWnd = wnd;
    if (!net::BindLoopbackSockets() || !net::OnStartMsgEngine()) return 2;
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
    net::Engine().g_hMsgLoopEvent.Set();
    // Without it a file that falls to the relay dies once the relay has
    // forgotten an end (180 s after its last probe).
    KeepServerLinksAliveLikeTheWindow();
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
        net::StartFilesSend(slot);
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
    while (!done && !failed && Now() - t0 < 1800) {
        pump(20);
        peak = std::max(peak, RssKiB());
    }
    double secs = Now() - t0;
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

// Four processes that only spin, beside the measured ones; killed by the
// destructor.
struct BusyLoops {
    explicit BusyLoops(int n) {
        for (int i = 0; i < n; ++i) {
            pid_t pid = fork();
            if (pid == 0) {
                volatile uint64_t x = 0;
                for (;;) x = x + 1;
            }
            m_pids.push_back(pid);
        }
    }
    ~BusyLoops() {
        for (pid_t p : m_pids) {
            kill(p, SIGKILL);
            waitpid(p, nullptr, 0);
        }
    }
    std::vector<pid_t> m_pids;
};

// One engine transfer and one TCP copy of dir/big.bin; prints both and the
// ratio. False when the engine's transfer failed.
bool MeasurePair(const fs::path& dir, int64_t mib, const char* label) {
    const double gib = static_cast<double>(mib) / 1024.0;
    const bool lan = std::getenv("PALVO_BENCH_LAN") && std::atoi(std::getenv("PALVO_BENCH_LAN"));
    std::vector<std::string> svcPrefix;
    if (const char* p = std::getenv("PALVO_BENCH_PREFIX_SERVICE")) {
        std::istringstream in(p);
        for (std::string w; in >> w;) svcPrefix.push_back(w);
    }
    std::string host = std::getenv("PALVO_BENCH_SERVICE_HOST") ? std::getenv("PALVO_BENCH_SERVICE_HOST") : "127.0.0.1";
    double engineSecs = -1, cpuA = 0, cpuB = 0;
    int64_t rssA = 0, rssB = 0, piecesSent = 0, piecesRepeated = 0, piecesRelayed = 0;
    for (const char* f : {"sender.result", "receiver.result", "sender.addr", "receiver.addr", "offer", "accepted"})
        fs::remove(dir / f);
    fs::remove_all(dir / "dst");
    {
        Service svc(svcPrefix, host);
        if (!svc.ready()) {
            std::fprintf(stderr, "test service did not start\n");
            return false;
        }
        pid_t b = Spawn("receiver", dir, &svc, "PALVO_BENCH_PREFIX_RECEIVER");
        pid_t a = Spawn("sender", dir, &svc, "PALVO_BENCH_PREFIX_SENDER");
        WaitExit(a, std::chrono::seconds(1900));
        WaitExit(b, std::chrono::seconds(60));
        double sa = -1, sb = -1;
        std::ifstream(dir / "sender.result") >> sa >> cpuA >> rssA >> piecesSent >> piecesRepeated >> piecesRelayed;
        std::ifstream(dir / "receiver.result") >> sb >> cpuB >> rssB;
        engineSecs = sa;
    }
    std::printf("%s, file: %" PRId64 " MiB, pieces of %s bytes\n", label, mib, lan ? "64,512" : "1,200");
    if (engineSecs <= 0) {
        std::printf("engine: transfer failed after %" PRId64 " pieces, %" PRId64 " of them relayed\n", piecesSent,
                    piecesRelayed);
        return false;
    }
    double engineMiBs = static_cast<double>(mib) / engineSecs;
    std::printf("engine: %.1f MiB/s (%.2f s), CPU s/GiB sender %.2f receiver %.2f, RSS growth sender %" PRId64
                " KiB receiver %" PRId64 " KiB\n",
                engineMiBs, engineSecs, cpuA / gib, cpuB / gib, rssA, rssB);
    const int64_t piece = lan ? 64512 : 1200;
    const int64_t inFile = ((mib << 20) + piece - 1) / piece;
    // Relayed pieces on a direct road: the low-rate rule judged it slow
    // (a lost control packet's wait counts), and the figure is the relay's.
    std::printf("pieces: %" PRId64 " sent for %" PRId64 " in the file, %" PRId64 " repeats (%.1f%%), %" PRId64
                " relayed\n",
                piecesSent, inFile, piecesRepeated,
                100.0 * static_cast<double>(piecesRepeated) / static_cast<double>(inFile), piecesRelayed);
    fs::remove_all(dir / "dst");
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
    double tcpMiBs = static_cast<double>(mib) / t.secs;
    std::printf("tcp:    %.1f MiB/s (%.2f s), CPU s/GiB sender %.2f receiver %.2f\n", tcpMiBs, t.secs,
                t.cpuSend / gib, t.cpuRecv / gib);
    std::printf("ratio engine/tcp: %.2f\n", engineMiBs / tcpMiBs);
    std::fflush(stdout);
    return true;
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
    // PALVO_BENCH_BUSY=0 leaves out the second measurement.
    const int busy = std::getenv("PALVO_BENCH_BUSY") ? std::atoi(std::getenv("PALVO_BENCH_BUSY")) : 4;
    fs::path dir = fs::temp_directory_path() / ("palvo-files-bench-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    MakeFile(dir / "big.bin", mib << 20);
    bool ok = MeasurePair(dir, mib, "quiet");
    if (ok && busy > 0) {
        BusyLoops loops(busy);
        ok = MeasurePair(dir, mib, (std::to_string(busy) + " busy loops beside").c_str());
    }
    fs::remove_all(dir);
    return ok ? 0 : 1;
}
