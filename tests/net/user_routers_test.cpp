// User routers without a network: the datagram layouts, the router's rules
// for subscribers and for what it forwards (never an open relay), the lease
// of the candidate pool, and the senders' router lists.
#include "net/user_routers.h"
#include "net/engine_wiring.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <mutex>

#include "model/globals.h"
#include "model/record_lists.h"
#include "net/dispatch.h"
#include "net/engine.h"
#include "net/engine_runtime.h"
#include "net/peer_io.h"
#include "net/transfer_task.h"
#include "net/wire.h"
#include "net_fixture.h"
#include "util/peer_addr.h"
#include "tests/support/test_lists.h"

namespace net {
namespace {

// Fixed start of the test clock, in seconds. The tests add their steps to it, so kT0 + 16 is
// exactly 16 s into a lease whatever the real time is.
constexpr int64_t kT0 = 1'700'000'000;

// One datagram the engine handed out. The bytes are copied because the send hook gets only a
// pointer, and the tests read them after the handler has returned.
struct Sent {
    std::vector<uint8_t> bytes;
    sockaddr_in to;
};

// Puts a recorder in place of the peer send hook, so a handler can be called directly with a
// datagram and a source address, and its answer read from `sent` as soon as it returns.
class UserRouters : public ::testing::Test {
protected:
    void SetUp() override {
        model::SetNowForTesting(kT0);
        {
            std::lock_guard l(model::g_csGlobal);
            model::Session().g_n64UserID = 3003;
            // Several tests depend on this being the router's own address: subscriptions and
            // replies from it are dropped, it is left out of the candidate pool, and it is written
            // into forwarded file data.
            model::TestAddresses().g_strIPExternal = "198.18.7.3";  // C, the router
            model::TestAddresses().g_nPortExternal = 43003;
        }
        rt.Rewire([&](EngineWiring& w) { w.sendToPeer = [this](const uint8_t* d, size_t n, const sockaddr_in& to) {
            sent.push_back({std::vector<uint8_t>(d, d + n), to});
            return true;
        }; });
    }
    void TearDown() override {
        // The task slots are global and outlive the fixture. Slot 7 is the one a test here fills,
        // so it is emptied under its lock before the next test runs.
        std::lock_guard l(g_csSwp);
        g_swpTasks[7].reset();
        model::SetNowForTesting(0);
    }

    void Subscribe(int64_t id, const sockaddr_in& from, uint32_t stream = 77) {
        uint8_t d[UserRouterSubscribe::kSize];
        UserRouterSubscribe{id, stream}.Write(d);
        OnSubscribeUserRouter(rt, d, sizeof(d), from);
    }
    // The allowed flag of the last reply, -1 when none was sent.
    int LastAllowed() {
        // The answer is -1 also when the last datagram does not parse as a reply. It looks only at
        // the newest one, so call it right after the subscription it is meant for.
        if (sent.empty()) return -1;
        auto r = UserRouterReply::Read(sent.back().bytes.data(), sent.back().bytes.size());
        return r ? static_cast<int>(r->allowed) : -1;
    }
    // A type-42 datagram from `sender` to `target` at the address the
    // envelope names, carrying an inner packet of the type.
    static std::vector<uint8_t> Relay42(int64_t sender, int64_t target, const std::string& ip, int32_t port,
                                        uint8_t innerType, size_t innerLen = 96) {
        // All bytes after the inner type stay zero, so anything found there after forwarding was
        // written by the router. The last address pair of the header is the same whoever the
        // sender is; the cases differ in ids, target address, inner type and the `from` given to
        // Feed.
        std::vector<uint8_t> d(RelayHeader::kSize + innerLen, 0);
        ClearRelayHeader(d.data());
        d[0] = TYPE_RELAYUSER;
        EXPECT_TRUE(BuildRelayHeader(d.data(), std::to_string(sender), target, ip, port, "198.18.5.1", 41001, 0));
        d[RelayHeader::kSize] = innerType;
        return d;
    }
    // Returns how many datagrams this one call caused, so `sent` need not be cleared first. The
    // buffer is taken by value: the handler gets a writable pointer, and the caller's case must
    // stay as it was built.
    size_t Feed(std::vector<uint8_t> d, const sockaddr_in& from) {
        size_t before = sent.size();
        OnRelayUser(rt, d.data(), d.size(), from);
        return sent.size() - before;
    }

