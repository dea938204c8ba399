// A simulated network for the message and link tests: one process stands for
// several users. Every datagram the code sends goes into a queue; a delivery
// thread hands it to the engine's dispatcher as if it had arrived at the
// addressed user, from the user who sent it. An optional seeded impairment
// drops, duplicates and reorders datagrams, so a failing run can be replayed.
//
// All users share the process's own id, so the network stamps each
// acknowledgement with the id of the user who sent it (offset 16 of the
// message header), as that user's own engine would have.
#pragma once

#include <arpa/inet.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "model/contact_record.h"
#include "net/dispatch.h"
#include "net/engine_runtime.h"
#include "net/engine_wiring.h"
#include "net/heartbeat.h"
#include "net/msg_receiver.h"
#include "net/msg_sender.h"
#include "net/peer_io.h"
#include "net/wire.h"
#include "virtual_time.h"

namespace simnet {

inline sockaddr_in Addr(const std::string& ip, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
    return a;
}

inline uint64_t Key(const sockaddr_in& a) {
    return (uint64_t{a.sin_addr.s_addr} << 16) | a.sin_port;
}

// An online contact at 127.0.1.<i>: its own four ports 4000..4003 and the
// servers it uses at 127.0.0.60..63, ports 5000..5003.
inline model::ContactRecord PeerAt(int64_t id, int i) {
    model::ContactRecord r;
    r.m_n64ContactID = id;
    std::string ip = "127.0.1." + std::to_string(i);
    r.m_strIP = ip; r.m_nPort = 4000;
    r.m_strIPHS = ip; r.m_nPortHS = 4001;
    r.m_strIPMS = ip; r.m_nPortMS = 4002;
    r.m_strIPRS = ip; r.m_nPortRS = 4003;
    r.m_strPSIP = "127.0.0.60"; r.m_nPSPort = 5000;
    r.m_strHSIP = "127.0.0.61"; r.m_nHSPort = 5001;
    r.m_strMSIP = "127.0.0.62"; r.m_nMSPort = 5002;
    r.m_strRSIP = "127.0.0.63"; r.m_nRSPort = 5003;
    r.m_bOnline = 1;
    return r;
}

struct Impairment {
    int lossPercent = 0;
    int dupPercent = 0;
    int reorderPercent = 0;
    uint32_t seed = 1;
};

class SimNet {
public:
    // `self` is the sending user's address; each user added with AddUser gets
    // its datagrams delivered with `from` = the address of its sender.
    // The users' answers and the sender's datagrams go through `rt`, which
    // must outlive the network.
    SimNet(net::EngineRuntime& rt, sockaddr_in self, Impairment imp = {})
        : m_rt(rt), m_self(self), m_imp(imp), m_rng(imp.seed) {
        net::EngineWiring wired;
        net::WireMessages(rt, wired);
        m_hooks = wired.dispatch;
        net::Dispatcher::Endpoints ends;
        ends.self = Addr("127.0.0.1", 1);
        m_dispatcher = std::make_unique<net::Dispatcher>(
            m_rt, [this](const uint8_t* d, size_t n, const sockaddr_in& to) { return Send(d, n, to); }, ends, m_hooks);
        m_rt.Rewire([&](net::EngineWiring& w) { w.sendToPeer = [this](const uint8_t* d, size_t n, const sockaddr_in& to) { return Send(d, n, to); }; });
        m_thread = std::thread([this] { Run(); });
    }
    ~SimNet() {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_cv.notify_all();
        m_thread.join();
        g_inFlight -= static_cast<int>(m_queue.size());
        m_rt.Rewire([&](net::EngineWiring& w) { w.sendToPeer = nullptr; });
    }

    void AddUser(const sockaddr_in& addr, int64_t id) { m_users[Key(addr)] = id; }
    // A relay server: forwards each datagram to the receiver named in its
    // relay header.
    void AddRelay(const sockaddr_in& addr) { m_relays[Key(addr)] = true; }
    // Datagrams to this address vanish.
    void Blackhole(const sockaddr_in& addr) { m_blackholes[Key(addr)] = true; }
    // Datagrams of this type to this address vanish (as a NAT drops
    // unsolicited packets).
    void BlackholeType(const sockaddr_in& addr, uint8_t type) { m_typeHoles[Key(addr)].insert(type); }
    // A PS server: passes a type-1 request on as type 10 to its receiver.
    void AddPsServer(const sockaddr_in& addr) { m_psServers[Key(addr)] = true; }

    // Puts a datagram on the wire as if `from` had sent it.
    void Inject(std::vector<uint8_t> bytes, const sockaddr_in& to, const sockaddr_in& from) {
        std::lock_guard lock(m_mutex);
        m_queue.push_back({std::move(bytes), to, from});
        ++g_inFlight;
        m_cv.notify_one();
    }

    size_t Sent() const { return m_sent.load(); }
    std::vector<size_t> SizesTo(const sockaddr_in& to) {
        std::lock_guard lock(m_mutex);
        return m_sizesTo[Key(to)];
    }

private:
    struct Datagram {
        std::vector<uint8_t> bytes;
        sockaddr_in to{};
        sockaddr_in from{};
    };

