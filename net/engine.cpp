#include "net/engine.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netpacket/packet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sstream>

#include "net/datagram_batch.h"
#include "net/datagram_reader.h"
#include "net/dispatch.h"
#include "net/engine_runtime.h"
#include "net/engine_wiring.h"
#include "net/port_mapper.h"
#include "net/wire.h"
#include "platform/clock.h"
#include "platform/thread.h"
#include "util/log.h"
#include "util/peer_addr.h"
#include "util/session_globals.h"
#include "util/text.h"

namespace net {

const char* to_string(EngineStartError e) {
    switch (e) {
    case EngineStartError::Ok: return "ok";
    case EngineStartError::AlreadyRunning: return "already running";
    case EngineStartError::NoThread: return "no thread";
    case EngineStartError::NoSocket: return "no socket";
    case EngineStartError::BindFailed: return "bind failed";
    case EngineStartError::NoPsServer: return "no PS answered";
    case EngineStartError::NoHsServer: return "no HS answered";
    case EngineStartError::NoMsServer: return "no MS answered";
    case EngineStartError::NoRsServer: return "no RS answered";
    case EngineStartError::PublicTestSocket: return "public-address test failed";
    case EngineStartError::GateTimeout: return "login gate timed out";
    case EngineStartError::Stopped: return "stopped";
    }
    return "unknown";
}

EngineState::EngineState() : stopWakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

EngineState::~EngineState() {
    if (stopWakeFd >= 0) ::close(stopWakeFd);
}

namespace {


uint32_t TickCount() { return static_cast<uint32_t>(platform::GetClock().NowMs()); }

bool IsReadable(int fd) {
    if (fd < 0) return false;
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

// Waits up to ms (-1: for ever) for the socket to become readable: 1
// readable, 0 time-out, -1 error, the stop signal or `wakeFd` readable.
int WaitReadable(int sock, int ms, int wakeFd = -1) {
    pollfd p[3] = {{sock, POLLIN, 0}, {platform::AppStop().WakeFd(), POLLIN, 0}, {wakeFd, POLLIN, 0}};
    int r;
    do {
        r = ::poll(p, 3, ms);
    } while (r < 0 && errno == EINTR);
    if (r < 0 || platform::AppStop().IsRaised() || (p[2].revents & POLLIN)) return -1;
    return r > 0 ? 1 : 0;
}

bool SendTo(int sock, const uint8_t* d, size_t len, const sockaddr_in& to) {
    if (!util::IsValidSockAddr(to)) return false;
    return ::sendto(sock, d, len, 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) ==
           static_cast<ssize_t>(len);
}

ssize_t RecvFrom(int sock, uint8_t* buf, size_t size, sockaddr_in& from, int flags = 0) {
    socklen_t fl = sizeof(from);
    std::memset(&from, 0, sizeof(from));
    return ::recvfrom(sock, buf, size, flags, reinterpret_cast<sockaddr*>(&from), &fl);
}

// A text that does not fit leaves the field all zero.
void CopyText16(char* field16, const std::string& text) { (void)util::WideToGbk16(text, field16); }

// The public-address test: two type-43 requests from a second socket, the
// answer awaited on the engine socket. False only when the socket fails.
bool RunPublicAddressTest(int sock, const EngineSettings& s, int wakeFd) {
    int second = OpenUdpSocket();
    if (second < 0) {
        util::WriteLogF("socket create failed %d, goto FAILED #6", errno);
        return false;
    }
    model::ServerEntry ps1, ps2;
    std::string extIp;
    int32_t extPort;
    {
        std::lock_guard lock(model::g_csGlobal);
        ps1 = model::AddressesUnderLock().g_vecPS[0];
        ps2 = model::AddressesUnderLock().g_vecPS[1];
        extIp = model::AddressesUnderLock().g_strIPExternal;
        extPort = model::AddressesUnderLock().g_nPortExternal;
    }
    uint32_t seq = NewMsgId();
    uint8_t req[RelayHeader::kSize] = {};
    req[0] = TYPE_PUBLICADDRESSTEST;
    BuildRelayHeader(req, "", 0, ps2.m_strIP, ps2.m_nPort, extIp, extPort, seq);
    sockaddr_in to = util::SockAddrFromText(ps1.m_strIP, ps1.m_nPort);
    for (int i = 0; i < 2; ++i) {
        if (i && platform::PauseOrStop(50)) break;
        SendTo(second, req, sizeof(req), to);
    }
    uint8_t buf[AddressProbeReply::kSize];
    for (;;) {
        if (WaitReadable(sock, static_cast<int>(s.publicTestWaitMs), wakeFd) != 1) break;
        sockaddr_in from;
        ssize_t n = RecvFrom(sock, buf, sizeof(buf), from);
        if (n >= static_cast<ssize_t>(AddressProbeReply::kSize) && GetU32(buf, AddressProbeReply::kSeqOffset) == seq) {
            std::lock_guard lock(model::g_csGlobal);
            model::AddressesUnderLock().g_bHasPublicAddress = 1;
            break;
        }
    }
    ::close(second);
    return true;
}

// Picks a port that no UDP mapping of the router uses.
int32_t PickUnmappedPort(EngineState& e) {
    for (;;) {
        int32_t port = PickLocalPort(e);
        std::lock_guard lock(model::g_csGlobal);
        bool conflict = false;
        for (const PortMappingRecord& r : PortMapping().g_vecPortMappings) {
            std::string proto = r.m_strProtocol;
            std::transform(proto.begin(), proto.end(), proto.begin(), ::toupper);
            if (proto == "UDP" && (r.m_strExternalPort == std::to_string(port) ||
                                   r.m_strInternalPort == std::to_string(port)))
                conflict = true;
        }
        if (!conflict) return port;
    }
}

constexpr int kBindAttempts = 20;

using StartStatus = util::Status<EngineStartError>;

bool StopReached(EngineState& e, uint32_t generation) {
    std::lock_guard lock(e.generationMutex);
    return e.stoppedGeneration >= generation;
}

// Waits up to ms for a port mapper's event, a stop ending the wait within
// a tenth of a second (the mapper's events know nothing of the engine).
bool WaitPortEvent(EngineState& e, uint32_t generation, platform::ManualResetEvent& ev, uint32_t ms) {
    constexpr uint32_t kSliceMs = 100;
    for (uint32_t waited = 0; waited < ms; waited += kSliceMs) {
        if (ev.Wait(std::min(kSliceMs, ms - waited))) return true;
        if (platform::AppStop().IsRaised() || StopReached(e, generation)) return false;
    }
    return ev.IsSet();
}

// Steps 1-13 of the start-up; the socket is in g_skMsgEngine on return. A
// stop cuts it short (Stopped) between its steps and in its waits for servers.
StartStatus StartUp(EngineRuntime& rt, const EngineSettings& s, uint32_t generation) {
    EngineState& e = rt.State();
    util::WriteLog("enter ThreadMsgEngine");
    int sock = OpenUdpSocket();
    if (sock < 0) {
        util::WriteLog("goto FAILED #0");
        return util::Fail(EngineStartError::NoSocket);
    }
    e.g_skMsgEngine = sock;
    int rcvbuf = 8388608;
    if (::setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof(rcvbuf)) != 0)
        util::WriteLog("SetSocketBufferSize failed");

    {
        std::string ip, mac;
        if (s.localAddressOverride.empty()) FindLocalAddress(ip, mac);
        else ip = s.localAddressOverride;
        std::transform(mac.begin(), mac.end(), mac.begin(), ::tolower);
        std::lock_guard lock(model::g_csGlobal);
        CopyText16(e.g_szIPLocal, ip);
        model::AddressesUnderLock().g_strMAC = mac;
        model::AddressesUnderLock().g_strIPLocal = ip;
        util::WriteLogF("g_strIPLocal=%s", ip.c_str());
    }

    if (StopReached(e, generation)) return util::Fail(EngineStartError::Stopped);
    e.g_nPortLocal = 0;
    bool listReady = !s.upnpEnabled || WaitPortEvent(e, generation, PortMapping().g_hPortListEvent, s.portListWaitMs);
    if (StopReached(e, generation)) return util::Fail(EngineStartError::Stopped);
    if (listReady) {
        // A picked port that another program holds is not a reason to fail the
        // login: pick again a few times.
        int err = 0;
        for (int attempt = 0; attempt < kBindAttempts; ++attempt) {
            e.g_nPortLocal = PickUnmappedPort(e);
            util::WriteLogF("try NAT mapping g_nPortLocal=%d", e.g_nPortLocal.load());
            sockaddr_in local = util::SockAddrFromText(s.bindAddress, e.g_nPortLocal);
            err = ::bind(sock, reinterpret_cast<sockaddr*>(&local), sizeof(local)) == 0 ? 0 : errno;
            if (err != EADDRINUSE) break;
        }
        if (err != 0) {
            util::WriteLogF("bind err %d, goto FAILED #1", err);
            return util::Fail(EngineStartError::BindFailed);
        }
        if (s.upnpEnabled) {
            AddPortMapping(rt, e.g_nPortLocal);
            if (WaitPortEvent(e, generation, PortMapping().g_hPortMappedEvent, s.portMappedWaitMs))
                util::WriteLogF(PortMapping().g_bPortMapped.load() ? "NAT mapped g_nPortLocal=%d" : "NAT mapping failed",
                                e.g_nPortLocal.load());
        }
    } else if (s.bindAddress != "0.0.0.0") {
        // The system picks the port, on the address we were told to use.
        // Failing here must fail the start: the first send would otherwise
        // bind the socket to every address unasked.
        sockaddr_in local = util::SockAddrFromText(s.bindAddress, 0);
        if (::bind(sock, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
            util::WriteLogF("bind err %d, goto FAILED #1", errno);
            return util::Fail(EngineStartError::BindFailed);
        }
    }

    if (StopReached(e, generation)) return util::Fail(EngineStartError::Stopped);
    // Fields of the addresses, reached under g_csGlobal each time.
    using A = model::EngineAddresses;
    struct Kind {
        std::vector<model::ServerEntry> A::*list;
        std::string A::*ip; int32_t A::*port; char* sz;
        std::string A::*extIp; int32_t A::*extPort;
        const char* failTrace;
        EngineStartError noAnswer;
    } kinds[4] = {
        {&A::g_vecPS, &A::g_strIPPS, &A::g_nPortPS, e.g_szIPPS, &A::g_strIPExternal, &A::g_nPortExternal, "goto FAILED #2", EngineStartError::NoPsServer},
        {&A::g_vecHS, &A::g_strIPHS, &A::g_nPortHS, e.g_szIPHS, &A::g_strIPExternalHS, &A::g_nPortExternalHS, "goto FAILED #3", EngineStartError::NoHsServer},
        {&A::g_vecMS, &A::g_strIPMS, &A::g_nPortMS, e.g_szIPMS, &A::g_strIPExternalMS, &A::g_nPortExternalMS, "goto FAILED #4", EngineStartError::NoMsServer},
        {&A::g_vecRS, &A::g_strIPRS, &A::g_nPortRS, e.g_szIPRS, &A::g_strIPExternalRS, &A::g_nPortExternalRS, "goto FAILED #5", EngineStartError::NoRsServer},
    };
    for (Kind& k : kinds) {
        std::vector<model::ServerEntry> list;
        {
            std::lock_guard lock(model::g_csGlobal);
            list = model::AddressesUnderLock().*k.list;
        }
        std::string ip, extIp;
        int32_t port = 0, extPort = 0;
        if (!UdpRequestResponse(s, sock, list, ip, port, extIp, extPort, e.stopWakeFd)) {
            if (StopReached(e, generation)) return util::Fail(EngineStartError::Stopped);
            util::WriteLog(k.failTrace);
            return util::Fail(k.noAnswer);
        }
        std::lock_guard lock(model::g_csGlobal);
        model::EngineAddresses& a = model::AddressesUnderLock();
        a.*k.ip = ip;
        a.*k.port = port;
        CopyText16(k.sz, ip);
        a.*k.extIp = extIp;
        a.*k.extPort = extPort;
    }

    size_t psCount;
    {
        std::lock_guard lock(model::g_csGlobal);
        if (e.g_nPortLocal == 0) e.g_nPortLocal = model::AddressesUnderLock().g_nPortExternal;
        CopyText16(e.g_szIPExternal, model::AddressesUnderLock().g_strIPExternal);
        psCount = model::AddressesUnderLock().g_vecPS.size();
    }
    if (psCount > 1 && !RunPublicAddressTest(sock, s, e.stopWakeFd)) return util::Fail(EngineStartError::PublicTestSocket);
    if (StopReached(e, generation)) return util::Fail(EngineStartError::Stopped);
    util::WriteLogF("public ip is %d", model::Addresses().g_bHasPublicAddress);
    // The report names its start: one of a start stopped meanwhile, or of an
    // older one, drives no login (IsCurrentEngineReport).
    platform::PostToMainWindow(platform::WM_READYFORLOGIN, {}, static_cast<int64_t>(generation));
    return {};
}

// A thread that leaves the engine gives its place up.
void LeaveGeneration(EngineState& e, bool wasLive) {
    {
        std::lock_guard lock(e.generationMutex);
        if (wasLive) {
            e.liveGeneration = 0;
            e.liveEnding = false;
        }
        e.running = --e.engineThreads > 0;
    }
    e.generationEnded.notify_all();
}

// Waits until the engine before this start has ended, then takes its place
// with a closed gate and no stop left over; false when this start was stopped
// or followed by a newer one meanwhile, or the program ends.
bool TakeOverGeneration(EngineState& e, uint32_t generation) {
    std::unique_lock lock(e.generationMutex);
    e.generationEnded.wait(lock, [&] { return e.liveGeneration == 0; });
    if (e.queuedGeneration == generation) e.queuedGeneration = 0;
    if (generation != e.startedGeneration || e.stoppedGeneration >= generation || platform::AppStop().IsRaised())
        return false;
    e.liveGeneration = generation;
    e.liveEnding = false;
    e.g_hMsgLoopEvent.Reset();
    e.g_bStopMsgEngine = 0;
    // Each start reports ready once, whatever became of the one before.
    e.g_bReadyForLoginPosted = 0;
    uint64_t n;
    while (::read(e.stopWakeFd, &n, sizeof(n)) > 0) {
    }
    return true;
}

// From here on a new start no longer counts this engine as running: it waits
// for its end instead of being refused.
void MarkEnding(EngineState& e) {
    std::lock_guard lock(e.generationMutex);
    e.liveEnding = true;
}

void NormalEnd(EngineState& e) {
    MarkEnding(e);
    e.g_bRestartMsgEngine = 0;
    int sock = e.g_skMsgEngine.exchange(INVALID_SOCKET);
    if (sock >= 0) ::close(sock);
    e.g_hMsgLoopEvent.Reset();
    e.g_bStopMsgEngine = 0;
    util::WriteLog("ThreadMsgEngine finished");
    LeaveGeneration(e, true);
}

void FailureExit(EngineState& e, EngineStartError why) {
    MarkEnding(e);
    util::WriteLogF("ThreadMsgEngine start failed: %s", to_string(why));
    util::WriteLog("ThreadMsgEngine failed, app will restart");
    platform::PostMessage(platform::Windows().g_hMainWnd.load(), platform::WM_MSGENGINEFAILED, {},
                          static_cast<int64_t>(why));
    NormalEnd(e);
}

sockaddr_in Loopback(int32_t port) { return util::SockAddrFromText("127.0.0.1", port); }

void ReceiveLoop(EngineRuntime& rt, int sock) {
    EngineState& e = rt.State();
    Dispatcher::Endpoints ends;
    ends.self = Loopback(e.g_nPortLocal);
    ends.videoPlayer = Loopback(e.g_nPortVideoPlayer);
    ends.audioPlayer = Loopback(e.g_nPortAudioPlayer);
    ends.fileReceiver = Loopback(e.g_nPortFileReceiver);
    // The loop keeps the wiring it started with.
    const EngineWiring& wiring = rt.Wiring();
    Dispatcher dispatcher(
        rt, [sock](const uint8_t* d, size_t len, const sockaddr_in& to) { return SendTo(sock, d, len, to); },
        ends, wiring.dispatch);
    // The log says what the loop refused, whichever way it ends.
    struct DropLog {
        const Dispatcher& d;
        ~DropLog() {
            for (size_t i = 1; i < kDropReasonCount; ++i)
                if (uint64_t n = d.Dropped(static_cast<DropReason>(i)))
                    util::WriteLogF("ThreadMsgEngine dropped %llu (%s)", static_cast<unsigned long long>(n),
                                    to_string(static_cast<DropReason>(i)));
        }
    } dropLog{dispatcher};
    // Up to a batch of datagrams per call: a file transfer brings thousands
    // a second, and one system call each was most of the engine thread's
    // time. Runs of equal datagrams from one sender (file pieces, their
    // acknowledgements) come joined in one read and are split again.
    DatagramReader reader(sock, Dispatcher::kRecvBufferSize);
    EnableReceiveJoining(sock);
    // The loop waits in its read while datagrams keep coming: a poll before
    // each read cost a round trip two more system calls and a later wake-up.
    // A socket quiet for this long falls back to poll, which the stop
    // signal's descriptor also ends.
    const timeval quiet{0, 50 * 1000};
    if (::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &quiet, sizeof(quiet)) != 0)
        util::WriteLogF("ThreadMsgEngine SO_RCVTIMEO failed %d", errno);
    for (;;) {
        if (platform::AppStop().IsRaised()) {
            util::WriteLog("app will close, exit from ThreadMsgEngine");
            return;
        }
        if (e.g_bRestartMsgEngine.exchange(0)) {
            util::WriteLog("ThreadMsgEngine restart requested");
            MarkEnding(e);
            platform::PostToMainWindow(platform::WM_EXTERNALADDRCHANGED);
            return;
        }
        if (reader.Fill() < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            WaitReadable(sock, -1);
            continue;
        }
        dispatcher.BeginRead();
        bool end = false;
        reader.ForEach([&](uint8_t* d, size_t n, const sockaddr_in& from) {
            if (n > 0) end = dispatcher.Dispatch(d, n, from) == Dispatcher::Verdict::End;
            return !end;
        });
        dispatcher.EndRead();
        if (end) return;
    }
}

}  // namespace

bool IsMsgEngineRunning(EngineRuntime& rt) { return rt.State().running.load(); }

bool RequestMsgEngineRestart(EngineRuntime& rt) {
    EngineState& e = rt.State();
    if (!e.running.load() || !e.g_hLinkDetectEvent.IsSet()) return false;
    const int sock = e.g_skMsgEngine.load();
    if (sock < 0) return false;
    e.g_bRestartMsgEngine = 1;
    // Wakes the loop's wait; the socket is closed by the loop's end.
    ::shutdown(sock, SHUT_RD);
    return true;
}

bool IsCurrentEngineReport(EngineRuntime& rt, uint32_t generation) {
    EngineState& e = rt.State();
    std::lock_guard lock(e.generationMutex);
    return generation != 0 && generation == e.startedGeneration && generation == e.liveGeneration &&
           e.stoppedGeneration < generation;
}

util::Status<EngineStartError> OnStartMsgEngine(EngineRuntime& rt) {
    EngineState& e = rt.State();
    uint32_t generation;
    {
        std::lock_guard lock(e.generationMutex);
        // The newest start, nobody stopped, keeps its place while it runs or
        // waits to run; one stopped, or past its work, is waited for by the
        // new start.
        const uint32_t newest = e.startedGeneration;
        if (newest > e.stoppedGeneration &&
            ((e.liveGeneration == newest && !e.liveEnding) || e.queuedGeneration == newest))
            return util::Fail(EngineStartError::AlreadyRunning);
        generation = ++e.startedGeneration;
        e.queuedGeneration = generation;
        ++e.engineThreads;
        e.running = true;
    }
    // The engine thread is handed the runtime here and reads no other.
    if (platform::StartThread("MsgEngine", [&rt, generation] { ThreadMsgEngine(rt, generation); }) ==
        platform::kNoThread) {
        {
            std::lock_guard lock(e.generationMutex);
            if (e.queuedGeneration == generation) e.queuedGeneration = 0;
        }
        LeaveGeneration(e, false);
        return util::Fail(EngineStartError::NoThread);
    }
    return {};
}

void OnStopMsgEngine(EngineRuntime& rt) {
    EngineState& e = rt.State();
    {
        std::lock_guard lock(e.generationMutex);
        e.stoppedGeneration = e.startedGeneration;
        const uint64_t one = 1;
        if (e.stopWakeFd >= 0 && ::write(e.stopWakeFd, &one, sizeof(one)) < 0) util::WriteLog("stop wake failed");
    }
    e.g_bStopMsgEngine = 1;
    e.g_bReadyForLoginPosted = 0;
    e.g_hMsgLoopEvent.Set();
}

int ThreadMsgEngine(EngineRuntime& rt, uint32_t generation) {
    EngineState& e = rt.State();
    if (!TakeOverGeneration(e, generation)) {
        util::WriteLogF("ThreadMsgEngine %u not started: stopped or followed by a newer start", generation);
        LeaveGeneration(e, false);
        return 0;
    }
    const EngineSettings s = rt.Settings();
    // A start-up cut short by the stop signal or a stop is the end, not a
    // failure that asks for a restart.
    if (StartStatus st = StartUp(rt, s, generation); !st) {
        if (platform::AppStop().IsRaised() || StopReached(e, generation)) NormalEnd(e); else FailureExit(e, st.error());
        return 0;
    }
    if (!e.g_bAddrChanging.load() && !e.g_hMsgLoopEvent.Wait(s.gateWaitMs)) {
        if (platform::AppStop().IsRaised() || StopReached(e, generation)) {
            NormalEnd(e);
        } else {
            util::WriteLog("ThreadMsgEngine wait g_hMsgLoopEvent timeout");
            FailureExit(e, EngineStartError::GateTimeout);
        }
        return 0;
    }
    if (!platform::AppStop().IsRaised() && !StopReached(e, generation)) {
        util::WriteLog("ThreadMsgEngine enter main loop");
        e.g_hLinkDetectEvent.Set();
        ReceiveLoop(rt, e.g_skMsgEngine.load());
    }
    NormalEnd(e);
    return 0;
}

bool UdpRequestResponse(const EngineSettings& s, int sock, const std::vector<model::ServerEntry>& candidates,
                        std::string& chosenIp, int32_t& chosenPort, std::string& myIp,
                        int32_t& myPort, int wakeFd) {
    for (const model::ServerEntry& c : candidates) {
        chosenIp = c.m_strIP;
        chosenPort = c.m_nPort;
        AddressProbe probe;
        probe.seq = NewMsgId();
        uint8_t req[AddressProbe::kSize];
        probe.Write(req);
        sockaddr_in to = util::SockAddrFromText(c.m_strIP, c.m_nPort);
        // A candidate that is no address is passed over, not a failure of the list.
        if (!util::IsValidSockAddr(to)) continue;
        bool next = false;
        for (uint32_t tries = 0; tries < s.probeTries && !next;) {
            if (!SendTo(sock, req, sizeof(req), to)) return false;
            for (;;) {
                int w = WaitReadable(sock, static_cast<int>(s.probeWaitMs), wakeFd);
                if (w < 0 && (platform::AppStop().IsRaised() || IsReadable(wakeFd))) return false;
                if (w < 0) { next = true; break; }
                if (w == 0) { ++tries; break; }
                uint8_t buf[AddressProbeReply::kSize];
                sockaddr_in from;
                ssize_t n = RecvFrom(sock, buf, sizeof(buf), from);
                // A stray datagram restarts the wait without counting a try.
                if (n < static_cast<ssize_t>(AddressProbeReply::kSize)) continue;
                auto r = AddressProbeReply::Read(buf, static_cast<size_t>(n), s.probeAddressOffset);
                if (!r || r->seq != probe.seq) continue;
                myIp = r->ip;
                myPort = r->port;
                return true;
            }
        }
    }
    return false;
}

int OpenUdpSocket() { return ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP); }

