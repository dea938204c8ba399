// A LAN hello received: who ends up in the LAN user list, and whose
// addresses switch to the LAN address.
#include "main/core/lan_hello.h"

#include <mutex>

#include <gtest/gtest.h>

#include "model/globals.h"
#include "model/record_lists.h"
#include "net/session_key.h"
#include "session_fixture.h"
#include "tests/support/test_lists.h"

namespace mainwnd {
namespace {

constexpr int64_t kMe = 100001;

// Gives each test a logged-in user with a known key, a fixed clock and an empty LAN list. The
// lists are process-wide, so they are cleared both before and after a test.
class LanHelloTest : public testing::SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        model::Session().g_n64UserID = kMe;
        // The key is kept twice, as four numbers and as text, and both must describe the same key.
        const uint32_t mine[4] = {11, 22, 33, 44};
        for (int i = 0; i < 4; ++i) net::g_nSessionKey[i] = mine[i];
        model::Session().g_strSessionKey = net::FormatKeyText(mine);
        model::SetNowForTesting(1'700'000'000);
        std::lock_guard lock(model::g_csGlobal);
        model::TestLists().g_vecLanUsers.clear();
    }
    void TearDown() override {
        model::SetNowForTesting(0);
        {
            // The inner block lets go of the lock before the base class tears down.
            std::lock_guard lock(model::g_csGlobal);
            model::TestLists().g_vecLanUsers.clear();
        }
        SessionTest::TearDown();
    }

    // A hello of `id` from 192.168.5.20:41000, its key "[5,6,7,8]" sealed
    // for me (or for someone else when forged).
    static net::LanHelloPacket Hello(int64_t id, bool forged = false) {
        // The packet carries two addresses for the sender: the public ones in hb.seen and the LAN
        // one in localIp and localPort. The tests tell by the value which of them was stored.
        net::LanHelloPacket h;
        h.hb = net::InitHeartbeat();
        h.hb.type = net::TYPE_LANHELLO;
        h.hb.id = id;
        h.hb.seen[0] = {"198.51.100.7", 40001};
        h.hb.seen[1] = {"198.51.100.7", 40002};
        h.hb.statusText = "at my desk";
        h.hb.status = model::BUSY;
        h.hb.nickname = "lan peer";
        // Must equal the key installed in SetUp, otherwise even an honest hello would count as
        // forged.
        const uint32_t mine[4] = {11, 22, 33, 44};
        const uint32_t other[4] = {1, 2, 3, 4};
        net::MakeKeyBlock(forged ? other : mine, "[5,6,7,8]", h.hb.keyBlock, h.hb.keyCrc);
        h.localIp = "192.168.5.20";
        h.localPort = 41000;
        return h;
    }

    // The contact starts out with an address found in neither part of the hello, so a switch and a
    // refusal can be told apart.
    static void AddContact(int64_t id) {
        model::ContactRecord r;
        r.m_n64ContactID = id;
        r.m_strIP = "203.0.113.5";
        r.m_nPort = 5000;
        std::lock_guard lock(model::g_csGlobal);
        model::TestLists().g_vecContacts.push_back(r);
    }
};

TEST_F(LanHelloTest, AContactWithAGoodKeyIsSwitchedToItsLanAddress) {
    AddContact(7);
    AddressUpdateEffects fx;
    ASSERT_EQ(OnLanHelloReceived(Hello(7), false, fx), LanHelloResult::Applied);
    model::ContactRecord c = model::GetContactCopy(7);
    EXPECT_EQ(c.m_bLan, 1);
    EXPECT_EQ(c.m_bLinked, 1);
    EXPECT_EQ(c.m_nLinkMode, 0);
    EXPECT_EQ(c.m_strIP, "192.168.5.20");
    EXPECT_EQ(c.m_nPort, 41000);
    // The PS-seen address is kept aside for when the LAN goes.
    EXPECT_EQ(c.m_strPublicIP, "198.51.100.7");
    EXPECT_EQ(c.m_nPublicPort, 40001);
    // The last number of "[5,6,7,8]" shows that the sealed key was opened and stored.
    EXPECT_EQ(c.m_anSessionKey[3], 8u);
    EXPECT_EQ(c.m_enumOnlineStatus, model::BUSY);
    EXPECT_TRUE(fx.m_bStatusChanged);
    // A contact that says hello is entered in the LAN list too, besides its contact record being
    // changed.
    model::ContactRecord lan = model::GetLanUserCopy(7);
    EXPECT_EQ(lan.m_bLan, 1);
    EXPECT_EQ(lan.m_strIP, "192.168.5.20");
    EXPECT_EQ(lan.m_strNickname, "lan peer");
}

TEST_F(LanHelloTest, StrangersBadKeysMyIdAndAddressChanges) {
    // The rows run in one session and the lists grow from row to row, so every id that enters a
    // list is used once. A forged key still puts the contact in the LAN list but leaves its
    // address alone. For my own id the key decides: under mine it is a second login, otherwise it
    // is ignored.
    struct Case {
        const char* name;
        int64_t id;
        bool contact, forged, addrChanging;
        LanHelloResult result;
        bool inLanList;
    } cases[] = {
        {"stranger", 8, false, false, false, LanHelloResult::LanOnly, true},
        {"contact with a forged key", 9, true, true, false, LanHelloResult::BadKey, true},
        {"my own id, no key of mine", kMe, false, true, false, LanHelloResult::Ignored, false},
        {"my own id under my key: my account logged in again", kMe, false, false, false,
         LanHelloResult::DuplicateLogin, false},
        {"my own id while my address changes", kMe, false, false, true, LanHelloResult::Ignored, false},
        {"contact while my address changes", 10, true, false, true, LanHelloResult::Ignored, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.contact) AddContact(c.id);
        AddressUpdateEffects fx;
        EXPECT_EQ(OnLanHelloReceived(Hello(c.id, c.forged), c.addrChanging, fx), c.result);
        EXPECT_EQ(model::IsLanUser(c.id), c.inLanList);
        // None of the contact rows may switch: the record keeps the address AddContact gave it.
        if (c.contact) {
            model::ContactRecord r = model::GetContactCopy(c.id);
            EXPECT_EQ(r.m_bLan, 0);
            EXPECT_EQ(r.m_strIP, "203.0.113.5");
        }
    }
    // A duplicate login is reported through the result; the session itself stays as it was.
    EXPECT_EQ(model::Session().g_n64UserID, kMe);
}

TEST_F(LanHelloTest, AHelloAgainRefreshesTheOneLanRecord) {
    AddressUpdateEffects fx;
    OnLanHelloReceived(Hello(8), false, fx);
    net::LanHelloPacket again = Hello(8);
    // Only the port differs, so the stored port tells which hello won.
    again.localPort = 42000;
    OnLanHelloReceived(again, false, fx);
    // The list is read directly here instead of through a copy, so the lock is held to the end of
    // the test.
    std::lock_guard lock(model::g_csGlobal);
    ASSERT_EQ(model::TestLists().g_vecLanUsers.size(), 1u);
    EXPECT_EQ(model::TestLists().g_vecLanUsers[0].m_nPort, 42000);
    // The fixed time from SetUp.
    EXPECT_EQ(model::TestLists().g_vecLanUsers[0].m_n64LastLiveTime, 1'700'000'000);
}

}  // namespace
}  // namespace mainwnd
