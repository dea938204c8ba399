// Two real engines find each other on a LAN without the servers: both log in
// through the test service, then every datagram to and from the service is
// dropped; their multicast announcements and hellos mark each other as LAN
// peers, and messages go both ways straight over the LAN.
//
// Runs inside private network namespaces (root only): the two peers on one
// bridge, and both peers on one host (same address, two ports). The test runs
// this binary twice more as the peers (the disabled test below); they report
// through files.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "main/core/lan_hello.h"
#include "model/globals.h"
#include "model/record_lists.h"
#include "net/engine.h"
#include "net/engine_runtime.h"
#include "net/engine_wiring.h"
#include "net/lan_discovery.h"
#include "net/msg_receiver.h"
#include "net/msg_sender.h"
#include "net/session_key.h"
#include "platform/clock.h"
#include "platform/message_queue.h"
#include "platform/thread.h"
#include "tests/net/two_process_fixture.h"
#include "util/session_globals.h"
#include "tests/support/test_lists.h"

namespace {

namespace fs = std::filesystem;
using two_process::Service;

constexpr int64_t kIdA = 7101, kIdB = 7102;
constexpr int kMessages = 6;
// Both processes know both keys in advance: each installs its own and puts the other's in its
// contact record.
const uint32_t kKeyA[4] = {101, 102, 103, 104};
const uint32_t kKeyB[4] = {201, 202, 203, 204};

// Builds the same bytes in both processes from sender and index, so the receiver can check a
// message without being sent a reference copy. Sizes run from 64 bytes for index 0 to 64 + 5 * 700
// = 3564 for index 5. The first byte is overwritten with the index, which tells the receiver which
// payload to rebuild.
std::vector<uint8_t> PayloadOf(int64_t from, int index) {
    std::vector<uint8_t> p(static_cast<size_t>(64 + index * 700));
    std::mt19937 rng(static_cast<uint32_t>(from * 31 + index));
    for (auto& b : p) b = static_cast<uint8_t>(rng());
    p[0] = static_cast<uint8_t>(index);
    return p;
}

// ---- One peer (in its own process) ----

struct LanPeer {
    bool isA = true;
    std::string bind;
    fs::path dir;
    // Filled by the window handler and read in Run without the mutex, unlike outcomes.
    std::vector<model::MessageRecord> received;
    std::map<uint32_t, bool> outcomes;
    // Guards outcomes, which the send observer writes while Run polls it.
    std::mutex mutex;

    int64_t Me() const { return isA ? kIdA : kIdB; }
    int64_t Other() const { return isA ? kIdB : kIdA; }
    std::string Role() const { return isA ? "a" : "b"; }

    // Fills in by hand what the session needs before the engine starts: identity, key, the other
    // peer as sole contact, and the server lists that SpawnPeer passed in the environment. The
    // contact gets no address here, so one found later comes from the LAN hello.
    void SetUpSession() {
        model::Session().g_n64UserID = Me();
        util::Process().g_strUserID = std::to_string(Me());
        const uint32_t* mine = isA ? kKeyA : kKeyB;
        for (int i = 0; i < 4; ++i) net::g_nSessionKey[i] = mine[i];
        model::Session().g_strSessionKey = net::FormatKeyText(mine);
        model::Session().g_strNickname = isA ? "lan a" : "lan b";
        model::ContactRecord c;
        c.m_n64ContactID = Other();
        const uint32_t* theirs = isA ? kKeyB : kKeyA;
        for (int i = 0; i < 4; ++i) c.m_anSessionKey[i] = theirs[i];
        std::lock_guard lock(model::g_csGlobal);
        model::TestLists().g_vecContacts.push_back(c);
        model::TestAddresses().g_vecPS = two_process::ParseList(std::getenv("PALVO_PEER_PS"));
        model::TestAddresses().g_vecHS = two_process::ParseList(std::getenv("PALVO_PEER_HS"));
        model::TestAddresses().g_vecMS = two_process::ParseList(std::getenv("PALVO_PEER_MS"));
        model::TestAddresses().g_vecRS = two_process::ParseList(std::getenv("PALVO_PEER_RS"));
    }