    EngineRuntime rt;
    std::vector<Sent> sent;
    testing::RecordingWindow window;
    const sockaddr_in a = util::SockAddrFromText("198.18.5.1", 41001);   // sender A as C sees it
    const sockaddr_in b = util::SockAddrFromText("198.18.6.1", 42002);   // subscriber B as C sees it
    const sockaddr_in x = util::SockAddrFromText("198.18.9.9", 9999);    // never subscribed
};

TEST(UserRouterWire, LayoutsAndScrambleRoundTripByteForByte) {
    uint8_t s[UserRouterSubscribe::kSize];
    // Each byte of the values differs, so a wrong byte order shows. The id's lowest byte 0x08
    // comes first, at offset 8, and the stream's lowest byte 0xDD at offset 16: both are
    // little-endian.
    UserRouterSubscribe{0x0102030405060708, 0xAABBCCDD}.Write(s);
    EXPECT_EQ(s[0], 44);
    EXPECT_EQ(s[8], 0x08);
    EXPECT_EQ(s[16], 0xDD);

    uint8_t r[UserRouterReply::kSize];
    // The extra parentheses are needed: the preprocessor does not treat braces as grouping, so the
    // commas inside them would split the macro's argument.
    ASSERT_TRUE((UserRouterReply{9, 1, "10.1.2.3", 40000}.Write(r)));
    EXPECT_EQ(r[0], 172);
    EXPECT_EQ(GetU32(r, 4), 9u);
    EXPECT_EQ(GetU32(r, 8), 1u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(r + 12)), "10.1.2.3");
    EXPECT_EQ(GetU32(r, 28), 40000u);

    UserRouterLink l;
    l.streamId = 77;
    l.routerIp = "198.18.7.3";
    l.routerPort = 43003;
    l.allowed = 1;
    l.subscriberIp = "198.18.6.1";
    l.subscriberPort = 42002;
    l.pusherId = 2002;
    uint8_t p[UserRouterLink::kSize], plain[UserRouterLink::kSize];
    ASSERT_TRUE(l.Write(p));
    EXPECT_EQ(p[0], 0x7E);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(p + 8)), "198.18.7.3");
    EXPECT_EQ(GetI32(p, 24), 43003);
    EXPECT_EQ(GetI32(p, 44), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(p + 48)), "198.18.6.1");
    EXPECT_EQ(GetI32(p, 64), 42002);
    EXPECT_EQ(GetI64(p, 72), 2002);
    // Scramble works in place, so the plain bytes are kept here to compare with after the way
    // back.
    std::memcpy(plain, p, sizeof(p));
    const uint32_t c = EngineSettings{}.routerPushPortConstant;
    UserRouterLink::Scramble(p, c);
    EXPECT_EQ(p[0], 45);
    // The address text has 10 characters, so the last byte of its 16-byte field is zero padding
    // before scrambling.
    EXPECT_EQ(p[8 + 15], 15);  // a zero byte at index 15 becomes 15
    // The port travels as the constant minus the port, in unsigned 32-bit arithmetic. Subtracting
    // that from the same constant gives 43003 again, so both ends must use the same constant.
    EXPECT_EQ(GetU32(p, 24), c - 43003u);
    UserRouterLink::Unscramble(p, c);
    // Byte 0 is left out of the comparison because Scramble also changes the type byte, from 0x7E
    // to 45.
    EXPECT_EQ(std::memcmp(p + 1, plain + 1, sizeof(p) - 1), 0);
}

