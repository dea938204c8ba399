// The engine against the local test service on loopback.
#include "net/engine.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "model/globals.h"
#include "net/engine_runtime.h"
#include "net/engine_wiring.h"
#include "net/file_road.h"
#include "net/heartbeat.h"
#include "net/port_mapper.h"
#include "net_fixture.h"
#include "platform/clock.h"
#include "platform/thread.h"
#include "util/peer_addr.h"
#include "util/session_globals.h"
#include "tests/support/test_lists.h"

namespace net {
namespace {

// Runs palvo_service.py with free ports; stops it at the end.
class Service {
public:
    explicit Service(const std::vector<std::string>& extra) {
        int out[2];
        if (pipe(out) != 0) return;
        m_pid = fork();
        if (m_pid == 0) {
            dup2(out[1], 1);
            close(out[0]);
            std::vector<std::string> args = {"python3", std::string(PALVO_SOURCE_DIR) + "/tests/service/palvo_service.py",
                                             "--ps", "0,0", "--hs", "0", "--ms", "0", "--rs", "0", "--web", "0",
                                             "--files", "0", "--push", "0", "--control", "off"};
            args.insert(args.end(), extra.begin(), extra.end());
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execvp("python3", argv.data());
            _exit(127);
        }
        close(out[1]);
        FILE* f = fdopen(out[0], "r");
        char line[256];
        while (fgets(line, sizeof(line), f)) {
            std::string l(line);
            if (l.rfind("ready", 0) == 0) { m_ready = true; break; }
            std::istringstream in(l);
            std::string name, proto, hostport;
            in >> name >> proto >> hostport;
            auto colon = hostport.rfind(':');
            if (proto == "udp" || proto == "UDP")
                m_ports[name].push_back(std::stoi(hostport.substr(colon + 1)));
        }
        m_out = f;
    }
    ~Service() {
        if (m_pid > 0) { kill(m_pid, SIGTERM); waitpid(m_pid, nullptr, 0); }
        if (m_out) fclose(m_out);
    }
    bool ready() const { return m_ready; }
    // The candidates of a kind ("PS", "HS", ...), in the order printed.
    std::vector<model::ServerEntry> List(const std::string& kind) {
        std::vector<model::ServerEntry> v;
        for (auto& [name, ports] : m_ports)
            if (name.rfind(kind, 0) == 0 || name.rfind(Lower(kind), 0) == 0)
                for (int p : ports) v.push_back({"127.0.0.1", p});
        return v;
    }

private:
    static std::string Lower(std::string s) { for (auto& c : s) c = static_cast<char>(tolower(c)); return s; }
    pid_t m_pid = -1;
    FILE* m_out = nullptr;
    bool m_ready = false;
    std::map<std::string, std::vector<int>> m_ports;
};

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        EngineSettings s;
        s.bindAddress = "127.0.0.1";
        s.upnpEnabled = false;
        s.localAddressOverride = "127.0.0.1";
        s.probeWaitMs = 300;  // keeps a silent server's cost short
        s.publicTestWaitMs = 1000;
        s.gateWaitMs = 5000;
        rt.Configure(s);
        platform::AppStop().ResetForTesting();
        std::lock_guard l(model::g_csGlobal);
        model::TestAddresses().g_bHasPublicAddress = 0;
        model::Session().g_n64UserID = 6001;
        util::Process().g_strUserID = "6001";
    }
    void TearDown() override {
        // Leave the receive loop the way the exit path does: the stop signal
        // alone wakes it, no datagram needed.
        platform::AppStop().Raise();
        for (int i = 0; i < 200 && IsMsgEngineRunning(rt); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(IsMsgEngineRunning(rt));
        // Join the finished engine thread, as the exit path does.
        platform::JoinAllThreads(std::chrono::seconds(5));
        platform::AppStop().ResetForTesting();
    }
    void UseServers(Service& svc) {
        std::lock_guard l(model::g_csGlobal);
        model::TestAddresses().g_vecPS = svc.List("PS");
        model::TestAddresses().g_vecHS = svc.List("HS");
        model::TestAddresses().g_vecMS = svc.List("MS");
        model::TestAddresses().g_vecRS = svc.List("RS");
    }
    // Starts the engine against the service and opens its receive loop,
    // which takes the wiring in force now.
    void OpenLoop(Service& svc) {
        UseServers(svc);
        // This start's own report: the gate opened before it would be
        // closed again as the engine takes its place.
        const size_t before = window.Count(platform::WM_READYFORLOGIN);
        ASSERT_TRUE(OnStartMsgEngine(rt));
        ASSERT_TRUE(window.WaitFor(platform::WM_READYFORLOGIN, std::chrono::seconds(10), before + 1));
        rt.State().g_hMsgLoopEvent.Set();
        ASSERT_TRUE(rt.State().g_hLinkDetectEvent.Wait(3000));
    }
    // One datagram to the engine's socket from the test's own.
    void ToEngine(const std::vector<uint8_t>& d) {
        const sockaddr_in to = util::SockAddrFromText("127.0.0.1", rt.State().g_nPortLocal.load());
        ASSERT_EQ(sendto(m_out, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to)),
                  static_cast<ssize_t>(d.size()));
    }
    // Outlives the engine thread: TearDown joins it.
    EngineRuntime rt;
    testing::RecordingWindow window;
    const int m_out = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ~EngineTest() override { close(m_out); }
};

