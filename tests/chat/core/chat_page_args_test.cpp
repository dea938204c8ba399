#include "chat/core/chat_page_args.h"

#include <gtest/gtest.h>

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

TEST(ChatPageArgsTest, StatusLabels) {
    EXPECT_EQ(OnlineStatusLabel(0), "有空");
    EXPECT_EQ(OnlineStatusLabel(1), "离线");
    EXPECT_EQ(OnlineStatusLabel(2), "忙碌");
    EXPECT_EQ(OnlineStatusLabel(3), "离开");
    EXPECT_EQ(OnlineStatusLabel(7), "离线");
}

}  // namespace
}  // namespace chat
