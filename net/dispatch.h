// The receive loop's dispatch: one table from type byte to handler. Every
// handler checks the datagram's length first, then decodes, then acts.
#pragma once

#include <netinet/in.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "model/link_state.h"
#include "net/heartbeat.h"
#include "net/transfer_task.h"
#include "util/result.h"

namespace net {

class EngineRuntime;

// The 344-byte LAN hello: a heartbeat and my local address and port.
struct LanHelloPacket {
    static constexpr size_t kLocalIpOffset = HeartbeatPacket::kSize;
    static constexpr size_t kLocalPortOffset = kLocalIpOffset + 16;
    static constexpr size_t kSize = kLocalPortOffset + 4 + 4;  // 4 pad
    HeartbeatPacket hb;
    std::string localIp;
    uint32_t localPort = 0;
    bool Write(uint8_t* out) const;
    static std::optional<LanHelloPacket> Read(const uint8_t* in, size_t len);
};
static_assert(LanHelloPacket::kSize == 344);

// What the dispatch hands to the parts that own a payload. Each is optional;
// a datagram whose hook is not given is dropped. Hooks marked "under
// g_csSwp" run with the pool lock held.
struct DispatchHooks {
    // A message piece (types 2, 5-8, ...): the reception step, under g_csSwp.
    std::function<void(uint8_t* data, size_t len, const sockaddr_in& from)> onMessagePiece;
    // A message acknowledgement for the sending task in its slot, under g_csSwp.
    std::function<void(TransferTask& task, uint8_t* data, size_t len, const sockaddr_in& from)>
        onMessageAck;
    // After each acknowledgement's hook, with g_csSwp let go.
    std::function<void()> onMessageAckDone;
    // A file piece or its acknowledgement (3, 131) with the sender's address
    // at bytes 16 to 31, handed over in the process; none: it goes to the
    // file receiver's loopback port.
    std::function<void(const uint8_t* data, size_t len)> onFileData;
    // Ends a run of onFileData calls: what they handed over goes on as one
    // batch (once per read of the receive loop, else once per datagram).
    std::function<void()> onFileDataEnd;
    // A file control packet (type 4), under g_csSwp.
    std::function<void(uint8_t* data, size_t len, const sockaddr_in& from)> onFileControl;
    // A file control acknowledgement for the task in its slot, under g_csSwp.
    std::function<void(TransferTask& task, uint8_t* data, size_t len)> onFileControlAck;
    // A media report (151, 152) for a call participant.
    std::function<void(uint8_t type, int64_t id, uint32_t seq)> onAvReport;
    // User routers: 42 (as router), 44, 172 and 45 (with the relay envelope's
    // sender id text, empty when it did not come through a relay).
    std::function<void(uint8_t* data, size_t len, const sockaddr_in& from)> onRelayUser;
    std::function<void(uint8_t* data, size_t len, const sockaddr_in& from)> onSubscribeUserRouter;
    std::function<void(uint8_t* data, size_t len, const sockaddr_in& from)> onUserRouterReply;
    std::function<void(int64_t pusherId, uint8_t* data, size_t len, const std::string& envelopeSenderId,
                       const sockaddr_in& from)>
        onPushUserRouter;
};
// Why the dispatch dropped a datagram; each reason has its own counter.
enum class DropReason {
    Ok,
    UnknownType,    // no handler for the type byte
    TooShort,       // shorter than its type's layout
    NotFromServer,  // a packet only our servers send, from another host
    ForgedSource,   // a LAN hello naming an address it did not come from
    RelayTooDeep,   // envelopes nested past the limit
    Unclaimed,      // no part of the program takes this payload
    CallStopped,    // media or a media report while no call runs
    NoTask,         // an acknowledgement for a slot that holds no task
    StaleAnswer,    // a keep-alive answer to an older probe
    StrayClose,     // a close datagram that is not our own wake-up at exit
};
inline constexpr size_t kDropReasonCount = static_cast<size_t>(DropReason::StrayClose) + 1;
const char* to_string(DropReason r);

class Dispatcher {
public:
    enum class Verdict { Continue, End };
    using SendFn = std::function<bool(const uint8_t* data, size_t len, const sockaddr_in& to)>;

