// Two real engines in two processes with separate data folders, talking
// through the local test service on loopback: messages of every size arrive
// once and intact, directly and through the MS server, and a message sent
// twice under one id is shown once.
//
// The same two peers also run inside private network namespaces (root only):
// through a router that drops 5% of the datagrams, and with one peer behind a
// masquerading NAT, where hole punching has to find the way in.
//
// The test runs this binary twice more as the two peers (the disabled test
// below, chosen by an environment variable); they report through files.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "model/globals.h"
#include "net/dispatch.h"
#include "net/engine_wiring.h"
#include "model/record_lists.h"
#include "net/engine.h"
#include "net/engine_runtime.h"
#include "net/link_detect.h"
#include "net/peer_io.h"
#include "net/msg_receiver.h"
#include "net/msg_sender.h"
#include "platform/clock.h"
#include "platform/message_queue.h"
#include "platform/thread.h"
#include "util/session_globals.h"
#include "tests/net/netns_topology.h"
#include "tests/support/test_lists.h"

namespace {

namespace fs = std::filesystem;

constexpr int64_t kSenderId = 7001;
constexpr int64_t kReceiverId = 7002;
// The position in this array matters: SizeOf maps message numbers onto it, so message 3 and
// message 12 both have 1200 bytes.
const int kSizes[] = {1, 64, 1199, 1200, 1201, 2400, 5000, 9839, 9840};
constexpr int kSizeCount = sizeof(kSizes) / sizeof(kSizes[0]);
// Messages: every size directly, every size through MS, and one sent twice.
constexpr int kMessages = 2 * kSizeCount + 1;

// The plan of one scenario: how many messages, and which go through MS.
struct Plan {
    // By default this is 2 * 9 + 1 = 19 messages, the last of which lies outside both blocks of
    // sizes.
    int count = kMessages;
    bool repeatLast = true;   // the last one goes twice under its id
    int relayEvery = 0;       // 0: the middle block of sizes through MS; n: every n-th
    int batch = kMessages;    // messages in flight at once
};

// Sender and receiver call this in separate processes with the same scenario name, which is how
// they agree on the count without talking. The braces fill Plan in declaration order, so a new
// field in the middle would shift these values. An unknown name gives the default plan.
Plan PlanOf(const std::string& scenario) {
    if (scenario == "loss") return {200, false, 2, 50};
    if (scenario == "nat") return {20, false, -1, 20};  // -1: the link mode found
    return {};
}

// Messages 0 to 8 and 9 to 17 run through the sizes once each, and from 18 on a message has 300
// bytes. Message 10, for example, takes kSizes[1], which is 64.
int SizeOf(int index) { return index < 2 * kSizeCount ? kSizes[index % kSizeCount] : 300; }

// The bytes depend on the index alone, so the receiver can rebuild what it should have got without
// being told. The standard fixes the output of mt19937 for a given seed, which keeps both
// processes in step.
std::vector<uint8_t> PayloadOf(int index) {
    int size = std::max(SizeOf(index), 64);  // an enciphered payload is at least 64 bytes
    std::vector<uint8_t> p(static_cast<size_t>(size));
    std::mt19937 rng(static_cast<uint32_t>(index) * 7919u + 1);
    for (auto& b : p) b = static_cast<uint8_t>(rng());
    // The receiver recognises a message by this byte. It holds a single byte's worth, so a plan
    // may have at most 256 messages; the largest here has 200.
    p[0] = static_cast<uint8_t>(index);
    return p;
}

// Runs the test service with free ports.
class Service {
public:
    // Forks the service with its standard output on a pipe and blocks until it prints a line
    // starting with "ready". Lines before that are read as name, protocol and address, and the UDP
    // ones are collected. If the pipe cannot be made, m_pid stays -1 and ready() stays false.
    explicit Service(std::vector<std::string> prefix = {}, std::string host = "127.0.0.1") {
        int out[2];
        if (pipe(out) != 0) return;
        m_pid = fork();
        if (m_pid == 0) {
            dup2(out[1], 1);
            close(out[0]);
            std::vector<std::string> args = prefix;
            for (const char* a : {"python3", PALVO_SOURCE_DIR "/tests/service/palvo_service.py", "--host"}) args.push_back(a);
            args.push_back(host);
            for (const char* a : {"--ps", "0,0", "--hs", "0", "--ms", "0", "--rs", "0", "--web", "0", "--files", "0",
                                  "--push", "0", "--control", "off"})
                args.push_back(a);
            // These pointers refer to the strings in args, so args must not change between here
            // and execvp.
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            // Reached only when execvp fails. A plain exit would run the exit handlers and flush
            // the buffers that the child inherited from the test process.
            _exit(127);
        }
        // The parent has to give up its copy of the write end. While it stays open, a service that
        // dies early would never cause an end of file, and the fgets loop would hang.
        close(out[1]);
        m_out = fdopen(out[0], "r");
        char line[256];
        while (fgets(line, sizeof(line), m_out)) {
            std::string l(line);
            if (l.rfind("ready", 0) == 0) {
                m_ready = true;
                break;
            }
            std::istringstream in(l);
            std::string name, proto, hostport;
            in >> name >> proto >> hostport;
            // Names are keyed by their first two letters in upper case. Servers that share those
            // letters are joined by commas into one list, which ParseList takes apart again in the
            // peer.
            for (auto& c : name) c = static_cast<char>(toupper(c));
            if (proto == "udp" || proto == "UDP")
                m_servers[name.substr(0, 2)] += (m_servers[name.substr(0, 2)].empty() ? "" : ",") + hostport;
        }
    }
    ~Service() {
        // The guard matters beyond tidiness: m_pid is -1 after a failed pipe or fork, and kill
        // with -1 signals every process the user may signal.
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_out) fclose(m_out);
    }
    bool ready() const { return m_ready; }
    // A kind that the service did not announce yields an empty text, which ParseList turns into an
    // empty list.
    std::string Servers(const std::string& kind) { return m_servers[kind]; }

private:
    pid_t m_pid = -1;
    FILE* m_out = nullptr;
    bool m_ready = false;
    std::map<std::string, std::string> m_servers;
};

