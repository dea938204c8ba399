// The engine thread and its shared state: the one UDP socket, the start-up
// that learns my external addresses from the four server kinds, and the
// gate into the receive loop.
//
// Locks, outermost first: g_csSwp (the task pool), then a message run's
// lock, then model::g_csGlobal. The file road's g_csReceivers and a file's
// send or reception lock sit under g_csSwp or alone, a receiver's router
// lock under those. The engine's own locks are inner ones: a media sender's
// frame lock may hold g_csRelayEndpoints (the router lease), which holds
// nothing of the engine's; the runtime's settings and wiring locks,
// oldLoginMutex, the user router's lease lock and the late crowd sends'
// lock take none. The engine's own locks are never held across
// a wiring call, a wait or a post to the UI. The pool lock is: the
// dispatcher's hooks run under it and a received message is posted under
// it; the sendObserver is called with no run's lock held (and, from the
// receive loop, after it let g_csSwp go). Datagram sends (never blocking)
// go out under g_csSwp and g_csRelayEndpoints, a message's after its run's
// lock.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "model/globals.h"
#include "net/crowd_late_sends.h"
#include "net/engine_settings.h"
#include "net/heartbeat_thread.h"
#include "net/user_routers.h"
#include "platform/message_queue.h"
#include "platform/window_handles.h"
#include "platform/sync.h"
#include "util/result.h"

namespace net {

class EngineRuntime;

inline constexpr int INVALID_SOCKET = -1;

// What the next start of the program runtime reads.

// ---- Shared state: one object (names as the other parts of the program use them) ----

// The engine's reports go to platform::Windows().g_hMainWnd.
//
// Owner: the engine thread (ThreadMsgEngine) creates the socket and sets the
// ports and flags during its start-up; the UI thread and the engine's workers
// read them. Every value shared between threads is an atomic, except the
// 16-byte address copies (under model::g_csGlobal) and g_setUsedPorts (under
// PickLocalPort's own lock).
struct EngineState {
    EngineState();
    ~EngineState();
    EngineState(const EngineState&) = delete;
    EngineState& operator=(const EngineState&) = delete;

    std::atomic<int> g_skMsgEngine {INVALID_SOCKET};
    platform::ManualResetEvent g_hMsgLoopEvent;
    platform::ManualResetEvent g_hLinkDetectEvent;
    std::atomic<int32_t> g_bStopMsgEngine {0};
    std::atomic<int32_t> g_bReadyForLoginPosted {0};
    std::atomic<int32_t> g_bAddrChanging {0};
    std::atomic<int32_t> g_bAvStopped {1};
    std::atomic<int32_t> g_nPortLocal {0};
    std::atomic<uint32_t> g_nKeepAliveSeq {0};
    std::atomic<int64_t> g_n64LastServerAnswerTime {0};
    // 1 while the last server answer is younger than 30 s (checked every 30 s).
    std::atomic<int32_t> g_bServerLinkAlive {1};
    // Asks the receive loop to end as an address change does.
    std::atomic<int32_t> g_bRestartMsgEngine {0};
    // 16-byte code page 936 copies (under model::g_csGlobal).
    char g_szIPLocal[16] {}, g_szIPExternal[16] {};
    char g_szIPPS[16] {}, g_szIPHS[16] {}, g_szIPMS[16] {}, g_szIPRS[16] {};

    std::atomic<int> g_skVideoPlayer {INVALID_SOCKET}, g_skAudioPlayer {INVALID_SOCKET},
        g_skFileReceiver {INVALID_SOCKET};
    std::atomic<int32_t> g_nPortVideoPlayer {0}, g_nPortAudioPlayer {0}, g_nPortFileReceiver {0};
    std::set<int32_t> g_setUsedPorts;

