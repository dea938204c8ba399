// Files and folders between two real engines in two processes, through the
// local test service on loopback: the received tree is byte for byte the
// sent one, directly and through the RS server; a refused or cancelled
// transfer leaves nothing under a final name.
//
// The test runs this binary twice more as the two peers (the disabled test
// below, chosen by an environment variable); they report through files.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <cctype>
#include <cinttypes>
#include <memory>
#include <optional>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <iterator>
#include <map>
#include <mutex>
#include <set>

#include "model/globals.h"
#include "model/portraits.h"
#include "model/record_lists.h"
#include "net/engine.h"
#include "net/engine_runtime.h"
#include "net/engine_wiring.h"
#include "net/file_packets.h"
#include "net/file_transfer.h"
#include "net/keep_alive.h"
#include "net/user_routers.h"
#include "net/link_detect.h"
#include "net/msg_receiver.h"
#include "net/msg_sender.h"
#include "net/peer_io.h"
#include "platform/clock.h"
#include "platform/thread.h"
#include "tests/net/fat_mount.h"
#include "tests/net/netns_topology.h"
#include "tests/net/two_process_fixture.h"
#include "tests/net/window_count.h"
#include "util/md5.h"
#include "util/session_globals.h"
#include "tests/support/test_lists.h"

namespace {

using namespace two_process;

// The sender's result says every piece was acknowledged.
bool HugeFileAcknowledged(const fs::path& dir) {
    std::ifstream in(dir / "sender.result");
    for (std::string l; std::getline(in, l);)
        if (l == "sent100") return true;
    return false;
}

constexpr int64_t kSenderId = 7101;
constexpr int64_t kReceiverId = 7102;
constexpr int64_t kRouterId = 7103;
constexpr int64_t kCrowdId = 7190;  // the sender's crowd
constexpr int64_t kHeldId = 7104;   // a contact whose portrait the receiver holds
constexpr int64_t kOtherCrowdId = 7191;  // a crowd whose picture comes named in upper case

// The digest as a peer may write it, in upper-case digits.
std::string UpperDigest(int64_t id) {
    std::string s = util::Md5Hex(std::to_string(id));
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// ---- The trees the scenarios send ----

void Fill(const fs::path& p, int64_t size, uint32_t seed) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    std::mt19937 rng(seed);
    std::vector<char> buf(65536);
    for (int64_t left = size; left > 0;) {
        size_t n = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(buf.size())));
        for (size_t i = 0; i < n; ++i) buf[i] = static_cast<char>(rng());
        out.write(buf.data(), static_cast<std::streamsize>(n));
        left -= static_cast<int64_t>(n);
    }
}

// What each scenario sends: plain files (bare names) or one folder.
struct Scenario {
    const char* name;
    bool folder;
    int linkMode;       // 0 direct, 1 through the RS server
    int cancelAtPercent;  // the sender cancels once the receiver passed it (0: never)
    int lan = 0;          // the receiver counts as local: 64,512-byte pieces
    int killAtPercent = 0;  // the test kills the receiver once it passed it (0: never)
    int moveAtPercent = 0;  // the relayed road dies there and the sender learns a direct one
    bool lossy = false;     // through a router namespace with loss, both ends duplicating and reordering
    bool blocked = false;   // router namespace passing nothing between the clients: link detection picks RS
    int portrait = 0;       // the sender offers its portrait: 1 to a contact, 2 to a peer that does not know it,
                            // 3 to a contact after offers no real sender makes
    bool routers = false;   // a third client serves as user router; the RS stops relaying file data
    bool nat = false;       // both clients behind NATs that defeat hole punching, the router public,
                            // its address from the web service's list; texts follow the file
    int relayMemory = 0;    // seconds the servers know a client after its last probe (0: the service's own)
    int roadDelayMs = 0;    // through the router namespace, each end holding what it sends this long
};

const Scenario kScenarios[] = {
    {"files", false, 0, 0},
    {"folder", true, 0, 0},
    {"relay", false, 1, 0},
    {"cancel", false, 0, 30},
    {"huge", false, 0, 0, 1},
    {"diskfull", false, 0, 0},
    {"gone", false, 0, 0, 0, 30},
    {"moved", false, 1, 0, 0, 0, 30},
    {"lossy", false, 0, 0, 0, 0, 0, true},
    {"blocked", false, 0, 0, 0, 0, 0, false, true},
    {"portrait", false, 0, 0, 0, 0, 0, false, false, 1},
    {"strangerportrait", false, 0, 0, 0, 0, 0, false, false, 2},
    {"forgedportrait", false, 0, 0, 0, 0, 0, false, false, 3},
    {"routers", false, 1, 0, 0, 0, 0, false, false, 0, true},
    {"natrouters", false, 1, 0, 0, 0, 0, false, false, 0, true, true},
    {"longrelay", false, 1, 0, 0, 0, 0, false, false, 0, false, false, 8},
    {"farroad", false, 0, 0, 0, 0, 0, false, false, 0, false, false, 0, 150},
    {"emptyfolder", true, 0, 0},
    {"fat", false, 0, 0},
};

constexpr int64_t kHugeSize = (int64_t{4} << 30) + (1 << 20) + 3;

int64_t RssKiB() {
    std::ifstream in("/proc/self/status");
    for (std::string l; std::getline(in, l);)
        if (l.rfind("VmRSS:", 0) == 0) return std::stoll(l.substr(6));
    return 0;
}

const Scenario& ScenarioOf(const std::string& name) {
    for (const Scenario& s : kScenarios)
        if (name == s.name) return s;
    return kScenarios[0];
}

// Builds the source under dir/src and returns the paths to offer.
std::vector<std::string> MakeSource(const Scenario& sc, const fs::path& src) {
    fs::create_directories(src);
    if (std::string(sc.name) == "folder") {
        fs::path root = src / "相册 2026";
        for (int i = 0; i < 2500; ++i) Fill(root / "many" / ("f" + std::to_string(i) + ".bin"), 200 + i % 1500, i);
        Fill(root / "a" / "b" / "c" / "深层文件.txt", 5000, 1);
        Fill(root / "big.bin", 5 * 1024 * 1024 + 17, 2);  // travels alone, not merged
        Fill(root / "empty.txt", 0, 3);
        fs::create_directories(root / "空文件夹");
        fs::create_directories(root / "a" / "empty-inner");
        return {root.string()};
    }
    if (std::string(sc.name) == "emptyfolder") {
        fs::path root = src / "空的";
        fs::create_directories(root);
        return {root.string()};
    }
    if (std::string(sc.name) == "fat") {
        Fill(src / "one piece.bin", 1200, 16);
        Fill(src / "big.dat", 5 * 1024 * 1024 + 3, 17);  // travels alone, not merged
        Fill(src / "tiny", 1, 18);
        return {(src / "one piece.bin").string(), (src / "big.dat").string(), (src / "tiny").string()};
    }
    if (std::string(sc.name) == "routers" || std::string(sc.name) == "natrouters") {
        Fill(src / "routed.bin", 6 * 1000 * 1000 + 5, 14);
        return {(src / "routed.bin").string()};
    }
    if (std::string(sc.name) == "farroad") {
        Fill(src / "far.bin", 2 * 1000 * 1000 + 9, 16);
        return {(src / "far.bin").string()};
    }
    if (std::string(sc.name) == "lossy") {
        Fill(src / "lossy.bin", 3 * 1000 * 1000 + 11, 13);
        return {(src / "lossy.bin").string()};
    }
    if (std::string(sc.name) == "moved") {
        Fill(src / "moving.bin", 1000 * 1000 + 3, 12);
        return {(src / "moving.bin").string()};
    }
    if (std::string(sc.name) == "longrelay") {
        // At 20 ms a relayed piece, over twice as long as the relay's memory.
        Fill(src / "long.bin", 1000 * 1200 + 5, 15);
        return {(src / "long.bin").string()};
    }
    if (std::string(sc.name) == "relay" || std::string(sc.name) == "blocked") {
        Fill(src / "relayed.bin", 300 * 1000 + 7, 9);
        return {(src / "relayed.bin").string()};
    }
    if (std::string(sc.name) == "huge") {
        // Sparse, with marked blocks at the start, across the 4 GiB line and
        // at the end, so a size or offset cut to 32 bits shows.
        fs::path p = src / "huge.img";
        { std::ofstream(p, std::ios::binary); }
        fs::resize_file(p, static_cast<uintmax_t>(kHugeSize));
        std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
        for (int64_t at : {int64_t{0}, (int64_t{4} << 30) - 700, kHugeSize - 5000}) {
            std::string mark(5000, '\0');
            for (size_t i = 0; i < mark.size(); ++i) mark[i] = static_cast<char>('a' + (at + static_cast<int64_t>(i)) % 26);
            f.seekp(at);
            f.write(mark.data(), static_cast<std::streamsize>(mark.size()));
        }
        return {p.string()};
    }
    if (std::string(sc.name) == "diskfull") {
        Fill(src / "too big.bin", 3 * 1024 * 1024, 11);
        return {(src / "too big.bin").string()};
    }
    if (std::string(sc.name) == "cancel" || std::string(sc.name) == "gone") {
        Fill(src / "half.bin", 40 * 1024 * 1024, 10);
        return {(src / "half.bin").string()};
    }
    Fill(src / "one piece.bin", 1200, 4);
    Fill(src / "报告.pdf", 1000000, 5);
    Fill(src / "odd.dat", 78643201, 6);  // two loops, the last one byte
    Fill(src / "tiny", 1, 7);
    return {(src / "one piece.bin").string(), (src / "报告.pdf").string(), (src / "odd.dat").string(),
            (src / "tiny").string()};
}