// Splits "a:1,b:2" into the entries a with port 1 and b with port 2. The last colon separates the
// port, and each item must have one, since stoi throws on text that is not a number.
std::vector<model::ServerEntry> ParseList(const std::string& text) {
    std::vector<model::ServerEntry> v;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        auto colon = item.rfind(':');
        v.push_back({item.substr(0, colon), std::stoi(item.substr(colon + 1))});
    }
    return v;
}

bool WaitForFile(const fs::path& p, std::chrono::seconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (fs::exists(p)) return true;
        // Waiting must not stop the message queue: the receiver spends nearly the whole run in
        // this loop, and its window handler collects the arriving messages while pending ones are
        // run here.
        platform::RunPendingForTests();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void WriteFile(const fs::path& p, const std::string& text) {
    // Other processes poll for the final name and read as soon as it exists. Writing under a
    // temporary name and renaming within the same folder means they see the complete text or no
    // file. The temporary stream closes at the end of its statement, before the rename.
    fs::path tmp = p.string() + ".tmp";
    std::ofstream(tmp) << text;
    fs::rename(tmp, p);
}

// ---- One peer (in its own process) ----

struct Peer {
    // The engine under test: OnStartMsgEngine starts it on this runtime, and
    // everything below is wired and sent through it. Never destroyed: the
    // engine's threads are not joined before the process ends.
    net::EngineRuntime& rt = *new net::EngineRuntime;
    std::string role;
    std::string scenario;
    std::string bind = "127.0.0.1";
    fs::path dir;
    std::vector<model::MessageRecord> received;
    // Holds the latest outcome by message id, so a repeated message still takes one entry. The
    // send observer writes it while the sender's own thread reads it, hence the mutex.
    std::map<uint32_t, bool> outcomes;
    std::mutex mutex;

    // Sets up identity, server lists, settings and hooks first and starts the engine last, so that
    // nothing it reports is missed. The result becomes the process's exit code: 2 when the engine
    // does not start, 3 when it does not get ready, 4 when the receiver's address file does not
    // appear, 5 when a send is refused.
    int Run() {
        bool sender = role == "sender";
        model::Session().g_n64UserID = sender ? kSenderId : kReceiverId;
        util::Process().g_strUserID = std::to_string(model::Session().g_n64UserID);
        {
            std::lock_guard lock(model::g_csGlobal);
            // SpawnPeer sets these four variables. They must exist, because a null from getenv
            // cannot become a std::string.
            model::TestAddresses().g_vecPS = ParseList(std::getenv("PALVO_PEER_PS"));
            model::TestAddresses().g_vecHS = ParseList(std::getenv("PALVO_PEER_HS"));
            model::TestAddresses().g_vecMS = ParseList(std::getenv("PALVO_PEER_MS"));
            model::TestAddresses().g_vecRS = ParseList(std::getenv("PALVO_PEER_RS"));
        }
        net::EngineSettings s;
        s.bindAddress = bind;
        s.upnpEnabled = false;
        s.localAddressOverride = bind;
        s.gateWaitMs = 60000;
        rt.Configure(s);
        rt.Rewire([this](net::EngineWiring& w) { net::WireMessages(rt, w); });
        std::unique_ptr<netns_topology::Impairer> impairer;
        if (scenario == "loss") {
            // Fixed seeds make the disturbance repeatable, and different ones keep the two peers
            // from disturbing their traffic in the same pattern.
            uint32_t seed = role == "sender" ? 1101 : 2202;
            impairer = std::make_unique<netns_topology::Impairer>(rt.State(), seed, 3, 5);
            rt.Rewire([&](net::EngineWiring& w) { w.sendToPeer = [&impairer](const uint8_t* d, size_t n, const sockaddr_in& to) {
                return impairer->Send(d, n, to);
            }; });
        }
        bool ready = false, failed = false;
        // The handler keeps references to the two flags above, and runs when pending messages are
        // pumped: by the start loop below, by WaitForFile and by the receiver's closing loop.
        platform::HWND wnd = platform::RegisterWindow([&](platform::Message& m) {
            if (m.msg == platform::WM_READYFORLOGIN) ready = true;
            if (m.msg == platform::WM_MSGENGINEFAILED) failed = true;
            if (m.msg == platform::WM_PEERMESSAGE)
                if (auto r = m.Take<model::MessageRecord>()) received.push_back(*r);
        });
        platform::Windows().g_hMainWnd = wnd;
        rt.Rewire([&](net::EngineWiring& w) { w.sendObserver = [this](const net::TransferTask& t, int64_t, bool ok) {
            std::lock_guard lock(mutex);
            outcomes[t.m_nMsgID] = ok;
        }; });
        if (!net::OnStartMsgEngine(rt)) return 2;
        // Gives the engine at least 3000 * 5 ms = 15 s to report, and stops early on either
        // message. The pump inside is what lets the flags change at all.
        for (int i = 0; i < 3000 && !ready && !failed; ++i) {
            platform::RunPendingForTests();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (!ready) return 3;
        // Sixteen fields separated by blanks, in the order in which PeerRecord reads them: four
        // external address pairs, then the pairs of the PS, HS, MS and RS servers. An empty
        // address would shift the fields behind it, so this waits for the ready message.
        std::ostringstream addr;
        {
            std::lock_guard lock(model::g_csGlobal);
            addr << model::TestAddresses().g_strIPExternal << " " << model::TestAddresses().g_nPortExternal << " " << model::TestAddresses().g_strIPExternalHS << " "
                 << model::TestAddresses().g_nPortExternalHS << " " << model::TestAddresses().g_strIPExternalMS << " " << model::TestAddresses().g_nPortExternalMS << " "
                 << model::TestAddresses().g_strIPExternalRS << " " << model::TestAddresses().g_nPortExternalRS << " " << model::TestAddresses().g_strIPPS << " "
                 << model::TestAddresses().g_nPortPS << " " << model::TestAddresses().g_strIPHS << " " << model::TestAddresses().g_nPortHS << " " << model::TestAddresses().g_strIPMS
                 << " " << model::TestAddresses().g_nPortMS << " " << model::TestAddresses().g_strIPRS << " " << model::TestAddresses().g_nPortRS << "\n";
        }
        WriteFile(dir / (role + ".addr"), addr.str());
        rt.State().g_hMsgLoopEvent.Set();
        int rc = sender ? RunSender() : RunReceiver();
        // The loss hook refers to impairer, a local of this function, while the engine's threads
        // run on after the return. The hook must therefore go before impairer does.
        rt.Rewire([&](net::EngineWiring& w) { w.sendToPeer = nullptr; });
        return rc;
    }

    // Turns the other peer's address file into a contact that looks linked and just heard from.
    // The file must exist already, which the sender ensures by waiting for it first.
    model::ContactRecord PeerRecord(const std::string& other, int linkMode) {
        std::ifstream in(dir / (other + ".addr"));
        model::ContactRecord r;
        in >> r.m_strIP >> r.m_nPort >> r.m_strIPHS >> r.m_nPortHS >> r.m_strIPMS >> r.m_nPortMS >> r.m_strIPRS >>
            r.m_nPortRS >> r.m_strPSIP >> r.m_nPSPort >> r.m_strHSIP >> r.m_nHSPort >> r.m_strMSIP >> r.m_nMSPort >>
            r.m_strRSIP >> r.m_nRSPort;
        r.m_n64ContactID = other == "sender" ? kSenderId : kReceiverId;
        r.m_nLinkMode = linkMode;
        r.m_bLinked = 1;
        r.m_bOnline = 1;
        // A receiver outside the LAN has to pass a freshness check before a task accepts it, so
        // the record is stamped with the present time. RunSender builds a new one per message for
        // the planned roads.
        r.m_n64LastLiveTime = model::Now();
        model::SyncAddressTexts(r);
        return r;
    }

    // Finds the way to the receiver by link detection; writes what it found.
    model::ContactRecord Detect() {
        model::ContactRecord r = PeerRecord("receiver", 0);
        // PeerRecord marks the contact as linked. Clearing that makes a link in the result the
        // work of the detection and not of this setup.
        r.m_bLinked = 0;
        {
            std::lock_guard lock(model::g_csGlobal);
            // The detection is given just an id, and its finding is read back from the contact
            // with that id, so the record has to be in the shared list first.
            model::TestLists().g_vecContacts.push_back(r);
        }
        rt.Rewire([&](net::EngineWiring& w) { w.linkDetect = {.startHeartBeat = [] {}, .updateTransferAddresses = {}}; });
        std::atomic<bool> stop{false};
        // Called directly rather than on a thread of its own, so the search is over when it
        // returns. The stop flag stays false throughout, which lets it run its full course.
        net::LinkDetectReport rep = net::ThreadLinkDetect(rt, {net::LinkDetectParams::OneContact, kReceiverId}, stop);
        model::ContactRecord found = model::GetContactCopy(kReceiverId);
        std::ostringstream out;
        // Five numbers that the NAT test reads back in this order: linked, link mode, then the
        // counts it takes as direct, punched and relayed probes.
        out << found.m_bLinked << " " << found.m_nLinkMode << " " << rep.sent[0] << " " << rep.sent[1] << " "
            << rep.sent[2] << "\n";
        WriteFile(dir / "link.result", out.str());
        return found;
    }

    // Waits for outcomes of n different ids, good or bad, for at least 12000 * 10 ms = 120 s. The
    // lock is dropped before each sleep so that the observer can get in. On a time-out the callers
    // carry on, and the missing outcomes show up as -1 in the result file.
    bool WaitOutcomes(size_t n) {
        for (int k = 0; k < 12000; ++k) {
            {
                std::lock_guard lock(mutex);
                if (outcomes.size() >= n) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // Sends the plan's messages in index order, holding back at each batch border, then writes one
    // line per message. Since the receiver waits for that file, writing it also tells the other
    // process that sending is over.
    int RunSender() {
        if (!WaitForFile(dir / "receiver.addr", std::chrono::seconds(30))) return 4;
        const Plan plan = PlanOf(scenario);
        model::ContactRecord found;
        if (plan.relayEvery < 0) found = Detect();
        std::vector<uint32_t> ids;
        for (int i = 0; i < plan.count; ++i) {
            net::TransferTask t;
            auto p = PayloadOf(i);
            std::copy(p.begin(), p.end(), t.m_abyPayload.begin());
            t.m_nPayloadLen = static_cast<int32_t>(p.size());
            // A detected link is reused for the whole run. Otherwise the number passed on is the
            // link mode, 1 meaning through MS: with relayEvery 2, message 7 gives 7 % 2 = 1, while
            // with 0 the comparison is true for messages 9 to 17.
            if (plan.relayEvery < 0)
                t.m_vecReceivers.push_back(found);
            else
                t.m_vecReceivers.push_back(PeerRecord(
                    "receiver", plan.relayEvery ? i % plan.relayEvery : (i >= kSizeCount && i < 2 * kSizeCount)));
            if (!net::StartMsgSend(rt, t)) return 5;
            ids.push_back(t.m_nMsgID);
            // With a batch of 50 this stops after messages 49, 99, 149 and 199 until as many
            // outcomes as ids are in, which limits how much is under way at once.
            if ((i + 1) % plan.batch == 0) WaitOutcomes(ids.size());
            if (plan.repeatLast && i == plan.count - 1) {
                // The same message again, under the same id, once the first
                // copy is through.
                WaitOutcomes(ids.size());
                {
                    std::lock_guard lock(mutex);
                    // The first outcome has to be removed, or the final wait would find its full
                    // count at once and return before the repeat is finished. The id is not added
                    // to ids again, so the result still has one line for it.
                    outcomes.erase(t.m_nMsgID);
                }
                if (!net::StartMsgSend(rt, t)) return 5;
            }
        }
        WaitOutcomes(ids.size());
        std::ostringstream out;
        {
            std::lock_guard lock(mutex);
            for (size_t i = 0; i < ids.size(); ++i) {
                auto it = outcomes.find(ids[i]);
                // Writes 1 for delivered, 0 for reported as failed and -1 for no outcome in time,
                // so the test can tell a failed send from one that did not finish.
                out << i << " " << (it == outcomes.end() ? -1 : it->second ? 1 : 0) << "\n";
            }
        }
        WriteFile(dir / "sender.result", out.str());
        return 0;
    }

    // Collects until the sender's result appears, then checks what came in against payloads it
    // computes itself and writes index, count and intactness per message.
    int RunReceiver() {
        // Until the sender is through, then a little longer for late repeats.
        WaitForFile(dir / "sender.result", std::chrono::seconds(150));
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        while (std::chrono::steady_clock::now() < end) {
            platform::RunPendingForTests();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::map<int, int> count;
        std::map<int, bool> intact;
        for (const model::MessageRecord& m : received) {
            int i = m.m_abyPayload[0];
            auto p = PayloadOf(i);
            ++count[i];
            // Besides the sender and the message bytes, the rest of the payload area must be zero,
            // so remains of an earlier, longer message would show. When a message comes twice the
            // later copy decides here, but its count of 2 fails the test anyway.
            intact[i] = m.m_n64SenderID == kSenderId && std::equal(p.begin(), p.end(), m.m_abyPayload.begin()) &&
                        std::all_of(m.m_abyPayload.begin() + static_cast<long>(p.size()), m.m_abyPayload.end(),
                                    [](uint8_t b) { return b == 0; });
        }
        std::ostringstream out;
        // Runs over the plan and not over what arrived. A lost message therefore still gets a
        // line, with count 0 and intact 0, because looking up a missing key creates a zero.
        for (int i = 0; i < PlanOf(scenario).count; ++i) out << i << " " << count[i] << " " << (intact[i] ? 1 : 0) << "\n";
        WriteFile(dir / "receiver.result", out.str());
        return 0;
    }
};

// The namespace tests fill this by position, so scenario, bind and prefix must keep their order.
struct PeerSetup {
    std::string scenario = "messages";
    std::string bind = "127.0.0.1";
    std::vector<std::string> prefix;  // e.g. ip netns exec <name>
};

pid_t SpawnPeer(const std::string& role, const fs::path& dir, Service& svc, const PeerSetup& setup = {}) {
    // Resolved here because the link names whichever process reads it. Handed on unresolved behind
    // a prefix command, it could lead to that command's program instead of this test.
    std::string exe = fs::read_symlink("/proc/self/exe");
    pid_t pid = fork();
    if (pid == 0) {
        // A data folder per role keeps the two engines' files apart. The variables are set after
        // the fork, so the test process keeps its own environment.
        fs::path data = dir / (role + "-data");
        fs::create_directories(data);
        setenv("XDG_DATA_HOME", data.c_str(), 1);
        setenv("PALVO_PEER_ROLE", role.c_str(), 1);
        setenv("PALVO_PEER_SCENARIO", setup.scenario.c_str(), 1);
        setenv("PALVO_PEER_BIND", setup.bind.c_str(), 1);
        setenv("PALVO_PEER_DIR", dir.c_str(), 1);
        setenv("PALVO_PEER_PS", svc.Servers("PS").c_str(), 1);
        setenv("PALVO_PEER_HS", svc.Servers("HS").c_str(), 1);
        setenv("PALVO_PEER_MS", svc.Servers("MS").c_str(), 1);
        setenv("PALVO_PEER_RS", svc.Servers("RS").c_str(), 1);
        int devnull = open("/dev/null", O_WRONLY);
        // Silences the inner test run's ordinary output; standard error stays connected, so
        // messages written there remain visible.
        dup2(devnull, 1);
        std::vector<std::string> args = setup.prefix;
        // The filter narrows the new process to the peer test, and the second switch is needed
        // because GoogleTest skips names that start with DISABLED_ even when the filter matches
        // them.
        for (std::string a : {exe, std::string("--gtest_filter=TwoEnginesPeer.DISABLED_Run"),
                              std::string("--gtest_also_run_disabled_tests")})
            args.push_back(a);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// Returns the peer's exit code, 128 if a signal ended it, or -1 if it had to be killed at the
// limit. The second waitpid collects the killed process, so no zombie is left behind.
int WaitExit(pid_t pid, std::chrono::seconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

// Without the role variable this skips itself, so a run that includes disabled tests does not
// start an engine by accident. As a peer it ends the process directly, and the code given to _exit
// is what WaitExit sees.
TEST(TwoEnginesPeer, DISABLED_Run) {
    const char* role = std::getenv("PALVO_PEER_ROLE");
    if (!role) GTEST_SKIP() << "runs only as a peer of TwoEngines";
    Peer peer;
    peer.role = role;
    peer.dir = std::getenv("PALVO_PEER_DIR");
    if (const char* sc = std::getenv("PALVO_PEER_SCENARIO")) peer.scenario = sc;
    if (const char* b = std::getenv("PALVO_PEER_BIND")) peer.bind = b;
    int rc = peer.Run();
    // The program's exit path: every worker, the engine's receive loop too,
    // ends on the stop signal and is joined.
    platform::AppStop().Raise();
    // Threads that do not end in time give code 6, but only when the run itself went well, so an
    // earlier and more telling code survives.
    if (!platform::JoinAllThreads(std::chrono::seconds(10)) && rc == 0) rc = 6;
    // _exit does not flush the C streams, so output still buffered would be lost without this.
    std::fflush(nullptr);
    _exit(rc);
}

TEST(TwoEngines, MessagesArriveOnceIntactDirectAndThroughMs) {
    Service svc;
    ASSERT_TRUE(svc.ready());
    // The process id in the name keeps parallel runs apart, and the folder is emptied first
    // because a leftover address or result file would release a waiting peer too early.
    fs::path dir = fs::temp_directory_path() / ("palvo-two-engines-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    pid_t receiver = SpawnPeer("receiver", dir, svc);
    pid_t sender = SpawnPeer("sender", dir, svc);
    // The sender is awaited first because the receiver stays until the sender's result exists.
    // After that it needs little more than its closing 500 ms.
    EXPECT_EQ(WaitExit(sender, std::chrono::seconds(90)), 0);
    EXPECT_EQ(WaitExit(receiver, std::chrono::seconds(30)), 0);

    std::ifstream sent(dir / "sender.result");
    int index, delivered, count, intact, lines = 0;
    while (sent >> index >> delivered) {
        ++lines;
        EXPECT_EQ(delivered, 1) << "message " << index << " not acknowledged";
    }
    // The loop checks nothing when the file is missing or short, so the number of lines has to be
    // checked as well.
    EXPECT_EQ(lines, kMessages);
    std::ifstream got(dir / "receiver.result");
    lines = 0;
    while (got >> index >> count >> intact) {
        ++lines;
        EXPECT_EQ(count, 1) << "message " << index;
        EXPECT_EQ(intact, 1) << "message " << index;
    }
    EXPECT_EQ(lines, kMessages);
    fs::remove_all(dir);
}


// ---- In private network namespaces (root only) ----

namespace netns {

using netns_topology::Topology;

enum Host { C1 = 0, C2 = 1, SV = 2 };

using netns_topology::Permitted;

struct Results {
    std::vector<int> delivered;
    std::vector<std::pair<int, int>> received;  // count, intact
};

// The index in each line is read and dropped: both peers write their lines in message order, so
// the position in the vector is the message number. A missing file leaves its vector empty, which
// the size checks in the tests catch.
Results Read(const fs::path& dir) {
    Results r;
    std::ifstream sent(dir / "sender.result");
    int i, a, b;
    while (sent >> i >> a) r.delivered.push_back(a);
    std::ifstream got(dir / "receiver.result");
    while (got >> i >> a >> b) r.received.push_back({a, b});
    return r;
}

fs::path FreshDir(const std::string& name) {
    fs::path dir = fs::temp_directory_path() / ("palvo-" + name + "-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

TEST(TwoEnginesNetns, TwoHundredMessagesThroughLossDuplicationAndReorderingArriveOnceIntact) {
    if (!Permitted()) GTEST_SKIP() << "needs root, ip netns and nft";
    Topology net(false, 5);
    ASSERT_TRUE(net.ok()) << net.log();
    Service svc(net.Exec(SV), "198.18.0.2");
    ASSERT_TRUE(svc.ready());
    fs::path dir = FreshDir("netns-loss");
    pid_t receiver = SpawnPeer("receiver", dir, svc, {"loss", "198.18.2.2", net.Exec(C2)});
    pid_t sender = SpawnPeer("sender", dir, svc, {"loss", "10.77.1.2", net.Exec(C1)});
    EXPECT_EQ(WaitExit(sender, std::chrono::seconds(170)), 0);
    EXPECT_EQ(WaitExit(receiver, std::chrono::seconds(60)), 0);
    Results r = Read(dir);
    // These must be ASSERTs, since the loop below indexes both vectors up to 199.
    ASSERT_EQ(r.delivered.size(), 200u);
    ASSERT_EQ(r.received.size(), 200u);
    // Every message arrives once and whole. The sender stops after five
    // sends of a piece: a relayed one crosses the lossy router four times a
    // round trip, so about one run in fifty sees all five acknowledgements
    // of one message lost and reports it undelivered though it arrived (it
    // stays pending for a later resend, which the receiver's id filter
    // keeps from showing twice). More than two would be a fault, not luck.
    int undelivered = 0;
    for (size_t i = 0; i < 200; ++i) {
        EXPECT_EQ(r.received[i].first, 1) << "message " << i;
        EXPECT_EQ(r.received[i].second, 1) << "message " << i;
        EXPECT_NE(r.delivered[i], -1) << "message " << i << " has no outcome";
        if (r.delivered[i] == 0) ++undelivered;
    }
    EXPECT_LE(undelivered, 2);
    fs::remove_all(dir);
}

// The sender has to find the way itself here: the plan's relayEvery of -1 makes it run the link
// detection and use that link for its 20 messages.
TEST(TwoEnginesNetns, HolePunchingReachesAPeerBehindNat) {
    if (!Permitted()) GTEST_SKIP() << "needs root, ip netns and nft";
    Topology net(true, 0);
    ASSERT_TRUE(net.ok()) << net.log();
    Service svc(net.Exec(SV), "198.18.0.2");
    ASSERT_TRUE(svc.ready());
    fs::path dir = FreshDir("netns-nat");
    // The receiver sits behind the NAT; the public sender looks for it.
    pid_t receiver = SpawnPeer("receiver", dir, svc, {"nat", "10.77.1.2", net.Exec(C1)});
    pid_t sender = SpawnPeer("sender", dir, svc, {"nat", "198.18.2.2", net.Exec(C2)});
    EXPECT_EQ(WaitExit(sender, std::chrono::seconds(120)), 0);
    EXPECT_EQ(WaitExit(receiver, std::chrono::seconds(60)), 0);
    std::ifstream link(dir / "link.result");
    // If the file is missing the reads leave these values as they are, and linked at 0 then fails
    // the first check.
    int linked = 0, mode = -1, direct = 0, punched = 0, relayed = 0;
    link >> linked >> mode >> direct >> punched >> relayed;
    EXPECT_EQ(linked, 1);
    // The NAT drops the direct probes; the request through PS opens the way.
    EXPECT_GT(direct, 0);
    EXPECT_GT(punched, 0);
    // Mode 0 is the direct road, so the link found has to be the punched one and not a detour
    // through MS, which would be mode 1.
    EXPECT_EQ(mode, 0);
    Results r = Read(dir);
    ASSERT_EQ(r.received.size(), 20u);
    for (size_t i = 0; i < r.received.size(); ++i) {
        EXPECT_EQ(r.received[i].first, 1) << "message " << i;
        EXPECT_EQ(r.received[i].second, 1) << "message " << i;
        EXPECT_EQ(r.delivered[i], 1) << "message " << i;
    }
    fs::remove_all(dir);
}

}  // namespace netns

}  // namespace