std::vector<uint8_t> FilePiece(uint32_t piece) {
    std::vector<uint8_t> d(FileDataHeader::kSize + 300, 0);
    FileDataHeader h;
    h.piece = piece;
    h.length = 300;
    h.Write(d.data());
    return d;
}

TEST_F(EngineTest, ProbesAllKindsTestsPublicAddressAndPostsReady) {
    Service svc({});
    ASSERT_TRUE(svc.ready());
    UseServers(svc);
    ASSERT_EQ(model::TestAddresses().g_vecPS.size(), 2u);
    ASSERT_TRUE(OnStartMsgEngine(rt));
    EXPECT_EQ(OnStartMsgEngine(rt).error(), EngineStartError::AlreadyRunning);  // one engine at a time
    ASSERT_TRUE(window.WaitFor(platform::WM_READYFORLOGIN, std::chrono::seconds(10)));
    std::lock_guard l(model::g_csGlobal);
    EXPECT_EQ(model::TestAddresses().g_strIPExternal, "127.0.0.1");
    EXPECT_EQ(model::TestAddresses().g_nPortExternal, rt.State().g_nPortLocal.load());
    EXPECT_GE(rt.State().g_nPortLocal.load(), 5000);
    EXPECT_LE(rt.State().g_nPortLocal.load(), 10000);
    EXPECT_EQ(model::TestAddresses().g_nPortPS, model::TestAddresses().g_vecPS[0].m_nPort);
    EXPECT_EQ(model::TestAddresses().g_nPortRS, model::TestAddresses().g_vecRS[0].m_nPort);
    EXPECT_EQ(model::TestAddresses().g_nPortExternalRS, rt.State().g_nPortLocal.load());
    EXPECT_EQ(model::TestAddresses().g_bHasPublicAddress, 1);
    EXPECT_EQ(window.Count(platform::WM_MSGENGINEFAILED), 0u);
}