    struct Endpoints {
        sockaddr_in self{};          // 127.0.0.1 and the engine's port
        sockaddr_in videoPlayer{};
        sockaddr_in audioPlayer{};
        sockaddr_in fileReceiver{};
    };

    // The runtime's state and settings are read per datagram; it must
    // outlive the dispatcher.
    Dispatcher(EngineRuntime& rt, SendFn send, Endpoints ends, const DispatchHooks& hooks);

    // Handles one datagram (the buffer may be changed: forwarding writes the
    // source address into it). End: the loop must end normally.
    Verdict Dispatch(uint8_t* data, size_t len, const sockaddr_in& from);
    // Between these, file data handed over waits for EndRead to go on as one
    // batch: one wake-up of the file receiver per read, not per piece.
    void BeginRead() { m_reading = true; }
    void EndRead();

    // Datagrams dropped for one reason, and for any reason.
    uint64_t Dropped(DropReason r) const { return m_dropped[static_cast<size_t>(r)]; }
    uint64_t Dropped() const;

    static constexpr size_t kRecvBufferSize = 65536;
    static constexpr size_t kFileForwardMax = 64608;
    static constexpr size_t kMediaForwardMax = 1304;
    static constexpr size_t kRelayInnerMax = 1350;

private:
    // A handler's verdict, or why it dropped the datagram.
    using Outcome = util::Result<Verdict, DropReason>;
    using Handler = Outcome (Dispatcher::*)(uint8_t*, size_t, const sockaddr_in&);

    Outcome Unknown(uint8_t*, size_t, const sockaddr_in&);
    Outcome OnMessageData(uint8_t*, size_t, const sockaddr_in&);
    Outcome OnMessageAck(uint8_t*, size_t, const sockaddr_in&);
    Outcome OnFileData(uint8_t*, size_t, const sockaddr_in&);
    Outcome OnFileControl(uint8_t*, size_t, const sockaddr_in&);
    Outcome OnFileControlAck(uint8_t*, size_t, const sockaddr_in&);
    Outcome OnHeartbeat(uint8_t*, size_t, const sockaddr_in&);
    Outcome OnLanHello(uint8_t*, size_t, const sockaddr_in&);
    Outcome OnMedia(uint8_t*, size_t, const sockaddr_in&);
    Outcome OnMediaReport(uint8_t*, size_t, const sockaddr_in&);
    Outcome OnHolePunching(uint8_t*, size_t, const sockaddr_in&);
    Outcome OnHsEnvelope(uint8_t*, size_t, const sockaddr_in&);
    Outcome OnRelay(uint8_t*, size_t, const sockaddr_in&);
    Outcome OnLinkDetect(uint8_t*, size_t, const sockaddr_in&);
    Outcome OnLinkDetectReply(uint8_t*, size_t, const sockaddr_in&);
    Outcome OnClose(uint8_t*, size_t, const sockaddr_in&);
    Outcome OnRelayUser(uint8_t*, size_t, const sockaddr_in&);
    Outcome OnSubscribe(uint8_t*, size_t, const sockaddr_in&);
    Outcome OnSubscribeReply(uint8_t*, size_t, const sockaddr_in&);
    Outcome OnPush(uint8_t*, size_t, const sockaddr_in&);
    Outcome OnProbeReply(uint8_t*, size_t, const sockaddr_in&);

    bool Send(const uint8_t* data, size_t len, const sockaddr_in& to, const char* trace);
    void OnContactLinkChange(const model::ContactLinkChange& change, int64_t id);

    std::array<Handler, 256> m_table{};
    EngineRuntime& m_rt;
    SendFn m_send;
    Endpoints m_ends;
    const DispatchHooks& m_hooks;
    std::string m_envelopeSenderId;  // of the relay envelope being unwrapped
    int m_depth = 0;
    bool m_reading = false;
    bool m_fileHanded = false;
    std::array<uint64_t, kDropReasonCount> m_dropped{};
};

// Socket-address helpers: the 16-byte form as the socket interface returns
// it (family 2 little-endian, port and address in network order, 8 zeros).
void WriteSockAddr(uint8_t* out16, const sockaddr_in& sa);
std::string SockAddrIp(const sockaddr_in& sa);
int32_t SockAddrPort(const sockaddr_in& sa);
bool SameEndpoint(const sockaddr_in& a, const sockaddr_in& b);

}  // namespace net