    // From OnStartMsgEngine until the end of the last engine thread it started.
    std::atomic<bool> running {false};
    // One generation per engine start, so that the ready report, the stop
    // and the gate of one start never reach another: a start cancelled while
    // it learnt its addresses must not leave its stop for the next login.
    // Lock order: taken alone; only the gate event's own lock is taken under
    // it, and only the queued start waits under it (for the one before).
    std::mutex generationMutex;
    std::condition_variable generationEnded;
    uint32_t startedGeneration = 0;  // the newest start
    uint32_t stoppedGeneration = 0;  // the newest start a stop reached
    uint32_t liveGeneration = 0;     // the start whose thread owns the socket (0: none)
    uint32_t queuedGeneration = 0;   // a start whose thread waits for that one (0: none)
    bool liveEnding = false;         // that thread left its work and only ends
    int engineThreads = 0;           // started, not ended (a start waits for the one before)
    // Readable once a stop came: cuts short the start-up's waits for servers.
    int stopWakeFd = -1;
    // The heartbeat thread runs once per run of the program; the login it
    // reports as the one before (under oldLoginMutex).
    std::atomic<bool> heartBeatStarted {false};
    // Lock order: a leaf, held only to copy or replace oldLogin.
    std::mutex oldLoginMutex;
    OldLoginInfo oldLogin;
    // The routers offered to us (under g_csRelayEndpoints), and when we last
    // asked for more. Lock order: taken alone or under a media sender's
    // frame lock (the audio lease); the leases' subscribe datagrams go out
    // under it (reading the wiring takes no lock), and nothing that waits.
    std::mutex g_csRelayEndpoints;
    std::vector<RelayEndpoint> g_vecRelayEndpoints;
    std::atomic<int64_t> g_n64LastRouterRequest {0};
    // The subscriber we serve as a user router.
    UserRouterLease userRouter;
    // One link-detection queue at a time.
    std::atomic<bool> g_bLinkQueueBuilt {false};

    // Crowd messages kept for members not reachable yet.
    LateCrowdSends lateCrowdSends;
};

// ---- Entry points ----

// Why the engine did not start. The thread's own failures travel as the
// wParam of WM_MSGENGINEFAILED.
enum class EngineStartError {
    Ok,
    AlreadyRunning,    // an engine thread runs: a second would take over its socket
    NoThread,          // the thread could not be started
    NoSocket,          // the UDP socket could not be opened
    BindFailed,        // no local port could be bound
    NoPsServer,        // no candidate of a server kind answered the probe
    NoHsServer,
    NoMsServer,
    NoRsServer,
    PublicTestSocket,  // the public-address test's second socket could not be opened
    GateTimeout,       // the login never opened the gate into the receive loop
    Stopped,           // stopped before it was ready: no failure, it ends quietly
};
const char* to_string(EngineStartError e);

// Starts ThreadMsgEngine on the runtime as a new generation. While an engine
// that was stopped (or that has left its loop) still ends, the new one waits
// for it. AlreadyRunning while the newest start, not stopped, runs or waits
// to run; NoThread when no thread started. The runtime must outlive the thread.
util::Status<EngineStartError> OnStartMsgEngine(EngineRuntime& rt);
// Stops the newest start: its start-up is cut short, or it leaves the gate
// and ends. A later start is not touched.
void OnStopMsgEngine(EngineRuntime& rt);
// The engine thread of one generation: start-up, gate, receive loop, end.
// Returns 0.
int ThreadMsgEngine(EngineRuntime& rt, uint32_t generation);
// True from OnStartMsgEngine until its engine thread (and any before it) ended.
bool IsMsgEngineRunning(EngineRuntime& rt);
// Whether a report of that generation (the wParam of WM_READYFORLOGIN) comes
// from the engine of the newest start, which no stop reached and which still
// runs: a report of a cancelled or older start drives no login.
bool IsCurrentEngineReport(EngineRuntime& rt, uint32_t generation);
// Ends a running receive loop the way a changed address does (it posts
// WM_EXTERNALADDRCHANGED and ends), so that the engine starts afresh: the
// network came back and every NAT binding may be gone. False when no engine
// is in its loop.
bool RequestMsgEngineRestart(EngineRuntime& rt);

// Probes one candidate list on the socket with the settings' waits and
// tries. True when a server answered: chosen (ip, port) of the server and my
// address as it sees me. `wakeFd`, when readable, ends the probes (false).
bool UdpRequestResponse(const EngineSettings& s, int sock, const std::vector<model::ServerEntry>& candidates,
                        std::string& chosenIp, int32_t& chosenPort, std::string& myIp,
                        int32_t& myPort, int wakeFd = -1);

// The first adapter with a gateway and an address: (address, MAC as 12
// upper-case hex digits). Both empty when none qualifies.
void FindLocalAddress(std::string& ip, std::string& mac);
// A port of 5000..10000 that this engine state has not handed out before.
int32_t PickLocalPort(EngineState& e);
// Binds the three loopback sockets of the players and the file receiver.
// A second call returns false and keeps the first call's sockets.
bool BindLoopbackSockets(EngineRuntime& rt);

// A UDP socket the program's children do not inherit.
int OpenUdpSocket();

// The gateway of the default route, "" when none (from /proc/net/route).
std::string DefaultGatewayInterface();

}  // namespace net
