/*
 * Pins down the pure functions behind the gift and medal pages: online seconds become medal
 * arguments, raw values become the text arguments of dialogs, and a gift's count, page and contact
 * flags choose its road. The checks feed in fixed times and literal JSON, so no clock, network or
 * page is needed. AccumulateOnlineTime is the one function here with state to carry, in two
 * variables the caller owns.
 */
#include "main/core/gifts.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace mainwnd {
namespace {

using Args = std::vector<std::string>;

TEST(GiftsTest, MedalsFromOnlineTimeAndMemberLevelOnServerTime) {
    constexpr int64_t kNow = 1700000000;
    struct Case {
        int64_t online, paidUntil;
        Args args;
    };
    // The text is worked out in hours: 100000 s / 3600 = 27.78, and 27.78 + 32.22 puts the next
    // level at 60 hours.
    const std::vector<Case> cases = {
        {0, 0, {"0", "0", "累计在线 0.00 小时, 升级还需 20.00 小时", "0"}},
        {100000, kNow + 1, {"1", "0", "累计在线 27.78 小时, 升级还需 32.22 小时", "1"}},  // ends a second later
        {100000, kNow, {"1", "0", "累计在线 27.78 小时, 升级还需 32.22 小时", "0"}},      // ends now
        {100000, kNow - 1, {"1", "0", "累计在线 27.78 小时, 升级还需 32.22 小时", "0"}},
        {38016000, kNow + 86400, {"10", "2", "", "1"}},  // the top crown has no progress to tell
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.online);
        EXPECT_EQ(ShowMedalsArgs(ComputeMedals(c.online, kNow, c.paidUntil)), c.args);
    }
    EXPECT_EQ(ComputeMedals(4752000, kNow, 0).type, 1);  // the first diamond
}

TEST(GiftsTest, OnlineTimeGrowsByTheRealTimeBetweenRuns) {
    int64_t online = 3600, tick = 1000;
    // Both variables are updated in place. 1030 - 1000 adds 30 to 3600, and tick must move on to
    // 1030, or the next call would count those 30 seconds twice.
    AccumulateOnlineTime(1030, online, tick);
    EXPECT_EQ(online, 3630);
    AccumulateOnlineTime(1060, online, tick);
    EXPECT_EQ(online, 3660);
    EXPECT_EQ(tick, 1060);
    // A clock set back counts nothing and starts again from there.
    AccumulateOnlineTime(900, online, tick);
    EXPECT_EQ(online, 3660);
    AccumulateOnlineTime(930, online, tick);
    EXPECT_EQ(online, 3690);
}

TEST(GiftsTest, DialogArguments) {
    EXPECT_EQ(StarApplyArgs(25, 1700086400, 1700000000), (Args{"25", "1700086400", "1700000000"}));
    EXPECT_EQ(SendGiftsArgs(7, 8888888), (Args{"7", "8888888"}));
    // The flag becomes "1" or "0", and an empty text keeps its place as an empty argument.
    EXPECT_EQ(GiftsBoxArgs(1700000000, "[]", true), (Args{"1700000000", "[]", "1"}));
    EXPECT_EQ(GiftsBoxArgs(5, "", false), (Args{"5", "", "0"}));
}

TEST(GiftsTest, GiftSendersOfTheList) {
    const std::string gifts = R"([{"id":"1","contact_id":"123456","gifts":"[1]","ts_received":"5"},
                                  {"id":"2","contact_id":12345678901,"gifts":"[2]","ts_received":"6"}])";
    // The id matches whether the JSON holds it as a text or as a number, also beyond 32 bits.
    EXPECT_TRUE(IsGiftSender(gifts, 123456));
    EXPECT_TRUE(IsGiftSender(gifts, 12345678901));
    EXPECT_FALSE(IsGiftSender(gifts, 8888888));
    // An empty text has no senders, and a lone object is refused even though its id matches,
    // because the list must be an array.
    EXPECT_FALSE(IsGiftSender("", 123456));
    EXPECT_FALSE(IsGiftSender("{\"contact_id\":\"123456\"}", 123456));
}

TEST(GiftsTest, RoadOfASentGift) {
    struct Case {
        int32_t count;
        bool page, contact;
        GiftRoad road;
    };
    // The contact flag matters only once the count is positive and the page is there.
    const Case cases[] = {
        {2, true, true, GiftRoad::Contact},   {2, true, false, GiftRoad::Stranger},
        {0, true, true, GiftRoad::None},      {-1, true, false, GiftRoad::None},
        {2, false, true, GiftRoad::None},
    };
    for (const Case& c : cases) EXPECT_EQ(ChooseGiftRoad(c.count, c.page, c.contact), c.road) << c.count;
}

TEST(GiftsTest, StrangerRequestNamesTheReceiverAndCarriesTheCountText) {
    const std::string comm = R"({"user_id": 8888888, "palvo_ip": "192.168.1.1", "palvo_port": 11,
        "palvo_session_key": "[1,2,3,4]", "palvo_is_online": 1})";
    const auto req = GiftStrangerRequest(8888888, comm, 2, "[3,5]");
    // Stops the test here on failure, since the lines below dereference req.
    ASSERT_TRUE(req);
    EXPECT_EQ(req->type, net::TYPE_GIFTSNOTIFY);
    EXPECT_EQ(req->targetId, 8888888);
    EXPECT_EQ(req->text, "2#[3,5]");
    EXPECT_EQ(req->addrs[0], (net::AddrPort{"192.168.1.1", 11}));
    // A JSON about somebody else, or about nobody, sends nothing.
    EXPECT_FALSE(GiftStrangerRequest(42, comm, 2, "[3,5]"));
    EXPECT_FALSE(GiftStrangerRequest(8888888, "", 2, "[3,5]"));
}

}  // namespace
}  // namespace mainwnd