// ---- One peer ----

struct Peer {
    // The engine under test: OnStartMsgEngine starts it on this runtime, and
    // everything below is wired and sent through it. Never destroyed: the
    // engine's threads are not joined before the process ends.
    net::EngineRuntime& rt = *new net::EngineRuntime;
    std::string role;
    Scenario sc = kScenarios[0];
    fs::path dir;
    std::vector<std::string> events;
    std::atomic<int> lastPercent{0};
    int64_t rss0 = 0, rssPeak = 0;

    void NoteRss() { rssPeak = std::max(rssPeak, RssKiB() - rss0); }
    // The long road's end of this peer, kept while the engine's threads send.
    std::unique_ptr<netns_topology::Delayer> delayer;
    window_count::WindowCount window;
    bool needRouters = false;
    size_t routersSeen = 0;
    std::vector<model::MessageRecord> texts;
    std::map<uint32_t, bool> textOutcomes;
    std::mutex textMutex;

    // A client that only serves as user router until the sender is through.
    int RunRouter() {
        for (Deadline d(*this, "the sender's end", 280); !d.Over() && !fs::exists(dir / "sender.result");) Pump(5);
        return 0;
    }

    // The receiver's side of the routers: the pool from the router's
    // address (the web service's list, in the window).
    void ServeRouters() {
        if (needRouters && sc.nat) {
            // The list the page fetched from the web service, once it is there.
            if (!fs::exists(dir / "routers.json")) return;
            needRouters = false;
            std::ifstream in(dir / "routers.json");
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
            int added = net::OnUserRoutersFetched(rt, text);
            events.push_back("fetched " + std::to_string(added));
        }
        if (needRouters) {
            needRouters = false;
            std::ifstream in(dir / "router.addr");
            std::string ip;
            int port = 0;
            in >> ip >> port;
            net::OnUserRoutersFetched(rt, "[{\"ip\":\"" + ip + "\",\"port\":" + std::to_string(port) + "}]");
        }
    }

    // The routers the sender holds for the receiver; a mark once it holds
    // one, the moment the test may take the RS road away.
    void NoteRouters(uint16_t slot) {
        {
            std::lock_guard lock(net::g_csSwp);
            net::TransferTask* t = net::TaskAt(slot);
            if (!t || t->m_vecReceivers.empty()) return;
            std::lock_guard rl(t->m_vecReceivers[0].m_csRouters);
            routersSeen = std::max(routersSeen, t->m_vecReceivers[0].m_vecRouters.size());
        }
        if (routersSeen > 0 && !fs::exists(dir / "sender.routers")) WriteFile(dir / "sender.routers", "1\n");
    }

    model::ContactRecord PeerRecord(const std::string& other) {
        std::ifstream in(dir / (other + ".addr"));
        model::ContactRecord r;
        in >> r.m_strIP >> r.m_nPort >> r.m_strIPHS >> r.m_nPortHS >> r.m_strIPMS >> r.m_nPortMS >> r.m_strIPRS >>
            r.m_nPortRS >> r.m_strPSIP >> r.m_nPSPort >> r.m_strHSIP >> r.m_nHSPort >> r.m_strMSIP >> r.m_nMSPort >>
            r.m_strRSIP >> r.m_nRSPort;
        r.m_n64ContactID = other == "sender" ? kSenderId : kReceiverId;
        r.m_nLinkMode = sc.linkMode;
        r.m_bLan = sc.lan;
        r.m_bLinked = 1;
        r.m_bOnline = 1;
        r.m_n64LastLiveTime = model::Now();
        model::SyncAddressTexts(r);
        return r;
    }

    void Pump(int ms) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            platform::RunPendingForTests();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // Finds the road to the receiver by link detection, as the window would.
    model::ContactRecord Detect() {
        model::ContactRecord r = PeerRecord("receiver");
        r.m_bLinked = 0;
        r.m_nLinkMode = 0;
        {
            std::lock_guard lock(model::g_csGlobal);
            model::TestLists().g_vecContacts.push_back(r);
        }
        rt.Rewire([&](net::EngineWiring& w) { w.linkDetect = {.startHeartBeat = [] {}, .updateTransferAddresses = [this](const model::ContactRecord& c) { net::UpdateTransferAddresses(rt, c); }}; });
        std::atomic<bool> stop{false};
        net::ThreadLinkDetect(rt, {net::LinkDetectParams::OneContact, kReceiverId}, stop);
        return model::GetContactCopy(kReceiverId);
    }

    bool Has(const std::string& e) { return std::find(events.begin(), events.end(), e) != events.end(); }

    // Waits for a hand-over file; a wait that runs out says so on stderr.
    bool Await(const char* name, int seconds) {
        if (WaitForFile(dir / name, std::chrono::seconds(seconds))) return true;
        std::fprintf(stderr, "%s: no %s after %d s\n", role.c_str(), name, seconds);
        return false;
    }

    // A deadline by the clock, not by a count of turns, which a busy machine
    // stretches; Over() says once what ran out.
    struct Deadline {
        Deadline(const Peer& p, const char* what, int seconds)
            : peer(p), what(what), limit(seconds), end(std::chrono::steady_clock::now() + std::chrono::seconds(seconds)) {}
        bool Over() {
            if (std::chrono::steady_clock::now() < end) return false;
            if (!told) std::fprintf(stderr, "%s: %s not in %d s\n", peer.role.c_str(), what, limit);
            told = true;
            return true;
        }
        const Peer& peer;
        const char* what;
        int limit;
        std::chrono::steady_clock::time_point end;
        bool told = false;
    };

