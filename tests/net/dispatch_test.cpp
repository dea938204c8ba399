/*
 * Feeds hand-built datagrams to the Dispatcher and checks what it sends, what it tells the window
 * and what it leaves in the model. The fixture gives the dispatcher a send function that records
 * datagrams in a list, plus a window that counts notices, so a test can read the outcome straight
 * after the call. The source address passed with the bytes decides whether a packet counts as
 * coming from a server. Contacts, session key and server addresses are process-wide and are
 * prepared before the packet is fed; tests that fill the contact lists empty them again at their
 * end. Tables of cases reset the recorded state for each row or compare counts before and after.
 */
#include "net/dispatch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "model/globals.h"
#include "model/record_lists.h"
#include "platform/clock.h"
#include "net/engine.h"
#include "net/engine_runtime.h"
#include "net/file_packets.h"
#include "net/session_key.h"
#include "net/transfer_task.h"
#include "net_fixture.h"
#include "sim_net.h"
#include "util/peer_addr.h"
#include "util/session_globals.h"
#include "tests/support/test_lists.h"

namespace net {
namespace {

// One datagram the dispatcher handed to the send function, with its bytes copied so they can be
// checked after the dispatch has returned.
struct Sent {
    std::vector<uint8_t> bytes;
    sockaddr_in to;
};

// gtest builds a new fixture object for each test, so the runtime, hooks and sent list start
// empty, while the model's lists, the user id and the session key outlive a test.
class DispatchTest : public ::testing::Test {
protected:
    // Our own id is 5001, set both as a number and as text; the tests expect the number in link
    // answers and the text in envelope headers, so the two must agree.
    void SetUp() override {
        std::lock_guard l(model::g_csGlobal);
        model::Session().g_n64UserID = 5001;
        util::Process().g_strUserID = "5001";
        model::EngineAddresses& a = model::TestAddresses();
        // Two PS servers, of which 17001 is also the current one, so a test can show that a
        // request by way of the second is accepted too.
        a.g_vecPS = {{"127.0.0.1", 17001}, {"127.0.0.1", 17002}};
        a.g_strIPPS = "127.0.0.1";
        a.g_nPortPS = 17001;
        a.g_strIPHS = "127.0.0.1";
        a.g_nPortHS = 17011;
        a.g_strIPMS = "127.0.0.1";
        a.g_nPortMS = 17021;
        a.g_strIPRS = "127.0.0.1";
        a.g_nPortRS = 17031;
        a.g_strIPExternal = "127.0.0.1";
        a.g_nPortExternal = 6000;
        a.g_strIPExternalHS = "127.0.0.1";
        a.g_nPortExternalHS = 6000;
        // 0 lets media through, as during a call. The stop flag below is shared by the process, so
        // one left raised by an earlier test would let a close datagram end the dispatch here.
        rt.State().g_bAvStopped = 0;
        platform::AppStop().ResetForTesting();
        // Each local receiver has its own port, so a test reads from the destination port alone
        // which of them a datagram was meant for.
        ends.self = util::SockAddrFromText("127.0.0.1", 6000);
        ends.videoPlayer = util::SockAddrFromText("127.0.0.1", 7001);
        ends.audioPlayer = util::SockAddrFromText("127.0.0.1", 7002);
        ends.fileReceiver = util::SockAddrFromText("127.0.0.1", 7003);
    }
    void TearDown() override { rt.State().g_bAvStopped = 1; }

    // The send function captures the fixture, so a dispatcher must not outlive it. It returns
    // true, so the dispatcher sees its sends succeed. Tests set the hooks they need before calling
    // this.
    Dispatcher Make() {
        return Dispatcher(rt, [this](const uint8_t* d, size_t n, const sockaddr_in& to) {
            sent.push_back({std::vector<uint8_t>(d, d + n), to});
            return true;
        }, ends, hooks);
    }
    // Each call uses a new dispatcher, so drop counts do not add up across calls; a test that
    // needs them keeps a dispatcher of its own from Make. The datagram is taken by value, which
    // leaves the caller's buffer unchanged for a second use whatever the dispatch writes into it.
    Dispatcher::Verdict Feed(std::vector<uint8_t> d, const sockaddr_in& from) {
        Dispatcher disp = Make();
        return disp.Dispatch(d.data(), d.size(), from);
    }

