// The pieces of the tests that run engines inside private network namespaces:
// a router topology with loss on its forward path, and a seeded impairment of
// our own (duplication, reordering) or a long road on a peer's sending path.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "net/engine.h"

namespace netns_topology {

namespace fs = std::filesystem;

// A seeded impairment of our own on a peer's sending path: some datagrams
// go out twice, some are held back and overtaken by the next one. Each peer
// has a fixed seed, so the impairment of a failing run can be replayed. Sends
// on `engine`'s socket.
class Impairer {
public:
    Impairer(net::EngineState& engine, uint32_t seed, int dupPercent, int reorderPercent)
        : m_engine(engine), m_rng(seed), m_dup(dupPercent), m_reorder(reorderPercent), m_flusher([this] { Flush(); }) {}
    ~Impairer() {
        m_stop = true;
        m_flusher.join();
    }
    bool Send(const uint8_t* d, size_t n, const sockaddr_in& to) {
        std::lock_guard lock(m_mutex);
        std::uniform_int_distribution<int> pct(0, 99);
        if (!m_held && pct(m_rng) < m_reorder) {
            m_held = Held{std::vector<uint8_t>(d, d + n), to, Clock::now()};
            return true;
        }
        bool ok = Raw(d, n, to);
        if (pct(m_rng) < m_dup) Raw(d, n, to);
        if (m_held) {
            Raw(m_held->bytes.data(), m_held->bytes.size(), m_held->to);
            m_held.reset();
        }
        return ok;
    }

private:
    using Clock = std::chrono::steady_clock;
    struct Held {
        std::vector<uint8_t> bytes;
        sockaddr_in to;
        Clock::time_point since;
    };
    bool Raw(const uint8_t* d, size_t n, const sockaddr_in& to) {
        return sendto(m_engine.g_skMsgEngine.load(), d, n, 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) ==
               static_cast<ssize_t>(n);
    }
    // A held datagram that nothing overtakes goes out late.
    void Flush() {
        while (!m_stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            std::lock_guard lock(m_mutex);
            if (m_held && Clock::now() - m_held->since > std::chrono::milliseconds(20)) {
                Raw(m_held->bytes.data(), m_held->bytes.size(), m_held->to);
                m_held.reset();
            }
        }
    }
    std::mutex m_mutex;
    net::EngineState& m_engine;
    std::mt19937 m_rng;
    int m_dup, m_reorder;
    std::optional<Held> m_held;
    std::atomic<bool> m_stop{false};
    std::thread m_flusher;
};

// A long road of our own on a peer's sending path (this kernel has no
// netem): every datagram leaves `delayMs` after it was sent, in the order
// sent. Sends on `engine`'s socket.
class Delayer {
public:
    Delayer(net::EngineState& engine, int delayMs)
        : m_engine(engine), m_delay(delayMs), m_sender([this] { Run(); }) {}
    ~Delayer() {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_cv.notify_all();
        m_sender.join();
    }
    bool Send(const uint8_t* d, size_t n, const sockaddr_in& to) {
        std::lock_guard lock(m_mutex);
        m_queue.push_back({std::vector<uint8_t>(d, d + n), to, Clock::now() + m_delay});
        m_cv.notify_one();
        return true;
    }

private:
    using Clock = std::chrono::steady_clock;
    struct Held {
        std::vector<uint8_t> bytes;
        sockaddr_in to;
        Clock::time_point due;
    };
    void Run() {
        std::unique_lock lock(m_mutex);
        while (!m_stop) {
            if (m_queue.empty()) {
                m_cv.wait(lock);
                continue;
            }
            if (Clock::now() < m_queue.front().due) {
                m_cv.wait_until(lock, m_queue.front().due);
                continue;
            }
            Held h = std::move(m_queue.front());
            m_queue.pop_front();
            lock.unlock();
            sendto(m_engine.g_skMsgEngine.load(), h.bytes.data(), h.bytes.size(), 0,
                   reinterpret_cast<const sockaddr*>(&h.to), sizeof(h.to));
            lock.lock();
        }
    }
    net::EngineState& m_engine;
    const std::chrono::milliseconds m_delay;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<Held> m_queue;
    bool m_stop = false;
    std::thread m_sender;
};

// Two client hosts and a server host joined by a router host:
//   c1 10.77.1.2 - rt - c2 198.18.2.2
//                  |
//               sv 198.18.0.2
// With nat, c1 sits behind the router's masquerade; loss drops that share of
// the datagrams the router forwards.
class Topology {
public:
    enum Host { C1 = 0, C2 = 1, SV = 2 };
    // blockClients: the router forwards nothing between the two clients, so
    // only the servers' relay joins them.
    Topology(bool nat, int lossPercent, bool blockClients = false) {
        std::string t = std::to_string(getpid() % 100000);
        m_names = {"pv" + t + "c1", "pv" + t + "c2", "pv" + t + "sv", "pv" + t + "rt"};
        std::string c1 = m_names[0], c2 = m_names[1], sv = m_names[2], rt = m_names[3];
        std::ostringstream sh;
        sh << "set -e\n";
        for (auto& n : m_names) sh << "ip netns add " << n << "; ip -n " << n << " link set lo up\n";
        struct Link { std::string host, hostIf, hostAddr, rtIf, rtAddr, gw; } links[] = {
            {c1, "v" + t + "a", "10.77.1.2/24", "v" + t + "A", "10.77.1.1/24", "10.77.1.1"},
            {c2, "v" + t + "b", "198.18.2.2/24", "v" + t + "B", "198.18.2.1/24", "198.18.2.1"},
            {sv, "v" + t + "s", "198.18.0.2/24", "v" + t + "S", "198.18.0.1/24", "198.18.0.1"},
        };
        for (auto& l : links) {
            sh << "ip link add " << l.hostIf << " type veth peer name " << l.rtIf << "\n"
               << "ip link set " << l.hostIf << " netns " << l.host << "; ip link set " << l.rtIf << " netns " << rt << "\n"
               << "ip -n " << l.host << " addr add " << l.hostAddr << " dev " << l.hostIf << "\n"
               << "ip -n " << rt << " addr add " << l.rtAddr << " dev " << l.rtIf << "\n"
               << "ip -n " << l.host << " link set " << l.hostIf << " up; ip -n " << rt << " link set " << l.rtIf << " up\n"
               << "ip -n " << l.host << " route add default via " << l.gw << "\n";
        }
        sh << "ip netns exec " << rt << " sysctl -qw net.ipv4.ip_forward=1\n";
        if (nat)
            sh << "ip netns exec " << rt << " nft add table ip nat\n"
               << "ip netns exec " << rt << " nft add chain ip nat post '{ type nat hook postrouting priority 100; }'\n"
               << "ip netns exec " << rt << " nft add rule ip nat post ip saddr 10.77.1.0/24 masquerade\n"
               // A home router lets nothing in that it has not seen go out.
               << "ip netns exec " << rt << " nft add table inet pvfw\n"
               << "ip netns exec " << rt << " nft add chain inet pvfw pvfwd '{ type filter hook forward priority 0; }'\n"
               << "ip netns exec " << rt << " nft add rule inet pvfw pvfwd ip daddr 10.77.1.0/24 ct state new drop\n";
        if (blockClients)
            sh << "ip netns exec " << rt << " nft add table inet pvblk\n"
               << "ip netns exec " << rt << " nft add chain inet pvblk blk '{ type filter hook forward priority 5; }'\n"
               << "ip netns exec " << rt << " nft add rule inet pvblk blk ip saddr 10.77.1.0/24 ip daddr 198.18.2.0/24 drop\n"
               << "ip netns exec " << rt << " nft add rule inet pvblk blk ip saddr 198.18.2.0/24 ip daddr 10.77.1.0/24 drop\n";
        if (lossPercent > 0)
            sh << "ip netns exec " << rt << " nft add table inet imp\n"
               << "ip netns exec " << rt << " nft add chain inet imp filt '{ type filter hook forward priority 10; }'\n"
               << "ip netns exec " << rt << " nft add rule inet imp filt meta l4proto udp numgen random mod 100 '<' "
               << lossPercent << " drop\n";
        fs::path log = fs::temp_directory_path() / ("palvo-netns-" + t + ".log");
        m_ok = std::system(("sh -c '" + Escape(sh.str()) + "' >" + log.string() + " 2>&1").c_str()) == 0;
        std::ifstream in(log);
        m_log.assign(std::istreambuf_iterator<char>(in), {});
        fs::remove(log);
    }
    ~Topology() {
        for (auto& n : m_names) std::system(("ip netns del " + n + " >/dev/null 2>&1").c_str());
    }
    bool ok() const { return m_ok; }
    const std::string& log() const { return m_log; }
    std::vector<std::string> Exec(int host) const { return {"ip", "netns", "exec", m_names[static_cast<size_t>(host)]}; }

private:
    static std::string Escape(const std::string& s) {
        std::string out;
        for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return out;
    }
    std::vector<std::string> m_names;
    bool m_ok = false;
    std::string m_log;
};

// Two clients each behind its own home router, a public client, the
// servers and a stranger, all joined by one core router:
//   a 10.77.1.2 - na (198.18.1.2) -+
//   b 10.77.2.2 - nb (198.18.2.2) -+- rt -+- sv 198.18.0.2
//                      c 198.18.3.2 -+     +- d 198.18.4.2, 198.18.4.3
// na and nb masquerade with a random port for every new flow and let in only
// what answers a flow from inside, so hole punching between a and b fails.
// The core router counts the forwarded UDP of the pairs given to Count().
class NatPairTopology {
public:
    enum Host { A = 0, NA, B, NB, C, SV, D, RT };
    static constexpr const char* kAddr[] = {"10.77.1.2", "198.18.1.2", "10.77.2.2", "198.18.2.2",
                                            "198.18.3.2", "198.18.0.2", "198.18.4.2", ""};

