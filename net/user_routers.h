// User routers: a receiver that cannot be reached leases up to three other
// clients per stream as routers, subscribes to each, and pushes what each
// router answered to its senders; a router forwards for one subscriber at a
// time, and only to and from the address that subscriber subscribed from.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "model/contact_record.h"
#include "net/task_receiver.h"
#include "util/peer_addr.h"

namespace net {

class EngineRuntime;

// ---- Wire ----

// Type 44, 24 bytes, subscriber to router.
struct UserRouterSubscribe {
    static constexpr size_t kUserIdOffset = 1 + 7;
    static constexpr size_t kStreamIdOffset = kUserIdOffset + 8;
    static constexpr size_t kSize = kStreamIdOffset + 4 + 4;  // 4 reserved
    int64_t userId = 0;
    uint32_t streamId = 0;
    void Write(uint8_t* out) const;
    static std::optional<UserRouterSubscribe> Read(const uint8_t* in, size_t len);
};
static_assert(UserRouterSubscribe::kSize == 24);

// Type 172, 32 bytes, router to subscriber.
struct UserRouterReply {
    static constexpr size_t kStreamIdOffset = 1 + 3;
    static constexpr size_t kAllowedOffset = kStreamIdOffset + 4;
    static constexpr size_t kIpOffset = kAllowedOffset + 4;
    static constexpr size_t kPortOffset = kIpOffset + 16;
    static constexpr size_t kSize = kPortOffset + 4;
    uint32_t streamId = 0;
    uint32_t allowed = 0;
    std::string ip;  // the subscriber as the router sees it
    uint32_t port = 0;
    bool Write(uint8_t* out) const;
    static std::optional<UserRouterReply> Read(const uint8_t* in, size_t len);
};
static_assert(UserRouterReply::kSize == 32);

// 80 bytes: posted to the main window ('~') and, scrambled, pushed to the
// senders (type 45).
struct UserRouterLink {
    static constexpr size_t kStreamIdOffset = 1 + 3;
    static constexpr size_t kRouterIpOffset = kStreamIdOffset + 4;
    static constexpr size_t kRouterPortOffset = kRouterIpOffset + 16;
    static constexpr size_t kSockAddrOffset = kRouterPortOffset + 4;
    static constexpr size_t kAllowedOffset = kSockAddrOffset + 16;
    static constexpr size_t kSubscriberIpOffset = kAllowedOffset + 4;
    static constexpr size_t kSubscriberPortOffset = kSubscriberIpOffset + 16;
    static constexpr size_t kPusherIdOffset = kSubscriberPortOffset + 4 + 4;  // 4 reserved
    static constexpr size_t kSize = kPusherIdOffset + 8;
    static constexpr uint8_t kPostedType = 0x7E;

    uint8_t type = kPostedType;
    uint32_t streamId = 0;
    std::string routerIp;
    int32_t routerPort = 0;
    int32_t allowed = 0;
    std::string subscriberIp;
    int32_t subscriberPort = 0;
    int64_t pusherId = 0;