TEST_F(UserRouters, OneSubscriberAtATimeAndNoneDuringACall) {
    // The rows share one router, so each starts from the subscriber the row before it left; their
    // order and times matter.
    struct Step {
        const char* name;
        int64_t after;  // seconds since the start
        int64_t id;
        bool inCall;
        int allowed;
        int64_t subscriberAfter;
    } steps[] = {
        {"first subscriber", 0, 2002, false, 1, 2002},
        {"the same one renews", 10, 2002, false, 1, 2002},
        {"another within 15 s", 20, 4004, false, 0, 2002},
        {"during a call", 30, 2002, true, 0, 2002},
        {"another after 15 s of silence", 26 + 15, 4004, false, 1, 4004},
        {"id 0 never registers", 80, 0, false, 0, 4004},
    };
    // The silence counts from the last accepted subscription. User 2002 renews at 10 s and is
    // refused at 30 s during the call; at 41 s user 4004 gets the place, though only 11 s have
    // passed since that refused try. Id 0 is refused at 80 s even though 4004 has then been silent
    // for 39 s.
    for (const Step& s : steps) {
        model::SetNowForTesting(kT0 + s.after);
        // The hook refers to the row inside `steps`, which outlives the loop, so the last row's
        // "no call" still holds for the check after it.
        rt.Rewire([&](EngineWiring& w) { w.userRouterInCall = [&] { return s.inCall; }; });
        Subscribe(s.id, b);
        EXPECT_EQ(LastAllowed(), s.allowed) << s.name;
        // A refusal is answered too, to the address that asked, so the newest datagram belongs to
        // this step in every row.
        EXPECT_TRUE(SameEndpoint(sent.back().to, b)) << s.name;
        EXPECT_TRUE(IsURSubscriber(rt, s.subscriberAfter)) << s.name;
    }
    // A subscription from my own external address is dropped unanswered.
    size_t before = sent.size();
    // The port differs from the router's own 43003, so the matching IP alone is enough for the
    // drop. The count is compared because LastAllowed would still find the previous reply.
    Subscribe(2002, util::SockAddrFromText("198.18.7.3", 5000));
    EXPECT_EQ(sent.size(), before);
}

