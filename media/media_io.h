// The seams of the media core: where datagrams go out, what it knows about
// this client, when it must keep still, and where decoded pictures and
// sound go. The program plugs in the engine's socket and its globals
// (DefaultMediaEnv); tests plug in fakes.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace net {
class EngineRuntime;
}

namespace media {

class AvPeerTable;

// Sends one datagram; false on a send error.
class IUdpSend {
public:
    virtual ~IUdpSend() = default;
    virtual bool SendTo(const uint8_t* data, size_t len, const sockaddr_in& to) = 0;
};

// What a sink answers for one delivery. Only Fatal (the output is gone for
// good) silences the receiver; a single refused frame does not.
enum class SinkResult { Ok, Refused, Fatal };

// A decoded picture: RGB24 rows from the bottom up, B, G, R per pixel.
struct VideoPicture {
    int32_t width = 0, height = 0;
    bool key = false;
    std::vector<uint8_t> bgr;
};

class IVideoSink {
public:
    virtual ~IVideoSink() = default;
    virtual SinkResult OnVideoFrame(const VideoPicture& picture) = 0;
};

// Interleaved 16-bit stereo at 22,050 Hz; one buffer per call, owned by the
// caller until the call returns.
class IAudioSink {
public:
    virtual ~IAudioSink() = default;
    virtual SinkResult OnAudio(const uint8_t* pcm, size_t len) = 0;
};

// This client's own addresses, as the relay envelopes and headers need them.
struct SelfAddresses {
    uint64_t id = 0;
    std::string idText;
    std::string rsIp;          // my relay server
    int32_t rsPort = 0;
    std::string extRsIp;       // me as my relay server sees me
    int32_t extRsPort = 0;
    std::string extIp;         // me as the PS server sees me
    int32_t extPort = 0;
};

// The states that make the sender and players keep still.
struct MediaGate {
    bool appClosing = false;
    bool avStopped = false;      // no call runs
    bool networkDown = false;
    bool addrChanging = false;
};

struct MediaEnv {
    IUdpSend* udp = nullptr;
    // What `udp` points at when the environment made it.
    std::shared_ptr<IUdpSend> ownUdp;
    platform::Clock* clock = nullptr;
    AvPeerTable* peers = nullptr;
    std::function<SelfAddresses()> self;
    std::function<MediaGate()> gate;
    // Whether a call or conference window shows the media (players drop
    // fragments while none does).
    std::function<bool()> hasCallWindow;
    // Leases user routers for a stream (the audio sender, every 5 s).
    std::function<void(uint32_t streamId)> leaseUserRouters;
    // My leased user router at that address and port, if any (a fragment
    // that came through it names it as its relay).
    std::function<std::optional<sockaddr_in>(const std::string& ip, int32_t port)> leasedRouterAt;
};

// The program's environment: the engine's socket and states of `rt`, the
// session's globals, the one clock, the one participant table.
MediaEnv DefaultMediaEnv(net::EngineRuntime& rt);

// Set while a call or conference window is open (the call state sets it).
std::atomic<bool>& CallWindowOpen();

}  // namespace media