    // Window messages are handled while this loop runs, so waiting for them with a plain sleep
    // would not do.
    void Pump(std::chrono::milliseconds d) {
        auto end = std::chrono::steady_clock::now() + d;
        while (std::chrono::steady_clock::now() < end) {
            platform::RunPendingForTests();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // Handles window messages until done() holds or the time is up. The last check after the loop
    // catches a condition that came true during the final sleep.
    template <class Pred>
    bool PumpUntil(Pred done, std::chrono::seconds limit) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            platform::RunPendingForTests();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return done();
    }

    // Plays one peer from login to report. The exit codes tell where it stopped: 2 engine not
    // started, 3 no login, 4 servers not cut off in time, 5 discovery not started, 6 a send
    // refused. Not finding the other peer still returns 0 and shows in the result file.
    int Run() {
        SetUpSession();
        net::EngineSettings s;
        s.bindAddress = bind;
        s.upnpEnabled = false;
        s.localAddressOverride = bind;
        s.gateWaitMs = 60000;
        // Never destroyed: the engine's threads are not joined before the
        // process ends.
        net::EngineRuntime& rt = *new net::EngineRuntime;
        rt.Configure(s);
        rt.Rewire([&rt](net::EngineWiring& w) { net::WireMessages(rt, w); });
        bool ready = false, failed = false;
        // Does the main window's part: a presence message goes to OnLanPresence, and a received
        // hello goes to OnLanHelloReceived, which marks the contact as a LAN peer. The handler
        // refers to locals of Run, so it must not be called after Run returns.
        platform::HWND wnd = platform::RegisterWindow([&](platform::Message& m) {
            if (m.msg == platform::WM_READYFORLOGIN) ready = true;
            if (m.msg == platform::WM_MSGENGINEFAILED) failed = true;
            if (m.msg == platform::WM_PEERMESSAGE)
                if (auto r = m.Take<model::MessageRecord>()) received.push_back(*r);
            if (m.msg == platform::WM_LANPRESENCE)
                if (auto p = m.Take<net::LanPresence>()) net::OnLanPresence(rt, *p, 0);
            if (m.msg == platform::WM_LANHELLORECEIVED)
                if (auto h = m.Take<net::LanHelloPacket>()) {
                    mainwnd::AddressUpdateEffects fx;
                    mainwnd::OnLanHelloReceived(*h, false, fx);
                }
        });
        // Set before the engine starts, because ready and failed are learned only through this
        // window.
        platform::Windows().g_hMainWnd = wnd;
        rt.Rewire([&](net::EngineWiring& w) { w.sendObserver = [this](const net::TransferTask& t, int64_t, bool ok) {
            std::lock_guard lock(mutex);
            outcomes[t.m_nMsgID] = ok;
        }; });
        if (!net::OnStartMsgEngine(rt)) return 2;
        // The wait also ends early on a failure, so ready has to be checked again afterwards.
        if (!PumpUntil([&] { return ready || failed; }, std::chrono::seconds(30)) || !ready) return 3;
        rt.State().g_hMsgLoopEvent.Set();
        // The parent waits for this file from both peers before it cuts the servers off, since
        // logging in still needs them.
        two_process::WriteFile(dir / (Role() + ".ready"), "1\n");
        // The test now cuts the servers off.
        if (!two_process::WaitForFile(dir / "blocked", std::chrono::seconds(30))) return 4;
        // Started only after the cut, so that the peers find each other with the service already
        // out of reach.
        if (!net::StartLanDiscovery(rt)) return 5;

        // Found as a LAN peer: the contact's address is the other's LAN one.
        bool found = PumpUntil([&] { return model::GetContactCopy(Other()).m_bLan == 1; }, std::chrono::seconds(20));
        // Copied before the first send, so the report shows the address as discovery left it.
        model::ContactRecord peer = model::GetContactCopy(Other());
        std::vector<uint32_t> ids;
        if (found) {
            for (int i = 0; i < kMessages; ++i) {
                net::TransferTask t;
                auto p = PayloadOf(Me(), i);
                std::copy(p.begin(), p.end(), t.m_abyPayload.begin());
                t.m_nPayloadLen = static_cast<int32_t>(p.size());
                t.m_vecReceivers.push_back(model::GetContactCopy(Other()));
                if (!net::StartMsgSend(rt, t)) return 6;
                // The id is read after StartMsgSend returns; it is the key under which the
                // observer files the outcome.
                ids.push_back(t.m_nMsgID);
            }
            // The result of the wait is not needed: a message without an outcome lowers the
            // delivered count in the report.
            PumpUntil([&] {
                std::lock_guard lock(mutex);
                return outcomes.size() >= ids.size();
            }, std::chrono::seconds(40));
        }
        two_process::WriteFile(dir / (Role() + ".sent"), "1\n");
        // Neither peer may leave while the other is still sending, or the other's last messages
        // would go unanswered. The Pump that follows handles messages still waiting in the queue.
        two_process::WaitForFile(dir / ((isA ? "b" : "a") + std::string(".sent")), std::chrono::seconds(60));
        Pump(std::chrono::milliseconds(500));

        int delivered = 0;
        {
            std::lock_guard lock(mutex);
            // Looks the id up before reading it, so an id without an outcome counts as not
            // delivered.
            for (uint32_t id : ids) delivered += outcomes.count(id) && outcomes[id];
        }
        std::map<int, int> count;
        int intact = 0;
        for (const model::MessageRecord& m : received) {
            int i = m.m_abyPayload[0];
            auto p = PayloadOf(Other(), i);
            // Only the first copy of an index can count as intact. A repeated message still raises
            // received.size(), so the parent notices duplicates by that number.
            if (++count[i] == 1 && m.m_n64SenderID == Other() &&
                std::equal(p.begin(), p.end(), m.m_abyPayload.begin()))
                ++intact;
        }
        std::ostringstream out;
        // Ten fields separated by blanks; ReadResult reads them back by position, so both must
        // change together.
        out << found << " " << peer.m_strIP << " " << peer.m_nPort << " " << model::IsLanUser(Other()) << " "
            << model::IsLanUser(Me()) << " " << delivered << " " << received.size() << " " << intact << " "
            << net::g_socketMulticastLAN.m_nOwnIgnored.load() << " " << rt.State().g_nPortLocal.load() << "\n";
        two_process::WriteFile(dir / (Role() + ".result"), out.str());
        // The observer points at this LanPeer while the engine lives on until the process ends, so
        // it is taken out before Run returns.
        rt.Rewire([&](net::EngineWiring& w) { w.sendObserver = nullptr; });
        return 0;
    }
};

// The body of a peer process. It is disabled so that an ordinary run passes it by; SpawnPeer
// starts it by name, and without the role variable it skips itself.
TEST(LanPeer, DISABLED_Run) {
    const char* role = std::getenv("PALVO_LAN_ROLE");
    if (!role) GTEST_SKIP() << "runs only as a peer of LanNetns";
    LanPeer peer;
    peer.isA = std::string(role) == "a";
    peer.bind = std::getenv("PALVO_LAN_BIND");
    peer.dir = std::getenv("PALVO_LAN_DIR");
    int rc = peer.Run();
    // The stop signal goes first, then discovery ends, and the threads get ten seconds to finish.
    // Code 7 for threads that hang is used only if Run succeeded, so an earlier failure is not
    // hidden.
    platform::AppStop().Raise();
    net::StopLanDiscovery();
    if (!platform::JoinAllThreads(std::chrono::seconds(10)) && rc == 0) rc = 7;
    // _exit runs no destructors and flushes no streams, hence the flush by hand. The code reaches
    // the parent through WaitExit.
    std::fflush(nullptr);
    _exit(rc);
}

// ---- The namespaces ----

// A bridge with three hosts on 10.66.0.0/24: a (.2), b (.3), the service (.4).
class Bridge {
public:
    Bridge() {
        // The process id keeps names of parallel runs apart; five digits at most keep the
        // interface names within Linux's 15 characters.
        std::string t = std::to_string(getpid() % 100000);
        // The order matters: 0 is host a, 1 host b, 2 the service, 3 the namespace holding the
        // bridge. Exec and CutService take the same index.
        m_names = {"pl" + t + "a", "pl" + t + "b", "pl" + t + "s", "pl" + t + "br"};
        std::ostringstream sh;
        // The first failing command ends the script with an error, which ok() then reports.
        sh << "set -e\n";
        for (auto& n : m_names) sh << "ip netns add " << n << "; ip -n " << n << " link set lo up\n";
        sh << "ip -n " << m_names[3] << " link add br0 type bridge; ip -n " << m_names[3] << " link set br0 up\n";
        const char* addrs[3] = {"10.66.0.2/24", "10.66.0.3/24", "10.66.0.4/24"};
        // Each host gets a cable of two ends: one moves into the host's namespace and takes the
        // address, the other moves into the bridge's namespace and is joined to br0.
        for (int i = 0; i < 3; ++i) {
            std::string host = "e" + t + std::to_string(i), port = "p" + t + std::to_string(i);
            sh << "ip link add " << host << " type veth peer name " << port << "\n"
               << "ip link set " << host << " netns " << m_names[i] << "; ip link set " << port << " netns "
               << m_names[3] << "\n"
               << "ip -n " << m_names[3] << " link set " << port << " master br0 up\n"
               << "ip -n " << m_names[i] << " addr add " << addrs[i] << " dev " << host << "\n"
               << "ip -n " << m_names[i] << " link set " << host << " up\n";
        }
        m_ok = Sh(sh.str());
    }
    ~Bridge() {
        // Runs for all four names even if the setup broke off halfway; errors for names that don't
        // exist are thrown away. The interfaces go with their namespaces.
        for (auto& n : m_names) std::system(("ip netns del " + n + " >/dev/null 2>&1").c_str());
    }
    bool ok() const { return m_ok; }
    // The words to put before a command so that it runs inside that host's namespace.
    std::vector<std::string> Exec(int host) const { return {"ip", "netns", "exec", m_names[static_cast<size_t>(host)]}; }
    // Every datagram between the host and the service is dropped from now on.
    bool CutService(int host) {
        const std::string& n = m_names[static_cast<size_t>(host)];
        return Sh("set -e\nip netns exec " + n + " nft add table inet cut\n" + "ip netns exec " + n +
                  " nft add chain inet cut in '{ type filter hook input priority 0; }'\n" + "ip netns exec " + n +
                  " nft add rule inet cut in ip saddr 10.66.0.4 drop\n" + "ip netns exec " + n +
                  " nft add chain inet cut out '{ type filter hook output priority 0; }'\n" + "ip netns exec " + n +
                  " nft add rule inet cut out ip daddr 10.66.0.4 drop\n");
    }

private:
    // Runs the script through a temporary file, which spares quoting it for the shell, and returns
    // true only for exit status 0.
    static bool Sh(const std::string& script) {
        fs::path f = fs::temp_directory_path() / ("palvo-lan-" + std::to_string(getpid()) + ".sh");
        std::ofstream(f) << script;
        bool ok = std::system(("sh " + f.string() + " >/dev/null 2>&1").c_str()) == 0;
        fs::remove(f);
        return ok;
    }
    std::vector<std::string> m_names;
    bool m_ok = false;
};

bool Permitted() {
    return geteuid() == 0 && std::system("ip netns list >/dev/null 2>&1") == 0 &&
           std::system("command -v nft >/dev/null 2>&1") == 0;
}

// Starts this same binary again as a peer, with the prefix placing it in a namespace. The settings
// travel as environment variables, which survive the exec, and the child's process id is returned
// for WaitExit.
pid_t SpawnPeer(const std::string& role, const std::string& bind, const fs::path& dir, Service& svc,
                const std::vector<std::string>& prefix) {
    std::string exe = fs::read_symlink("/proc/self/exe");
    pid_t pid = fork();
    if (pid == 0) {
        // A data directory per role keeps the two peers from sharing stored files, even on one
        // host.
        fs::path data = dir / (role + "-data");
        fs::create_directories(data);
        setenv("XDG_DATA_HOME", data.c_str(), 1);
        setenv("PALVO_LAN_ROLE", role.c_str(), 1);
        setenv("PALVO_LAN_BIND", bind.c_str(), 1);
        setenv("PALVO_LAN_DIR", dir.c_str(), 1);
        for (const char* k : {"PS", "HS", "MS", "RS"})
            setenv((std::string("PALVO_PEER_") + k).c_str(), svc.Servers(k).c_str(), 1);
        std::vector<std::string> args = prefix;
        for (std::string a : {exe, std::string("--gtest_filter=LanPeer.DISABLED_Run"),
                              std::string("--gtest_also_run_disabled_tests")})
            args.push_back(a);
        std::vector<char*> argv;
        // The pointers lead into the strings of args, so args must not change from here on.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int devnull = open("/dev/null", O_WRONLY);
        // Hides the peer's test output; stderr stays visible.
        dup2(devnull, 1);
        execvp(argv[0], argv.data());
        // Reached only if execvp failed; the parent sees 127 as the exit code.
        _exit(127);
    }
    return pid;
}

// The zeros matter: if a peer ended without a result file they stay, and the checks for found and
// delivered fail.
struct PeerResult {
    int found = 0;
    std::string lanIp;
    int lanPort = 0, otherInLanList = 0, selfInLanList = 0, delivered = 0, received = 0, intact = 0;
    uint64_t ownIgnored = 0;
    int enginePort = 0;
};

PeerResult ReadResult(const fs::path& f) {
    PeerResult r;
    std::ifstream in(f);
    in >> r.found >> r.lanIp >> r.lanPort >> r.otherInLanList >> r.selfInLanList >> r.delivered >> r.received >>
        r.intact >> r.ownIgnored >> r.enginePort;
    return r;
}

// Both peers log in, the servers are cut off, and then they must find each
// other and talk. hostB: the namespace of peer b (0: the same host as a).
void RunScenario(Bridge& net, int hostB, const std::string& bindB) {
    Service svc(net.Exec(2), "10.66.0.4");
    ASSERT_TRUE(svc.ready());
    // The name includes hostB, so the two scenarios of one run use separate directories. Old
    // leftovers are removed, because a stale ready file would end a wait too early.
    fs::path dir = fs::temp_directory_path() / ("palvo-lan-" + std::to_string(getpid()) + "-" + std::to_string(hostB));
    fs::remove_all(dir);
    fs::create_directories(dir);
    pid_t a = SpawnPeer("a", "10.66.0.2", dir, svc, net.Exec(0));
    pid_t b = SpawnPeer("b", bindB, dir, svc, net.Exec(hostB));
    bool bothReady = two_process::WaitForFile(dir / "a.ready", std::chrono::seconds(40)) &&
                     two_process::WaitForFile(dir / "b.ready", std::chrono::seconds(40));
    EXPECT_TRUE(bothReady);
    ASSERT_TRUE(net.CutService(0));
    // With hostB 0 both peers live in the namespace that was just cut.
    if (hostB != 0) { ASSERT_TRUE(net.CutService(hostB)); }
    // Written only after the rules are in place; the peers start discovery and sending when they
    // see it.
    two_process::WriteFile(dir / "blocked", "1\n");
    EXPECT_EQ(two_process::WaitExit(a, std::chrono::seconds(120)), 0);
    EXPECT_EQ(two_process::WaitExit(b, std::chrono::seconds(60)), 0);

    PeerResult ra = ReadResult(dir / "a.result"), rb = ReadResult(dir / "b.result");
    // Each sees the other at its LAN address and engine port.
    EXPECT_EQ(ra.found, 1);
    EXPECT_EQ(rb.found, 1);
    EXPECT_EQ(ra.lanIp, bindB);
    // The port learned from the hello must be the one the other engine really uses. On one host
    // the addresses are equal, so the port alone tells the peers apart.
    EXPECT_EQ(ra.lanPort, rb.enginePort);
    EXPECT_EQ(rb.lanIp, "10.66.0.2");
    EXPECT_EQ(rb.lanPort, ra.enginePort);
    EXPECT_EQ(ra.otherInLanList, 1);
    EXPECT_EQ(rb.otherInLanList, 1);
    // Its own announcements came back and were not answered.
    EXPECT_EQ(ra.selfInLanList, 0);
    EXPECT_EQ(rb.selfInLanList, 0);
    EXPECT_GT(ra.ownIgnored, 0u);
    // With the servers cut off, every message went straight over the LAN.
    EXPECT_EQ(ra.delivered, kMessages);
    EXPECT_EQ(rb.delivered, kMessages);
    EXPECT_EQ(ra.intact, kMessages);
    EXPECT_EQ(rb.intact, kMessages);
    // Equal to the number sent, so nothing arrived twice.
    EXPECT_EQ(ra.received, kMessages);
    EXPECT_EQ(rb.received, kMessages);
    fs::remove_all(dir);
}

// Separate hosts: multicast and messages have to cross the bridge.
TEST(LanNetns, TwoClientsOnOneBridgeFindEachOtherAndChatWithoutServers) {
    if (!Permitted()) GTEST_SKIP() << "needs root, ip netns and nft";
    Bridge net;
    ASSERT_TRUE(net.ok());
    RunScenario(net, 1, "10.66.0.3");
}

TEST(LanNetns, TwoClientsOnOneHostFindEachOther) {
    if (!Permitted()) GTEST_SKIP() << "needs root, ip netns and nft";
    Bridge net;
    ASSERT_TRUE(net.ok());
    // Index 0 and the address of a put both peers in one namespace, where they differ by port
    // alone.
    RunScenario(net, 0, "10.66.0.2");
}

}  // namespace
