// LAN discovery without sockets: the announcement's layout, which
// announcements get a hello, what the hello says to whom, and which hellos
// the engine passes on.
#include "net/lan_discovery.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>

#include "model/globals.h"
#include "model/record_lists.h"
#include "net/engine.h"
#include "net/engine_runtime.h"
#include "net/session_key.h"
#include "net_fixture.h"
#include "platform/clock.h"
#include "util/peer_addr.h"
#include "tests/support/test_lists.h"

namespace net {
namespace {

// My own user id, which an announcement must not carry if it is to be answered.
constexpr int64_t kMe = 5001;

TEST(LanPresenceDatagram, FieldsSitAtTheirOffsetsAndReadBack) {
    LanPresenceDatagram d{"192.168.1.23", 40123, 0x0102030405060708};
    uint8_t buf[LanPresenceDatagram::kSize];
    // With nonzero bytes to begin with, the zeros checked below must have been written by Write.
    std::memset(buf, 0xEE, sizeof(buf));
    ASSERT_TRUE(d.Write(buf));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 12), "192.168.1.23");
    for (int i = 12; i < 16; ++i) EXPECT_EQ(buf[i], 0) << i;
    // The port is stored low byte first: 40123 is 0x9CBB, so BB comes before 9C. The user id
    // follows the same order, with 08 at offset 24 and 01 at 31.
    EXPECT_EQ(buf[16], 40123 & 0xFF);
    EXPECT_EQ(buf[17], 40123 >> 8);
    for (int i = 18; i < 24; ++i) EXPECT_EQ(buf[i], 0) << i;
    EXPECT_EQ(buf[24], 0x08);
    EXPECT_EQ(buf[31], 0x01);
    auto back = LanPresenceDatagram::Read(buf, sizeof(buf));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->localIp, d.localIp);
    EXPECT_EQ(back->localPort, d.localPort);
    EXPECT_EQ(back->userId, d.userId);
    // One byte short of the full 32 is refused.
    EXPECT_FALSE(LanPresenceDatagram::Read(buf, 31));
}

// The first two rows are answered. Each later row breaks one condition of the first, so a failure
// points to a single rule: matching addresses, a private address, another user's id, a port from 1
// to 65535, and no address change under way.
TEST(LanPresence, AnsweredOnlyFromThePrivateAddressItAnnounces) {
    struct Case {
        const char* name;
        std::string announced, source;
        int64_t id;
        uint32_t port;
        bool addrChanging, answer;
    } cases[] = {
        {"neighbour on the LAN", "192.168.1.23", "192.168.1.23", 7, 40000, false, true},
        {"10/8 and 172.16/12 are LANs too", "10.2.3.4", "10.2.3.4", 7, 40000, false, true},
        {"source differs from the announced address", "192.168.1.23", "192.168.1.99", 7, 40000, false, false},
        {"public address (a reflector for anyone)", "198.51.100.7", "198.51.100.7", 7, 40000, false, false},
        {"my own id", "192.168.1.23", "192.168.1.23", kMe, 40000, false, false},
        {"no port", "192.168.1.23", "192.168.1.23", 7, 0, false, false},
        {"port out of range", "192.168.1.23", "192.168.1.23", 7, 70000, false, false},
        {"while my address changes", "192.168.1.23", "192.168.1.23", 7, 40000, true, false},
    };
    for (const Case& c : cases) {
        // The datagram comes from port 50000 while 40000 is announced, and it is still answered:
        // the IPs have to match, the source port does not.
        LanPresence p{{c.announced, c.port, c.id}, c.source, 50000};
        EXPECT_EQ(ShouldAnswerPresence(p, kMe, c.addrChanging), c.answer) << c.name;
    }
}

// Sets up my side of a hello: name, status, addresses and a session key. My key {11,22,33,44}
// differs from the contacts' {5,6,7,8}, so a block enciphered with the wrong one is noticed.
class LanHelloBuild : public ::testing::Test {
protected:
    void SetUp() override {
        std::lock_guard l(model::g_csGlobal);
        model::Session().g_n64UserID = kMe;
        model::Session().g_strNickname = "me";
        model::Session().g_strStatusInfo = "here";
        model::Session().g_n64ServerLoginTime = 1234567;
        const uint32_t mine[4] = {11, 22, 33, 44};
        model::Session().g_strSessionKey = FormatKeyText(mine);
        model::TestAddresses().g_strIPLocal = "192.168.1.10";
        model::TestAddresses().g_strIPExternal = "198.51.100.2";
        model::TestAddresses().g_nPortExternal = 41001;
        model::TestAddresses().g_strIPRS = "198.51.100.90";
        model::TestAddresses().g_nPortRS = 8003;
        rt.State().g_nPortLocal = 40555;
        model::SetOnlineStatus(model::ONLINE);
    }
    void TearDown() override {
        std::lock_guard l(model::g_csGlobal);
        model::TestLists().g_vecContacts.clear();
        model::TestLists().g_vecBlacklistIds.clear();
        model::Session().g_n64UserID = 0;
    }
    static void AddContact(int64_t id, int32_t hideToPeer) {
        model::ContactRecord c;
        c.m_n64ContactID = id;
        const uint32_t theirs[4] = {5, 6, 7, 8};
        std::memcpy(c.m_anSessionKey, theirs, sizeof(theirs));
        c.m_bHideToPeer = hideToPeer;
        std::lock_guard l(model::g_csGlobal);
        model::TestLists().g_vecContacts.push_back(c);
    }
    EngineRuntime rt;
    // The hello as the peer with key {5,6,7,8} reads it.
    static LanHelloPacket ReadAsPeer(const std::array<uint8_t, LanHelloPacket::kSize>& bytes, bool& keyOk) {
        LanHelloPacket p = *LanHelloPacket::Read(bytes.data(), bytes.size());
        uint32_t saved[4];
        std::memcpy(saved, g_nSessionKey, sizeof(saved));
        const uint32_t theirs[4] = {5, 6, 7, 8};
        std::memcpy(g_nSessionKey, theirs, sizeof(theirs));
        std::string mineText = model::Session().g_strSessionKey;
        model::Session().g_strSessionKey = FormatKeyText(theirs);
        std::string text = DecipherKeyBlock(p.hb.keyBlock);
        keyOk = CheckKeyBlock(text, p.hb.keyCrc) && text == mineText;
        // Both forms of my key are put back, so code that runs after this call sees my key again.
        model::Session().g_strSessionKey = mineText;
        std::memcpy(g_nSessionKey, saved, sizeof(saved));
        return p;
    }
};