TEST_F(UserRouters, ForwardsOnlyToTheSubscribersOwnAddressAndBackOnlyToItsSenders) {
    // Nothing is relayed before anyone subscribed.
    EXPECT_EQ(Feed(Relay42(1001, 2002, "198.18.9.9", 9999, TYPE_FILE), a), 0u);
    Subscribe(2002, b);
    sent.clear();
    struct Case {
        const char* name;
        std::vector<uint8_t> d;
        sockaddr_in from;
        size_t out;
        sockaddr_in to;
    } cases[] = {
        // The envelope names an address that never subscribed: the data
        // still goes only where the subscriber subscribed from.
        {"to the subscriber, envelope naming another address", Relay42(1001, 2002, "198.18.9.9", 9999, TYPE_FILE), a,
         1, b},
        {"to a user that is not my subscriber", Relay42(1001, 5005, "198.18.9.9", 9999, TYPE_FILE), a, 0, {}},
        {"the subscriber's ack back to its sender", Relay42(2002, 1001, "198.18.5.1", 41001, TYPE_FILEACK), b, 1, a},
        {"an ack claiming the subscriber from elsewhere", Relay42(2002, 1001, "198.18.5.1", 41001, TYPE_FILEACK), x, 0,
         {}},
        {"an ack towards an address that sent nothing through me",
         Relay42(2002, 1001, "198.18.9.9", 9999, TYPE_FILEACK), b, 0, {}},
        {"file data back from the subscriber", Relay42(2002, 1001, "198.18.5.1", 41001, TYPE_FILE), b, 0, {}},
        {"a media report back", Relay42(2002, 1001, "198.18.5.1", 41001, TYPE_AUDIOREPORT), b, 1, a},
    };
    // The order matters: the first case makes A known as a sender through this router, and only
    // then can the subscriber's ack and media report go back to A. Address x never sent anything
    // through it, so an ack towards x is dropped.
    for (Case& c : cases) {
        size_t n = Feed(c.d, c.from);
        EXPECT_EQ(n, c.out) << c.name;
        // With no output, sent.back() would still be the datagram of an earlier case, so the
        // details are checked only when this case sent one.
        if (n == 1) {
            EXPECT_TRUE(SameEndpoint(sent.back().to, c.to)) << c.name;
            // Forwarding changes the envelope's type from the user relay to the server relay type
            // but keeps the length: header and inner packet stay in place.
            EXPECT_EQ(sent.back().bytes[0], TYPE_RELAYSERVER) << c.name;
            EXPECT_EQ(sent.back().bytes.size(), c.d.size()) << c.name;
        }
    }
    // During a call nothing is relayed.
    rt.Rewire([&](EngineWiring& w) { w.userRouterInCall = [] { return true; }; });
    // The envelope names the subscriber's true address here, so the running call is the only
    // reason for the zero.
    EXPECT_EQ(Feed(Relay42(1001, 2002, "198.18.6.1", 42002, TYPE_FILE), a), 0u);
    // An empty hook counts as "no call": the datagrams below are relayed again.
    rt.Rewire([&](EngineWiring& w) { w.userRouterInCall = nullptr; });
    // A subscriber silent for more than 15 s (its sender paused) is still
    // relayed to, both ways, until another user subscribes in its place.
    model::SetNowForTesting(kT0 + 40);
    EXPECT_EQ(Feed(Relay42(1001, 2002, "198.18.6.1", 42002, TYPE_FILE), a), 1u);
    EXPECT_TRUE(SameEndpoint(sent.back().to, b));
    EXPECT_EQ(Feed(Relay42(2002, 1001, "198.18.5.1", 41001, TYPE_FILEACK), b), 1u);
    EXPECT_TRUE(SameEndpoint(sent.back().to, a));
    // At 40 s the place can be taken, as 2002 subscribed at 0 s and never renewed. From then on
    // both directions stop for 2002, even the ack to A, who had been a known sender.
    Subscribe(4004, x);
    ASSERT_EQ(LastAllowed(), 1);
    EXPECT_EQ(Feed(Relay42(1001, 2002, "198.18.6.1", 42002, TYPE_FILE), a), 0u);
    EXPECT_EQ(Feed(Relay42(2002, 1001, "198.18.5.1", 41001, TYPE_FILEACK), b), 0u);
}

TEST_F(UserRouters, ForwardedFileDataCarriesTheRoutersAndTheSendersAddresses) {
    Subscribe(2002, b);
    sent.clear();
    ASSERT_EQ(Feed(Relay42(1001, 2002, "198.18.6.1", 42002, TYPE_FILE, 200), a), 1u);
    const uint8_t* inner = sent.back().bytes.data() + RelayHeader::kSize;
    // Inside the inner packet the router's IP text starts at 52 and its port at 68, the sender's
    // IP text at 72 and its port at 88, so the two addresses end at byte 92.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(inner + 52)), "198.18.7.3");
    EXPECT_EQ(GetI32(inner, 68), 43003);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(inner + 72)), "198.18.5.1");
    EXPECT_EQ(GetI32(inner, 88), 41001);
}

