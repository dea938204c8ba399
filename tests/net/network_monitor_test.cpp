/*
 * Runs the network monitor against real kernel interfaces. A monitor thread enters a private
 * network namespace while the test thread takes that namespace's only link down and up again. Each
 * report arrives as a window message, whose handler appends the session's alive flag to a list,
 * and the test polls that list. The stop signal and the alive flag belong to the whole process, so
 * the test resets both when it is done.
 */
#include "net/network_monitor.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "model/globals.h"
#include "net/engine_runtime.h"
#include "net_fixture.h"
#include "netns_topology.h"
#include "platform/clock.h"

namespace net {
namespace {

// One private namespace whose only interface is one end of a veth pair; the
// other end lives in a second namespace.
class OneLinkHost {
public:
    OneLinkHost() {
        // At most five digits, so the longest name made from it, such as "v99999mp", has 8
        // characters and stays within Linux's limit of 15 for interface names.
        const std::string t = std::to_string(getpid() % 100000);
        m_ns = "pv" + t + "mon";
        m_peerNs = "pv" + t + "mop";
        m_if = "v" + t + "m";
        // The && chain stops at the first failing step and leaves m_ok false. Addresses are given
        // after the move, because an interface loses them when it changes namespace. The peer's
        // end must be up too, or this end would have no carrier.
        m_ok = Run("ip netns add " + m_ns + " && ip netns add " + m_peerNs + " && ip -n " + m_ns +
                   " link set lo up && ip link add " + m_if + " type veth peer name " + m_if + "p && ip link set " +
                   m_if + " netns " + m_ns + " && ip link set " + m_if + "p netns " + m_peerNs + " && ip -n " + m_ns +
                   " addr add 10.78.0.2/24 dev " + m_if + " && ip -n " + m_peerNs + " addr add 10.78.0.1/24 dev " +
                   m_if + "p && ip -n " + m_peerNs + " link set " + m_if + "p up && ip -n " + m_ns + " link set " +
                   m_if + " up");
    }
    ~OneLinkHost() {
        // Deleting a namespace destroys the veth end inside it, and the other end goes with it.
        Run("ip netns del " + m_ns);
        Run("ip netns del " + m_peerNs);
    }
    bool ok() const { return m_ok; }
    bool SetUp(bool up) { return Run("ip -n " + m_ns + " link set " + m_if + (up ? " up" : " down")); }
    std::string Path() const { return "/var/run/netns/" + m_ns; }

private:
    static bool Run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }
    std::string m_ns, m_peerNs, m_if;
    bool m_ok = false;
};

TEST(NetworkMonitor, LoopbackCountsOnlyWhenAsked) {
    // Every host has loopback up: asked to count it, the network is alive.
    EXPECT_TRUE(IsNetworkAlive(true));
}

// The monitor hears the kernel's change notices: its reports follow the
// interface at once, long before its period would have come round.
TEST(NetworkMonitorNetns, ReportsFollowTheOnlyInterfaceDownAndUp) {
    if (!netns_topology::Permitted()) GTEST_SKIP() << "needs root and ip netns";
    OneLinkHost host;
    ASSERT_TRUE(host.ok());
    testing::RecordingWindow window;
    std::vector<int> seen;
    // The handler reads the flag when the message is handled, not when it was posted, so a report
    // handled late records the newer state.
    window.extra = [&](platform::Message& m) {
        if (m.msg == platform::WM_NETWORKSTATE) seen.push_back(model::Session().g_bNetworkAlive.load());
    };
    platform::AppStop().ResetForTesting();
    EngineRuntime rt;
    std::atomic<bool> entered{false};
    std::thread monitor([&] {
        // This thread (and only this one) lives in the private namespace.
        int fd = ::open(host.Path().c_str(), O_RDONLY | O_CLOEXEC);
        // setns moves only the calling thread. If it fails, `entered` stays false, which tells a
        // failed setup from a silent monitor.
        if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) return;
        ::close(fd);
        entered = true;
        ThreadNetworkMonitor(rt, 60000);
    });
    // `from` is the number of reports seen before the step under test, so an older report of the
    // same value can't satisfy the wait. With seen = {1} and from = 1, only entries from index 1
    // on count.
    auto waitFor = [&](int value, size_t from) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < end) {
            window.Count(platform::WM_NETWORKSTATE);
            for (size_t i = from; i < seen.size(); ++i)
                if (seen[i] == value) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    };
    EXPECT_TRUE(waitFor(1, 0));
    // Taken before the link changes, so that a report arriving while the ip command still runs is
    // counted.
    const size_t before = seen.size();
    ASSERT_TRUE(host.SetUp(false));
    EXPECT_TRUE(waitFor(0, before)) << "no dead report after the interface went down";
    const size_t down = seen.size();
    ASSERT_TRUE(host.SetUp(true));
    EXPECT_TRUE(waitFor(1, down)) << "no alive report after the interface came back";
    platform::AppStop().Raise();
    monitor.join();
    platform::AppStop().ResetForTesting();
    EXPECT_TRUE(entered.load());
    // The monitor's reports change this process-wide flag, so later tests get it back as alive.
    model::Session().g_bNetworkAlive = 1;
}

}  // namespace
}  // namespace net
