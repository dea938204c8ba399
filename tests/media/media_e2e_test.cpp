// Two real engines in two processes stream ten seconds of test video
// (640 x 480, 15 frames a second) and ten seconds of a 440 Hz tone from A to
// B: sender, engine, network, engine, player threads, receiver, test sinks.
// The frames must arrive decodable and in order, the tone must come out
// at its frequency and level, and B's acknowledgements must reach A.
//
// Roads: direct on loopback, through the RS server, through a user router
// (a stand-in here that forwards as a router client does), through a third
// engine that B leased as its user router and whose link B pushed to A, and
// inside private network namespaces through a router that drops 5% (root
// only).
//
// The peers are this binary run again (the disabled test below, chosen by
// an environment variable); they report through files.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>

#include <atomic>
#include <cmath>

#include "e2e_support.h"
#include "media/av_peers.h"
#include "media/media_hooks.h"
#include "media/media_player.h"
#include "media/media_receiver.h"
#include "media/media_sender.h"
#include "media/vorbis_coder.h"
#include "media_fixture.h"
#include "net/engine_runtime.h"
#include "net/engine.h"
#include "net/engine_wiring.h"
#include "net/peer_io.h"
#include "net/user_routers.h"
#include "platform/message_queue.h"
#include "platform/thread.h"
#include "util/session_globals.h"

namespace media {
namespace {

using namespace e2e;

constexpr int64_t kIdA = 8101, kIdB = 8102, kIdRouter = 8103;
constexpr int kSeconds = 10, kFps = 15, kFrames = kSeconds * kFps;
constexpr double kToneHz = 440, kToneAmp = 12000;

// I420 test picture with a moving box; the frame number is not needed by
// the checks, which look at order and decodability.
std::vector<uint8_t> TestFrame(int i) {
    const int w = 640, h = 480;
    std::vector<uint8_t> f(w * h * 3 / 2, 128);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            f[y * w + x] = (std::abs(x - (i * 9) % w) < 48 && std::abs(y - 240) < 48)
                               ? 235
                               : static_cast<uint8_t>(16 + ((x / 32 + y / 32 + i / 8) % 2) * 160);
    return f;
}

struct Addresses {
    std::string ip, rsSeenIp, rsIp;
    int32_t port = 0, rsSeenPort = 0, rsPort = 0;
};

Addresses ReadAddresses(const fs::path& p) {
    Addresses a;
    std::ifstream in(p);
    in >> a.ip >> a.port >> a.rsSeenIp >> a.rsSeenPort >> a.rsIp >> a.rsPort;
    return a;
}

util::PeerLinkRecord ParticipantFrom(int64_t id, const Addresses& a, int32_t linkMode) {
    util::PeerLinkRecord r;
    r.m_n64ID = id;
    r.m_nLinkMode = linkMode;
    r.m_strIP = a.ip;
    r.m_nPort = a.port;
    std::snprintf(r.m_szRSIP, sizeof(r.m_szRSIP), "%s", a.rsIp.c_str());
    r.m_nRSPort = a.rsPort;
    r.m_strIPRS = a.rsSeenIp;
    r.m_nPortRS = a.rsSeenPort;
    return r;
}

struct Sinks : IVideoSink, IAudioSink {
    std::mutex m;
    int pictures = 0;
    std::vector<std::vector<uint8_t>> seconds;
    SinkResult OnVideoFrame(const VideoPicture& p) override {
        std::lock_guard l(m);
        if (p.width == 640 && p.height == 480 && p.bgr.size() == 640u * 480 * 3) ++pictures;
        return SinkResult::Ok;
    }
    SinkResult OnAudio(const uint8_t* pcm, size_t len) override {
        std::lock_guard l(m);
        seconds.emplace_back(pcm, pcm + len);
        return SinkResult::Ok;
    }
};

struct Peer {
    std::string role, scenario, bind = "127.0.0.1";
    fs::path dir;
    // The engine this peer process starts; never destroyed, as the engine's
    // threads are not joined before the process ends.
    net::EngineRuntime& rt = *new net::EngineRuntime;