TEST_F(UserRouters, TheReplyBecomesAPostedLink) {
    uint8_t r[UserRouterReply::kSize];
    ASSERT_TRUE((UserRouterReply{77, 1, "198.18.6.1", 42002}.Write(r)));
    OnUserRouterReply(r, sizeof(r), util::SockAddrFromText("198.18.7.3", 43003));  // from my own address: dropped
    OnUserRouterReply(r, sizeof(r), util::SockAddrFromText("198.18.8.8", 48008));
    ASSERT_EQ(window.Count(platform::WM_NOTIFYSENDERUSERROUTERLINK), 1u);
    UserRouterLink* l = window.Last<UserRouterLink>(platform::WM_NOTIFYSENDERUSERROUTERLINK);
    ASSERT_TRUE(l);
    // The router's address is taken from where the reply came from, since the reply itself carries
    // only the subscriber's address, the stream and the allowed flag.
    EXPECT_EQ(l->routerIp, "198.18.8.8");
    EXPECT_EQ(l->routerPort, 48008);
    EXPECT_EQ(l->subscriberIp, "198.18.6.1");
    EXPECT_EQ(l->allowed, 1);
}

TEST_F(UserRouters, ACallsStartOrEndFreesTheLeasesThatRanOut) {
    ASSERT_EQ(OnUserRoutersFetched(rt, R"([{"ip":"198.18.1.1","port":40001}])"), 1);
    LeaseUserRouters(rt, 1);
    ASSERT_EQ(RelayEndpointsCopy(rt)[0].m_nStreamID, 1u);
    // The limit is inclusive: a lease 15 s old is still held, one 16 s old is freed. Stream id 0
    // marks a free entry.
    model::SetNowForTesting(kT0 + 15);
    FreeStaleRouterLeases(rt);
    EXPECT_EQ(RelayEndpointsCopy(rt)[0].m_nStreamID, 1u);  // still leased
    model::SetNowForTesting(kT0 + 16);
    FreeStaleRouterLeases(rt);
    EXPECT_EQ(RelayEndpointsCopy(rt)[0].m_nStreamID, 0u);  // free for the next stream
}

TEST_F(UserRouters, PoolLeasesThreePerStreamRenewsAndAsksForMore) {
    // The list must be a JSON array: broken text and a bare object both give 0 entries. The blank
    // array below is valid JSON but 702 bytes long, so its size alone rejects it.
    EXPECT_EQ(OnUserRoutersFetched(rt, "not json"), 0);
    EXPECT_EQ(OnUserRoutersFetched(rt, R"({"ip":"198.18.1.1","port":1})"), 0);
    EXPECT_EQ(OnUserRoutersFetched(rt, "[" + std::string(700, ' ') + "]"), 0);  // does not fit 640 bytes
    EXPECT_EQ(OnUserRoutersFetched(rt, R"([{"ip":"198.18.1.1","port":40001},{"ip":"198.18.1.1","port":40002},)"
                                   R"({"ip":"198.18.7.3","port":43003},{"ip":"198.18.1.2","port":40003},)"
                                   R"({"ip":"198.18.1.3","port":40004},{"ip":"198.18.1.4","port":40005}])"),
              4);  // the second 198.18.1.1 and my own address stay out
    ASSERT_EQ(RelayEndpointsCopy(rt).size(), 4u);
    // Duplicates are found by IP without the port, and the first one wins: 40001 stays and 40002
    // is dropped.
    EXPECT_EQ(RelayEndpointsCopy(rt)[0].m_nPort, 40001);

    auto leasedTo = [this](uint32_t stream) {
        int n = 0;
        for (const RelayEndpoint& e : RelayEndpointsCopy(rt)) n += e.m_nStreamID == stream;
        return n;
    };
    // Four routers are free but a stream takes at most three. Each one leased gets a subscription
    // datagram at once.
    LeaseUserRouters(rt, 1);
    EXPECT_EQ(leasedTo(1), 3);
    EXPECT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].bytes[0], TYPE_SUBSCRIBEUSERROUTER);
    EXPECT_EQ(window.Count(platform::WM_NEEDUSERROUTERS), 0u);
    // A second stream gets the one left and asks for more, once per 300 s.
    LeaseUserRouters(rt, 2);
    EXPECT_EQ(leasedTo(2), 1);
    EXPECT_EQ(window.Count(platform::WM_NEEDUSERROUTERS), 1u);
    model::SetNowForTesting(kT0 + 10);
    sent.clear();
    // This moves the lease time of stream 1 to 10 s, which is what decides the takeover at 26 s,
    // when those leases are 16 s old.
    LeaseUserRouters(rt, 1);  // renews its three
    EXPECT_EQ(sent.size(), 3u);
    // Stream 2 is still short of three, but only 10 s have passed since the last request, so no
    // second one is posted.
    LeaseUserRouters(rt, 2);
    EXPECT_EQ(window.Count(platform::WM_NEEDUSERROUTERS), 1u);
    // Stream 1 stops renewing: after 15 s stream 2 takes its routers.
    model::SetNowForTesting(kT0 + 26);
    LeaseUserRouters(rt, 2);
    EXPECT_EQ(leasedTo(2), 3);
    // Another stream still short 300 s after the last request asks again.
    model::SetNowForTesting(kT0 + 290);
    // Renewing at 290 s keeps stream 2's three leases fresh, 9 s old at 299 s, so stream 9 finds
    // just the fourth router.
    LeaseUserRouters(rt, 2);
    model::SetNowForTesting(kT0 + 299);
    LeaseUserRouters(rt, 9);
    EXPECT_EQ(leasedTo(9), 1);
    // The 300 s are counted for all streams together: stream 2's request at 0 s still holds back
    // stream 9 at 299 s, and one second later stream 9 may ask.
    EXPECT_EQ(window.Count(platform::WM_NEEDUSERROUTERS), 1u);
    model::SetNowForTesting(kT0 + 300);
    LeaseUserRouters(rt, 9);
    EXPECT_EQ(window.Count(platform::WM_NEEDUSERROUTERS), 2u);
    // Stream id 0 leases nothing.
    sent.clear();
    LeaseUserRouters(rt, 0);
    EXPECT_TRUE(sent.empty());
}