    int Run() {
        bool sender = role == "sender";
        model::Session().g_n64UserID = sender ? kSenderId : role == "router" ? kRouterId : kReceiverId;
        util::Process().g_strUserID = std::to_string(model::Session().g_n64UserID);
        {
            std::lock_guard lock(model::g_csGlobal);
            model::TestAddresses().g_vecPS = ParseList(std::getenv("PALVO_PEER_PS"));
            model::TestAddresses().g_vecHS = ParseList(std::getenv("PALVO_PEER_HS"));
            model::TestAddresses().g_vecMS = ParseList(std::getenv("PALVO_PEER_MS"));
            model::TestAddresses().g_vecRS = ParseList(std::getenv("PALVO_PEER_RS"));
        }
        const char* bind = std::getenv("PALVO_PEER_BIND");
        net::EngineSettings s;
        s.bindAddress = bind ? bind : "127.0.0.1";
        s.upnpEnabled = false;
        s.localAddressOverride = s.bindAddress;
        s.gateWaitMs = 60000;
        rt.Configure(s);
        rt.Rewire([this](net::EngineWiring& w) { net::WireMessages(rt, w); });
        rt.Rewire([this](net::EngineWiring& w) { net::WireFileTransfer(rt, w); });
        net::StartFileReceiver(rt);
        std::unique_ptr<netns_topology::Impairer> impairer;
        if (sc.lossy) {
            impairer = std::make_unique<netns_topology::Impairer>(rt.State(), sender ? 3101 : 4202, 3, 5);
            rt.Rewire([&](net::EngineWiring& w) { w.sendToPeer = [&impairer](const uint8_t* d, size_t n, const sockaddr_in& to) {
                return impairer->Send(d, n, to);
            }; });
        }
        if (sc.roadDelayMs) {
            delayer = std::make_unique<netns_topology::Delayer>(rt.State(), sc.roadDelayMs);
            // The sender counts its pieces on their way as they leave and
            // the answers as they come in, before the engine sees them.
            rt.Rewire([&](net::EngineWiring& w) {
                w.sendToPeer = [this, sender](const uint8_t* d, size_t n, const sockaddr_in& to) {
                    if (sender) window.Sent(d, n);
                    return delayer->Send(d, n, to);
                };
                if (sender && w.dispatch.onFileData)
                    w.dispatch.onFileData = [this, inner = w.dispatch.onFileData](const uint8_t* d, size_t n) {
                        window.Arrived(d, n);
                        inner(d, n);
                    };
            });
        }
        net::FileTimings ft;
        ft.controlWaitMs = 1000;
        // The low-rate rule would measure this machine's load, not a road:
        // a busy first second sends the rest of a 40 MB file through the
        // relay at 20 ms a piece. It has its unit test.
        ft.relayOnLowRate = false;
        if (sc.moveAtPercent) ft.relayGapMs = 2;  // so the relayed half stays short
        if (sc.routers) {
            ft.relayGapMs = 5;  // the routers take over while the file is still under way
            rt.Rewire([this](net::EngineWiring& w) { net::WireUserRouters(rt, w); });
        }
        { auto s = rt.Settings(); s.file = ft; rt.Configure(s); }
        bool ready = false, failed = false;
        platform::HWND wnd = platform::RegisterWindow([&](platform::Message& m) {
            if (m.msg == platform::WM_READYFORLOGIN) ready = true;
            if (m.msg == platform::WM_MSGENGINEFAILED) failed = true;
            if (m.msg == platform::WM_FILESENDPROGRESS || m.msg == platform::WM_FILERECVPROGRESS) {
                lastPercent = static_cast<int>(m.lParam);
                if (m.lParam == 100) events.push_back(sender ? "sent100" : "recv100");
            }
            if (m.msg == platform::WM_FILESENDFAILED) events.push_back("sendfailed");
            if (m.msg == platform::WM_NEEDUSERROUTERS) needRouters = true;
            if (m.msg == platform::WM_NOTIFYSENDERUSERROUTERLINK)
                if (auto l = m.Take<net::UserRouterLink>()) net::OnUserRouterLink(rt, *l);
            if (m.msg == platform::WM_FILERECEIVED) events.push_back("received");
            if (m.msg == platform::WM_FOLDERRECEIVED) events.push_back("folderreceived");
            if (m.msg == platform::WM_MERGEDFILEFAILED) events.push_back("mergefailed");
            if (m.msg == platform::WM_FILERECVFAILED) events.push_back("recvfailed");
            if (m.msg == platform::WM_PEERMESSAGE)
                if (auto r = m.Take<model::MessageRecord>()) texts.push_back(*r);
        });
        rt.Rewire([&](net::EngineWiring& w) { w.sendObserver = [this](const net::TransferTask& t, int64_t, bool ok) {
            std::lock_guard lock(textMutex);
            textOutcomes[t.m_nMsgID] = ok;
        }; });
        platform::Windows().g_hMainWnd = wnd;
        if (!net::BindLoopbackSockets(rt)) return 2;
        if (!net::OnStartMsgEngine(rt)) return 2;
        for (Deadline d(*this, "the engine's start", 30); !d.Over() && !ready && !failed;) Pump(5);
        if (!ready) return 3;
        {
            model::EngineAddresses a = model::Addresses();
            std::ostringstream addr;
            addr << a.g_strIPExternal << " " << a.g_nPortExternal << " " << a.g_strIPExternalHS << " "
                 << a.g_nPortExternalHS << " " << a.g_strIPExternalMS << " " << a.g_nPortExternalMS << " "
                 << a.g_strIPExternalRS << " " << a.g_nPortExternalRS << " " << a.g_strIPPS << " " << a.g_nPortPS
                 << " " << a.g_strIPHS << " " << a.g_nPortHS << " " << a.g_strIPMS << " " << a.g_nPortMS << " "
                 << a.g_strIPRS << " " << a.g_nPortRS << "\n";
            WriteFile(dir / (role + ".addr"), addr.str());
        }
        rt.State().g_hMsgLoopEvent.Set();
        // A home router forgets a quiet binding after 30 s, and the servers'
        // relays then lose the peer at the address its contacts were given.
        KeepServerLinksAliveLikeTheWindow(rt);
        rss0 = RssKiB();
        if (sc.portrait) return sender ? RunPortraitSender() : RunPortraitReceiver();
        if (role == "router") return RunRouter();
        return sender ? RunSender() : RunReceiver();
    }

    // Portrait offers from a contact that no real sender makes, each never
    // followed by a piece: the receiver must keep nothing of them.
    void SendForgedPortraitOffers() {
        model::ContactRecord to = PeerRecord("receiver");
        net::FileControlPacket p;
        p.senderSlot = 7;
        p.senderId = kSenderId;
        p.size = 5000;
        p.name = "me.png";
        p.portrait = 1;
        using P = net::FileControlPacket;
        const std::function<void(uint8_t*)> forgeries[] = {
            // A 300-byte name, running over the flags and addresses, then the portrait flag.
            [](uint8_t* b) {
                std::memset(b + P::kNameOffset, 'n', 300);
                net::PutU32(b, P::kPortraitOffset, 1);
            },
            // A name that fills its whole field, with no end.
            [](uint8_t* b) { std::memset(b + P::kNameOffset, 'n', P::kNameSize); },
            // Relayed, with an answer address that is no address.
            [](uint8_t* b) {
                net::PutU32(b, P::kRelayedOffset, 1);
                net::PutText(b, P::kRsIpOffset, P::kIpSize, "no.such.host");
                net::PutU32(b, P::kRsPortOffset, 1);
            },
        };
        uint32_t id = 0x7F000000;
        for (const auto& forge : forgeries) {
            p.taskId = p.fileId = ++id;
            uint8_t b[P::kSize];
            if (!p.Write(b)) continue;
            forge(b);
            net::SendToPeer(rt, b, sizeof(b), to.m_strIP, to.m_nPort);
        }
    }

    // The portraits a sender offers, in order, each under the name it is
    // stored with, as the program keeps them.
    std::vector<fs::path> PortraitOffers() {
        const fs::path src = dir / "src";
        std::vector<fs::path> offers;
        auto offer = [&](const std::string& name, int64_t size, uint32_t seed) {
            Fill(src / name, size, seed);
            offers.push_back(src / name);
        };
        if (sc.portrait == 2) {
            // No portrait's name: refused, unanswered.
            offer("me.png", 7001, 22);
            offer(util::Md5Hex(std::to_string(kSenderId)), 70001, 21);
            // Its crowd's picture, sent with the news that we were accepted.
            offer(util::Md5Hex(std::to_string(kCrowdId)), 6001, 23);
            // A picture the receiver holds already: kept, answered as there.
            offer(util::Md5Hex(std::to_string(kHeldId)), 5001, 24);
            // A peer that writes the digest in upper case: stored in ours.
            offer(UpperDigest(kOtherCrowdId), 6501, 25);
        } else {
            offer(util::Md5Hex(std::to_string(kSenderId)), 70001, 21);
        }
        return offers;
    }

    int RunPortraitSender() {
        if (!Await("accepted", 30)) return 4;
        if (sc.portrait == 3) SendForgedPortraitOffers();
        model::ContactRecord to = PeerRecord("receiver");
        std::string result;
        for (const fs::path& me : PortraitOffers()) {
            std::atomic<int> ok{-1};
            platform::StartThread("portrait",
                                  [this, &ok, to, me] { ok = net::SendPortraitFile(rt, to, me.string()) ? 1 : 0; });
            for (Deadline d(*this, "the portrait's send", 60); !d.Over() && ok.load() < 0;) Pump(5);
            result += me.filename().string() + (ok.load() == 1 ? " portraitsent\n" : " portraitfailed\n");
        }
        WriteFile(dir / "sender.result", result);
        return 0;
    }

    int RunPortraitReceiver() {
        if (sc.portrait != 2) {
            model::ContactRecord r;
            r.m_n64ContactID = kSenderId;
            std::lock_guard lock(model::g_csGlobal);
            model::TestLists().g_vecContacts.push_back(r);
        } else {
            WriteFile(model::GetContactPortraitPath(kHeldId), "older");
        }
        WriteFile(dir / "accepted", "1\n");
        Await("sender.result", 120);
        Pump(200);
        std::ostringstream out;
        for (auto& e : events) out << e << "\n";
        const fs::path portrait = model::GetContactPortraitPath(kSenderId);
        out << "portrait " << portrait.string() << "\n";
        // The engine takes datagrams in order: the sent portrait is the last
        // word of this sender, so whatever else stands here stays for good.
        if (fs::exists(portrait.parent_path()))
            for (auto& e : fs::directory_iterator(portrait.parent_path()))
                out << "kept " << e.path().filename().string() << "\n";
        WriteFile(dir / "receiver.result", out.str());
        return 0;
    }