    NatPairTopology() {
        std::string t = std::to_string(getpid() % 100000);
        for (const char* n : {"a", "na", "b", "nb", "c", "sv", "d", "rt"}) m_names.push_back("pv" + t + n);
        std::ostringstream sh;
        sh << "set -e\n";
        for (auto& n : m_names) sh << "ip netns add " << n << "; ip -n " << n << " link set lo up\n";
        auto link = [&](int h1, const std::string& if1, const std::string& addr1, int h2, const std::string& if2,
                        const std::string& addr2) {
            const std::string& n1 = m_names[static_cast<size_t>(h1)];
            const std::string& n2 = m_names[static_cast<size_t>(h2)];
            sh << "ip -n " << n1 << " link add " << if1 << " type veth peer name " << if2 << " netns " << n2 << "\n"
               << "ip -n " << n1 << " addr add " << addr1 << " dev " << if1 << "\n"
               << "ip -n " << n2 << " addr add " << addr2 << " dev " << if2 << "\n"
               << "ip -n " << n1 << " link set " << if1 << " up; ip -n " << n2 << " link set " << if2 << " up\n";
        };
        link(A, "e0", "10.77.1.2/24", NA, "i0", "10.77.1.1/24");
        link(B, "e0", "10.77.2.2/24", NB, "i0", "10.77.2.1/24");
        link(NA, "o0", "198.18.1.2/24", RT, "r1", "198.18.1.1/24");
        link(NB, "o0", "198.18.2.2/24", RT, "r2", "198.18.2.1/24");
        link(SV, "e0", "198.18.0.2/24", RT, "r0", "198.18.0.1/24");
        link(C, "e0", "198.18.3.2/24", RT, "r3", "198.18.3.1/24");
        link(D, "e0", "198.18.4.2/24", RT, "r4", "198.18.4.1/24");
        sh << "ip -n " << Name(D) << " addr add 198.18.4.3/24 dev e0\n";
        for (auto [h, gw] : {std::pair{A, "10.77.1.1"}, {B, "10.77.2.1"}, {NA, "198.18.1.1"}, {NB, "198.18.2.1"},
                             {SV, "198.18.0.1"}, {C, "198.18.3.1"}, {D, "198.18.4.1"}})
            sh << "ip -n " << m_names[static_cast<size_t>(h)] << " route add default via " << gw << "\n";
        for (int h : {NA, NB, RT}) sh << Ns(h) << "sysctl -qw net.ipv4.ip_forward=1\n";
        for (int h : {NA, NB})
            sh << Ns(h) << "nft add table ip nat\n"
               << Ns(h) << "nft add chain ip nat post '{ type nat hook postrouting priority 100; }'\n"
               << Ns(h) << "nft add rule ip nat post oifname o0 masquerade random\n"
               << Ns(h) << "nft add table inet fw\n"
               << Ns(h) << "nft add chain inet fw pvf '{ type filter hook forward priority 0; }'\n"
               << Ns(h) << "nft add rule inet fw pvf iifname o0 ct state new drop\n";
        sh << Ns(RT) << "nft add table inet pvcnt\n"
           << Ns(RT) << "nft add chain inet pvcnt cnt '{ type filter hook forward priority -10; }'\n";
        fs::path log = fs::temp_directory_path() / ("palvo-netns-" + t + ".log");
        m_ok = std::system(("sh -c '" + Escape(sh.str()) + "' >" + log.string() + " 2>&1").c_str()) == 0;
        std::ifstream in(log);
        m_log.assign(std::istreambuf_iterator<char>(in), {});
        fs::remove(log);
    }
    ~NatPairTopology() {
        for (auto& n : m_names) std::system(("ip netns del " + n + " >/dev/null 2>&1").c_str());
    }
    bool ok() const { return m_ok; }
    const std::string& log() const { return m_log; }
    const std::string& Name(int host) const { return m_names[static_cast<size_t>(host)]; }
    std::vector<std::string> Exec(int host) const { return {"ip", "netns", "exec", Name(host)}; }