// A link that differs only in router and allowed flag. The pusher id is not set here; tests that
// need one fill it in.
UserRouterLink Link(const std::string& router, int32_t allowed) {
    UserRouterLink l;
    l.streamId = 77;
    l.routerIp = router;
    l.routerPort = 43003;
    l.allowed = allowed;
    l.subscriberIp = "198.18.6.1";
    l.subscriberPort = 42002;
    return l;
}

TEST_F(UserRouters, RouterListsHoldThreeAndARefusalRemoves) {
    model::ContactRecord c;
    // The fourth router is not taken: a full list keeps its first three instead of pushing out an
    // older one.
    for (const char* ip : {"198.18.1.1", "198.18.1.2", "198.18.1.3", "198.18.1.4"}) UpdateContactRouter(c, Link(ip, 1));
    ASSERT_EQ(c.m_vecRouters.size(), 3u);
    EXPECT_EQ(std::string(c.m_vecRouters[2].m_szRouterIP), "198.18.1.3");
    // The socket address holds the port in network byte order, hence the conversion;
    // m_nRouterPort, checked in a later test, is in host order.
    EXPECT_EQ(ntohs(c.m_vecRouters[0].m_saRouter.sin_port), 43003);
    UpdateContactRouter(c, Link("198.18.1.9", 0));  // refused, not in the list: nothing
    UpdateContactRouter(c, Link("198.18.1.2", 0));
    ASSERT_EQ(c.m_vecRouters.size(), 2u);
    EXPECT_EQ(std::string(c.m_vecRouters[1].m_szRouterIP), "198.18.1.3");
    // The list has room for a third entry at this point, so the unchanged size comes from the
    // duplicate check and not from the limit.
    UpdateContactRouter(c, Link("198.18.1.1", 1));  // already there: unchanged
    EXPECT_EQ(c.m_vecRouters.size(), 2u);
}