    int Run() {
        bool a = role == "a";
        const bool leased = scenario == "leased";
        model::Session().g_n64UserID = a ? kIdA : role == "r" ? kIdRouter : kIdB;
        util::Process().g_strUserID = std::to_string(model::Session().g_n64UserID);
        {
            std::lock_guard lock(model::g_csGlobal);
            auto& ad = model::AddressesUnderLock();
            ad.g_vecPS = ParseList(std::getenv("PALVO_PEER_PS"));
            ad.g_vecHS = ParseList(std::getenv("PALVO_PEER_HS"));
            ad.g_vecMS = ParseList(std::getenv("PALVO_PEER_MS"));
            ad.g_vecRS = ParseList(std::getenv("PALVO_PEER_RS"));
        }
        net::EngineSettings s;
        s.bindAddress = bind;
        s.upnpEnabled = false;
        s.localAddressOverride = bind;
        s.gateWaitMs = 60000;
        rt.Configure(s);
        rt.Rewire([](net::EngineWiring& w) { WireMedia(w, AvPeers()); });
        if (leased) rt.Rewire([this](net::EngineWiring& w) { net::WireUserRouters(rt, w); });
        if (!net::BindLoopbackSockets(rt)) return 2;
        bool ready = false, failed = false;
        platform::HWND wnd = platform::RegisterWindow([&](platform::Message& m) {
            if (m.msg == platform::WM_READYFORLOGIN) ready = true;
            if (m.msg == platform::WM_MSGENGINEFAILED) failed = true;
            // As the main window does: the router's answer goes out to the
            // call's participants.
            if (m.msg == platform::WM_NOTIFYSENDERUSERROUTERLINK)
                if (auto l = m.Take<net::UserRouterLink>())
                    if (net::OnUserRouterLink(rt, *l) > 0 && l->allowed && !fs::exists(dir / "b.link"))
                        WriteFile(dir / "b.link", "1\n");
        });
        platform::Windows().g_hMainWnd = wnd;
        if (!net::OnStartMsgEngine(rt)) return 2;
        for (int i = 0; i < 3000 && !ready && !failed; ++i) {
            platform::RunPendingForTests();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (!ready) return 3;
        std::ostringstream addr;
        {
            std::lock_guard lock(model::g_csGlobal);
            auto& ad = model::AddressesUnderLock();
            addr << ad.g_strIPExternal << " " << ad.g_nPortExternal << " " << ad.g_strIPExternalRS << " "
                 << ad.g_nPortExternalRS << " " << ad.g_strIPRS << " " << ad.g_nPortRS << "\n";
        }
        WriteFile(dir / (role + ".addr"), addr.str());
        rt.State().g_hMsgLoopEvent.Set();
        if (role == "r") return RunRouter();
        if (!WaitForFile(dir / (a ? "b.addr" : "a.addr"), std::chrono::seconds(30))) return 4;
        rt.State().g_bAvStopped = 0;
        return a ? RunSender() : RunReceiver();
    }

    // A client that only forwards for its subscriber, counting the media
    // fragments it passes on, until A is through.
    int RunRouter() {
        std::atomic<int> forwarded {0}, acks {0};
        rt.Rewire([&](net::EngineWiring& w) { w.sendToPeer = [this, &forwarded, &acks](const uint8_t* d, size_t n, const sockaddr_in& to) {
            const uint8_t inner = n > net::RelayHeader::kSize ? d[net::RelayHeader::kSize] : 0;
            if (d[0] == net::TYPE_RELAYSERVER && (inner == net::TYPE_VIDEO || inner == net::TYPE_AUDIO)) ++forwarded;
            if (d[0] == net::TYPE_RELAYSERVER && (inner == net::TYPE_VIDEOREPORT || inner == net::TYPE_AUDIOREPORT))
                ++acks;
            return ::sendto(rt.State().g_skMsgEngine.load(), d, n, 0, reinterpret_cast<const sockaddr*>(&to),
                            sizeof(to)) == static_cast<ssize_t>(n);
        }; });
        for (int i = 0; i < 120000 / 5 && !fs::exists(dir / "a.done"); ++i) {
            platform::RunPendingForTests();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        WriteFile(dir / "r.result", std::to_string(forwarded.load()) + " " + std::to_string(acks.load()) + "\n");
        rt.Rewire([&](net::EngineWiring& w) { w.sendToPeer = nullptr; });
        return 0;
    }

    int RunSender() {
        Addresses b = ReadAddresses(dir / "b.addr");
        bool viaServer = scenario == "rs" || scenario == "router" || scenario == "leased";
        if (!AvPeers().Join(ParticipantFrom(kIdB, b, viaServer ? 1 : 0))) return 5;
        // A call window is open: B's router links apply to its record.
        if (scenario == "leased") CallWindowOpen() = true;
        if (scenario == "router") {
            const char* router = std::getenv("PALVO_MEDIA_ROUTER");
            if (!router) return 5;
            std::string r(router);
            std::string ip = r.substr(0, r.rfind(':'));
            int port = std::stoi(r.substr(r.rfind(':') + 1));
            model::ContactRouter entry;
            entry.m_nStreamID = 1;
            std::snprintf(entry.m_szRouterIP, 16, "%s", ip.c_str());
            entry.m_nRouterPort = port;
            entry.m_saRouter = util::SockAddrFromText(ip, port);
            entry.m_bAllowed = 1;
            std::snprintf(entry.m_szSubscriberIP, 16, "%s", b.ip.c_str());
            entry.m_nSubscriberPort = b.port;
            AvPeers().Find(kIdB)->SetRouters({entry});
        }
        MediaSender video(Medium::Video, DefaultMediaEnv(rt), 1);
        MediaSender audio(Medium::Audio, DefaultMediaEnv(rt), 2);
        if (!video.InitVideo(640, 480, CaptureKind::I420)) return 6;
        auto tone = test::Sine(kToneHz, kToneAmp, kAudioRate);
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kFrames; ++i) {
            std::this_thread::sleep_until(start + std::chrono::milliseconds(1000 * i / kFps));
            if (i % kFps == 0) audio.OnAudioSample(tone.data(), tone.size());
            auto f = TestFrame(i);
            video.OnVideoFrame(f.data(), f.size());
        }
        // B's reports name the next frame it expects: wait until they reach
        // the last frame sent. On a lossy road the last reports may be lost
        // for good, so there the deadline ends the wait.
        const auto reportsEnd = std::chrono::steady_clock::now() + std::chrono::seconds(scenario == "loss" ? 3 : 30);
        const auto reportsIn = [&] {
            PeerRef p = AvPeers().Find(kIdB);
            return p->video.m_nAckSeq.load() >= video.FrameSeq() && p->audio.m_nAckSeq.load() >= audio.FrameSeq();
        };
        while (!reportsIn() && std::chrono::steady_clock::now() < reportsEnd)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        PeerRef b2 = AvPeers().Find(kIdB);
        std::ostringstream out;
        out << video.FrameSeq() << " " << b2->video.m_nAckSeq.load() << " " << audio.FrameSeq() << " "
            << b2->audio.m_nAckSeq.load() << " " << video.SendErrors() + audio.SendErrors() << " "
            << b2->GetRouterCount() << "\n";
        WriteFile(dir / "a.done", out.str());
        return 0;
    }

    int RunReceiver() {
        Addresses a = ReadAddresses(dir / "a.addr");
        const bool leased = scenario == "leased";
        // Leased: A is reached through the RS, so the router link goes to it
        // there.
        if (!AvPeers().Join(ParticipantFrom(kIdA, a, leased ? 1 : 0))) return 5;
        CallWindowOpen() = true;
        Sinks sinks;
        MediaReceiver videoOut(true, &sinks, nullptr, [this] { return rt.State().g_bAvStopped.load() != 0; });
        MediaReceiver audioOut(true, nullptr, &sinks, [this] { return rt.State().g_bAvStopped.load() != 0; });
        std::vector<int32_t> played;
        int decoded = 0, audioPlayed = 0;
        int32_t vport = rt.State().g_nPortVideoPlayer, aport = rt.State().g_nPortAudioPlayer;
        auto tv = platform::StartThread("video player", [&] {
            ThreadVideoPlayer(rt, [&](int64_t id, const MediaFrameSlot& s) {
                if (id != kIdA) return;
                played.push_back(s.m_nRecvSeq);
                decoded += videoOut.DeliverVideoFrame(s) ? 1 : 0;
            });
        });
        auto ta = platform::StartThread("audio player", [&] {
            ThreadAudioPlayer(rt, [&](int64_t id, const MediaFrameSlot& s) {
                if (id == kIdA && audioOut.DeliverAudioFrame(s)) ++audioPlayed;
            });
        });
        std::atomic<bool> talking {true};
        std::thread talk;
        if (leased) {
            // The router the web service would hand out, and B's own voice:
            // its audio sender leases the router every 5 s.
            Addresses r = ReadAddresses(dir / "r.addr");
            if (net::OnUserRoutersFetched(rt, "[{\"ip\":\"" + r.ip + "\",\"port\":" + std::to_string(r.port) + "}]") != 1)
                return 5;
            talk = std::thread([this, &talking] {
                MediaSender voice(Medium::Audio, DefaultMediaEnv(rt), 77);
                auto tone = test::Sine(kToneHz / 2, kToneAmp, kAudioRate);
                while (talking) {
                    voice.OnAudioSample(tone.data(), tone.size());
                    for (int i = 0; i < 100 && talking; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            });
        }
        for (int i = 0; i < 90000 / 5 && !fs::exists(dir / "a.done"); ++i) {
            platform::RunPendingForTests();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        talking = false;
        if (talk.joinable()) talk.join();
        // The exit path's wake-up: one close byte to each player port.
        int s = socket(AF_INET, SOCK_DGRAM, 0);
        uint8_t close = net::TYPE_CLOSETHREAD;
        for (int32_t port : {vport, aport}) {
            sockaddr_in to = util::SockAddrFromText("127.0.0.1", port);
            sendto(s, &close, 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
        }
        ::close(s);
        if (!platform::JoinThread(tv, std::chrono::seconds(10)) || !platform::JoinThread(ta, std::chrono::seconds(10)))
            return 7;
        bool inOrder = std::is_sorted(played.begin(), played.end()) &&
                       std::adjacent_find(played.begin(), played.end()) == played.end();
        // After a lost frame the player waits for the next key frame (every
        // 4th): every run of handed-over frames starts on one.
        bool runsStartOnKeys = played.empty() || played[0] % 4 == 0;
        for (size_t i = 1; i < played.size(); ++i)
            if (played[i] != played[i - 1] + 1 && played[i] % 4 != 0) runsStartOnKeys = false;
        std::ostringstream out;
        out << "video " << played.size() << " " << decoded << " " << sinks.pictures << " " << inOrder << " "
            << runsStartOnKeys << "\n";
        for (const auto& sec : sinks.seconds) {
            test::Tone t = test::Analyse(sec.data(), sec.size(), 300, 600);
            out << "second " << sec.size() << " " << t.hz << " " << t.rms << "\n";
        }
        WriteFile(dir / "b.result", out.str());
        return 0;
    }
};

TEST(MediaPeer, DISABLED_Run) {
    const char* role = std::getenv("PALVO_PEER_ROLE");
    if (!role) GTEST_SKIP() << "runs only as a peer of MediaE2e";
    Peer peer;
    peer.role = role;
    peer.dir = std::getenv("PALVO_PEER_DIR");
    peer.scenario = std::getenv("PALVO_PEER_SCENARIO");
    if (const char* b = std::getenv("PALVO_PEER_BIND")) peer.bind = b;
    int rc = peer.Run();
    platform::AppStop().Raise();
    if (!platform::JoinAllThreads(std::chrono::seconds(10)) && rc == 0) rc = 8;
    std::fflush(nullptr);
    _exit(rc);
}

// A user router as a router client forwards for its subscriber: type 42 in,
// the envelope's type set to 28, on to the envelope's receiver address.
class RouterStandIn {
public:
    explicit RouterStandIn(const std::string& ip) {
        m_sock = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a = util::SockAddrFromText(ip, 0);
        bind(m_sock, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        socklen_t n = sizeof(a);
        getsockname(m_sock, reinterpret_cast<sockaddr*>(&a), &n);
        m_endpoint = ip + ":" + std::to_string(ntohs(a.sin_port));
        timeval tv {0, 100000};
        setsockopt(m_sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        m_thread = std::thread([this] { Loop(); });
    }
    ~RouterStandIn() {
        m_stop = true;
        m_thread.join();
        ::close(m_sock);
    }
    const std::string& Endpoint() const { return m_endpoint; }
    int Forwarded() const { return m_forwarded; }

private:
    void Loop() {
        uint8_t buf[2048];
        while (!m_stop) {
            ssize_t n = recv(m_sock, buf, sizeof(buf), 0);
            if (n <= static_cast<ssize_t>(net::RelayHeader::kSize) || buf[0] != net::TYPE_RELAYUSER) continue;
            auto env = net::RelayHeader::Read(buf, static_cast<size_t>(n));
            buf[0] = net::TYPE_RELAYSERVER;
            sockaddr_in to = util::SockAddrFromText(env->receiverIp, env->receiverPort);
            if (sendto(m_sock, buf, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)) == n)
                ++m_forwarded;
        }
    }
    int m_sock = -1;
    std::string m_endpoint;
    std::atomic<bool> m_stop {false};
    std::atomic<int> m_forwarded {0};
    std::thread m_thread;
};

struct RoadSetup {
    std::string scenario;
    explicit RoadSetup(std::string name, std::string routerEndpoint = {})
        : scenario(std::move(name)), router(std::move(routerEndpoint)) {}
    std::string bindA = "127.0.0.1", bindB = "127.0.0.1";
    // A third engine as B's user router ("leased"), on an address of its own:
    // a participant at the router's address gets no push.
    std::string bindRouter = "127.0.0.3";
    std::vector<std::string> prefixA, prefixB;
    std::string router;
};

pid_t SpawnPeer(const std::string& role, const fs::path& dir, Service& svc, const RoadSetup& setup) {
    std::string exe = fs::read_symlink("/proc/self/exe");
    pid_t pid = fork();
    if (pid == 0) {
        fs::path data = dir / (role + "-data");
        fs::create_directories(data);
        setenv("XDG_DATA_HOME", data.c_str(), 1);
        setenv("PALVO_PEER_ROLE", role.c_str(), 1);
        setenv("PALVO_PEER_SCENARIO", setup.scenario.c_str(), 1);
        setenv("PALVO_PEER_BIND", (role == "a" ? setup.bindA : role == "r" ? setup.bindRouter : setup.bindB).c_str(), 1);
        setenv("PALVO_PEER_DIR", dir.c_str(), 1);
        setenv("PALVO_MEDIA_ROUTER", setup.router.c_str(), 1);
        for (const char* k : {"PS", "HS", "MS", "RS"})
            setenv((std::string("PALVO_PEER_") + k).c_str(), svc.Servers(k).c_str(), 1);
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        std::vector<std::string> args = role == "a" ? setup.prefixA : setup.prefixB;
        for (std::string x : {exe, std::string("--gtest_filter=MediaPeer.DISABLED_Run"),
                              std::string("--gtest_also_run_disabled_tests")})
            args.push_back(x);
        std::vector<char*> argv;
        for (auto& x : args) argv.push_back(x.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

struct Outcome {
    int sentVideo = 0, videoAck = 0, sentAudio = 0, audioAck = 0, sendErrors = -1;
    int routers = 0, routerForwarded = 0, routerAcks = 0;  // A's router entries for B; what the router passed on
    std::string rsMedia;                   // what the RS relayed ("leased")
    int played = 0, decoded = 0, pictures = 0, inOrder = 0, runsStartOnKeys = 0;
    std::vector<test::Tone> seconds;
    std::vector<size_t> secondBytes;
};

Outcome RunScenario(Service& svc, const RoadSetup& setup) {
    fs::path dir = fs::temp_directory_path() / ("palvo-media-" + setup.scenario + "-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const bool leased = setup.scenario == "leased";
    pid_t r = -1;
    if (leased) {
        r = SpawnPeer("r", dir, svc, setup);
        EXPECT_TRUE(WaitForFile(dir / "r.addr", std::chrono::seconds(30)));
    }
    pid_t b = SpawnPeer("b", dir, svc, setup);
    pid_t a = SpawnPeer("a", dir, svc, setup);
    Outcome o;
    if (leased) {
        // Once B's router link is out, the RS carries no more media
        // fragments: the rest can only come through the router.
        EXPECT_TRUE(WaitForFile(dir / "b.link", std::chrono::seconds(30)));
        EXPECT_TRUE(svc.Control("relay-media-fragments rs off"));
    }
    EXPECT_EQ(WaitExit(a, std::chrono::seconds(90)), 0);
    EXPECT_EQ(WaitExit(b, std::chrono::seconds(60)), 0);
    if (leased) {
        EXPECT_EQ(WaitExit(r, std::chrono::seconds(30)), 0);
        std::ifstream(dir / "r.result") >> o.routerForwarded >> o.routerAcks;
        o.rsMedia = svc.Ask("relayed-media rs");
    }
    std::ifstream done(dir / "a.done");
    done >> o.sentVideo >> o.videoAck >> o.sentAudio >> o.audioAck >> o.sendErrors >> o.routers;
    std::ifstream res(dir / "b.result");
    std::string word;
    while (res >> word) {
        if (word == "video") res >> o.played >> o.decoded >> o.pictures >> o.inOrder >> o.runsStartOnKeys;
        if (word == "second") {
            size_t n;
            test::Tone t;
            res >> n >> t.hz >> t.rms;
            o.secondBytes.push_back(n);
            o.seconds.push_back(t);
        }
    }
    std::printf("%s: sent %d/%d, played %d, decoded %d, acks %d/%d, seconds %zu, send errors %d, routers %d, "
                "router forwarded %d and %d acks, rs %s\n",
                setup.scenario.c_str(), o.sentVideo, o.sentAudio, o.played, o.decoded, o.videoAck, o.audioAck,
                o.seconds.size(), o.sendErrors, o.routers, o.routerForwarded, o.routerAcks, o.rsMedia.c_str());
    fs::remove_all(dir);
    return o;
}

// Every delivered second carries the tone at its frequency and level
// (the RMS of a sine of amplitude A is A / sqrt 2).
void ExpectTone(const Outcome& o, size_t atLeast) {
    EXPECT_GE(o.seconds.size(), atLeast);
    for (size_t i = 0; i < o.seconds.size(); ++i) {
        EXPECT_EQ(o.secondBytes[i], kAudioBytesPerSecond) << "second " << i;
        EXPECT_NEAR(o.seconds[i].hz, kToneHz, 3) << "second " << i;
        EXPECT_NEAR(o.seconds[i].rms, kToneAmp / std::sqrt(2.0), kToneAmp * 0.08) << "second " << i;
    }
}

void ExpectVideo(const Outcome& o, int atLeast) {
    EXPECT_EQ(o.sentVideo, kFrames);
    EXPECT_EQ(o.sentAudio, kSeconds);
    EXPECT_GE(o.played, atLeast);
    EXPECT_EQ(o.decoded, o.played) << "every handed-over frame decodes";
    EXPECT_EQ(o.pictures, o.decoded);
    EXPECT_EQ(o.inOrder, 1);
    EXPECT_EQ(o.runsStartOnKeys, 1);
    EXPECT_EQ(o.sendErrors, 0);
    // B's acknowledgements came back to A.
    EXPECT_GE(o.videoAck, o.played > 0 ? kFrames - 8 - (kFrames - atLeast) : 1);
    EXPECT_GT(o.audioAck, 0);
}

TEST(MediaE2e, TenSecondsOfVideoAndToneDirectOnLoopback) {
    Service svc;
    ASSERT_TRUE(svc.ready());
    Outcome o = RunScenario(svc, RoadSetup("direct"));
    ExpectVideo(o, kFrames - 4);
    ExpectTone(o, kSeconds - 1);
}

TEST(MediaE2e, TenSecondsOfVideoAndToneThroughTheRelayServer) {
    Service svc;
    ASSERT_TRUE(svc.ready());
    Outcome o = RunScenario(svc, RoadSetup("rs"));
    ExpectVideo(o, kFrames - 4);
    ExpectTone(o, kSeconds - 1);
}

TEST(MediaE2e, TenSecondsOfVideoAndToneThroughAUserRouter) {
    Service svc;
    ASSERT_TRUE(svc.ready());
    RouterStandIn router("127.0.0.1");
    Outcome o = RunScenario(svc, RoadSetup("router", router.Endpoint()));
    ExpectVideo(o, kFrames - 4);
    ExpectTone(o, kSeconds - 1);
    EXPECT_GT(router.Forwarded(), kFrames);
}

// B leases a third engine as its user router (its audio sender does, every
// 5 s) and pushes the link to A through the RS; A's media then go through
// the router, and once the link is out the RS relays no more fragments:
// picture and tone still arrive, the router counted them, and B's
// acknowledgements went back through it.
TEST(MediaE2e, TenSecondsOfVideoAndToneThroughTheReceiversLeasedRouter) {
    Service svc({}, "127.0.0.1", {"--control", "127.0.0.1:0"});
    ASSERT_TRUE(svc.ready());
    Outcome o = RunScenario(svc, RoadSetup("leased"));
    EXPECT_EQ(o.routers, 1);
    ExpectVideo(o, kFrames - 8);
    ExpectTone(o, kSeconds - 2);
    EXPECT_GT(o.routerForwarded, kFrames);
    EXPECT_GT(o.routerAcks, kFrames);
}

TEST(MediaE2eNetns, ThroughARouterDroppingFivePercent) {
    if (!Topology::Permitted()) GTEST_SKIP() << "needs root, ip netns and nft";
    Topology net(5);
    ASSERT_TRUE(net.ok()) << net.log();
    Service svc(net.Exec(2), "198.18.0.2");
    ASSERT_TRUE(svc.ready());
    RoadSetup s("loss");
    s.bindA = "198.18.1.2";
    s.bindB = "198.18.2.2";
    s.prefixA = net.Exec(0);
    s.prefixB = net.Exec(1);
    Outcome o = RunScenario(svc, s);
    // A second of sound is five fragments, and after a lost one the player
    // waits for the next flagged second (every 4th): about 1% of runs get
    // none of the three through. One more run then tells a fault from bad
    // luck.
    if (o.seconds.empty()) o = RunScenario(svc, s);
    // A frame is lost with any of its fragments, and the frames after it
    // wait for the next key frame (every 4th): about half arrive.
    EXPECT_EQ(o.sentVideo, kFrames);
    EXPECT_GE(o.played, kFrames / 4);
    EXPECT_EQ(o.decoded, o.played);
    EXPECT_EQ(o.inOrder, 1);
    EXPECT_EQ(o.runsStartOnKeys, 1);
    EXPECT_GT(o.videoAck, kFrames / 2);
    ExpectTone(o, 1);
}

}  // namespace
}  // namespace media