    bool Send(const uint8_t* d, size_t n, const sockaddr_in& to) {
        Datagram g{std::vector<uint8_t>(d, d + n), to, m_self};
        if (m_delivering) {
            // Sent while the delivery thread hands a datagram to a user: that
            // user answers.
            g.from = m_current;
            StampAckId(g.bytes, m_currentId);
        }
        ++m_sent;
        Enqueue(std::move(g));
        return true;
    }

    // Sizes, impairment, then the queue: for every datagram on the wire,
    // also those a server passes on.
    void Enqueue(Datagram g) {
        std::lock_guard lock(m_mutex);
        const sockaddr_in to = g.to;
        const size_t n = g.bytes.size();
        m_sizesTo[Key(to)].push_back(n);
        if (m_blackholes.count(Key(to))) return;
        if (auto it = m_typeHoles.find(Key(to)); it != m_typeHoles.end() && n && it->second.count(g.bytes[0])) return;
        std::uniform_int_distribution<int> pct(0, 99);
        if (m_imp.lossPercent && pct(m_rng) < m_imp.lossPercent) return;
        int copies = (m_imp.dupPercent && pct(m_rng) < m_imp.dupPercent) ? 2 : 1;
        for (int i = 0; i < copies; ++i) {
            if (m_imp.reorderPercent && !m_queue.empty() && pct(m_rng) < m_imp.reorderPercent)
                m_queue.insert(m_queue.end() - 1, g);
            else
                m_queue.push_back(g);
            ++g_inFlight;
        }
        m_cv.notify_one();
    }


    static void StampAckId(std::vector<uint8_t>& b, int64_t id) {
        if (b.size() == net::LinkDetectReply::kSize && b[0] == net::TYPE_LINKDETECTDIRECTLYREPLY) {
            net::PutI64(b.data(), 8, id);
            return;
        }
        if (b.size() == net::HsEnvelope::kSize && b[0] == net::TYPE_HEARTBEATSERVER &&
            b[net::HsEnvelope::kInnerOffset] == net::TYPE_LINKDETECTSERVERRELAYREPLY) {
            net::PutI64(b.data(), net::HsEnvelope::kInnerOffset + 8, id);
            return;
        }
        size_t off = 0;
        if (!b.empty() && b[0] == net::TYPE_RELAYSERVER_MS) off = net::RelayHeader::kSize;
        if (b.size() >= off + net::MsgDataPacket::kHeaderSize && b[off] >= 128) net::PutI64(b.data(), off + 16, id);
    }

    void Run() {
        std::unique_lock lock(m_mutex);
        while (true) {
            m_cv.wait(lock, [this] { return m_stop || !m_queue.empty(); });
            if (m_stop) return;
            Datagram g = std::move(m_queue.front());
            m_queue.pop_front();
            lock.unlock();
            Deliver(g);
            --g_inFlight;
            lock.lock();
        }
    }

    void Deliver(Datagram& g) {
        if (m_psServers.count(Key(g.to))) {
            auto h = net::RelayHeader::Read(g.bytes.data(), g.bytes.size());
            if (!h || g.bytes[0] != net::TYPE_HOLEPUNCHINGSERVER) return;
            Datagram fwd{g.bytes, Addr(h->receiverIp, h->receiverPort), g.to};
            fwd.bytes[0] = net::TYPE_HOLEPUNCHINGREQUEST;
            // Every user here shares one id: the receiver must not take the
            // request for a second login of its own, so the requester's id
            // text is blanked.
            std::memset(fwd.bytes.data() + net::RelayHeader::kSenderIdOffset, 0, net::RelayHeader::kIdSize);
            Enqueue(std::move(fwd));
            return;
        }
        if (m_relays.count(Key(g.to))) {
            auto h = net::RelayHeader::Read(g.bytes.data(), g.bytes.size());
            if (!h) return;
            Datagram fwd{g.bytes, Addr(h->receiverIp, h->receiverPort), g.to};
            Enqueue(std::move(fwd));
            return;
        }
        auto it = m_users.find(Key(g.to));
        m_delivering = true;
        m_current = g.to;
        m_currentId = it != m_users.end() ? it->second : 0;
        m_dispatcher->Dispatch(g.bytes.data(), g.bytes.size(), g.from);
        m_delivering = false;
    }

    net::EngineRuntime& m_rt;
    sockaddr_in m_self;
    Impairment m_imp;
    std::mt19937 m_rng;
    net::DispatchHooks m_hooks;
    std::unique_ptr<net::Dispatcher> m_dispatcher;
    std::map<uint64_t, int64_t> m_users;
    std::map<uint64_t, bool> m_relays, m_blackholes, m_psServers;
    std::map<uint64_t, std::set<uint8_t>> m_typeHoles;
    std::map<uint64_t, std::vector<size_t>> m_sizesTo;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<Datagram> m_queue;
    bool m_stop = false;
    static inline thread_local bool m_delivering = false;
    sockaddr_in m_current{};
    int64_t m_currentId = 0;
    std::atomic<size_t> m_sent{0};
    std::thread m_thread;
};

}  // namespace simnet