    EngineRuntime rt;
    Dispatcher::Endpoints ends;
    DispatchHooks hooks;
    std::vector<Sent> sent;
    // Counts run on through the whole test, so a table of cases compares the count before and
    // after a feed instead of its absolute value.
    testing::RecordingWindow window;
    // Matches the first entry of g_vecPS by address and port, which is what makes a packet from
    // here count as sent by PS.
    sockaddr_in ps1 = util::SockAddrFromText("127.0.0.1", 17001);
    // Matches none of the servers. In network order the port 40000 is 9c40 and the address is
    // 7f000009, the bytes the media test looks for.
    sockaddr_in stranger = util::SockAddrFromText("127.0.0.9", 40000);
};

std::vector<uint8_t> HolePunch(const std::string& senderId, uint32_t extra) {
    std::vector<uint8_t> d(RelayHeader::kSize);
    RelayHeader h;
    h.type = TYPE_HOLEPUNCHINGREQUEST;
    h.senderId = senderId;
    h.receiverId = "5001";
    h.senderIp = "127.0.0.5";
    h.senderPort = 41000;
    h.extra = extra;
    h.Write(d.data());
    return d;
}

// The sender id is our own, so the request speaks for a second client on the same account. The
// stranger's turn comes first, so that a count of 0 can be seen before the PS request raises it to
// 1.
TEST_F(DispatchTest, DuplicateLoginOnlyFromPsServer) {
    // A forged request from any other host neither logs us out nor is answered.
    EXPECT_EQ(Feed(HolePunch("5001", 1), stranger), Dispatcher::Verdict::Continue);
    EXPECT_EQ(window.Count(platform::WM_DUPLICATELOGIN), 0u);
    EXPECT_TRUE(sent.empty());
    // Through a PS server: the other client with my account wins.
    EXPECT_EQ(Feed(HolePunch("5001", 1), ps1), Dispatcher::Verdict::End);
    EXPECT_EQ(window.Count(platform::WM_DUPLICATELOGIN), 1u);
}

TEST_F(DispatchTest, HolePunchingAnsweredToHeaderSender) {
    EXPECT_EQ(Feed(HolePunch("777", 0xABCD), util::SockAddrFromText("127.0.0.1", 17002)),
              Dispatcher::Verdict::Continue);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bytes.size(), LinkDetectReply::kSize);
    auto r = LinkDetectReply::Read(sent[0].bytes.data(), sent[0].bytes.size());
    EXPECT_EQ(r->type, TYPE_LINKDETECTDIRECTLYREPLY);
    EXPECT_EQ(r->id, 5001);
    EXPECT_EQ(r->seq, 0xABCDu);
    EXPECT_EQ(SockAddrIp(sent[0].to), "127.0.0.5");
    EXPECT_EQ(SockAddrPort(sent[0].to), 41000);
}

// A request through PS (which vouches for the requester's address) links
// the requester at that address; a road through the servers keeps its mode.
TEST_F(DispatchTest, HolePunchingLinksItsRequester) {
    // `mode` is both the starting value and the expected one, because the request must leave it
    // alone; `linked` may change and so has its own expected value.
    struct Case {
        const char* name; int32_t linked; int32_t mode; int32_t wantLinked;
    } cases[] = {
        {"unlinked", 0, 0, 1},
        {"linked through the servers", 1, 1, 1},
    };
    for (const Case& c : cases) {
        {
            // The lock ends with this block, before the packet is fed and the record is read back.
            std::lock_guard l(model::g_csGlobal);
            model::ContactRecord r;
            r.m_n64ContactID = 777;
            r.m_strIP = "127.0.0.5";
            // Differs from the 41000 in the request, so finding 41000 afterwards proves the port
            // was taken from the header.
            r.m_nPort = 9;
            r.m_bLinked = c.linked;
            r.m_nLinkMode = c.mode;
            model::TestLists().g_vecContacts = {r};
        }
        // The list belongs to the fixture and would still hold the answer of the case before,
        // making the count 2.
        sent.clear();
        Feed(HolePunch("777", 1), ps1);
        EXPECT_EQ(sent.size(), 1u) << c.name;
        const model::ContactRecord after = model::GetContactCopy(777);
        EXPECT_EQ(after.m_bLinked, c.wantLinked) << c.name;
        EXPECT_EQ(after.m_nLinkMode, c.mode) << c.name;
        EXPECT_EQ(after.m_nPort, 41000) << c.name;
        EXPECT_EQ(after.m_bOnline, 1) << c.name;
    }
    std::lock_guard l(model::g_csGlobal);
    model::TestLists().g_vecContacts.clear();
}

// A link-detection packet of contact 888 with no key block.
std::vector<uint8_t> Probe888(uint8_t type) {
    HeartbeatPacket p = InitHeartbeat();
    p.type = type;
    p.id = 888;
    std::vector<uint8_t> d(HeartbeatPacket::kSize);
    p.Write(d.data());
    return d;
}

// Every road that marks a contact online in the engine tells the window
// when the contact was offline: its heartbeats then find it online already
// and would leave the list showing it offline. An online contact or a
// stranger tells nothing.
TEST_F(DispatchTest, AContactMarkedOnlineByTheEngineIsShownOnline) {
    // Has to equal the HS address from SetUp, as the enveloped roads below are meant to arrive
    // from our HS server.
    const sockaddr_in hs = util::SockAddrFromText("127.0.0.1", 17011);
    auto answer = [](uint8_t type) {
        LinkDetectReply r;
        r.type = type;
        r.id = 888;
        r.seq = 0;
        std::vector<uint8_t> d(LinkDetectReply::kSize);
        r.Write(d.data());
        return d;
    };
    // Puts a packet at the front of an HS envelope; the rest of the inner space stays as
    // InitHsEnvelope left it. std::copy checks no bounds, so `inner` must not be longer than the
    // envelope's inner part.
    auto enveloped = [](std::vector<uint8_t> inner) {
        HsEnvelope e = InitHsEnvelope();
        e.header.type = TYPE_HEARTBEATSERVER;
        e.header.senderId = "888";
        e.hsIp = "127.0.0.8";
        e.hsPort = 17099;
        std::copy(inner.begin(), inner.end(), e.inner.begin());
        std::vector<uint8_t> d(HsEnvelope::kSize);
        e.Write(d.data());
        return d;
    };
    // The source belongs to the road: envelopes come from HS and the hole-punching request from
    // PS, while the direct packets may come from anywhere.
    struct Road {
        const char* name; std::vector<uint8_t> bytes; sockaddr_in from;
    } roads[] = {
        {"direct probe", Probe888(TYPE_LINKDETECTDIRECTLY), stranger},
        {"answer to our direct probe", answer(TYPE_LINKDETECTDIRECTLYREPLY), stranger},
        {"probe through HS", enveloped(Probe888(TYPE_LINKDETECTSERVERRELAY)), hs},
        {"answer through HS", enveloped(answer(TYPE_LINKDETECTSERVERRELAYREPLY)), hs},
        {"hole-punching request", HolePunch("888", 0), ps1},
    };
    // `contact` says whether 888 is in the list at all, and `online` is the state it starts in. Of
    // the three, just the offline contact changes state, so it alone causes a notice.
    struct Who {
        const char* name; bool contact; int32_t online; size_t wantNotices;
    } whos[] = {
        {"offline contact", true, 0, 1},
        {"online contact", true, 1, 0},
        {"stranger", false, 0, 0},
    };
    for (const Road& road : roads) {
        for (const Who& who : whos) {
            {
                // The record is set up anew for every pair, because the pass before may have left
                // 888 online, and then no notice would be due.
                std::lock_guard l(model::g_csGlobal);
                model::ContactRecord r;
                r.m_n64ContactID = 888;
                r.m_bOnline = who.online;
                model::TestLists().g_vecContacts.clear();
                if (who.contact) model::TestLists().g_vecContacts = {r};
            }
            const size_t before = window.Count(platform::WM_CONTACTLINKED);
            Feed(road.bytes, road.from);
            EXPECT_EQ(window.Count(platform::WM_CONTACTLINKED) - before, who.wantNotices) << road.name << ", " << who.name;
            if (who.wantNotices) {
                // The notice carries the contact's id as an int64_t. The pointer is asserted first
                // because the next check reads through it.
                int64_t* id = window.Last<int64_t>(platform::WM_CONTACTLINKED);
                ASSERT_TRUE(id) << road.name;
                EXPECT_EQ(*id, 888) << road.name;
                EXPECT_EQ(model::GetContactCopy(888).m_bOnline, 1) << road.name;
            }
        }
    }
    std::lock_guard l(model::g_csGlobal);
    model::TestLists().g_vecContacts.clear();
}

// A contact linked just now (by its probe, or by its answer to ours) shows
// us with the status of its login list, offline, until our heartbeat comes,
// and the next cycle may be 3 s away: it gets the heartbeat at once, after
// the answer, with the status it may see and on the road a cycle takes. A
// contact linked already, or one the cycle sends nothing, gets none here.
TEST_F(DispatchTest, AContactThatFoundUsGetsOurHeartbeatAtOnce) {
    // The same key serves as our own and, further down, as the contact's, so the test can open the
    // key block of the heartbeat meant for the contact.
    uint32_t mine[4] = {1, 2, 3, 4};
    std::memcpy(g_nSessionKey, mine, sizeof(mine));
    model::Session().g_strSessionKey = FormatKeyText(mine);
    // Neither ONLINE nor OFFLINE, so a heartbeat that shows BUSY must carry the real status and
    // not a default.
    model::SetOnlineStatus(model::BUSY);
    model::Session().g_bNetworkAlive = 1;
    rt.State().g_bAddrChanging = 0;
    const sockaddr_in at = util::SockAddrFromText("127.0.1.1", 4000);
    const sockaddr_in hsServer = util::SockAddrFromText("127.0.0.61", 5001);
    std::vector<uint8_t> answer(LinkDetectReply::kSize);
    LinkDetectReply r;
    r.type = TYPE_LINKDETECTDIRECTLYREPLY;
    r.id = 888;
    r.Write(answer.data());
    std::vector<uint8_t> enveloped(HsEnvelope::kSize);
    HsEnvelope e = InitHsEnvelope();
    e.header.type = TYPE_HEARTBEATSERVER;
    e.header.senderId = "888";
    e.hsIp = "127.0.0.8";
    e.hsPort = 17099;
    const std::vector<uint8_t> inner = Probe888(TYPE_LINKDETECTSERVERRELAY);
    std::copy(inner.begin(), inner.end(), e.inner.begin());
    e.Write(enveloped.data());

    // `answers` is how many datagrams precede the heartbeat and so its expected index in `sent`: 1
    // after a probe, which is answered first, and 0 after an answer, which calls for no reply.
    struct Road {
        const char* name; std::vector<uint8_t> bytes; sockaddr_in from, heartbeatTo; size_t size; size_t answers;
    } roads[] = {
        {"its direct probe", Probe888(TYPE_LINKDETECTDIRECTLY), at, at, HeartbeatPacket::kSize, 1},
        {"its answer to our probe", answer, at, at, HeartbeatPacket::kSize, 0},
        {"its probe through HS", enveloped, util::SockAddrFromText("127.0.0.1", 17011), hsServer, HsEnvelope::kSize, 1},
    };
    // The link state decides, not the online state: a contact online but not linked still gets a
    // heartbeat. Hiding from a contact or blacklisting it does not suppress the heartbeat but
    // changes its status to OFFLINE.
    struct Who {
        const char* name; int32_t online, linked, hidden, blacklisted, lan; int wantStatus;  // -1: no heartbeat
    } whos[] = {
        {"offline contact", 0, 0, 0, 0, 0, model::BUSY},
        {"online by the login list, not linked", 1, 0, 0, 0, 0, model::BUSY},
        {"contact I hide from", 0, 0, 1, 0, 0, model::OFFLINE},
        {"blacklisted contact", 0, 0, 0, 1, 0, model::OFFLINE},
        {"contact linked already", 1, 1, 0, 0, 0, -1},
        {"LAN contact", 0, 0, 0, 0, 1, -1},
    };
    for (const Road& road : roads) {
        for (const Who& who : whos) {
            const std::string what = std::string(road.name) + ", " + who.name;
            {
                std::lock_guard l(model::g_csGlobal);
                model::ContactRecord c = simnet::PeerAt(888, 1);  // at 127.0.1.1:4000, HS server 127.0.0.61:5001
                std::copy(mine, mine + 4, c.m_anSessionKey);  // so this side can read the block
                c.m_bOnline = who.online;
                c.m_bLinked = who.linked;
                c.m_bHideToPeer = who.hidden;
                c.m_bLan = who.lan;
                model::TestLists().g_vecContacts = {c};
                // Emptied on each pass, or the blacklisted row would still count for the rows and
                // roads after it.
                model::TestLists().g_vecBlacklistIds.clear();
                if (who.blacklisted) model::TestLists().g_vecBlacklistIds.push_back(888);
            }
            sent.clear();
            Feed(road.bytes, road.from);
            // Keeps each heartbeat's position in `sent` beside the decoded packet, so the order
            // against the answer can be checked.
            std::vector<std::pair<size_t, HeartbeatPacket>> heartbeats;
            for (size_t i = 0; i < sent.size(); ++i) {
                const std::vector<uint8_t>& b = sent[i].bytes;
                // The size chooses how to decode: a bare heartbeat directly, an HS envelope
                // through its inner part. Link answers are sent too, so the inner type byte and
                // the packet type are both checked to keep them out of the list.
                std::optional<HeartbeatPacket> hb;
                if (b.size() == HeartbeatPacket::kSize) hb = HeartbeatPacket::Read(b.data(), b.size());
                if (auto env = b.size() == HsEnvelope::kSize ? HsEnvelope::Read(b.data(), b.size()) : std::nullopt;
                    env && env->inner[0] == TYPE_HEARTBEAT)
                    hb = HeartbeatPacket::Read(env->inner.data(), env->inner.size());
                if (hb && hb->type == TYPE_HEARTBEAT) heartbeats.emplace_back(i, *hb);
            }
            if (who.wantStatus < 0) {
                EXPECT_TRUE(heartbeats.empty()) << what;
                continue;
            }
            // Asserted, since the element is read next; exactly one also rules out a heartbeat
            // sent twice.
            ASSERT_EQ(heartbeats.size(), 1u) << what;
            auto [index, hb] = heartbeats[0];
            EXPECT_EQ(index, road.answers) << what << ": our answer goes first";
            EXPECT_EQ(sent[index].bytes.size(), road.size) << what;
            EXPECT_TRUE(SameEndpoint(sent[index].to, road.heartbeatTo)) << what;
            EXPECT_EQ(hb.id, 5001) << what;
            EXPECT_EQ(hb.status, who.wantStatus) << what;
            // Opening the block must give our own session key as text, and the checksum must fit
            // that text; otherwise the contact could not use the key it was sent.
            const std::string key = DecipherKeyBlock(hb.keyBlock);
            EXPECT_EQ(key, model::Session().g_strSessionKey) << what;
            EXPECT_TRUE(CheckKeyBlock(key, hb.keyCrc)) << what;
        }
    }
    // The status is shared by the process, so BUSY would otherwise carry over into later tests.
    model::SetOnlineStatus(model::ONLINE);
    std::lock_guard l(model::g_csGlobal);
    model::TestLists().g_vecContacts.clear();
    model::TestLists().g_vecBlacklistIds.clear();
}

// A server's answer to an address probe, stating the address it saw us at. `serverPort` is just a
// field of the payload and need not match the real source, which lets a case claim to be PS while
// coming from HS.
std::vector<uint8_t> KeepAliveAnswer(const std::string& ip, uint16_t port, uint16_t serverPort, uint32_t seq) {
    std::vector<uint8_t> d(AddressProbeReply::kSize);
    AddressProbeReply r;
    r.ip = ip;
    r.port = port;
    r.serverPort = serverPort;
    r.seq = seq;
    r.Write(d.data(), kDefaultProbeAddressOffset);
    return d;
}

TEST_F(DispatchTest, KeepAliveAnswerTable) {
    rt.State().g_nKeepAliveSeq = 99;
    sockaddr_in hs = util::SockAddrFromText("127.0.0.1", 17011);
    struct Case {
        const char* name; std::vector<uint8_t> d; sockaddr_in from; bool stamped; bool ends;
    } cases[] = {
        {"same address from PS", KeepAliveAnswer("127.0.0.1", 6000, 17001, 99), ps1, true, false},
        {"wrong sequence", KeepAliveAnswer("127.0.0.1", 6001, 17001, 98), ps1, false, false},
        {"HS never changes the address", KeepAliveAnswer("127.0.0.1", 6001, 17011, 99), hs, true, false},
        {"forged PS port field from HS", KeepAliveAnswer("127.0.0.1", 6001, 17001, 99), hs, true, false},
        {"forged from a stranger", KeepAliveAnswer("127.0.0.1", 6001, 17001, 99), stranger, false, false},
        {"new port from PS", KeepAliveAnswer("127.0.0.1", 6001, 17001, 99), ps1, true, true},
        {"new text from PS", KeepAliveAnswer("127.0.0.2", 6000, 17001, 99), ps1, true, true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Back to 0 for each case, so that a nonzero value can come from this answer alone.
        rt.State().g_n64LastServerAnswerTime = 0;
        size_t before = window.Count(platform::WM_EXTERNALADDRCHANGED);
        auto v = Feed(c.d, c.from);
        EXPECT_EQ(v == Dispatcher::Verdict::End, c.ends);
        EXPECT_EQ(rt.State().g_n64LastServerAnswerTime.load() != 0, c.stamped);
        EXPECT_EQ(window.Count(platform::WM_EXTERNALADDRCHANGED) - before, c.ends ? 1u : 0u);
    }
}

// A relay header takes 76 bytes, so a datagram of 1428 holds 1352 inside; the hook must get 1350
// of them, two fewer. The hook's sender id comes from the envelope, while the pusher's id comes
// from the inner packet.
TEST_F(DispatchTest, RelayUnwrapsAtMost1350Bytes) {
    int calls = 0;
    size_t innerLen = 0;
    std::string envelopeSender;
    hooks.onPushUserRouter = [&](int64_t pusher, uint8_t*, size_t len, const std::string& sid, const sockaddr_in&) {
        ++calls;
        innerLen = len;
        envelopeSender = sid;
        EXPECT_EQ(pusher, 0x1122);
    };
    std::vector<uint8_t> d(1428, 0);
    RelayHeader h;
    h.type = TYPE_RELAYSERVER_MS;
    h.senderId = "888";
    h.Write(d.data());
    // The first byte after the header is the inner packet's type. The pusher's id lies 72 bytes
    // into the inner packet, so at 148 in the whole datagram.
    d[76] = TYPE_PUSHUSERROUTER;
    PutI64(d.data(), 76 + 72, 0x1122);
    Feed(d, stranger);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(innerLen, 1350u);
    EXPECT_EQ(envelopeSender, "888");

    // A header with nothing behind it leaves no type byte to read, so it is dropped and counted,
    // and the hook is not called again.
    std::vector<uint8_t> bare(76, 0);
    bare[0] = TYPE_RELAYSERVER;
    Dispatcher disp = Make();
    disp.Dispatch(bare.data(), bare.size(), stranger);
    EXPECT_EQ(disp.Dropped(), 1u);
    EXPECT_EQ(calls, 1);
}

// Oversized input is cut to a limit for its kind: video from 2000 to 1304 bytes and file data from
// 70000 to 64608, while 200 bytes of audio pass whole. A stranger as the source is enough, so this
// traffic is not tied to the servers.
TEST_F(DispatchTest, MediaAndFileForwardedWithSourceAddress) {
    std::vector<uint8_t> video(2000, 0xAB);
    video[0] = TYPE_VIDEO;
    Feed(video, stranger);
    std::vector<uint8_t> audio(200, 0);
    audio[0] = TYPE_AUDIO;
    Feed(audio, stranger);
    std::vector<uint8_t> file(70000, 1);
    file[0] = TYPE_FILE;
    Feed(file, stranger);
    // Asserted because the checks below index the list; the order is that of the feeds: video,
    // audio, file.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].bytes.size(), 1304u);
    EXPECT_EQ(SockAddrPort(sent[0].to), 7001);
    EXPECT_EQ(testing::ToHex(sent[0].bytes.data() + 40, 16), "02009c407f00000900000000" "00000000");
    EXPECT_EQ(SockAddrPort(sent[1].to), 7002);
    EXPECT_EQ(sent[1].bytes.size(), 200u);
    EXPECT_EQ(SockAddrPort(sent[2].to), 7003);
    EXPECT_EQ(sent[2].bytes.size(), 64608u);
    EXPECT_EQ(testing::ToHex(sent[2].bytes.data() + 16, 16), "02009c407f00000900000000" "00000000");

    // Stopped calls drop media; short datagrams never reach a player.
    rt.State().g_bAvStopped = 1;
    Feed(video, stranger);
    rt.State().g_bAvStopped = 0;
    Feed(std::vector<uint8_t>{TYPE_VIDEO, 1, 2}, stranger);
    EXPECT_EQ(sent.size(), 3u);
}

// Two conditions must hold together: the application is stopping and the datagram comes from
// loopback. The steps try the right source without the stop flag, then the flag with a wrong
// source, then both.
TEST_F(DispatchTest, CloseOnlyWhileClosing) {
    EXPECT_EQ(Feed({TYPE_CLOSETHREAD}, ends.self), Dispatcher::Verdict::Continue);
    platform::AppStop().Raise();
    // Only from loopback: a stranger's one-byte datagram ends nothing.
    EXPECT_EQ(Feed({TYPE_CLOSETHREAD}, util::SockAddrFromText("192.168.1.20", 6000)), Dispatcher::Verdict::Continue);
    EXPECT_EQ(Feed({TYPE_CLOSETHREAD}, ends.self), Dispatcher::Verdict::End);
    platform::AppStop().ResetForTesting();
}

// A probe from an id that is not among the contacts is still answered, straight to its source, and
// posted to the window. `mine` locks the key block so that we can open it, and [9,9,9,9] is the
// prober's key inside. The window must get the packet with that text already deciphered, and the
// record of incoming strangers must hold the key and the source address.
TEST_F(DispatchTest, DirectLinkDetectionAnsweredAndPostedWithKey) {
    uint32_t mine[4] = {1, 2, 3, 4};
    std::memcpy(g_nSessionKey, mine, sizeof(mine));
    model::Session().g_strSessionKey = FormatKeyText(mine);
    HeartbeatPacket p = InitHeartbeat();
    p.type = TYPE_LINKDETECTDIRECTLY;
    p.id = 4242;
    FillKeyBlock(p, mine, "[9,9,9,9]");
    std::vector<uint8_t> d(HeartbeatPacket::kSize);
    p.Write(d.data());
    Feed(d, stranger);
    ASSERT_EQ(sent.size(), 1u);
    auto r = LinkDetectReply::Read(sent[0].bytes.data(), sent[0].bytes.size());
    EXPECT_EQ(r->seq, p.seq);
    EXPECT_TRUE(SameEndpoint(sent[0].to, stranger));
    ASSERT_EQ(window.Count(platform::WM_HEARTBEATRECEIVED), 1u);
    HeartbeatPacket* posted = window.Last<HeartbeatPacket>(platform::WM_HEARTBEATRECEIVED);
    ASSERT_TRUE(posted);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(posted->keyBlock.data())), "[9,9,9,9]");
    model::ContactRecord in = model::GetStrangerInCopy(4242);
    EXPECT_EQ(in.m_anSessionKey[0], 9u);
    EXPECT_EQ(in.m_strIP, "127.0.0.9");
}

