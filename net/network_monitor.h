// Whether this machine has a network at all, as the kernel reports it: an
// interface other than loopback that is up, has its carrier and carries an
// IPv4 address. The monitor thread reports it to the main window every 3 s,
// and at once when the kernel announces a change of links or addresses.
#pragma once

#include <cstdint>

namespace net {

class EngineRuntime;

// loopbackCounts: the engine talks only on this host (its socket is bound to
// a loopback address), so loopback is its network.
bool IsNetworkAlive(bool loopbackCounts = false);

// The monitor: until the stop signal, model::Session().g_bNetworkAlive :=
// IsNetworkAlive() (loopback counting when the engine binds to it), then WM_NETWORKSTATE (no data) to the main window, then
// a wait of `periodMs` that a routing-netlink change notice cuts short.
// Returns 0.
int ThreadNetworkMonitor(EngineRuntime& rt, uint32_t periodMs = 3000);
// Starts the thread once per process; false when it could not start.
bool StartNetworkMonitor(EngineRuntime& rt);

}  // namespace net
