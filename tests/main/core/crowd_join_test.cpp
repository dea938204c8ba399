/*
 * Checks what the crowd-join code returns before anything is shown or stored: a request built from
 * a stranger's address data, a claimed acceptance held against the service's reply, the filter for
 * offline crowd messages, and the medal JSON. The functions are called with plain text and
 * numbers, so no test depends on another. CrowdData writes the service's reply, and two tests vary
 * it to show which parts must agree with the claim and which ones override it.
 */
#include "main/core/crowd_join.h"

#include <json/json.h>

#include <gtest/gtest.h>

#include "net/wire.h"
#include "util/json.h"

namespace mainwnd {
namespace {

constexpr int64_t kSelf = 8888888, kOwner = 123456, kCrowd = 900001;

// All addresses and ports here differ from one another, so any swapped pair shows up in the order
// check below.
const char* kComm =
    R"({"user_id": 123456, "palvo_ps_ip": "10.0.0.1", "palvo_hs_ip": "10.0.0.2", "palvo_ms_ip": "10.0.0.3",
        "palvo_rs_ip": "10.0.0.4", "palvo_ps_port": 1, "palvo_hs_port": 2, "palvo_ms_port": 3, "palvo_rs_port": 4,
        "palvo_ip": "192.168.1.1", "palvo_ip_hs": "192.168.1.2", "palvo_ip_ms": "192.168.1.3",
        "palvo_ip_rs": "192.168.1.4", "palvo_port": 11, "palvo_port_hs": 12, "palvo_port_ms": 13,
        "palvo_port_rs": 14, "palvo_session_key": "[5,6,7,-1]", "palvo_is_online": true})";

TEST(CrowdJoinTest, CommDataFillsTheTargetInTheSenderOrder) {
    const auto req = CrowdStrangerRequest(net::TYPE_APPLYTOATTENDCROWD, kComm);
    ASSERT_TRUE(req);
    EXPECT_EQ(req->type, net::TYPE_APPLYTOATTENDCROWD);
    EXPECT_EQ(req->targetId, kOwner);
    EXPECT_EQ(req->targetOnline, 1);
    // Seen by PS, HS, MS, RS, then the four servers.
    const net::AddrPort want[8] = {{"192.168.1.1", 11}, {"192.168.1.2", 12}, {"192.168.1.3", 13}, {"192.168.1.4", 14},
                                   {"10.0.0.1", 1},     {"10.0.0.2", 2},     {"10.0.0.3", 3},     {"10.0.0.4", 4}};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(req->addrs[i], want[i]) << i;
    EXPECT_EQ(req->targetKey[0], 5u);
    // The key arrives as signed numbers in text and is kept as unsigned 32-bit words, so the -1 in
    // kComm has to become 0xFFFFFFFF.
    EXPECT_EQ(req->targetKey[3], 0xFFFFFFFFu);
}