    int RunSender() {
        if (!Await("receiver.addr", 30)) return 4;
        std::vector<std::string> paths = MakeSource(sc, dir / "src");
        model::ContactRecord found;
        if (sc.blocked || sc.nat) found = Detect();
        uint16_t slot = 0;
        if (!net::AllocTransferTask(slot, 1)) return 5;
        int64_t total = 0;
        uint32_t taskId = 0;
        {
            std::lock_guard lock(net::g_csSwp);
            net::TransferTask& t = *net::TaskAt(slot);
            t.m_byType = 5;
            t.m_nSlot = slot;
            if (sc.folder) {
                t.m_strFolder = paths[0];
                int32_t count = 0;
                for (auto& e : fs::recursive_directory_iterator(paths[0]))
                    if (e.is_regular_file()) ++count, total += static_cast<int64_t>(e.file_size());
                t.m_nFileCount = count;
            } else {
                for (auto& p : paths)
                    if (!net::AddOfferFile(t, p)) return 6;
                total = t.m_n64TotalBytes.load();
            }
            t.m_vecReceivers.push_back(sc.blocked || sc.nat ? found : PeerRecord("receiver"));
            taskId = t.m_nMsgID;
        }
        WriteFile(dir / "offer", std::to_string(taskId) + " " + std::to_string(total) + " " +
                                     (sc.folder ? fs::path(paths[0]).filename().string() : std::string("-")) + "\n");
        if (!Await("accepted", 30)) return 7;
        const auto started = std::chrono::steady_clock::now();
        net::StartFilesSend(rt, slot);
        bool cancelled = false, moved = false;
        Deadline d(*this, "the transfer's end or failure", 240);
        for (int i = 0; !d.Over(); ++i) {
            Pump(5);
            if (i % 20 == 0) NoteRss();
            if (sc.routers && i % 20 == 0) NoteRouters(slot);
            if (sc.moveAtPercent && !moved && fs::exists(dir / "moved")) {
                // What link detection hands over once it found the new road.
                model::ContactRecord now = PeerRecord("receiver");
                now.m_nLinkMode = 0;
                net::UpdateTransferAddresses(rt, now);
                moved = true;
                events.push_back("moved");
                // Only now may the old road die: the test waits for this.
                WriteFile(dir / "sender.moved", "1\n");
            }
            if (Has("sent100") || Has("sendfailed")) break;
            if (!cancelled && fs::exists(dir / "receiver.failed")) {
                // The receiving window tells this side with a cancel message.
                net::CancelTransferSlot(slot);
                cancelled = true;
                Pump(500);
                break;
            }
            if (sc.cancelAtPercent && !cancelled && fs::exists(dir / "receiver.half")) {
                net::CancelTransferSlot(slot);
                cancelled = true;
                Pump(500);
                break;
            }
        }
        std::ostringstream out;
        for (auto& e : events) out << e << "\n";
        if (cancelled) out << "cancelled\n";
        if (sc.blocked || sc.nat) out << "linkmode " << found.m_bLinked << " " << found.m_nLinkMode << "\n";
        if (sc.routers) out << "routers " << routersSeen << "\n";
        if (sc.nat) out << "texts delivered " << SendTexts(found) << "\n";
        out << "seconds " << std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count()
            << "\n";
        out << "rss " << rssPeak << "\n";
        if (sc.roadDelayMs) out << "window " << window.Pieces() << " pieces, excess " << window.Excess() << "\n";
        WriteFile(dir / "sender.result", out.str());
        return 0;
    }

    // Texts after the file, to the receiver on the road link detection found.
    static std::vector<uint8_t> TextPayload(int i) {
        std::vector<uint8_t> p(static_cast<size_t>(200 + 1000 * i));
        std::mt19937 rng(static_cast<uint32_t>(i) * 31u + 5u);
        for (auto& b : p) b = static_cast<uint8_t>(rng());
        p[0] = static_cast<uint8_t>(i);
        return p;
    }
    static constexpr int kTexts = 3;

    int SendTexts(const model::ContactRecord& to) {
        std::vector<uint32_t> ids;
        for (int i = 0; i < kTexts; ++i) {
            net::TransferTask t;
            auto p = TextPayload(i);
            std::copy(p.begin(), p.end(), t.m_abyPayload.begin());
            t.m_nPayloadLen = static_cast<int32_t>(p.size());
            t.m_vecReceivers.push_back(to);
            if (!net::StartMsgSend(rt, t)) return 0;
            ids.push_back(t.m_nMsgID);
        }
        for (Deadline d(*this, "the texts' outcomes", 60); !d.Over();) {
            {
                std::lock_guard lock(textMutex);
                if (textOutcomes.size() >= ids.size()) break;
            }
            Pump(10);
        }
        std::lock_guard lock(textMutex);
        int delivered = 0;
        for (uint32_t id : ids) delivered += textOutcomes.count(id) && textOutcomes[id];
        return delivered;
    }

    // Each text once and intact.
    int IntactTexts() {
        int intact = 0;
        for (int i = 0; i < kTexts; ++i) {
            auto p = TextPayload(i);
            int copies = 0;
            bool same = false;
            for (const model::MessageRecord& m : texts) {
                if (m.m_abyPayload[0] != i) continue;
                ++copies;
                same = m.m_n64SenderID == kSenderId && std::equal(p.begin(), p.end(), m.m_abyPayload.begin());
            }
            intact += copies == 1 && same;
        }
        return intact;
    }

    int RunReceiver() {
        if (!Await("offer", 120)) return 4;
        uint32_t taskId = 0;
        int64_t total = 0;
        std::string root;
        {
            std::ifstream in(dir / "offer");
            in >> taskId >> total;
            in.get();
            std::getline(in, root);
        }
        fs::path into = dir / "dst";
        if (root != "-") into /= root;
        fs::create_directories(into);
        if (sc.routers) {
            // The sender as a contact: router links are pushed to it.
            if (!Await("sender.addr", 30)) return 4;
            std::lock_guard lock(model::g_csGlobal);
            model::TestLists().g_vecContacts.push_back(PeerRecord("sender"));
        }
        if (!net::RegisterReceivedFile(0xFFFF, kSenderId, taskId, into.string(), total, root != "-")) return 5;
        net::ReceivedFileRecord rec;
        if (!net::FindReceivedFile(kSenderId, taskId, rec)) return 6;
        WriteFile(dir / "accepted", "1\n");
        Deadline d(*this, "the transfer's end", 240);
        for (int i = 0; !d.Over(); ++i) {
            Pump(5);
            if (i % 20 == 0) NoteRss();
            if (sc.routers) ServeRouters();
            int halfAt = sc.cancelAtPercent ? sc.cancelAtPercent : sc.killAtPercent ? sc.killAtPercent : sc.moveAtPercent;
            if (halfAt && lastPercent >= halfAt && !fs::exists(dir / "receiver.half"))
                WriteFile(dir / "receiver.half", "1\n");
            // On the long road the last answers are still held back when the
            // file is whole: this end stays until the sender heard them.
            const bool staysForTheSender = sc.nat || sc.roadDelayMs;
            if (Has("received") && !staysForTheSender) break;
            if (Has("recvfailed")) {
                WriteFile(dir / "receiver.failed", "1\n");
                Await("sender.result", 30);
                break;
            }
            if (fs::exists(dir / "sender.result")) {
                // A file of gigabytes acknowledged whole may still be on its
                // way to the disk: its written end is the event to wait for.
                if (std::string_view(sc.name) == "huge" && HugeFileAcknowledged(dir)) continue;
                Pump(1000);  // the last notices may still be on their way
                break;
            }
            if (Has("folderreceived") && !staysForTheSender && net::GetSlotPendingWrites(rec.m_wSlot) == 0) break;
        }
        if (sc.cancelAtPercent) {
            // The sender stopped: the receiver's watchdog closes the slot.
            net::CancelTransferSlot(rec.m_wSlot);
            Pump(200);
        }
        std::ostringstream out;
        for (auto& e : events) out << e << "\n";
        if (sc.nat) out << "texts intact " << IntactTexts() << "\n";
        out << "rss " << rssPeak << "\n";
        WriteFile(dir / "receiver.result", out.str());
        return 0;
    }
};

// dir/dst as a 1 MiB tmpfs (root only).
bool MountSmallDisk(const fs::path& dst) {
    fs::create_directories(dst);
    std::string cmd = "mount -t tmpfs -o size=1m palvo-full '" + dst.string() + "' 2>/dev/null";
    return getuid() == 0 && std::system(cmd.c_str()) == 0;
}

