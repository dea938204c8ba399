/*
 * Checks the session's smaller pieces of state: the server clock, the list of received gifts, the
 * test for private IPv4 addresses, and the address data handed to the page as JSON. The tests set
 * the global session, list and address objects directly and then call the functions that read
 * them. The gift list is kept as JSON text, so each addition has to read the old text and write it
 * back with one more entry.
 */
#include "model/session_state.h"

#include <gtest/gtest.h>

#include "model_fixture.h"
#include "tests/support/test_lists.h"

namespace model {
namespace {

using testing::kNow;
using testing::Parse;

class SessionStateTest : public testing::ModelTest {};

TEST_F(SessionStateTest, ServerClock) {
    EXPECT_EQ(GetServerTime(), kNow);
    Session().g_n64LocalLoginTime = 5000;
    Session().g_n64ServerLoginTime = 5100;
    // The server time is the local time plus the difference of the two login times, here 5100 -
    // 5000 = 100.
    EXPECT_EQ(GetServerTime(), kNow + 100);
    // The result is 1 when the given time lies past the server clock: kNow + 100 is equal to it
    // and gives 0, one second more gives 1.
    EXPECT_EQ(IsBeforeServerTime(kNow + 100), 0);
    EXPECT_EQ(IsBeforeServerTime(kNow + 101), 1);
}

TEST_F(SessionStateTest, ReceivedGifts) {
    TestLists().g_nSeqCounter = 7;
    Session().g_nSeqBase = 1000;
    // The id is base plus counter, 1000 + 7 = 1007, and the counter then moves on to 8. The two
    // calls below take 1008 and 1009.
    AddReceivedGifts(123456, "[3,5]");
    EXPECT_EQ(Session().g_strGifts, R"([{"id":"1007","contact_id":"123456","gifts":"[3,5]","ts_received":")" +
                              std::to_string(kNow) + "\"}]");
    EXPECT_EQ(TestLists().g_nSeqCounter, 8u);

    // A JSON null counts as an empty list: the entry is added, takes an id, and stores "[]".
    AddReceivedGifts(42, "null");
    AddReceivedGifts(43, "[]");
    const Json::Value list = Parse(Session().g_strGifts);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[1]["contact_id"].asString(), "42");
    EXPECT_EQ(list[1]["gifts"].asString(), "[]");
    EXPECT_EQ(list[2]["id"].asString(), "1009");

    // Unusable lists add nothing and take no id.
    const std::string before = Session().g_strGifts;
    for (const char* bad : {"{\"a\":1}", "5", "\"x\"", "[1,", ""})
        AddReceivedGifts(1, bad);
    EXPECT_EQ(Session().g_strGifts, before);
    // Three gifts were accepted since the counter stood at 7, so it must still be 10 after the
    // five refused texts.
    EXPECT_EQ(TestLists().g_nSeqCounter, 10u);
}

TEST_F(SessionStateTest, GiftsAppendWhateverTheLayoutOfTheLoginText) {
    struct Case {
        const char* start;
        size_t count;
    } cases[] = {
        {"", 1},
        {"[]", 1},
        {"[ ]\n", 1},
        {"[\n  {\n    \"id\" : \"1\"\n  }\n]\n", 2},  // styled, no "}]" anywhere
        {"[{\"id\":\"1\"},{\"id\":\"2\"}]", 3},
        {"garbage", 1},
    };
    for (const Case& c : cases) {
        // Each case starts from a text that may already be in the session. One that is empty or no
        // JSON counts as an empty list, so the new gift is the single entry; otherwise it goes
        // after the old ones.
        Session().g_strGifts = c.start;
        AddReceivedGifts(9, "[1]");
        const Json::Value list = Parse(Session().g_strGifts);
        ASSERT_TRUE(list.isArray()) << c.start;
        EXPECT_EQ(list.size(), c.count) << c.start;
        EXPECT_EQ(list[Json::ArrayIndex(c.count - 1)]["gifts"].asString(), "[1]");
    }
}

TEST_F(SessionStateTest, PrivateAddresses) {
    // The 172 block runs from 172.16 to 172.31, so both ends are tried here and their neighbours
    // 172.15 and 172.32 below. A leading blank is accepted.
    for (const char* yes : {"10.1.2.3", "10.0.0.0", "172.16.0.1", "172.31.255.255", "192.168.0.1",
                            " 192.168.1.1"})
        EXPECT_EQ(IsPrivateIPv4(yes), 1) << yes;
    // Loopback does not count as private here. Texts with three parts or an empty part give 0 as
    // well, even when they begin with 10.
    for (const char* no : {"172.15.255.255", "172.32.0.0", "192.169.0.1", "11.0.0.1", "127.0.0.1",
                           "10.0.0", "", "host.name", ".10.0.0", "10..0.1", "8.8.8.8"})
        EXPECT_EQ(IsPrivateIPv4(no), 0) << no;
}

TEST_F(SessionStateTest, ServerListsAndAddressObject) {
    EXPECT_EQ(AreServerListsReady(), 0);
    TestAddresses().g_vecPS = {{"1.1.1.1", 1}};
    TestAddresses().g_vecHS = {{"1.1.1.2", 2}};
    TestAddresses().g_vecMS = {{"1.1.1.3", 3}};
    // Three of the four lists are filled, which is not enough; the result turns to 1 with the
    // fourth.
    EXPECT_EQ(AreServerListsReady(), 0);
    TestAddresses().g_vecRS = {{"1.1.1.4", 4}};
    EXPECT_EQ(AreServerListsReady(), 1);

    const Json::Value before = Parse(MyAddressToJson());
    // The 18 keys are the nine texts and nine numbers checked below. Filling the server lists
    // above does not fill them: ps_ip stays empty although g_vecPS has an entry.
    EXPECT_EQ(before.size(), 18u);
    for (const char* key : {"mac", "ps_ip", "hs_ip", "ms_ip", "rs_ip", "ip", "ip_hs", "ip_ms", "ip_rs"})
        EXPECT_EQ(before[key], Json::Value("")) << key;
    for (const char* key : {"has_publicaddress", "ps_port", "hs_port", "ms_port", "rs_port", "port",
                            "port_hs", "port_ms", "port_rs"})
        EXPECT_EQ(before[key], Json::Value(0)) << key;

    TestAddresses().g_strIPExternalRS = "5.5.5.5";
    TestAddresses().g_nPortExternal = 4321;
    TestAddresses().g_bHasPublicAddress = 1;
    const Json::Value after = Parse(MyAddressToJson());
    EXPECT_EQ(after["ip_rs"].asString(), "5.5.5.5");
    EXPECT_EQ(after["port"].asInt(), 4321);
    EXPECT_EQ(after["has_publicaddress"].asInt(), 1);
    // The address object is global, so these fields go back to the empty and zero values that the
    // first half of this test expects.
    TestAddresses().g_strIPExternalRS.clear();
    TestAddresses().g_nPortExternal = 0;
    TestAddresses().g_bHasPublicAddress = 0;
}

}  // namespace
}  // namespace model