    // A named counter on the core router of the UDP it forwards matching
    // `match` (an nft match, e.g. "ip saddr 198.18.3.2 ip daddr 198.18.2.2").
    bool Count(const std::string& name, const std::string& match) {
        std::string cmd = Ns(RT) + "nft add counter inet pvcnt " + name + " && " + Ns(RT) +
                          "nft add rule inet pvcnt cnt meta l4proto udp " + match + " counter name " + name;
        return std::system(("sh -c '" + Escape(cmd) + "' >/dev/null 2>&1").c_str()) == 0;
    }
    struct Figures {
        int64_t packets = -1, bytes = -1;
    };
    Figures Counted(const std::string& name) const {
        Figures f;
        std::string cmd = Ns(RT) + "nft list counter inet pvcnt " + name;
        FILE* p = popen(cmd.c_str(), "r");
        if (!p) return f;
        char line[256];
        while (fgets(line, sizeof(line), p)) {
            long long pk = 0, by = 0;
            if (std::sscanf(line, " packets %lld bytes %lld", &pk, &by) == 2) f = {pk, by};
        }
        pclose(p);
        return f;
    }

private:
    std::string Ns(int host) const { return "ip netns exec " + m_names[static_cast<size_t>(host)] + " "; }
    static std::string Escape(const std::string& s) {
        std::string out;
        for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return out;
    }
    std::vector<std::string> m_names;
    bool m_ok = false;
    std::string m_log;
};

inline bool Permitted() {
    return geteuid() == 0 && std::system("ip netns list >/dev/null 2>&1") == 0 &&
           std::system("command -v nft >/dev/null 2>&1") == 0;
}

}  // namespace netns_topology
