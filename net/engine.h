// The engine thread and its shared state: the one UDP socket, the start-up
// that learns my external addresses from the four server kinds, and the
// gate into the receive loop.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "model/globals.h"
#include "platform/message_queue.h"
#include "platform/sync.h"

namespace net {

inline constexpr int INVALID_SOCKET = -1;

// The window that receives the engine's reports (the main window). The main
// window stores its handle here at start-up.
extern std::atomic<platform::HWND> g_hMainWnd;

// Settings of the engine, with their defaults. Tests and deployments that
// run client and servers on one host change them before the engine starts.
struct EngineSettings {
    // Local address the engine socket binds to.
    std::string bindAddress = "0.0.0.0";
    // Ask the router for a port mapping (off in tests outside a private
    // network namespace).
    bool upnpEnabled = true;
    // The local address to report when no adapter with a gateway is found
    // (or to force one); empty: found by FindLocalAddress.
    std::string localAddressOverride;
    // Added to each address byte of a probe reply; must match the servers.
    uint8_t probeAddressOffset = 90;
    // The constant C of a user-router push (port field = C - port); must be
    // the same on every client.
    uint32_t routerPushPortConstant = 324478056;
    // Waits of the start-up, in milliseconds.
    uint32_t portListWaitMs = 5000;
    uint32_t portMappedWaitMs = 5000;
    uint32_t probeWaitMs = 3000;
    uint32_t probeTries = 4;
    uint32_t publicTestWaitMs = 3000;
    uint32_t gateWaitMs = 125000;
};
EngineSettings GetEngineSettings();
void SetEngineSettings(const EngineSettings& s);

// ---- Shared state (names as the other parts of the program use them) ----

extern std::atomic<int> g_skMsgEngine;
extern platform::ManualResetEvent g_hMsgLoopEvent;
extern platform::ManualResetEvent g_hLinkDetectEvent;
extern std::atomic<int32_t> g_bStopMsgEngine;
extern std::atomic<int32_t> g_bReadyForLoginPosted;
extern std::atomic<int32_t> g_bAddrChanging;
extern std::atomic<int32_t> g_bAvStopped;
extern std::atomic<int32_t> g_nPortLocal;
extern std::atomic<uint32_t> g_nKeepAliveSeq;
extern std::atomic<int64_t> g_n64LastServerAnswerTime;
// 16-byte code page 936 copies (under model::g_csGlobal).
extern char g_szIPLocal[16], g_szIPExternal[16];
extern char g_szIPPS[16], g_szIPHS[16], g_szIPMS[16], g_szIPRS[16];

extern std::atomic<int> g_skVideoPlayer, g_skAudioPlayer, g_skFileReceiver;
extern std::atomic<int32_t> g_nPortVideoPlayer, g_nPortAudioPlayer, g_nPortFileReceiver;
extern std::set<int32_t> g_setUsedPorts;

// ---- Entry points ----

// Starts ThreadMsgEngine. Refuses (false) while an engine thread runs: a
// second engine would take over the socket of the first.
bool OnStartMsgEngine();
// Cancels a start-up waiting at the gate.
void OnStopMsgEngine();
// The engine thread: start-up, gate, receive loop, end. Returns 0.
int ThreadMsgEngine();
// True from the start of ThreadMsgEngine until its end.
bool IsMsgEngineRunning();

// Probes one candidate list on the socket. True when a server answered:
// chosen (ip, port) of the server and my address as it sees me.
bool UdpRequestResponse(int sock, const std::vector<model::ServerEntry>& candidates,
                        std::string& chosenIp, int32_t& chosenPort, std::string& myIp,
                        int32_t& myPort);

// The first adapter with a gateway and an address: (address, MAC as 12
// upper-case hex digits). Both empty when none qualifies.
void FindLocalAddress(std::string& ip, std::string& mac);
// A port of 5000..10000 that this process has not handed out before.
int32_t PickLocalPort();
// Binds the three loopback sockets of the players and the file receiver.
// A second call returns false and keeps the first call's sockets.
bool BindLoopbackSockets();

// The gateway of the default route, "" when none (from /proc/net/route).
std::string DefaultGatewayInterface();

}  // namespace net