pid_t SpawnPeer(const std::string& role, const fs::path& dir, Service& svc, const std::string& scenario,
                const std::string& bind = "127.0.0.1", std::vector<std::string> prefix = {}) {
    std::string exe = fs::read_symlink("/proc/self/exe");
    pid_t pid = fork();
    if (pid == 0) {
        fs::path data = dir / (role + "-data");
        fs::create_directories(data);
        setenv("XDG_DATA_HOME", data.c_str(), 1);
        setenv("PALVO_FILE_PEER_ROLE", role.c_str(), 1);
        setenv("PALVO_PEER_SCENARIO", scenario.c_str(), 1);
        setenv("PALVO_PEER_BIND", bind.c_str(), 1);
        setenv("PALVO_PEER_DIR", dir.c_str(), 1);
        setenv("PALVO_PEER_PS", svc.Servers("PS").c_str(), 1);
        setenv("PALVO_PEER_HS", svc.Servers("HS").c_str(), 1);
        setenv("PALVO_PEER_MS", svc.Servers("MS").c_str(), 1);
        setenv("PALVO_PEER_RS", svc.Servers("RS").c_str(), 1);
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        std::string filter = "--gtest_filter=FileTransferPeer.DISABLED_Run";
        std::string also = "--gtest_also_run_disabled_tests";
        std::vector<std::string> args = prefix;
        for (const std::string& a : {exe, filter, also}) args.push_back(a);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// Every regular file and folder below root, with sizes and contents.
std::map<std::string, std::string> Tree(const fs::path& root) {
    std::map<std::string, std::string> t;
    if (!fs::exists(root)) return t;
    for (auto& e : fs::recursive_directory_iterator(root)) {
        std::string rel = fs::relative(e.path(), root).generic_string();
        if (e.is_directory()) {
            t[rel + "/"] = "";
            continue;
        }
        std::ifstream in(e.path(), std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        t[rel] = s.str();
    }
    return t;
}

std::vector<std::string> Lines(const fs::path& p) {
    std::vector<std::string> v;
    std::ifstream in(p);
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    return all;
}

bool Contains(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

struct Outcome {
    fs::path dir;
    std::vector<std::string> sender, receiver;
    bool skipped = false;
    // natrouters: the core router's counters, and the stranger's datagrams.
    std::map<std::string, netns_topology::NatPairTopology::Figures> counted;
    int probesSent = -1;
    // fat: the receiver's folder, mounted until the test has looked at it.
    std::shared_ptr<fat_mount::FatMount> fat;
};

// Runs a command and returns what it printed (first line), or "" on failure.
std::string Output(const std::vector<std::string>& args) {
    std::string cmd;
    for (auto& a : args) cmd += "'" + a + "' ";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return "";
    std::string out;
    char buf[1024];
    while (fgets(buf, sizeof(buf), p)) out += buf;
    if (pclose(p) != 0) return "";
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The first two words of a peer's address file: its address as the servers see it.
std::pair<std::string, std::string> ExternalOf(const fs::path& addrFile) {
    std::ifstream in(addrFile);
    std::string ip, port;
    in >> ip >> port;
    return {ip, port};
}

// A and B behind NATs that defeat hole punching, the RS told to carry no
// file data once B's router link is out, C public and handed out by the web
// service as router; a stranger D tries C as an open relay meanwhile.
Outcome RunNatRouters() {
    using T = netns_topology::NatPairTopology;
    Outcome r;
    if (!netns_topology::Permitted()) {
        r.skipped = true;
        return r;
    }
    T net;
    EXPECT_TRUE(net.ok()) << net.log();
    if (!net.ok()) return r;
    const std::string a = T::kAddr[T::NA], b = T::kAddr[T::NB], c = T::kAddr[T::C];
    for (auto [name, match] : std::initializer_list<std::pair<const char*, std::string>>{
             {"a2c", "ip saddr " + a + " ip daddr " + c},
             {"c2b", "ip saddr " + c + " ip daddr " + b},
             {"a2b", "ip saddr " + a + " ip daddr " + b},
             {"b2a", "ip saddr " + b + " ip daddr " + a},
             {"d2c", "ip saddr 198.18.4.0/24 ip daddr " + c},
             {"c2d", "ip saddr " + c + " ip daddr 198.18.4.0/24"},
             {"c2bother", "ip saddr " + c + " ip daddr " + b + " udp dport 9"},
             // B's 24-byte subscriptions to C: the first and each renewal.
             {"b2csub", "ip saddr " + b + " ip daddr " + c + " udp length 32"}})
        EXPECT_TRUE(net.Count(name, match)) << name;
    Service svc(net.Exec(T::SV), T::kAddr[T::SV], {"--control", std::string(T::kAddr[T::SV]) + ":0"});
    EXPECT_TRUE(svc.ready());
    const std::string scenario = "natrouters";
    r.dir = fs::temp_directory_path() / ("palvo-files-" + scenario + "-" + std::to_string(getpid()));
    fs::remove_all(r.dir);
    fs::create_directories(r.dir);
    const std::string page = PALVO_SOURCE_DIR "/tests/net/user_routers_page.py";
    pid_t router = SpawnPeer("router", r.dir, svc, scenario, T::kAddr[T::C], net.Exec(T::C));
    EXPECT_TRUE(WaitForFile(r.dir / "router.addr", std::chrono::seconds(30)));
    pid_t receiver = SpawnPeer("receiver", r.dir, svc, scenario, T::kAddr[T::B], net.Exec(T::B));
    EXPECT_TRUE(WaitForFile(r.dir / "receiver.addr", std::chrono::seconds(30)));
    // Both pages log in with the addresses their engines found; B's page then
    // asks for routers, as it does on WM_NEEDUSERROUTERS.
    auto [cIp, cPort] = ExternalOf(r.dir / "router.addr");
    auto [bIp, bPort] = ExternalOf(r.dir / "receiver.addr");
    EXPECT_EQ(Output(Join(net.Exec(T::C), {"python3", page, "login", svc.Servers("WEB"), "20240001", "carolpw", cIp,
                                          cPort})),
              "ok");
    std::string list = Output(Join(net.Exec(T::B), {"python3", page, "fetch", svc.Servers("WEB"), "12345678901",
                                                    "bobpw", bIp, bPort}));
    EXPECT_NE(list.find("\"" + c + "\""), std::string::npos) << "the web service did not hand out C: " << list;
    WriteFile(r.dir / "routers.json", list + "\n");
    pid_t sender = SpawnPeer("sender", r.dir, svc, scenario, T::kAddr[T::A], net.Exec(T::A));
    // Once B's router link reached A the RS carries no more file data: the
    // rest can only come through C. (Taken away earlier, A would send into
    // the dead relay, and B, reached by nothing, would renew and push no
    // more.)
    EXPECT_TRUE(WaitForFile(r.dir / "sender.routers", std::chrono::seconds(90)));
    EXPECT_TRUE(svc.Control("relay-file-data rs off"));
    // While C relays for B, D tries it as a relay towards addresses that
    // never subscribed: its own second address and B's host on another port.
    std::string sent = Output(Join(net.Exec(T::D), {"python3", PALVO_SOURCE_DIR "/tests/net/open_relay_probe.py", cIp,
                                                    cPort, std::to_string(kReceiverId), "198.18.4.3:5555",
                                                    "198.18.4.2:40000", b + ":9"}));
    r.probesSent = sent.empty() ? -1 : std::stoi(sent);
    EXPECT_EQ(WaitExit(sender, std::chrono::seconds(280)), 0);
    EXPECT_EQ(WaitExit(router, std::chrono::seconds(30)), 0);
    EXPECT_EQ(WaitExit(receiver, std::chrono::seconds(60)), 0);
    r.sender = Lines(r.dir / "sender.result");
    r.receiver = Lines(r.dir / "receiver.result");
    for (const char* name : {"a2c", "c2b", "a2b", "b2a", "d2c", "c2d", "c2bother", "b2csub"})
        r.counted[name] = net.Counted(name);
    return r;
}

Outcome RunScenario(const std::string& scenario) {
    Outcome r;
    const Scenario& sc = ScenarioOf(scenario);
    std::optional<netns_topology::Topology> net;
    if (sc.lossy || sc.blocked || sc.roadDelayMs) {
        if (!netns_topology::Permitted()) {
            r.skipped = true;
            return r;
        }
        net.emplace(false, sc.lossy ? 5 : 0, sc.blocked);
        EXPECT_TRUE(net->ok()) << net->log();
    }
    using netns_topology::Topology;
    std::vector<std::string> switches{"--control", net ? "off" : "127.0.0.1:0"};
    if (sc.relayMemory) switches.insert(switches.end(), {"--endpoint-ttl", std::to_string(sc.relayMemory)});
    Service svc(net ? net->Exec(Topology::SV) : std::vector<std::string>{}, net ? "198.18.0.2" : "127.0.0.1",
                switches);
    EXPECT_TRUE(svc.ready());
    r.dir = fs::temp_directory_path() / ("palvo-files-" + scenario + "-" + std::to_string(getpid()));
    fs::remove_all(r.dir);
    fs::create_directories(r.dir);
    if (scenario == "diskfull" && !MountSmallDisk(r.dir / "dst")) {
        r.skipped = true;
        return r;
    }
    if (scenario == "fat") {
        r.fat = std::make_shared<fat_mount::FatMount>();
        if (!r.fat->Mount(r.dir / "fat.img", r.dir / "dst")) {
            r.skipped = true;
            return r;
        }
        // A file of the same name is there already and must stay.
        std::ofstream(r.dir / "dst" / "tiny") << "older";
    }
    pid_t router = sc.routers ? SpawnPeer("router", r.dir, svc, scenario, "127.0.0.3") : -1;
    if (sc.routers) { EXPECT_TRUE(WaitForFile(r.dir / "router.addr", std::chrono::seconds(30))); }
    // Each phase is told, so a run that hangs shows where.
    auto phase = [&](const char* what) { std::fprintf(stderr, "%s: %s\n", scenario.c_str(), what); };
    phase("service and router up");
    pid_t receiver = net ? SpawnPeer("receiver", r.dir, svc, scenario, "198.18.2.2", net->Exec(Topology::C2))
                         : SpawnPeer("receiver", r.dir, svc, scenario);
    pid_t sender = net ? SpawnPeer("sender", r.dir, svc, scenario, "10.77.1.2", net->Exec(Topology::C1))
                       : SpawnPeer("sender", r.dir, svc, scenario);
    if (ScenarioOf(scenario).killAtPercent) {
        // The receiving process dies half-way, with no word to its peer.
        EXPECT_TRUE(WaitForFile(r.dir / "receiver.half", std::chrono::seconds(120)));
        kill(receiver, SIGKILL);
        waitpid(receiver, nullptr, 0);
        receiver = -1;
    }
    if (ScenarioOf(scenario).moveAtPercent) {
        // Link detection hands the sender a direct road; once it took it the
        // relay stops forwarding, so only the rewritten road is left. Silencing
        // first would let a slow sender spend its retries on the dead relay.
        EXPECT_TRUE(WaitForFile(r.dir / "receiver.half", std::chrono::seconds(120)));
        WriteFile(r.dir / "moved", "1\n");
        EXPECT_TRUE(WaitForFile(r.dir / "sender.moved", std::chrono::seconds(120)));
        EXPECT_TRUE(svc.Control("silent rs on"));
    }
    if (sc.routers) {
        // Once the receiver's router reached the sender, the RS relays no
        // more file data: the rest can only come through the router.
        EXPECT_TRUE(WaitForFile(r.dir / "sender.routers", std::chrono::seconds(60)));
        EXPECT_TRUE(svc.Control("relay-file-data rs off"));
    }
    phase("waiting for the sender");
    EXPECT_EQ(WaitExit(sender, std::chrono::seconds(280)), 0);
    phase("sender ended; waiting for the router and the receiver");
    if (router > 0) { EXPECT_EQ(WaitExit(router, std::chrono::seconds(30)), 0); }
    if (receiver > 0) { EXPECT_EQ(WaitExit(receiver, std::chrono::seconds(60)), 0); }
    phase("peers ended; stopping the test service");
    r.sender = Lines(r.dir / "sender.result");
    r.receiver = Lines(r.dir / "receiver.result");
    return r;
}

}  // namespace

TEST(FileTransferPeer, DISABLED_Run) {
    const char* role = std::getenv("PALVO_FILE_PEER_ROLE");
    if (!role) GTEST_SKIP() << "runs only as a peer of FileTransfer";
    Peer peer;
    peer.role = role;
    peer.dir = std::getenv("PALVO_PEER_DIR");
    peer.sc = ScenarioOf(std::getenv("PALVO_PEER_SCENARIO"));
    int rc = peer.Run();
    net::StopFileTransfer();
    platform::AppStop().Raise();
    if (!platform::JoinAllThreads(std::chrono::seconds(10)) && rc == 0) rc = 8;
    std::fflush(nullptr);
    _exit(rc);
}

// Several files of the edge sizes (one piece, two loops with a one-byte
// tail, a Chinese name, a name without a dot), directly and through RS.
TEST(FileTransfer, FilesArriveIdenticalDirectAndThroughRs) {
    for (const char* scenario : {"files", "relay"}) {
        Outcome r = RunScenario(scenario);
        EXPECT_TRUE(Contains(r.sender, "sent100")) << scenario;
        EXPECT_FALSE(Contains(r.sender, "sendfailed")) << scenario;
        // Small files travel merged, so the end is a folder notice.
        EXPECT_TRUE(Contains(r.receiver, "received") || Contains(r.receiver, "folderreceived")) << scenario;
        auto sent = Tree(r.dir / "src"), got = Tree(r.dir / "dst");
        EXPECT_EQ(sent.size(), got.size()) << scenario;
        for (auto& [name, bytes] : sent) {
            ASSERT_TRUE(got.count(name)) << scenario << ": " << name << " missing";
            EXPECT_TRUE(got[name] == bytes) << scenario << ": " << name << " differs";
        }
        if (!HasFailure()) fs::remove_all(r.dir);
    }
}

// A folder of 2,500 small files (merged batches), nested and empty folders,
// an empty file and Chinese names arrives as the same tree.
TEST(FileTransfer, FolderTreeArrivesIdentical) {
    Outcome r = RunScenario("folder");
    EXPECT_TRUE(Contains(r.sender, "sent100"));
    EXPECT_TRUE(Contains(r.receiver, "folderreceived") || Contains(r.receiver, "received"));
    EXPECT_FALSE(Contains(r.receiver, "mergefailed"));
    auto sent = Tree(r.dir / "src"), got = Tree(r.dir / "dst");
    EXPECT_EQ(sent.size(), got.size());
    size_t differ = 0;
    for (auto& [name, bytes] : sent) {
        auto it = got.find(name);
        if (it == got.end() || it->second != bytes) {
            if (++differ < 5) ADD_FAILURE() << name << (it == got.end() ? " missing" : " differs");
        }
    }
    EXPECT_EQ(differ, 0u);
    if (!HasFailure()) fs::remove_all(r.dir);
}

bool SameBytes(const fs::path& a, const fs::path& b) {
    if (!fs::exists(b) || fs::file_size(a) != fs::file_size(b)) return false;
    std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
    std::vector<char> p(1 << 20), q(1 << 20);
    while (x && y) {
        x.read(p.data(), static_cast<std::streamsize>(p.size()));
        y.read(q.data(), static_cast<std::streamsize>(q.size()));
        if (x.gcount() != y.gcount() || !std::equal(p.begin(), p.begin() + x.gcount(), q.begin())) return false;
    }
    return true;
}

int64_t RssGrowth(const std::vector<std::string>& lines) {
    for (const std::string& l : lines)
        if (l.rfind("rss ", 0) == 0) return std::stoll(l.substr(4));
    return -1;
}

// ThreadSanitizer's shadow memory counts as resident: there the bound
// below would measure the tool, not the transfer.
#if defined(__SANITIZE_THREAD__)
constexpr bool kShadowMemory = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kShadowMemory = true;
#else
constexpr bool kShadowMemory = false;
#endif
#else
constexpr bool kShadowMemory = false;
#endif

// A file over 4 GiB (sparse at the source): 64-bit sizes and offsets end to
// end, and neither process keeps file data in memory.
TEST(FileTransfer, FileOverFourGibArrivesWholeWithoutGrowingMemory) {
    Outcome r = RunScenario("huge");
    EXPECT_TRUE(Contains(r.sender, "sent100"));
    EXPECT_TRUE(Contains(r.receiver, "received"));
    EXPECT_TRUE(SameBytes(r.dir / "src" / "huge.img", r.dir / "dst" / "huge.img"));
    for (auto* side : {&r.sender, &r.receiver}) {
        int64_t kib = RssGrowth(*side);
        EXPECT_GE(kib, 0);
        if (!kShadowMemory) { EXPECT_LT(kib, 16 * 1024) << "resident memory grew by " << kib << " KiB"; }
    }
    fs::remove_all(r.dir);
}

// An empty folder offered alone: the receiver is told it arrived (its
// window says "文件已接收"), and the sender's 100 comes after that.
TEST(FileTransfer, EmptyFolderCompletes) {
    Outcome r = RunScenario("emptyfolder");
    EXPECT_TRUE(Contains(r.sender, "sent100")) << Joined(r.sender);
    EXPECT_TRUE(Contains(r.receiver, "folderreceived") || Contains(r.receiver, "received")) << Joined(r.receiver);
    EXPECT_FALSE(Contains(r.receiver, "mergefailed")) << Joined(r.receiver);
    EXPECT_TRUE(fs::is_directory(r.dir / "dst" / "空的"));
    EXPECT_EQ(Tree(r.dir / "dst").size(), 1u);
    if (!HasFailure()) fs::remove_all(r.dir);
}

// Received into a FAT file system, which has no hard links: every file
// arrives (alone and merged), and the file already there under a sent name
// is kept, the received one numbered beside it.
TEST(FileTransfer, FilesArriveOnAFileSystemWithoutHardLinks) {
    Outcome r = RunScenario("fat");
    if (r.skipped) GTEST_SKIP() << "no FAT file system can be mounted here (mkfs.vfat, a loop device or fusefat, root)";
    EXPECT_TRUE(Contains(r.sender, "sent100")) << Joined(r.sender);
    EXPECT_FALSE(Contains(r.receiver, "recvfailed")) << Joined(r.receiver);
    EXPECT_FALSE(Contains(r.receiver, "mergefailed")) << Joined(r.receiver);
    EXPECT_TRUE(Contains(r.receiver, "received") || Contains(r.receiver, "folderreceived")) << Joined(r.receiver);
    auto got = Tree(r.dir / "dst");
    auto sent = Tree(r.dir / "src");
    EXPECT_TRUE(got["one piece.bin"] == sent["one piece.bin"]);
    EXPECT_TRUE(got["big.dat"] == sent["big.dat"]);
    EXPECT_EQ(got["tiny"], "older");
    EXPECT_TRUE(got["tiny(1)"] == sent["tiny"]);
    for (auto& [name, bytes] : got) EXPECT_TRUE(name.empty() || name[0] != '.') << name << " left behind";
    r.fat.reset();
    if (!HasFailure()) fs::remove_all(r.dir);
}

// The sender cancels half-way: no failure is reported to it, and the
// receiver keeps nothing, neither under the final name nor as a part file.
TEST(FileTransfer, CancelledHalfWayLeavesNothing) {
    Outcome r = RunScenario("cancel");
    EXPECT_TRUE(Contains(r.sender, "cancelled")) << Joined(r.sender) << "receiver:\n" << Joined(r.receiver);
    EXPECT_FALSE(Contains(r.sender, "sent100"));
    EXPECT_FALSE(Contains(r.receiver, "received"));
    EXPECT_TRUE(Tree(r.dir / "dst").empty()) << "something stayed behind";
    if (!HasFailure()) fs::remove_all(r.dir);
}

// The receiver's disk fills half-way: it reports the failure (the window
// then cancels on both sides), and keeps neither the file nor a part of it.
TEST(FileTransfer, FullDiskIsReportedAndLeavesNothing) {
    Outcome r = RunScenario("diskfull");
    if (r.skipped) GTEST_SKIP() << "needs root to mount a small tmpfs";
    EXPECT_TRUE(Contains(r.receiver, "recvfailed"));
    EXPECT_FALSE(Contains(r.receiver, "received"));
    EXPECT_TRUE(Contains(r.sender, "cancelled"));
    EXPECT_FALSE(Contains(r.sender, "sent100"));
    EXPECT_TRUE(Tree(r.dir / "dst").empty()) << "something stayed behind";
    std::system(("umount '" + (r.dir / "dst").string() + "'").c_str());
    if (!HasFailure()) fs::remove_all(r.dir);
}

// The receiving process is killed half-way: the sender is told the send
// failed (never that it succeeded), and no file stands under the final name.
TEST(FileTransfer, ReceiverGoneHalfWayIsAFailure) {
    Outcome r = RunScenario("gone");
    EXPECT_TRUE(Contains(r.sender, "sendfailed"));
    EXPECT_FALSE(Contains(r.sender, "sent100"));
    EXPECT_FALSE(fs::exists(r.dir / "dst" / "half.bin"));
    for (auto& [name, bytes] : Tree(r.dir / "dst"))
        EXPECT_TRUE(name.empty() || name[0] == '.') << name << " stands under a final name";
    if (!HasFailure()) fs::remove_all(r.dir);
}

// Half-way through a relayed transfer the relay goes silent and link
// detection hands the sender a direct road (UpdateTransferAddresses): the
// transfer goes on over the new road and the bytes arrive identical.
TEST(FileTransfer, AddressChangeHalfWayIsFollowed) {
    Outcome r = RunScenario("moved");
    EXPECT_TRUE(Contains(r.sender, "moved"));
    EXPECT_TRUE(Contains(r.sender, "sent100"));
    // The road changed half-way, not after the end.
    const auto movedAt = std::find(r.sender.begin(), r.sender.end(), "moved");
    EXPECT_LT(movedAt - r.sender.begin(), std::find(r.sender.begin(), r.sender.end(), "sent100") - r.sender.begin());
    EXPECT_FALSE(Contains(r.sender, "sendfailed"));
    // Pieces this small travel merged, so the end is a folder notice.
    EXPECT_TRUE(Contains(r.receiver, "received") || Contains(r.receiver, "folderreceived"));
    EXPECT_TRUE(SameBytes(r.dir / "src" / "moving.bin", r.dir / "dst" / "moving.bin"));
    if (!HasFailure()) fs::remove_all(r.dir);
}

// The servers forget a client 8 s after its last probe here (180 s in the
// field), and the file takes over twice that through the relay: the ends'
// keep-alive rounds keep both relay roads known (the receiver's its pieces,
// the sender's their acknowledgements), and the file arrives identical.
TEST(FileTransfer, RelayedFileOutlastingTheRelaysMemoryArrivesIdentical) {
    Outcome r = RunScenario("longrelay");
    SCOPED_TRACE("sender: " + Joined(r.sender) + "receiver: " + Joined(r.receiver));
    EXPECT_TRUE(Contains(r.sender, "sent100"));
    EXPECT_FALSE(Contains(r.sender, "sendfailed"));
    int seconds = -1;
    for (const std::string& l : r.sender)
        if (l.rfind("seconds ", 0) == 0) seconds = std::stoi(l.substr(8));
    EXPECT_GE(seconds, 2 * ScenarioOf("longrelay").relayMemory) << "the transfer no longer outlasts the relay's memory";
    // A file this small travels merged, so the end may be a folder notice.
    EXPECT_TRUE(Contains(r.receiver, "received") || Contains(r.receiver, "folderreceived"));
    EXPECT_TRUE(SameBytes(r.dir / "src" / "long.bin", r.dir / "dst" / "long.bin"));
    if (!HasFailure()) fs::remove_all(r.dir);
}

// Through a router that drops 5% of the datagrams, with both ends sending
// some twice and some out of order (seeded): the file arrives identical.
TEST(FileTransferNetns, FileThroughLossDuplicationAndReorderingArrivesIdentical) {
    Outcome r = RunScenario("lossy");
    if (r.skipped) GTEST_SKIP() << "needs root, ip netns and nft";
    EXPECT_TRUE(Contains(r.sender, "sent100"));
    EXPECT_FALSE(Contains(r.sender, "sendfailed"));
    EXPECT_TRUE(Contains(r.receiver, "received") || Contains(r.receiver, "folderreceived"));
    EXPECT_TRUE(SameBytes(r.dir / "src" / "lossy.bin", r.dir / "dst" / "lossy.bin"));
    if (!HasFailure()) fs::remove_all(r.dir);
}

// On a road with a 300 ms round trip, longer than the quiet time after which
// the sender takes the road for lost, the pieces on their way never pass
// what the window allows, and the file arrives identical.
TEST(FileTransferNetns, AFarRoadKeepsThePiecesOnTheirWayWithinTheWindow) {
    Outcome r = RunScenario("farroad");
    if (r.skipped) GTEST_SKIP() << "needs root, ip netns and nft";
    EXPECT_TRUE(Contains(r.sender, "sent100"));
    EXPECT_FALSE(Contains(r.sender, "sendfailed"));
    int64_t pieces = 0, excess = 1;
    for (const std::string& l : r.sender)
        std::sscanf(l.c_str(), "window %" SCNd64 " pieces, excess %" SCNd64, &pieces, &excess);
    EXPECT_EQ(pieces, (2 * 1000 * 1000 + 9 + 1199) / 1200);
    EXPECT_LE(excess, 0) << "pieces on their way past the window";
    EXPECT_TRUE(SameBytes(r.dir / "src" / "far.bin", r.dir / "dst" / "far.bin"));
    if (!HasFailure()) fs::remove_all(r.dir);
}

// The router passes nothing between the two clients: link detection finds
// neither the direct road nor hole punching and settles on the RS server,
// and the file goes through it (relayed type 28) and arrives identical.
TEST(FileTransferNetns, RelayIsTheRoadWhenDirectAndPunchingFail) {
    Outcome r = RunScenario("blocked");
    if (r.skipped) GTEST_SKIP() << "needs root, ip netns and nft";
    EXPECT_TRUE(Contains(r.sender, "linkmode 1 1")) << "link detection did not settle on RS";
    EXPECT_TRUE(Contains(r.sender, "sent100"));
    EXPECT_FALSE(Contains(r.sender, "sendfailed"));
    EXPECT_TRUE(SameBytes(r.dir / "src" / "relayed.bin", r.dir / "dst" / "relayed.bin"));
    if (!HasFailure()) fs::remove_all(r.dir);
}

// A portrait arrives under the name it was offered with, from a contact and
// from a peer we do not know (an applicant, a crowd's owner telling us we
// were accepted: its own picture and the crowd's). A name that is no
// portrait's puts nothing into the portraits folder and its sender hears no
// answer; a picture held already is kept and its sender told so.
TEST(FileTransfer, PortraitsFromContactsAndStrangersUnderTheirOfferedNames) {
    const std::string mine = util::Md5Hex(std::to_string(kSenderId));
    const std::string crowd = util::Md5Hex(std::to_string(kCrowdId));
    const std::string held = util::Md5Hex(std::to_string(kHeldId));
    const std::string upper = util::Md5Hex(std::to_string(kOtherCrowdId));
    const struct {
        const char* scenario;
        std::vector<std::string> sent, kept;
    } cases[] = {
        {"portrait", {mine + " portraitsent"}, {mine}},
        {"strangerportrait",
         {"me.png portraitfailed", mine + " portraitsent", crowd + " portraitsent", held + " portraitsent",
          UpperDigest(kOtherCrowdId) + " portraitsent"},
         {crowd, held, mine, upper}},
    };
    for (const auto& c : cases) {
        Outcome r = RunScenario(c.scenario);
        EXPECT_EQ(r.sender, c.sent) << c.scenario;
        std::vector<std::string> kept;
        fs::path stored;
        for (const std::string& l : r.receiver) {
            if (l.rfind("kept ", 0) == 0) kept.push_back(l.substr(5));
            if (l.rfind("portrait ", 0) == 0) stored = l.substr(9);
        }
        std::sort(kept.begin(), kept.end());
        std::vector<std::string> want = c.kept;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(kept, want) << c.scenario << "\n" << Joined(r.receiver);
        ASSERT_FALSE(stored.empty()) << c.scenario;
        for (const std::string& name : c.kept) {
            const fs::path at = stored.parent_path() / name;
            if (name == held)
                EXPECT_EQ(Lines(at), std::vector<std::string>{"older"}) << c.scenario << ": a held picture replaced";
            else if (name == upper)
                EXPECT_TRUE(SameBytes(r.dir / "src" / UpperDigest(kOtherCrowdId), at)) << c.scenario << ": " << name;
            else
                EXPECT_TRUE(SameBytes(r.dir / "src" / name, at)) << c.scenario << ": " << name;
        }
        for (auto& e : fs::recursive_directory_iterator(r.dir / "receiver-data"))
            EXPECT_NE(e.path().filename().string(), "me.png") << c.scenario << ": stored under a name no portrait has";
        if (!HasFailure()) fs::remove_all(r.dir);
    }
}

// Offers a real sender never makes (a name running over the flags behind
// it, a name without an end, an answer address that is no address), each
// never followed by a piece, then the contact's real portrait: the portraits
// folder holds the real portrait under the digest name and nothing else.
TEST(FileTransfer, RefusedPortraitOffersLeaveNothingBehind) {
    Outcome r = RunScenario("forgedportrait");
    EXPECT_EQ(r.sender, std::vector<std::string>{util::Md5Hex(std::to_string(kSenderId)) + " portraitsent"});
    std::vector<std::string> kept;
    fs::path stored;
    for (const std::string& l : r.receiver) {
        if (l.rfind("kept ", 0) == 0) kept.push_back(l.substr(5));
        if (l.rfind("portrait ", 0) == 0) stored = l.substr(9);
    }
    EXPECT_EQ(kept, std::vector<std::string>{util::Md5Hex(std::to_string(kSenderId))}) << Joined(r.receiver);
    EXPECT_TRUE(SameBytes(r.dir / "src" / util::Md5Hex(std::to_string(kSenderId)), stored));
    if (!HasFailure()) fs::remove_all(r.dir);
}

// A and B each behind a NAT that maps every new flow to a random port, so
// link detection finds no hole and settles on the servers; C, public, is the
// router the web service hands B. Once B's link to C reached A, the RS
// carries no file data: the file still arrives identical, and the core
// router counted it going A -> C -> B. A's texts take the message server's
// road, not the router's, and arrive too. Meanwhile a stranger D sends C
// relay datagrams naming addresses that never subscribed: nothing leaves C
// towards them.
TEST(FileTransferNetns, FileBetweenTwoNatsGoesThroughTheUserRouterAndTheRouterIsNoOpenRelay) {
    Outcome r = RunNatRouters();
    if (r.skipped) GTEST_SKIP() << "needs root, ip netns and nft";
    auto joined = [](const std::vector<std::string>& v) {
        std::string s;
        for (auto& l : v) s += l + "; ";
        return s;
    };
    SCOPED_TRACE("sender: " + joined(r.sender) + " receiver: " + joined(r.receiver));
    EXPECT_TRUE(Contains(r.sender, "linkmode 1 1")) << "hole punching was not defeated";
    EXPECT_TRUE(Contains(r.receiver, "fetched 1"));
    EXPECT_TRUE(Contains(r.sender, "sent100"));
    EXPECT_FALSE(Contains(r.sender, "sendfailed"));
    EXPECT_TRUE(Contains(r.sender, "routers 1"));
    EXPECT_TRUE(Contains(r.receiver, "received"));
    EXPECT_TRUE(SameBytes(r.dir / "src" / "routed.bin", r.dir / "dst" / "routed.bin"));
    // The share after the relay stopped went A -> C -> B.
    const int64_t fileSize = static_cast<int64_t>(fs::file_size(r.dir / "src" / "routed.bin"));
    EXPECT_GT(r.counted["a2c"].bytes, fileSize / 10);
    EXPECT_GT(r.counted["c2b"].bytes, fileSize / 10);
    // A file that long keeps B renewing C (every 5 s while pieces come).
    EXPECT_GE(r.counted["b2csub"].packets, 3);
    EXPECT_TRUE(Contains(r.sender, "texts delivered 3"));
    EXPECT_TRUE(Contains(r.receiver, "texts intact 3"));
    // The stranger's datagrams reached C, and none left it for their targets.
    EXPECT_GT(r.probesSent, 0);
    EXPECT_GE(r.counted["d2c"].packets, r.probesSent);
    EXPECT_EQ(r.counted["c2d"].packets, 0);
    EXPECT_EQ(r.counted["c2bother"].packets, 0);
    std::printf("forwarded: A->C %lld B, C->B %lld B, A->B %lld pk, B->A %lld pk, D->C %lld pk, C->D %lld pk, "
                "B->C subscriptions %lld\n",
                static_cast<long long>(r.counted["a2c"].bytes), static_cast<long long>(r.counted["c2b"].bytes),
                static_cast<long long>(r.counted["a2b"].packets), static_cast<long long>(r.counted["b2a"].packets),
                static_cast<long long>(r.counted["d2c"].packets), static_cast<long long>(r.counted["c2d"].packets),
                static_cast<long long>(r.counted["b2csub"].packets));
    if (!HasFailure()) fs::remove_all(r.dir);
}

// A third client serves the receiver as user router: the receiver leases it
// and pushes the link to the sender, whose pieces then go through it; once
// the link is there the RS relays no more file data, and the file still
// arrives whole.
TEST(FileTransfer, PiecesGoThroughTheReceiversUserRouterWhenTheRelayStopsCarryingThem) {
    Outcome r = RunScenario("routers");
    EXPECT_TRUE(Contains(r.sender, "sent100"));
    EXPECT_FALSE(Contains(r.sender, "sendfailed"));
    EXPECT_TRUE(Contains(r.sender, "routers 1"));
    EXPECT_TRUE(Contains(r.receiver, "received"));
    EXPECT_TRUE(SameBytes(r.dir / "src" / "routed.bin", r.dir / "dst" / "routed.bin"));
    if (!HasFailure()) fs::remove_all(r.dir);
}