// The contact and its crowd records take the key and the addresses of a
// link-detection packet at once, on both roads, so a message can go to the
// contact the moment it is linked (not only after its first heartbeat); a
// block made for another key changes nothing.
TEST_F(DispatchTest, LinkDetectionKeyAndAddressesReachTheContactAndItsCrowdRecords) {
    uint32_t mine[4] = {1, 2, 3, 4};
    std::memcpy(g_nSessionKey, mine, sizeof(mine));
    model::Session().g_strSessionKey = FormatKeyText(mine);
    // A key that is not ours: a block made for it cannot be opened here, which stands for a packet
    // meant for someone else.
    uint32_t other[4] = {5, 6, 7, 8};
    // `want` is the expected word of the contact's key. 0 means the block was refused, and then
    // the addresses in the packet must be ignored as well.
    struct Case {
        const char* name; bool throughHs; const uint32_t* blockKey; uint32_t want;
    } cases[] = {
        {"direct", false, mine, 9},
        {"through HS", true, mine, 9},
        {"direct, block for another key", false, other, 0},
        {"through HS, block for another key", true, other, 0},
    };
    for (const Case& c : cases) {
        {
            std::lock_guard l(model::g_csGlobal);
            model::ContactRecord r;
            r.m_n64ContactID = 4242;
            model::TestLists().g_vecContacts = {r};
            model::CrowdRecord crowd;
            crowd.m_n64CrowdID = 77;
            // The crowd holds its own copy of the member, so updating the contact list alone would
            // leave this one without key and addresses.
            crowd.m_vecMembers = {r};
            model::TestLists().g_vecAttendedCrowds = {crowd};
        }
        HeartbeatPacket p = InitHeartbeat();
        p.type = c.throughHs ? TYPE_LINKDETECTSERVERRELAY : TYPE_LINKDETECTDIRECTLY;
        p.id = 4242;
        const char* seen[4] = {"127.0.1.1", "127.0.1.2", "127.0.1.3", "127.0.1.4"};
        const char* servers[4] = {"127.0.2.1", "127.0.2.2", "127.0.2.3", "127.0.2.4"};
        for (int i = 0; i < 4; ++i) {
            p.seen[i] = {seen[i], 30001 + i};
            p.servers[i] = {servers[i], 31001 + i};
        }
        FillKeyBlock(p, c.blockKey, "[9,9,9,9]");
        std::vector<uint8_t> d;
        if (c.throughHs) {
            HsEnvelope e = InitHsEnvelope();
            e.header.type = TYPE_HEARTBEATSERVER;
            e.header.senderId = "4242";
            e.hsIp = "127.0.0.8";
            e.hsPort = 17099;
            p.Write(e.inner.data());
            d.resize(HsEnvelope::kSize);
            e.Write(d.data());
        } else {
            d.resize(HeartbeatPacket::kSize);
            p.Write(d.data());
        }
        Feed(d, c.throughHs ? util::SockAddrFromText("127.0.0.1", 17011) : stranger);
        const model::ContactRecord contact = model::GetContactCopy(4242);
        EXPECT_EQ(contact.m_anSessionKey[0], c.want) << c.name;
        EXPECT_EQ(contact.m_anSessionKey[3], c.want) << c.name;
        EXPECT_EQ(model::GetCrowdMemberCopy(77, 4242).m_anSessionKey[0], c.want) << c.name;
        const bool taken = c.want != 0;
        // The link itself does not hang on the key block: the contact counts as linked even when
        // the block was refused.
        EXPECT_EQ(contact.m_bLinked, 1) << c.name;
        // Direct: where the packet came from; through HS: where PS sees the prober.
        EXPECT_EQ(contact.m_strIP, c.throughHs ? (taken ? "127.0.1.1" : "") : "127.0.0.9") << c.name;
        for (const model::ContactRecord& r : {contact, model::GetCrowdMemberCopy(77, 4242)}) {
            EXPECT_EQ(r.m_strIPMS, taken ? "127.0.1.3" : "") << c.name;
            EXPECT_EQ(r.m_nPortRS, taken ? 30004 : 0) << c.name;
            EXPECT_EQ(r.m_strHSIP, taken ? "127.0.2.2" : "") << c.name;
            EXPECT_EQ(r.m_nRSPort, taken ? 31004 : 0) << c.name;
            EXPECT_EQ(std::string(r.m_szIPHS), taken ? "127.0.1.2" : "") << c.name;
        }
        // The use that matters: a contact can be added as a receiver right away if its key was
        // taken, and is turned down while it has none.
        TransferTask task;
        EXPECT_EQ(AddReceiver(task, contact), taken) << c.name;
    }
    std::lock_guard l(model::g_csGlobal);
    model::TestLists().g_vecContacts.clear();
    model::TestLists().g_vecAttendedCrowds.clear();
}