    // Plain layout (the socket address field left zero).
    bool Write(uint8_t* out) const;
    static std::optional<UserRouterLink> Read(const uint8_t* in, size_t len);
    // The push: type 45, both texts scrambled (byte + its index), both ports
    // replaced by C - port; Unscramble undoes it in place.
    static void Scramble(uint8_t* packet, uint32_t portConstant);
    static void Unscramble(uint8_t* packet, uint32_t portConstant);
};
static_assert(UserRouterLink::kSockAddrOffset == 28);
static_assert(UserRouterLink::kAllowedOffset == 44);
static_assert(UserRouterLink::kSubscriberPortOffset == 64);
static_assert(UserRouterLink::kSize == 80);

// ---- The candidate pool (receiver side) ----

struct RelayEndpoint {
    std::string m_strIP;
    int32_t m_nPort = 0;
    uint32_t m_nStreamID = 0;     // 0: free
    int64_t m_n64LeaseTime = 0;   // 0: never stamped
    sockaddr_in m_sa{};
};

void MakeSockAddr(RelayEndpoint& e);
// Adds a copy unless an endpoint with the same address text is there.
void AddRelayEndpoint(EngineRuntime& rt, const RelayEndpoint& e);
std::vector<RelayEndpoint> RelayEndpointsCopy(EngineRuntime& rt);

// Stamps endpoints never leased with now and frees those leased more than
// 15 s ago for new streams (a call or conference starts or ends). Takes the
// endpoints' lock.
void FreeStaleRouterLeases(EngineRuntime& rt);
// Renews the routers leased to the stream and leases free ones up to three;
// asks the main window for more (at most every 300 s) when short.
void LeaseUserRouters(EngineRuntime& rt, uint32_t streamId);
// The routers text from the web service: a JSON array of {"ip", "port"}.
// Returns the number of endpoints added; a text too long, not an array, or
// not JSON adds nothing.
int OnUserRoutersFetched(EngineRuntime& rt, const std::string& text);

// ---- Router side ----

// The one subscriber we forward for. Owner: the engine thread (the receive
// loop); the lock is for the UI thread's reads.
struct UserRouterLease {
    // A leaf: held to read or change the lease; replies and forwards go
    // out after it is let go.
    std::mutex mutex;
    int64_t subscriber = 0;
    int64_t subscriberTime = 0;
    sockaddr_in subscriberAddr{};
    // Senders whose data we forwarded to the current subscriber: the only
    // addresses its acknowledgements may go back to.
    std::vector<sockaddr_in> senders;
};

bool HasURSubscriber(EngineRuntime& rt);
bool IsURSubscriber(EngineRuntime& rt, int64_t id);

// Type 44 from `from`: registers or refuses, answers with a 172.
void OnSubscribeUserRouter(EngineRuntime& rt, const uint8_t* d, size_t len, const sockaddr_in& from);
// Type 42 from `from`: forwards to the subscriber's own address, or its
// acknowledgements back to a sender that sent through us.
void OnRelayUser(EngineRuntime& rt, uint8_t* d, size_t len, const sockaddr_in& from);

// ---- Subscriber and sender sides ----

// Type 172 from `from`: posts WM_NOTIFYSENDERUSERROUTERLINK.
void OnUserRouterReply(const uint8_t* d, size_t len, const sockaddr_in& from);
// WM_NOTIFYSENDERUSERROUTERLINK: pushes the link to the senders of the
// stream's file receptions. Returns the number of pushes sent.
int OnUserRouterLink(EngineRuntime& rt, const UserRouterLink& link);
// Type 45: applied only when it comes from the peer it names. `from` is our
// own loopback when it came through a relay, whose envelope named the sender.
void PushUserRouter(EngineRuntime& rt, int64_t pusherId, const uint8_t* d, size_t len, const std::string& envelopeSenderId,
                    const sockaddr_in& from);
// One link applied to a router list (at most 3; a refused link removes).
void UpdateContactRouter(model::ContactRecord& contact, const UserRouterLink& link);
void UpdateContactRouter(TaskReceiver& receiver, const UserRouterLink& link);

struct EngineWiring;
// Puts the handlers of types 42, 44, 172 and 45 into the wiring; they work
// on the runtime, which must outlive the wiring's use.
void WireUserRouters(EngineRuntime& rt, EngineWiring& wiring);

// ---- Call participants ----

// The running call's side of the pushes; the media layer plugs its
// participant table in (net cannot reach it).
struct CallRouterHooks {
    // The live participants of the running call or conference; empty while
    // no call or conference window is open.
    std::function<std::vector<util::PeerLinkRecord>()> participants;
    // Runs `edit` on the router list of participant `id` under its lock.
    std::function<void(int64_t id, const std::function<void(std::vector<model::ContactRouter>&)>& edit)> editRouters;
};
// One link applied to any router list (at most 3; a refused link removes).
void UpdateRouterList(std::vector<model::ContactRouter>& list, const UserRouterLink& link);
// The socket address of the pool's router at that address and port while it
// is leased to a stream: media that came through it are acknowledged back
// through it.
std::optional<sockaddr_in> LeasedRouterAt(EngineRuntime& rt, const std::string& ip, int32_t port);

}  // namespace net
