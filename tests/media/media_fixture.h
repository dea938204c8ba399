// Fakes for the media core's seams: a UDP sink that keeps every datagram,
// and an environment around it with a virtual clock.
#pragma once

#include <arpa/inet.h>

#include <cmath>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "media/av_peers.h"
#include "media/media_io.h"
#include "platform/clock.h"
#include "util/peer_addr.h"

namespace media::test {

struct Sent {
    std::vector<uint8_t> bytes;
    sockaddr_in to;
    static std::string Endpoint(const sockaddr_in& a) {
        char b[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &a.sin_addr, b, sizeof(b));
        return std::string(b) + ":" + std::to_string(ntohs(a.sin_port));
    }
};

class FakeUdp final : public IUdpSend {
public:
    bool SendTo(const uint8_t* d, size_t len, const sockaddr_in& to) override {
        std::lock_guard lock(m);
        std::string ep = Sent::Endpoint(to);
        if (failing.count(ep)) return false;
        sent.push_back({std::vector<uint8_t>(d, d + len), to});
        return true;
    }
    std::vector<Sent> Take() {
        std::lock_guard lock(m);
        return std::move(sent);
    }
    std::vector<Sent> To(const std::string& ep) {
        std::lock_guard lock(m);
        std::vector<Sent> out;
        for (auto& s : sent)
            if (Sent::Endpoint(s.to) == ep) out.push_back(s);
        return out;
    }
    std::mutex m;
    std::vector<Sent> sent;
    std::set<std::string> failing;  // endpoints whose sends fail
};

inline SelfAddresses Me() {
    SelfAddresses s;
    s.id = 1001;
    s.idText = "1001";
    s.rsIp = "10.0.0.1";
    s.rsPort = 17031;
    s.extRsIp = "198.18.0.5";
    s.extRsPort = 40005;
    s.extIp = "198.18.0.5";
    s.extPort = 40001;
    return s;
}

struct Env {
    FakeUdp udp;
    platform::VirtualClock clock;
    AvPeerTable peers;
    MediaGate gate;
    bool callWindow = true;
    MediaEnv Make() {
        MediaEnv e;
        e.udp = &udp;
        e.clock = &clock;
        e.peers = &peers;
        e.self = [] { return Me(); };
        e.gate = [this] { return gate; };
        e.hasCallWindow = [this] { return callWindow; };
        return e;
    }
};

// A participant at 10.1.0.<n>:5000 whose relay server is 10.0.0.2:17031 and
// who is seen by it as 198.18.1.<n>:6000.
inline util::PeerLinkRecord Participant(int64_t id, int n, int32_t lan = 0, int32_t linkMode = 0) {
    util::PeerLinkRecord r;
    r.m_n64ID = id;
    r.m_bLan = lan;
    r.m_nLinkMode = linkMode;
    r.m_strIP = "10.1.0." + std::to_string(n);
    r.m_nPort = 5000;
    std::snprintf(r.m_szRSIP, sizeof(r.m_szRSIP), "10.0.0.2");
    r.m_nRSPort = 17031;
    r.m_strIPRS = "198.18.1." + std::to_string(n);
    r.m_nPortRS = 6000;
    return r;
}

// Interleaved stereo s16le sine of `seconds`.
inline std::vector<uint8_t> Sine(double hz, double amplitude, size_t frames) {
    std::vector<uint8_t> pcm(frames * 4);
    for (size_t i = 0; i < frames; ++i) {
        auto v = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * hz * static_cast<double>(i) / 22050.0)));
        for (int c = 0; c < 2; ++c) {
            pcm[4 * i + 2 * c] = static_cast<uint8_t>(v);
            pcm[4 * i + 2 * c + 1] = static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8);
        }
    }
    return pcm;
}

// The strongest frequency (by a scan of single-bin DFTs in 1 Hz steps over
// [lo, hi]) and the RMS level of the left channel.
struct Tone {
    double hz = 0, rms = 0;
};
inline Tone Analyse(const uint8_t* pcm, size_t len, double lo = 100, double hi = 4000) {
    size_t frames = len / 4;
    std::vector<double> x(frames);
    double sq = 0;
    for (size_t i = 0; i < frames; ++i) {
        x[i] = static_cast<int16_t>(pcm[4 * i] | (pcm[4 * i + 1] << 8));
        sq += x[i] * x[i];
    }
    Tone t;
    t.rms = frames ? std::sqrt(sq / static_cast<double>(frames)) : 0;
    double best = -1;
    for (double f = lo; f <= hi; f += 1) {
        double re = 0, im = 0, w = 2 * M_PI * f / 22050.0;
        for (size_t i = 0; i < frames; i += 2) {  // every second sample is plenty here
            re += x[i] * std::cos(w * static_cast<double>(i));
            im += x[i] * std::sin(w * static_cast<double>(i));
        }
        double p = re * re + im * im;
        if (p > best) {
            best = p;
            t.hz = f;
        }
    }
    return t;
}

}  // namespace media::test
