/*
 * Keeps the session's network flag current and tells the main window about it.
 * ThreadNetworkMonitor alternates between asking IsNetworkAlive and sleeping in WaitForChange,
 * which a netlink notice or the stop signal can end early. If the netlink socket cannot be opened,
 * the descriptor stays -1 and the same loop runs on the timer alone. StartNetworkMonitor lets one
 * such thread run per process.
 */
#include "net/network_monitor.h"

#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "model/globals.h"
#include "net/engine.h"
#include "net/engine_runtime.h"
#include "platform/clock.h"
#include "platform/message_queue.h"
#include "platform/thread.h"
#include "platform/window_handles.h"
#include "util/log.h"

namespace net {

bool IsNetworkAlive(bool loopbackCounts) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return true;  // cannot tell: do not call it dead
    bool alive = false;
    for (ifaddrs* a = list; a && !alive; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
        const unsigned flags = a->ifa_flags;
        alive = (flags & IFF_UP) && (flags & IFF_RUNNING) && (loopbackCounts || !(flags & IFF_LOOPBACK));
    }
    ::freeifaddrs(list);
    return alive;
}

namespace {

// A routing-netlink socket that hears of link and IPv4 address changes; -1
// when the kernel refuses one (the monitor then only looks every period).
int OpenChangeSocket() {
    // Non-blocking is essential: WaitForChange drains the socket until recv fails, and a blocking
    // socket would hang there, deaf to the stop signal.
    int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0) return -1;
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
        util::WriteLogF("network monitor netlink bind error %d", errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

// Waits up to ms for a change notice (then drains them all) or the stop
// signal. True when the program is closing.
bool WaitForChange(int fd, uint32_t ms) {
    pollfd p[2] = {{platform::AppStop().WakeFd(), POLLIN, 0}, {fd, POLLIN, 0}};
    // Without a netlink socket only the stop descriptor is polled, and the timeout sets the pace.
    const nfds_t n = fd >= 0 ? 2 : 1;
    int r;
    do {
        r = ::poll(p, n, static_cast<int>(ms));
    } while (r < 0 && errno == EINTR);
    if (platform::AppStop().IsRaised()) return true;
    if (r > 0 && fd >= 0 && (p[1].revents & POLLIN)) {
        char buf[8192];
        // One link change often brings a burst of notices; emptying the queue turns them into a
        // single new look. Their content is not needed, because IsNetworkAlive reads the
        // interfaces afresh.
        while (::recv(fd, buf, sizeof(buf), 0) > 0) {
        }
    }
    return false;
}

}  // namespace

int ThreadNetworkMonitor(EngineRuntime& rt, uint32_t periodMs) {
    util::WriteLog("enter ThreadNetworkMonitor");
    const int fd = OpenChangeSocket();
    const bool loopbackCounts = rt.Settings().bindAddress.rfind("127.", 0) == 0;
    while (!platform::AppStop().IsRaised()) {
        model::Session().g_bNetworkAlive = IsNetworkAlive(loopbackCounts) ? 1 : 0;
        // Posted on each round, even when the flag has not changed.
        platform::PostMessage(platform::Windows().g_hMainWnd.load(), platform::WM_NETWORKSTATE);
        if (WaitForChange(fd, periodMs)) break;
    }
    if (fd >= 0) ::close(fd);
    util::WriteLog("app will close, exit from ThreadNetworkMonitor");
    return 0;
}

bool StartNetworkMonitor(EngineRuntime& rt) {
    static std::atomic<bool> started{false};
    bool expected = false;
    // A repeated call finds the flag taken and reports success without a second thread.
    if (!started.compare_exchange_strong(expected, true)) return true;
    if (platform::StartThread("NetworkMonitor", [&rt] { ThreadNetworkMonitor(rt); }) == platform::kNoThread) {
        // Give the claim back so that a later call can try again.
        started = false;
        return false;
    }
    return true;
}

}  // namespace net