std::string DefaultGatewayInterface() {
    // "e": the browser may be started on the main thread while this is open.
    FILE* f = std::fopen("/proc/net/route", "re");
    if (!f) return "";
    std::string text;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof(chunk), f)) > 0) text.append(chunk, n);
    std::fclose(f);
    std::istringstream all(text);
    std::string line;
    std::getline(all, line);  // header
    while (std::getline(all, line)) {
        std::istringstream in(line);
        std::string iface, dest, gw;
        in >> iface >> dest >> gw;
        if (dest == "00000000" && gw != "00000000") return iface;
    }
    return "";
}

void FindLocalAddress(std::string& ip, std::string& mac) {
    ip.clear();
    mac.clear();
    std::string iface = DefaultGatewayInterface();
    if (iface.empty()) return;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return;
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || iface != a->ifa_name) continue;
        if (a->ifa_addr->sa_family == AF_INET && ip.empty()) {
            std::string text = SockAddrIp(*reinterpret_cast<sockaddr_in*>(a->ifa_addr));
            if (text.size() >= 7 && text != "0.0.0.0") ip = text;
        } else if (a->ifa_addr->sa_family == AF_PACKET) {
            auto* ll = reinterpret_cast<sockaddr_ll*>(a->ifa_addr);
            if (ll->sll_halen == 6) {
                char hex[13];
                std::snprintf(hex, sizeof(hex), "%02X%02X%02X%02X%02X%02X", ll->sll_addr[0], ll->sll_addr[1],
                              ll->sll_addr[2], ll->sll_addr[3], ll->sll_addr[4], ll->sll_addr[5]);
                mac = hex;
            }
        }
    }
    ::freeifaddrs(list);
    if (ip.empty()) mac.clear();
}