TEST_F(UserRouters, APushIsTakenOnlyFromTheReceiverItNames) {
    auto task = std::make_shared<TransferTask>();
    task->m_nKind = 1;
    task->m_bFile = 1;
    // The last activity equals the test clock, so the task is not idle when the pushes arrive.
    task->m_n64LastActive = kT0;
    model::ContactRecord receiver;
    receiver.m_n64ContactID = 2002;
    receiver.m_strIP = "198.18.6.1";
    receiver.m_nPort = 42002;
    task->m_vecReceivers.push_back(receiver);
    {
        std::lock_guard l(g_csSwp);
        g_swpTasks[7] = task;
    }
    const uint32_t c = EngineSettings{}.routerPushPortConstant;
    // Builds the push as it travels, scrambled with the engine's default constant. The temporary
    // vector lives until the end of the full expression, so its data() pointer stays valid during
    // each call below.
    auto push = [&](const std::string& router, int64_t pusher) {
        UserRouterLink l = Link(router, 1);
        l.pusherId = pusher;
        std::vector<uint8_t> p(UserRouterLink::kSize);
        l.Write(p.data());
        UserRouterLink::Scramble(p.data(), c);
        return p;
    };
    auto routers = [&] {
        std::lock_guard l(g_csSwp);
        return task->m_vecReceivers[0].m_vecRouters.size();
    };
    PushUserRouter(rt, 2002, push("198.18.1.1", 2002).data(), UserRouterLink::kSize, "", x);  // not from B
    EXPECT_EQ(routers(), 0u);
    PushUserRouter(rt, 2002, push("198.18.1.1", 2002).data(), UserRouterLink::kSize, "1001", x);  // relay naming A
    EXPECT_EQ(routers(), 0u);
    // An empty envelope sender means the push came straight, and then the source address must be
    // the receiver's. With an envelope its sender id must name the pusher instead, and the source,
    // here x, may be any relay.
    PushUserRouter(rt, 2002, push("198.18.1.1", 2002).data(), UserRouterLink::kSize, "", b);
    EXPECT_EQ(routers(), 1u);
    PushUserRouter(rt, 2002, push("198.18.1.2", 2002).data(), UserRouterLink::kSize, "2002", x);  // relay naming B
    EXPECT_EQ(routers(), 2u);
    // Held to the end of the test body, so `routers`, which takes the same lock, must not be
    // called below. TearDown locks again only after this one is released.
    std::lock_guard l(g_csSwp);
    EXPECT_EQ(std::string(task->m_vecReceivers[0].m_vecRouters[0].m_szRouterIP), "198.18.1.1");
    EXPECT_EQ(task->m_vecReceivers[0].m_vecRouters[0].m_nRouterPort, 43003);
}

