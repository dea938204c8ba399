#include "chat/core/chat_page_args.h"

#include <sstream>

#include <gtest/gtest.h>
#include <json/json.h>

namespace chat {
namespace {

TEST(ChatPageArgsTest, InitHas155ArgumentsAtTheirPositions) {
    ChatPageOptions o{"/album", 1, 5, 6};
    const std::vector<std::string> a = BuildInitArgs(o, {"123456", "/p.png", "bob", "busy now", 2, 3, ""});
    ASSERT_EQ(a.size(), 155u);
    auto at = [&](int pos) { return a[pos - 1]; };
    EXPECT_EQ(at(1), "（空）");
    EXPECT_EQ(at(2), "查看更多消息");
    EXPECT_EQ(at(55), "对方正在输入");
    EXPECT_EQ(at(81), "星期六");
    EXPECT_EQ(at(82), "/album");
    EXPECT_EQ(at(83), "正在获取...");
    EXPECT_EQ(at(84), "公告:");
    EXPECT_EQ(at(139), "新消息");
    EXPECT_EQ(at(141), "昵称:");
    EXPECT_EQ(at(142), "1");
    EXPECT_EQ(at(144), "6");
    EXPECT_EQ(at(145), "123456");
    EXPECT_EQ(at(147), "bob");
    EXPECT_EQ(at(149), "忙碌");
    EXPECT_EQ(at(150), "2");
    EXPECT_EQ(at(151), "3");
    EXPECT_EQ(at(155), "屏幕尺寸切换");
}

TEST(ChatPageArgsTest, CrowdInitHas150ArgumentsAtTheirPositions) {
    ChatPageOptions o{"/album", 0, 5, 6};
    struct Case {
        CrowdArgs in;
        std::string name, admin, received;
    } cases[] = {
        {{"900001", "读书会", "周末见", "3", 1, 1}, "读书会", "1", "1"},
        {{"900002", "", "", "/p/900002", 0, 0}, "900002", "0", "0"},  // no name yet: the number
    };
    for (const Case& c : cases) {
        const std::vector<std::string> a = BuildInitCrowdArgs(o, c.in);
        ASSERT_EQ(a.size(), 150u);
        EXPECT_EQ(a[81], "/album");
        EXPECT_EQ(a[143], "6");
        EXPECT_EQ(a[144], c.in.crowdId);
        EXPECT_EQ(a[145], c.name);
        EXPECT_EQ(a[146], c.in.readme);
        EXPECT_EQ(a[147], c.in.portrait);
        EXPECT_EQ(a[148], c.admin);
        EXPECT_EQ(a[149], c.received);
    }
}

TEST(ChatPageArgsTest, ConferenceInitHas162ArgumentsAtTheirPositions) {
    const std::vector<std::string> a = BuildInitConferenceArgs(ChatPageOptions{"/album", 0, 5, 6}, true, "<b>甲</b>", false);
    ASSERT_EQ(a.size(), 162u);
    EXPECT_EQ(a[143], "6");
    EXPECT_EQ(a[144], "1");
    EXPECT_EQ(a[145], "设置会议主题");
    EXPECT_EQ(a[156], "召集的语音会议");
    EXPECT_EQ(a[159], "连接中");
    EXPECT_EQ(a[160], "<b>甲</b>");
    EXPECT_EQ(a[161], "0");
}

TEST(ChatPageArgsTest, CrowdMembersJsonKeepsNamesAsData) {
    const std::string hostile = "<img src=x onerror=\"x()\">\"],[";
    const std::string json =
        BuildCrowdMembersJson({{8888888, "小红", "/p/a b.png", 0}, {9007199254740993LL, hostile, "", 1}});
    Json::Value v;
    Json::CharReaderBuilder b;
    std::string errs;
    std::istringstream in(json);
    ASSERT_TRUE(Json::parseFromStream(b, in, &v, &errs)) << errs;
    ASSERT_TRUE(v.isArray());
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0]["id"].asInt64(), 8888888);
    EXPECT_EQ(v[0]["nickname"].asString(), "小红");
    EXPECT_EQ(v[0]["portrait"].asString(), "/p/a b.png");
    EXPECT_EQ(v[0]["online_status"].asInt(), 0);
    // 64-bit ids stay whole; markup and quotes survive as the same text.
    EXPECT_EQ(v[1]["id"].asInt64(), 9007199254740993LL);
    EXPECT_EQ(v[1]["nickname"].asString(), hostile);
    EXPECT_EQ(v[1]["online_status"].asInt(), 1);
    EXPECT_NE(json.find("小红"), std::string::npos);  // UTF-8, not \u escapes
    EXPECT_EQ(BuildCrowdMembersJson({}), "[]");
}

TEST(ChatPageArgsTest, StatusLabels) {
    EXPECT_EQ(OnlineStatusLabel(0), "有空");
    EXPECT_EQ(OnlineStatusLabel(1), "离线");
    EXPECT_EQ(OnlineStatusLabel(2), "忙碌");
    EXPECT_EQ(OnlineStatusLabel(3), "离开");
    EXPECT_EQ(OnlineStatusLabel(7), "离线");
}

}  // namespace
}  // namespace chat