int32_t PickLocalPort(EngineState& e) {
    // Guards g_setUsedPorts. model::g_csGlobal is taken under it (NewMsgId);
    // callers, the engine's start-up, hold no lock.
    static std::mutex m;
    std::lock_guard lock(m);
    std::set<int32_t>& used = e.g_setUsedPorts;
    for (;;) {
        uint32_t s = NewMsgId();
        uint32_t v = static_cast<uint32_t>(::getpid()) * TickCount() * s;
        uint32_t x = v / 1000;
        do {
            x /= 2;
        } while (x > 5000);
        int32_t port = 5000 + static_cast<int32_t>(x);
        if (used.insert(port).second) return port;
        if (used.size() > 5000) return 0;  // every port handed out
    }
}

bool BindLoopbackSockets(EngineRuntime& rt) {
    EngineState& e = rt.State();
    static int counter = 0;
    if (e.g_skVideoPlayer.load() >= 0) return false;
    auto bindOne = [&e](std::atomic<int>& sk, std::atomic<int32_t>& portOut, int32_t port,
                      const char* trace) {
        int old = sk.exchange(INVALID_SOCKET);
        if (old >= 0) ::close(old);
        int s = OpenUdpSocket();
        if (s < 0) return false;
        sk = s;
        // Another program may hold the picked port: pick again rather than fail.
        for (int attempt = 0;; ++attempt) {
            portOut = port;
            sockaddr_in a = util::SockAddrFromText("127.0.0.1", port);
            if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0) return true;
            if (errno != EADDRINUSE || attempt + 1 >= kBindAttempts) break;
            port = PickLocalPort(e);
        }
        util::WriteLogF(trace, errno);
        return false;
    };
    if (!bindOne(e.g_skVideoPlayer, e.g_nPortVideoPlayer, PickLocalPort(e), "g_skVideoPlayer bind error %d"))
        return false;
    int32_t audio;
    do {
        audio = PickLocalPort(e) + counter++;
    } while (audio == e.g_nPortVideoPlayer);
    if (!bindOne(e.g_skAudioPlayer, e.g_nPortAudioPlayer, audio, "g_skAudioPlayer bind error %d")) return false;
    int32_t file;
    do {
        file = PickLocalPort(e) + counter++;
    } while (file == e.g_nPortVideoPlayer || file == e.g_nPortAudioPlayer);
    return bindOne(e.g_skFileReceiver, e.g_nPortFileReceiver, file, "g_skFileReceiver bind error %d");
}

}  // namespace net