TEST_F(EngineTest, GateOpensIntoLoopWhichAnswersAndEndsOnTheStopSignal) {
    Service svc({});
    ASSERT_TRUE(svc.ready());
    UseServers(svc);
    ASSERT_TRUE(OnStartMsgEngine(rt));
    ASSERT_TRUE(window.WaitFor(platform::WM_READYFORLOGIN, std::chrono::seconds(10)));
    rt.State().g_hMsgLoopEvent.Set();
    ASSERT_TRUE(rt.State().g_hLinkDetectEvent.Wait(3000));
    // A direct link-detection packet is answered on the engine socket.
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    HeartbeatPacket p = InitHeartbeat();
    p.type = TYPE_LINKDETECTDIRECTLY;
    p.id = 7007;
    uint8_t d[HeartbeatPacket::kSize];
    p.Write(d);
    sockaddr_in to = util::SockAddrFromText("127.0.0.1", rt.State().g_nPortLocal.load());
    sendto(s, d, sizeof(d), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    timeval tv{3, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    uint8_t buf[64];
    ssize_t n = recv(s, buf, sizeof(buf), 0);
    close(s);
    ASSERT_EQ(n, 24);
    EXPECT_EQ(buf[0], TYPE_LINKDETECTDIRECTLYREPLY);
    EXPECT_EQ(GetI64(buf, 8), 6001);
    EXPECT_TRUE(window.WaitFor(platform::WM_HEARTBEATRECEIVED, std::chrono::seconds(3)));
    // TearDown ends the loop with the stop signal.
}

// The failure names the server kind that did not answer.
TEST_F(EngineTest, SilentKindFailsWithoutHanging) {
    struct Case {
        const char* kind; EngineStartError want;
    } cases[] = {
        {"ps", EngineStartError::NoPsServer},
        {"hs", EngineStartError::NoHsServer},
        {"ms", EngineStartError::NoMsServer},
        {"rs", EngineStartError::NoRsServer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        Service svc({"--silent", c.kind});
        ASSERT_TRUE(svc.ready());
        UseServers(svc);
        auto t0 = std::chrono::steady_clock::now();
        size_t before = window.Count(platform::WM_MSGENGINEFAILED);
        ASSERT_TRUE(OnStartMsgEngine(rt));
        ASSERT_TRUE(window.WaitFor(platform::WM_MSGENGINEFAILED, std::chrono::seconds(10), before + 1));
        EXPECT_EQ(window.Count(platform::WM_MSGENGINEFAILED), before + 1);
        EXPECT_EQ(window.LastWParam(platform::WM_MSGENGINEFAILED), static_cast<int64_t>(c.want))
            << to_string(c.want);
        for (int i = 0; i < 100 && IsMsgEngineRunning(rt); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_FALSE(IsMsgEngineRunning(rt));
        EXPECT_EQ(rt.State().g_skMsgEngine.load(), INVALID_SOCKET);
        // Two PS candidates, 4 tries of 300 ms each at most.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    }
    EXPECT_EQ(window.Count(platform::WM_READYFORLOGIN), 0u);
}

// No router answered in time (no discovery runs here): the socket is bound to
// the configured address by the system's choice of port, and an address that
// is not this machine's fails the start instead of binding every address.
TEST_F(EngineTest, WithoutAPortListTheConfiguredAddressIsBoundOrTheStartFails) {
    Service svc({});
    ASSERT_TRUE(svc.ready());
    UseServers(svc);
    EngineSettings s = rt.Settings();
    s.upnpEnabled = true;
    s.portListWaitMs = 50;

    s.bindAddress = "192.0.2.1";  // a documentation address, never assigned here
    rt.Configure(s);
    ASSERT_TRUE(OnStartMsgEngine(rt));
    ASSERT_TRUE(window.WaitFor(platform::WM_MSGENGINEFAILED, std::chrono::seconds(10)));
    EXPECT_EQ(window.LastWParam(platform::WM_MSGENGINEFAILED), static_cast<int64_t>(EngineStartError::BindFailed));
    for (int i = 0; i < 100 && IsMsgEngineRunning(rt); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(IsMsgEngineRunning(rt));
    EXPECT_EQ(window.Count(platform::WM_READYFORLOGIN), 0u);

    s.bindAddress = "127.0.0.1";
    rt.Configure(s);
    ASSERT_TRUE(OnStartMsgEngine(rt));
    ASSERT_TRUE(window.WaitFor(platform::WM_READYFORLOGIN, std::chrono::seconds(10)));
    sockaddr_in bound{};
    socklen_t len = sizeof(bound);
    ASSERT_EQ(getsockname(rt.State().g_skMsgEngine.load(), reinterpret_cast<sockaddr*>(&bound), &len), 0);
    EXPECT_EQ(ntohl(bound.sin_addr.s_addr), INADDR_LOOPBACK);
    std::lock_guard l(model::g_csGlobal);
    EXPECT_EQ(model::TestAddresses().g_nPortExternal, ntohs(bound.sin_port));
    EXPECT_EQ(rt.State().g_nPortLocal.load(), ntohs(bound.sin_port));
}

// A stop while the start-up waits for the router's port list (no router
// answers here) ends the engine at once, not after the 5 s wait.
TEST_F(EngineTest, AStopEndsTheWaitForTheRoutersPortList) {
    Service svc({});
    ASSERT_TRUE(svc.ready());
    UseServers(svc);
    EngineSettings s = rt.Settings();
    s.upnpEnabled = true;
    s.portListWaitMs = 5000;
    rt.Configure(s);
    const bool listWasIn = PortMapping().g_hPortListEvent.IsSet();
    PortMapping().g_hPortListEvent.Reset();
    {
        std::lock_guard l(model::g_csGlobal);
        model::TestAddresses().g_strIPLocal.clear();
    }
    ASSERT_TRUE(OnStartMsgEngine(rt));
    // The local address is the step before the wait for the list.
    auto localTaken = [] {
        std::lock_guard l(model::g_csGlobal);
        return !model::TestAddresses().g_strIPLocal.empty();
    };
    for (int i = 0; i < 10000 && !localTaken(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(localTaken());
    const auto t0 = std::chrono::steady_clock::now();
    OnStopMsgEngine(rt);
    for (int i = 0; i < 1000 && IsMsgEngineRunning(rt); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(IsMsgEngineRunning(rt));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
    EXPECT_EQ(window.Count(platform::WM_READYFORLOGIN), 0u);
    EXPECT_EQ(window.Count(platform::WM_MSGENGINEFAILED), 0u);
    if (listWasIn) PortMapping().g_hPortListEvent.Set();
}

TEST_F(EngineTest, StopAtTheGateEndsQuietly) {
    Service svc({});
    ASSERT_TRUE(svc.ready());
    UseServers(svc);
    ASSERT_TRUE(OnStartMsgEngine(rt));
    ASSERT_TRUE(window.WaitFor(platform::WM_READYFORLOGIN, std::chrono::seconds(10)));
    OnStopMsgEngine(rt);
    for (int i = 0; i < 200 && IsMsgEngineRunning(rt); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(IsMsgEngineRunning(rt));
    EXPECT_EQ(rt.State().g_bStopMsgEngine.load(), 0);
    EXPECT_FALSE(rt.State().g_hMsgLoopEvent.IsSet());
    EXPECT_EQ(window.Count(platform::WM_MSGENGINEFAILED), 0u);
}

// The login page cancels while the engine waits at the gate, and stops it
// once more when the ready report it no longer wants arrives: the next
// start still gets an engine of its own that waits at its gate and enters
// its loop once the gate opens.
TEST_F(EngineTest, AStopThatCameTwiceLeavesNothingForTheNextStart) {
    Service svc({});
    ASSERT_TRUE(svc.ready());
    UseServers(svc);
    ASSERT_TRUE(OnStartMsgEngine(rt));
    ASSERT_TRUE(window.WaitFor(platform::WM_READYFORLOGIN, std::chrono::seconds(10)));
    const uint32_t first = static_cast<uint32_t>(window.LastWParam(platform::WM_READYFORLOGIN));
    OnStopMsgEngine(rt);
    for (int i = 0; i < 200 && IsMsgEngineRunning(rt); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(IsMsgEngineRunning(rt));
    OnStopMsgEngine(rt);
    EXPECT_FALSE(IsCurrentEngineReport(rt, first));

    ASSERT_TRUE(OnStartMsgEngine(rt));
    ASSERT_TRUE(window.WaitFor(platform::WM_READYFORLOGIN, std::chrono::seconds(10), 2));
    const uint32_t second = static_cast<uint32_t>(window.LastWParam(platform::WM_READYFORLOGIN));
    EXPECT_NE(second, first);
    EXPECT_TRUE(IsCurrentEngineReport(rt, second));
    EXPECT_FALSE(IsCurrentEngineReport(rt, first));
    // It waits at its gate: the stop before it does not let it through.
    EXPECT_FALSE(rt.State().g_hLinkDetectEvent.Wait(300));
    EXPECT_TRUE(IsMsgEngineRunning(rt));
    rt.State().g_hMsgLoopEvent.Set();
    EXPECT_TRUE(rt.State().g_hLinkDetectEvent.Wait(3000));
    EXPECT_TRUE(IsMsgEngineRunning(rt));
    EXPECT_EQ(window.Count(platform::WM_MSGENGINEFAILED), 0u);
}

// Cancelled while it still learns its addresses (an RS server that never
// answers), then started again at once: the stop cuts the start-up short
// without a report, the new start is not refused but waits for it, and the
// new engine alone reports ready and enters its loop.
TEST_F(EngineTest, AStartWhileAStoppedEngineStillStartsWaitsForIt) {
    Service silent({"--silent", "rs"});
    Service svc({});
    ASSERT_TRUE(silent.ready());
    ASSERT_TRUE(svc.ready());
    EngineSettings s = rt.Settings();
    s.probeWaitMs = 3000;  // a stop must not wait out the probes
    rt.Configure(s);
    UseServers(silent);
    {
        std::lock_guard l(model::g_csGlobal);
        model::TestAddresses().g_nPortMS = 0;
    }
    ASSERT_TRUE(OnStartMsgEngine(rt));
    // Once its MS server answered it waits for the RS server.
    const int ms = silent.List("MS")[0].m_nPort;
    for (int i = 0; i < 1000; ++i) {
        {
            std::lock_guard l(model::g_csGlobal);
            if (model::TestAddresses().g_nPortMS == ms) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const auto t0 = std::chrono::steady_clock::now();
    OnStopMsgEngine(rt);
    UseServers(svc);
    ASSERT_TRUE(OnStartMsgEngine(rt));
    ASSERT_TRUE(window.WaitFor(platform::WM_READYFORLOGIN, std::chrono::seconds(10)));
    // The stopped start-up ended at once: one probe of 3 s was not waited out.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2500));
    EXPECT_EQ(window.Count(platform::WM_READYFORLOGIN), 1u);
    EXPECT_TRUE(IsCurrentEngineReport(rt, static_cast<uint32_t>(window.LastWParam(platform::WM_READYFORLOGIN))));
    rt.State().g_hMsgLoopEvent.Set();
    EXPECT_TRUE(rt.State().g_hLinkDetectEvent.Wait(3000));
    EXPECT_EQ(window.Count(platform::WM_MSGENGINEFAILED), 0u);
    {
        std::lock_guard l(model::g_csGlobal);
        EXPECT_EQ(model::TestAddresses().g_nPortRS, svc.List("RS")[0].m_nPort);
    }
}

// A login that never opens the gate fails the engine under its own name,
// after the ready report it did not act on.
TEST_F(EngineTest, GateNeverOpenedIsNamed) {
    Service svc({});
    ASSERT_TRUE(svc.ready());
    UseServers(svc);
    EngineSettings s = rt.Settings();
    s.gateWaitMs = 100;
    rt.Configure(s);
    ASSERT_TRUE(OnStartMsgEngine(rt));
    ASSERT_TRUE(window.WaitFor(platform::WM_MSGENGINEFAILED, std::chrono::seconds(10)));
    EXPECT_EQ(window.Count(platform::WM_READYFORLOGIN), 1u);
    EXPECT_EQ(window.LastWParam(platform::WM_MSGENGINEFAILED), static_cast<int64_t>(EngineStartError::GateTimeout));
}

TEST_F(EngineTest, CandidateThatIsNoAddressIsPassedOver) {
    Service svc({});
    ASSERT_TRUE(svc.ready());
    std::vector<model::ServerEntry> list = {{"", 0}, {"0.0.0.0", 7000}, svc.List("PS").at(0)};
    int sock = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local = util::SockAddrFromText("127.0.0.1", 0);
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&local), sizeof(local)), 0);
    socklen_t len = sizeof(local);
    getsockname(sock, reinterpret_cast<sockaddr*>(&local), &len);
    std::string ip, myIp;
    int32_t port = 0, myPort = 0;
    EXPECT_TRUE(UdpRequestResponse(rt.Settings(), sock, list, ip, port, myIp, myPort));
    close(sock);
    EXPECT_EQ(ip, "127.0.0.1");
    EXPECT_EQ(port, list[2].m_nPort);
    EXPECT_EQ(myIp, "127.0.0.1");
    EXPECT_EQ(myPort, ntohs(local.sin_port));
}

// The loop takes what queued behind one datagram in reads of up to 16, and
// what a read handed to the file receiver goes on once, at the read's end:
// 40 pieces that queued while the loop was busy arrive whole, in order, with
// a few ends, never one per piece (the last read holds a partial batch).
TEST_F(EngineTest, PiecesQueuedBehindOneGoOnPerReadAndNoneIsLost) {
    Service svc({});
    ASSERT_TRUE(svc.ready());
    std::mutex m;
    std::condition_variable cv;
    std::vector<uint32_t> pieces;
    std::vector<size_t> ends;  // the pieces seen at each end
    bool holding = false, release = false;
    rt.Rewire([&](EngineWiring& w) {
        w.dispatch.onFileData = [&](const uint8_t* d, size_t n) {
            std::unique_lock l(m);
            pieces.push_back(FileDataHeader::Read(d, n)->piece);
            if (pieces.size() > 1) return;
            // The loop stays in the first piece while the rest queue.
            holding = true;
            cv.notify_all();
            cv.wait(l, [&] { return release; });
        };
        w.dispatch.onFileDataEnd = [&] {
            std::lock_guard l(m);
            ends.push_back(pieces.size());
            cv.notify_all();
        };
    });
    OpenLoop(svc);
    constexpr uint32_t kQueued = 40;
    ToEngine(FilePiece(0));
    {
        std::unique_lock l(m);
        ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(5), [&] { return holding; }));
    }
    for (uint32_t i = 1; i <= kQueued; ++i) ToEngine(FilePiece(i));
    std::unique_lock l(m);
    release = true;
    cv.notify_all();
    ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(5), [&] { return !ends.empty() && ends.back() == kQueued + 1; }))
        << pieces.size() << " pieces";
    std::vector<uint32_t> want(kQueued + 1);
    for (uint32_t i = 0; i <= kQueued; ++i) want[i] = i;
    EXPECT_EQ(pieces, want);
    EXPECT_EQ(ends.front(), 1u);
    // 40 in reads of 16: three ends after the first; a little room for a
    // datagram the system queued late.
    EXPECT_LE(ends.size(), 6u);
}

// An acknowledgement of a piece is taken on the engine thread and reaches
// the sending task in its slot: no file receiver runs in this process.
TEST_F(EngineTest, PieceAcknowledgementsReachTheSenderFromTheLoop) {
    Service svc({});
    ASSERT_TRUE(svc.ready());
    rt.Rewire([this](EngineWiring& w) { fileroad::WireFilePackets(rt, w.dispatch); });
    uint16_t slot = 0;
    std::shared_ptr<TransferTask> task;
    {
        std::lock_guard l(g_csSwp);
        ASSERT_TRUE(AllocTransferTask(slot, 1));
        TransferTask& t = *TaskAt(slot);
        t.m_bFile = 1;
        t.m_nCurID = 7;
        NewSendRun(t);
        t.m_pRun->m_bsUnacked.SetAll();
        fileroad::BeginLoopAnswers(t);
        task = TaskRef(slot);
    }
    OpenLoop(svc);
    auto ack = [&](uint32_t fileId, uint32_t piece, int32_t length) {
        std::vector<uint8_t> d(FileDataHeader::kSize, 0);
        FileDataHeader h;
        h.type = TYPE_FILEACK;
        h.slotA = 3;
        h.slotB = slot;
        h.fileId = fileId;
        h.piece = piece;
        h.length = length;
        h.Write(d.data());
        return d;
    };
    ToEngine(ack(6, 4, 1200));   // another file's: ignored
    ToEngine(ack(7, 5, 1200));
    ToEngine(ack(7, 6, -1));     // the receiver has the loop
    EXPECT_TRUE(task->m_pRun->m_hRetryEvent->Wait(5000));
    std::lock_guard l(g_csSwp);
    EXPECT_TRUE(fileroad::ReceiverHasLoop(*task));
    // The sender's next loop is not the one answered.
    fileroad::BeginLoopAnswers(*task);
    EXPECT_FALSE(fileroad::ReceiverHasLoop(*task));
    EXPECT_TRUE(task->m_pRun->m_bsUnacked.Test(4));
    EXPECT_FALSE(task->m_pRun->m_bsUnacked.Test(5));
    EXPECT_FALSE(task->m_pRun->m_bsUnacked.Test(6));
    EXPECT_EQ(task->m_pRun->m_n64AckedBytes.load(), 1200);
    SetCloseFlag(*task);
    task.reset();
    FreeAllTransferTasks();
}

// The loop waits in its read for at most 50 ms at a time: the stop signal
// ends it promptly both when the socket fell quiet just now (the loop is in
// its read) and while datagrams keep coming. Time is what is under test here:
// the bound is the read's time-out with room for a loaded machine.
TEST_F(EngineTest, StopEndsTheLoopPromptlyQuietOrBusy) {
    std::mutex m;
    std::condition_variable cv;
    size_t taken = 0;
    rt.Rewire([&](EngineWiring& w) {
        w.dispatch.onFileData = [&](const uint8_t*, size_t) {
            std::lock_guard l(m);
            ++taken;
            cv.notify_all();
        };
    });
    for (bool busy : {false, true}) {
        SCOPED_TRACE(busy ? "busy" : "quiet");
        Service svc({});
        ASSERT_TRUE(svc.ready());
        OpenLoop(svc);
        {
            std::lock_guard l(m);
            taken = 0;
        }
        const std::vector<uint8_t> piece = FilePiece(1);
        const sockaddr_in to = util::SockAddrFromText("127.0.0.1", rt.State().g_nPortLocal.load());
        std::atomic<bool> flooding{true};
        std::thread flood([&] {
            // Quiet: one piece, then the loop is back in its read.
            do (void)!sendto(m_out, piece.data(), piece.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
            while (busy && flooding.load());
        });
        bool seen;
        {
            std::unique_lock l(m);
            seen = cv.wait_for(l, std::chrono::seconds(5), [&] { return taken >= (busy ? 1000u : 1u); });
        }
        // Quiet: the piece was seen inside the read; a moment later the loop
        // waits in its next one, less than its time-out (time under test).
        if (!busy) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const auto t0 = std::chrono::steady_clock::now();
        platform::AppStop().Raise();
        // The stop's latency is what is measured: the loop's end is read at
        // a 1 ms grain (the engine signals no event of its own when it ends).
        while (IsMsgEngineRunning(rt) && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(5))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const auto took = std::chrono::steady_clock::now() - t0;
        flooding = false;
        flood.join();
        EXPECT_TRUE(seen);
        EXPECT_FALSE(IsMsgEngineRunning(rt));
        EXPECT_LT(took, std::chrono::milliseconds(1000));
        platform::JoinAllThreads(std::chrono::seconds(5));
        platform::AppStop().ResetForTesting();
        rt.State().g_hMsgLoopEvent.Reset();
        rt.State().g_hLinkDetectEvent.Reset();
    }
}

TEST(PickLocalPort, NeverRepeatsAndStaysInRange) {
    EngineState e;
    std::set<int32_t> seen;
    for (int i = 0; i < 300; ++i) {
        int32_t p = PickLocalPort(e);
        EXPECT_GE(p, 5000);
        EXPECT_LE(p, 10000);
        EXPECT_TRUE(seen.insert(p).second);
    }
}

// The runtime leaves its sockets open at its end (the program's lives as long
// as the program): a test's own closes them.
void CloseLoopbackSockets(EngineState& e) {
    for (std::atomic<int>* sk : {&e.g_skVideoPlayer, &e.g_skAudioPlayer, &e.g_skFileReceiver})
        if (int fd = sk->exchange(INVALID_SOCKET); fd >= 0) ::close(fd);
}

TEST(BindLoopbackSockets, SecondCallKeepsTheFirst) {
    EngineRuntime rt;
    ASSERT_TRUE(BindLoopbackSockets(rt));
    int v = rt.State().g_skVideoPlayer.load(), a = rt.State().g_skAudioPlayer.load(), f = rt.State().g_skFileReceiver.load();
    EXPECT_NE(rt.State().g_nPortVideoPlayer.load(), rt.State().g_nPortAudioPlayer.load());
    EXPECT_NE(rt.State().g_nPortFileReceiver.load(), rt.State().g_nPortAudioPlayer.load());
    EXPECT_FALSE(BindLoopbackSockets(rt));
    EXPECT_EQ(rt.State().g_skVideoPlayer.load(), v);
    EXPECT_EQ(rt.State().g_skAudioPlayer.load(), a);
    EXPECT_EQ(rt.State().g_skFileReceiver.load(), f);
    CloseLoopbackSockets(rt.State());
}

// Children the program starts (browser, web process) must not inherit these.
TEST(Openers, DescriptorsAreCloseOnExec) {
    EngineRuntime rt;
    BindLoopbackSockets(rt);
    platform::StopSignal stop;
    const int udp = OpenUdpSocket();
    const struct {
        const char* name;
        int fd;
    } cases[] = {
        {"udp socket", udp},
        {"video player socket", rt.State().g_skVideoPlayer.load()},
        {"audio player socket", rt.State().g_skAudioPlayer.load()},
        {"file receiver socket", rt.State().g_skFileReceiver.load()},
        {"stop signal", stop.WakeFd()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GE(c.fd, 0);
        int flags = ::fcntl(c.fd, F_GETFD);
        ASSERT_GE(flags, 0);
        EXPECT_TRUE(flags & FD_CLOEXEC);
    }
    ::close(udp);
    CloseLoopbackSockets(rt.State());
}

}  // namespace
}  // namespace net