// The running call's participants: the link goes to each of them (straight,
// or through its relay server when it is reached only that way; not to one
// at the router's own address), and a participant's push fills its router
// list only when it comes from that participant.
TEST_F(UserRouters, CallParticipantsGetTheLinkAndOnlyTheirOwnPushesCount) {
    auto participant = [](int64_t id, const char* ip, int32_t port, int32_t linkMode) {
        util::PeerLinkRecord p;
        char rs[16] = "198.18.0.9";  // its relay server, a 16-byte field
        util::SetPeerSockAddr(p, 0, id, linkMode, rs, 17031, ip, port, "198.18.8.4", 44004);
        return p;
    };
    // One of each kind: reached straight, reached only through its relay server, and one at the
    // pushed router's own IP. The last has port 42005 against the router's 43003, so the IP alone
    // keeps it out.
    const std::vector<util::PeerLinkRecord> call = {participant(2002, "198.18.6.1", 42002, 0),
                                                     participant(2004, "198.18.6.4", 42004, 1),
                                                     participant(2005, "198.18.1.1", 42005, 0)};
    bool open = false;
    std::map<int64_t, std::vector<model::ContactRouter>> lists;
    // The hooks refer to locals of this test, while `rt` belongs to the fixture and outlives them;
    // that is why they are taken out again at the end. editRouters starts an empty list for an id
    // it has not seen.
    rt.Rewire([&](EngineWiring& w) { w.callRouter = {.participants = [&] { return open ? call : std::vector<util::PeerLinkRecord>{}; },
                        .editRouters = [&](int64_t id, const auto& edit) { edit(lists[id]); }}; });

    EXPECT_EQ(OnUserRouterLink(rt, Link("198.18.1.1", 1)), 0) << "no call runs";
    open = true;
    sent.clear();
    ASSERT_EQ(OnUserRouterLink(rt, Link("198.18.1.1", 1)), 2);
    ASSERT_EQ(sent.size(), 2u);
    const uint32_t c = EngineSettings{}.routerPushPortConstant;
    // Works on a copy, since Unscramble changes the bytes in place. The type is checked before
    // that, on the byte as it was sent.
    auto restored = [&](const uint8_t* push) {
        std::vector<uint8_t> p(push, push + UserRouterLink::kSize);
        EXPECT_EQ(p[0], TYPE_PUSHUSERROUTER);
        UserRouterLink::Unscramble(p.data(), c);
        return *UserRouterLink::Read(p.data(), p.size());
    };
    EXPECT_EQ(sent[0].bytes.size(), UserRouterLink::kSize);
    EXPECT_TRUE(SameEndpoint(sent[0].to, util::SockAddrFromText("198.18.6.1", 42002)));
    // The sender puts its own user id into the push; Link leaves that field alone.
    EXPECT_EQ(restored(sent[0].bytes.data()).pusherId, 3003);
    ASSERT_EQ(sent[1].bytes.size(), 1428u);
    EXPECT_TRUE(SameEndpoint(sent[1].to, util::SockAddrFromText("198.18.0.9", 17031)));
    auto env = RelayHeader::Read(sent[1].bytes.data(), sent[1].bytes.size());
    ASSERT_TRUE(env);
    EXPECT_EQ(sent[1].bytes[0], TYPE_RELAYSERVER);
    EXPECT_EQ(env->receiverIp, "198.18.8.4");
    EXPECT_EQ(env->receiverPort, 44004);
    UserRouterLink viaRs = restored(sent[1].bytes.data() + RelayHeader::kSize);
    EXPECT_EQ(viaRs.routerIp, "198.18.1.1");
    EXPECT_EQ(viaRs.subscriberPort, 42002);

    auto push = [&](const std::string& router) {
        UserRouterLink l = Link(router, 1);
        l.pusherId = 2002;
        std::vector<uint8_t> p(UserRouterLink::kSize);
        l.Write(p.data());
        UserRouterLink::Scramble(p.data(), c);
        return p;
    };
    struct Case {
        const char* what;
        std::string envelopeSender;
        sockaddr_in from;
        size_t routersAfter;
    } cases[] = {
        {"from an address not the participant's", "", x, 0},
        {"through a relay naming someone else", "1001", x, 0},
        {"from the participant's own address", "", b, 1},
        {"through a relay naming the participant", "2002", x, 2},
    };
    int n = 0;
    for (const Case& k : cases) {
        PushUserRouter(rt, 2002, push("198.18.2." + std::to_string(++n)).data(), UserRouterLink::kSize, k.envelopeSender,
                       k.from);
        EXPECT_EQ(lists[2002].size(), k.routersAfter) << k.what;
    }
    ASSERT_FALSE(lists[2002].empty());
    EXPECT_EQ(lists[2002][0].m_nStreamID, 77);
    EXPECT_TRUE(SameEndpoint(lists[2002][0].m_saRouter, util::SockAddrFromText("198.18.2.3", 43003)));
    rt.Rewire([&](EngineWiring& w) { w.callRouter = {}; });
}

}  // namespace
}  // namespace net