TEST_F(DispatchTest, HsRelayedProbeAnsweredThroughTheProbersHs) {
    HsEnvelope e = InitHsEnvelope();
    e.header.type = TYPE_HEARTBEATSERVER;
    e.header.senderId = "4343";
    e.header.senderIp = "127.0.0.7";
    e.header.senderPort = 42000;
    e.hsIp = "127.0.0.8";
    e.hsPort = 17099;
    HeartbeatPacket p = InitHeartbeat();
    p.type = TYPE_LINKDETECTSERVERRELAY;
    p.id = 4343;
    p.Write(e.inner.data());
    std::vector<uint8_t> d(HsEnvelope::kSize);
    e.Write(d.data());
    Feed(d, util::SockAddrFromText("127.0.0.1", 17011));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bytes.size(), 416u);
    EXPECT_EQ(SockAddrIp(sent[0].to), "127.0.0.8");
    EXPECT_EQ(SockAddrPort(sent[0].to), 17099);
    auto reply = HsEnvelope::Read(sent[0].bytes.data(), sent[0].bytes.size());
    EXPECT_EQ(reply->header.type, 26);
    EXPECT_EQ(reply->header.receiverId, "4343");
    EXPECT_EQ(reply->header.receiverIp, "127.0.0.7");
    EXPECT_EQ(reply->header.senderId, "5001");
    auto ldr = LinkDetectReply::Read(reply->inner.data(), reply->inner.size());
    EXPECT_EQ(ldr->type, TYPE_LINKDETECTSERVERRELAYREPLY);
    EXPECT_EQ(ldr->seq, p.seq);
    EXPECT_EQ(window.Count(platform::WM_HEARTBEATRECEIVED), 1u);
}