TEST_F(LanHelloBuild, CarriesMyLocalAddressAndMyKeyOnlyForContacts) {
    AddContact(7, 0);
    bool keyOk = false;
    auto bytes = BuildLanHello(rt, 7, 0x1FF);
    EXPECT_EQ(bytes[0], TYPE_LANHELLO);
    // The hello is a 320-byte heartbeat followed by the LAN address, with its text at 320 and its
    // port at 336. The string is built up to the first zero, so the text has to be terminated.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data() + 320)), "192.168.1.10");
    EXPECT_EQ(GetU32(bytes.data(), 336), 40555u);
    LanHelloPacket p = ReadAsPeer(bytes, keyOk);
    EXPECT_TRUE(keyOk);
    EXPECT_EQ(p.hb.id, kMe);
    EXPECT_EQ(p.hb.status, model::ONLINE);
    EXPECT_EQ(p.hb.nickname, "me");
    EXPECT_EQ(p.hb.statusText, "here");
    // 0x1FF was passed in, and only its low byte fits the field.
    EXPECT_EQ(p.hb.openScope, 0xFF);
    EXPECT_EQ(p.hb.loginTime, 1234567);
    EXPECT_EQ(p.hb.seen[0], (AddrPort{"198.51.100.2", 41001}));
    EXPECT_EQ(p.hb.servers[3], (AddrPort{"198.51.100.90", 8003}));

    // A stranger learns my presence but gets no key.
    auto stranger = BuildLanHello(rt, 8, 0);
    // Bytes 144 to 215 are the 64-byte key block and its 8-byte checksum. Both stay zero for
    // someone who is not in my contacts.
    EXPECT_TRUE(std::all_of(stranger.begin() + 144, stranger.begin() + 216, [](uint8_t b) { return b == 0; }));
}

TEST_F(LanHelloBuild, AContactIHideFromSeesMeInvisible) {
    AddContact(7, 1);
    auto hidden = BuildLanHello(rt, 7, 0);
    // The hello begins with the heartbeat, so the status is at the same offset, 124.
    EXPECT_EQ(GetI32(hidden.data(), 124), model::OFFLINE);
    // Strangers see my real status.
    auto stranger = BuildLanHello(rt, 8, 0);
    EXPECT_EQ(GetI32(stranger.data(), 124), model::ONLINE);
}

class LanHelloDispatch : public ::testing::Test {
protected:
    EngineRuntime rt;
    Dispatcher::Endpoints ends;
    DispatchHooks hooks;
    testing::RecordingWindow window;
};

TEST_F(LanHelloDispatch, PassedOnOnlyFromThePrivateAddressItNames) {
    struct Case {
        const char* name;
        std::string named, source;
        bool posted;
    } cases[] = {
        {"from the address it names", "192.168.1.23", "192.168.1.23", true},
        {"from another host", "192.168.1.23", "192.168.1.24", false},
        {"a public address", "198.51.100.7", "198.51.100.7", false},
    };
    Dispatcher disp(rt, [](const uint8_t*, size_t, const sockaddr_in&) { return true; }, ends, hooks);
    // The window's count is not reset between cases, so the expected number grows with it. Only
    // the first row adds one, and the count must stay at 1 for the other two.
    size_t expected = 0;
    for (const Case& c : cases) {
        LanHelloPacket h;
        h.hb = InitHeartbeat();
        h.hb.type = TYPE_LANHELLO;
        h.hb.id = 7;
        h.localIp = c.named;
        h.localPort = 40000;
        std::vector<uint8_t> d(LanHelloPacket::kSize);
        ASSERT_TRUE(h.Write(d.data()));
        // The source port 51000 differs from the 40000 named in the packet, so the first row also
        // shows that only the IP is compared.
        disp.Dispatch(d.data(), d.size(), util::SockAddrFromText(c.source, 51000));
        expected += c.posted;
        EXPECT_EQ(window.Count(platform::WM_LANHELLORECEIVED), expected) << c.name;
    }
}

}  // namespace
}  // namespace net
