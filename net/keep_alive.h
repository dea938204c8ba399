// Staying reachable after the login: the keep-alive round towards the four
// chosen servers, the liveness of the server link it feeds, and the reset of
// every learned address when the PS server reports that mine changed.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <functional>

namespace net {

class EngineRuntime;

// Sends one datagram; true when the whole datagram went.
using KeepAliveSendFn = std::function<bool(const uint8_t* data, size_t len, const sockaddr_in& to)>;

// One keep-alive round: a fresh sequence into g_nKeepAliveSeq, then the
// 8-byte probe to the chosen PS, HS, MS and RS server, in that order. Does
// nothing while an address change runs or the engine has no socket. A failed
// send is traced and the next server still tried. Returns the sends tried.
// Without `send`, the probes go out on the runtime's engine socket.
int KeepServerLinkAlive(EngineRuntime& rt);
int KeepServerLinkAlive(EngineRuntime& rt, const KeepAliveSendFn& send);

// The server link counts as alive while the last answer of the current round
// is younger than this.
inline constexpr int64_t kServerLinkAliveSeconds = 30;
bool IsServerLinkAlive(int64_t now, int64_t lastServerAnswerTime);

// The engine's and the lists' part of an address change (UI thread, the
// engine thread has ended): g_bAddrChanging set, the keep-alive sequence,
// public-address, readiness and port-mapping flags cleared, every address
// and chosen server forgotten, the socket closed; contacts and crowd members
// go back to the address the PS server gave (when one is held), unlinked and
// no longer on the LAN; the LAN users and both stranger lists emptied.
void ResetOnAddrChanged(EngineRuntime& rt);

}  // namespace net