// A datagram with nothing but its type set; `len` must be at least 1, as the first byte is written
// unconditionally.
std::vector<uint8_t> Typed(uint8_t type, size_t len) {
    std::vector<uint8_t> d(len, 0);
    d[0] = type;
    return d;
}

// A relay envelope around `inner`, `levels` deep.
std::vector<uint8_t> Wrapped(std::vector<uint8_t> inner, int levels) {
    // Each turn puts one more header in front of the result so far, so the original packet ends up
    // innermost and the datagram grows by a header per level.
    for (int i = 0; i < levels; ++i) {
        std::vector<uint8_t> outer(RelayHeader::kSize, 0);
        outer[0] = TYPE_RELAYSERVER;
        outer.insert(outer.end(), inner.begin(), inner.end());
        inner = std::move(outer);
    }
    return inner;
}

// Each datagram the dispatch refuses is counted under its own reason, and
// under no other, so the log and the tests can say which check stopped it.
TEST_F(DispatchTest, EachDropCountedUnderItsReason) {
    // The sequence of the latest probe; the row that answers with 98 is stale against it.
    rt.State().g_nKeepAliveSeq = 99;
    LanHelloPacket hello;
    hello.hb = InitHeartbeat();
    hello.hb.type = TYPE_LANHELLO;
    hello.localIp = "192.168.1.5";  // not where it comes from
    std::vector<uint8_t> helloBytes(LanHelloPacket::kSize);
    hello.Write(helloBytes.data());
    std::vector<uint8_t> ackToFreeSlot = Typed(130, 96);
    // The slot number an acknowledgement refers to stands at offset 4; no task occupies slot 250
    // here.
    PutI32(ackToFreeSlot.data(), 4, 250);
    // `callStopped` is set per row, since media and its reports are refused for that reason just
    // after a call. The message piece is unclaimed because this test sets no hooks.
    struct Case {
        const char* name; std::vector<uint8_t> d; sockaddr_in from; bool callStopped; DropReason want;
    } cases[] = {
        {"type with no handler", Typed(47, 400), stranger, false, DropReason::UnknownType},
        {"heartbeat cut short", Typed(TYPE_HEARTBEAT, 3), stranger, false, DropReason::TooShort},
        {"relay with an empty inside", Typed(TYPE_RELAYSERVER, RelayHeader::kSize), stranger, false,
         DropReason::TooShort},
        {"hole punching from a stranger", HolePunch("777", 1), stranger, false, DropReason::NotFromServer},
        {"keep-alive answer from a stranger", KeepAliveAnswer("127.0.0.1", 6000, 17001, 99), stranger, false,
         DropReason::NotFromServer},
        {"LAN hello naming another host", helloBytes, stranger, false, DropReason::ForgedSource},
        {"five envelopes deep", Wrapped(Typed(TYPE_HEARTBEAT, HeartbeatPacket::kSize), 5), stranger, false,
         DropReason::RelayTooDeep},
        {"message piece nobody takes", Typed(TYPE_TEXT, 96), stranger, false, DropReason::Unclaimed},
        {"video after the call", Typed(TYPE_VIDEO, 200), stranger, true, DropReason::CallStopped},
        {"audio report after the call", Typed(TYPE_AUDIOREPORT, 24), stranger, true, DropReason::CallStopped},
        {"acknowledgement to a free slot", ackToFreeSlot, stranger, false, DropReason::NoTask},
        {"keep-alive answer to an older probe", KeepAliveAnswer("127.0.0.1", 6000, 17001, 98), ps1, false,
         DropReason::StaleAnswer},
        {"close while not closing", {TYPE_CLOSETHREAD}, ends.self, false, DropReason::StrayClose},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        rt.State().g_bAvStopped = c.callStopped ? 1 : 0;
        // A new dispatcher per row starts its counts at zero. One drop under the wanted reason and
        // one in total together prove that no other reason was counted.
        Dispatcher disp = Make();
        EXPECT_EQ(disp.Dispatch(c.d.data(), c.d.size(), c.from), Dispatcher::Verdict::Continue);
        EXPECT_EQ(disp.Dropped(c.want), 1u) << to_string(c.want);
        EXPECT_EQ(disp.Dropped(), 1u);
    }
    // Refusing must also be silent: after all the rows nothing was sent, and neither a logout nor
    // a LAN hello reached the window.
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(window.Count(platform::WM_DUPLICATELOGIN), 0u);
    EXPECT_EQ(window.Count(platform::WM_LANHELLORECEIVED), 0u);

    // A datagram that is taken counts nowhere.
    rt.State().g_bAvStopped = 0;
    Dispatcher disp = Make();
    std::vector<uint8_t> video = Typed(TYPE_VIDEO, 200);
    disp.Dispatch(video.data(), video.size(), stranger);
    EXPECT_EQ(disp.Dropped(), 0u);
}