TEST(CrowdJoinTest, CommDataThatNamesNobodySendsNothing) {
    // Unparsable text, JSON that is not an object, a zero user_id and an absent one must each give
    // no request. The last entry shows that an online flag alone names no target.
    for (const char* text : {"", "null", "[1,2]", "not json", R"({"user_id": 0})", R"({"palvo_is_online": true})"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(CrowdStrangerRequest(net::TYPE_CROWDATTENDEDNOTIFY, text));
    }
}

// The extra text is spliced in right after the readme value, so it must start with a comma and
// hold whole key-value pairs. By default the reply carries neither a crowd_id nor a name.
std::string CrowdData(int64_t owner, std::initializer_list<int64_t> members, const char* extra = "") {
    std::string base;
    for (int64_t m : members) base += (base.empty() ? "" : ",") + std::string(R"({"member_id":)") + std::to_string(m) + "}";
    return std::string(R"({"user_id":)") + std::to_string(owner) + R"(,"category":3,"subclass":2,"readme":"r")" + extra +
           R"(,"members":{"base":[)" + base + R"(],"comm":[]}})";
}

// An acceptance needs a nonzero crowd id, a sender other than the user who is the owner named in
// the reply, and the user among the listed members. A crowd_id in the reply must match the claim,
// but the first row shows that it may be absent.
TEST(CrowdJoinTest, AnAcceptanceCountsOnlyWhenTheServiceConfirmsIt) {
    const CrowdAcceptance claim{kCrowd, kOwner, "包裹名", "7"};
    struct Case {
        const char* name;
        CrowdAcceptance claim;
        std::string reply;
        bool joined;
    } cases[] = {
        {"owner sent it and lists me", claim, CrowdData(kOwner, {kOwner, kSelf}), true},
        {"a member who is not the owner", {kCrowd, 5, "", ""}, CrowdData(kOwner, {kOwner, 5, kSelf}), false},
        {"the service does not list me", claim, CrowdData(kOwner, {kOwner, 5}), false},
        {"members withheld from a non-member", claim, R"({"user_id":123456,"category":3})", false},
        {"reply about another crowd", claim, CrowdData(kOwner, {kSelf}, R"(,"crowd_id":900002)"), false},
        {"failed fetch", claim, "", false},
        {"claim in my own name", {kCrowd, kSelf, "", ""}, CrowdData(kSelf, {kSelf}), false},
        {"no crowd", {0, kOwner, "", ""}, CrowdData(kOwner, {kSelf}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto crowd = ConfirmCrowdAcceptance(c.claim, c.reply, kSelf);
        ASSERT_EQ(crowd.has_value(), c.joined);
        if (!crowd) continue;
        EXPECT_EQ(crowd->m_n64CrowdID, kCrowd);
        EXPECT_EQ(crowd->m_n64OwnerID, kOwner);
        EXPECT_EQ(crowd->m_nCategory, 3);
        EXPECT_EQ(crowd->m_bJoinPending, 1);
    }
}

// The name and portrait that came with the claim are only a fallback: they stand when the reply
// has neither, and give way when it has its own.
TEST(CrowdJoinTest, TheServiceNamesTheCrowdWhereItCan) {
    const CrowdAcceptance claim{kCrowd, kOwner, "包裹名", "7"};
    auto crowd = ConfirmCrowdAcceptance(claim, CrowdData(kOwner, {kSelf}), kSelf);
    ASSERT_TRUE(crowd);
    EXPECT_EQ(crowd->m_strCrowdName, "包裹名");
    EXPECT_EQ(crowd->m_strPortraitFile, "7");
    crowd = ConfirmCrowdAcceptance(claim, CrowdData(kOwner, {kSelf}, R"(,"name":"真名","portrait_file":"3")"), kSelf);
    ASSERT_TRUE(crowd);
    EXPECT_EQ(crowd->m_strCrowdName, "真名");
    EXPECT_EQ(crowd->m_strPortraitFile, "3");
}

// Type 33 needs the user to own the crowd and type 34 needs the crowd to be known; both also need
// a positive id, so 0 and -1 are hidden even with the right flag. Types 13 and 2 pass without
// either.
TEST(CrowdJoinTest, OfflineCrowdMessagesShownOnlyForTheRightCrowd) {
    struct Case {
        uint8_t type;
        int64_t crowd;
        bool owns, knows, shown;
    } cases[] = {
        {33, kCrowd, true, true, true},   {33, kCrowd, false, true, false}, {33, 0, true, true, false},
        {34, kCrowd, false, true, true},  {34, kCrowd, false, false, false}, {34, -1, false, true, false},
        {13, 0, false, false, true},      {2, 0, false, false, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsOfflineCrowdMsgShown(c.type, c.crowd, c.owns, c.knows), c.shown)
            << int(c.type) << " " << c.crowd << " " << c.owns << c.knows;
}

// The rows fit a step n reached at 10*n*(n+1) hours, with type n/11 and level n%11. So 4752000
// seconds are 1320 hours, exactly n = 11, which gives type 1, level 0 and 240 hours left to 1560.
// Negative time counts as level 0 with no tip.
TEST(CrowdJoinTest, MedalAndMemberLevel) {
    struct Case {
        int64_t seconds;
        bool paid;
        int level, type;
        const char* tip;
    } cases[] = {
        {0, false, 0, 0, "累计在线 0.00 小时, 升级还需 20.00 小时"},
        {100000, true, 1, 0, "累计在线 27.78 小时, 升级还需 32.22 小时"},
        {4752000, false, 0, 1, "累计在线 1320.00 小时, 升级还需 240.00 小时"},
        {38016000, true, 10, 2, ""},
        {-5, false, 0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        Json::Value v;
        ASSERT_TRUE(util::ParseJson(MedalsAndMemberLevelJson(c.seconds, c.paid), v));
        EXPECT_EQ(v["medal_level"].asInt(), c.level);
        EXPECT_EQ(v["medal_type"].asInt(), c.type);
        EXPECT_EQ(v["medal_tip"].asString(), c.tip);
        EXPECT_EQ(v["member_level"].asInt(), c.paid ? 1 : 0);
        // The pages get the indented form every other answer has.
        EXPECT_EQ(MedalsAndMemberLevelJson(c.seconds, c.paid), util::JsonToStyledText(v));
    }
}

}  // namespace
}  // namespace mainwnd