// One dispatcher takes the whole series, so an ignored datagram must not stop those after it. The
// types include 0 and 255, the ends of what the type byte can hold.
TEST_F(DispatchTest, IgnoredTypesAndAckToFreedSlot) {
    int acks = 0;
    hooks.onMessageAck = [&](TransferTask&, uint8_t*, size_t, const sockaddr_in&) { ++acks; };
    Dispatcher disp = Make();
    for (int t : {0, 1, 21, 31, 43, 47, 0x7E, 159, 255}) {
        std::vector<uint8_t> d(400, 0);
        d[0] = static_cast<uint8_t>(t);
        EXPECT_EQ(disp.Dispatch(d.data(), d.size(), stranger), Dispatcher::Verdict::Continue);
    }
    std::vector<uint8_t> ack(96, 0);
    ack[0] = 130;
    PutI32(ack.data(), 4, 250);  // no task in that slot
    disp.Dispatch(ack.data(), ack.size(), stranger);
    // A negative slot arrives from the wire like any other number, so it must be refused before it
    // is used to look up a task.
    PutI32(ack.data(), 4, -1);
    disp.Dispatch(ack.data(), ack.size(), stranger);
    EXPECT_EQ(acks, 0);
    EXPECT_TRUE(sent.empty());
}

// File data handed over in a read goes on once, at the read's end; a
// datagram dispatched alone ends its own run; a read without file data
// wakes nobody. p: a piece, r: a piece in an RS envelope, x: no file data,
// B/E: a read begins/ends. The log shows each hand-over (p) and end (E).
TEST_F(DispatchTest, FileDataGoesOnOncePerRead) {
    std::string log;
    // Writes p when the data starts with the file type, which for a relayed piece holds just when
    // the envelope was taken off first; otherwise the ? would spoil the comparison.
    hooks.onFileData = [&](const uint8_t* d, size_t) { log += d[0] == TYPE_FILE ? 'p' : '?'; };
    hooks.onFileDataEnd = [&] { log += 'E'; };
    std::vector<uint8_t> piece(FileDataHeader::kSize + 1200, 0);
    piece[0] = TYPE_FILE;
    std::vector<uint8_t> relayed(RelayHeader::kSize + piece.size(), 0);
    RelayHeader h;
    h.type = TYPE_RELAYSERVER;
    h.senderId = "888";
    h.Write(relayed.data());
    relayed[RelayHeader::kSize] = TYPE_FILE;
    // The application is not stopping, so this close datagram is dropped and stands for traffic
    // without file data.
    const std::vector<uint8_t> other = {TYPE_CLOSETHREAD};
    // BpppE gives three hand-overs and one end, while pp outside a read gives an end after each
    // piece. In BpEBpE the second read must report its own end, so the mark that file data came is
    // cleared between reads.
    struct Case {
        const char* steps;
        const char* want;
    } cases[] = {
        {"BpppE", "pppE"}, {"BxxE", ""},     {"pp", "pEpE"},          {"r", "pE"},
        {"BprxE", "ppE"},  {"BpEBpE", "pEpE"}, {"BxpxE", "pE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.steps);
        log.clear();
        // A new dispatcher per row, so an open read or pending file data cannot carry over into
        // the next one.
        Dispatcher disp = Make();
        for (const char* s = c.steps; *s; ++s) {
            std::vector<uint8_t> d = *s == 'p' ? piece : *s == 'r' ? relayed : other;
            if (*s == 'B') disp.BeginRead();
            else if (*s == 'E') disp.EndRead();
            else disp.Dispatch(d.data(), d.size(), stranger);
        }
        EXPECT_EQ(log, c.want);
    }
}

}  // namespace
}  // namespace net
